// Marking, select-all, copy, cut and paste.
#include "edit/edit_fixture.h"

namespace {

// The marking and the clipboard live in globals, so the checks read selection and clipboardCells
// directly, next to what the control's text and the screen show.
struct SelectionTest : EditTest {
    // Places a control whose rows hold lineLength cells, CR and LF included, so a line keeps at
    // most lineLength - 2 characters. The ASSERT leaves only this helper, not the calling test.
    void lines(ControlRecord& control, uint16_t lineLength, uint16_t viewRows,
               const std::vector<std::string>& text, uint32_t maxChars = 255) {
        place(control, 2, 0, uint16_t(lineLength + 2), uint16_t(viewRows + 2), 1, maxChars, "");
        ASSERT_EQ(control.lineLength, lineLength);
        putLines(control, text);
    }

    // Takes an index in cells, not bytes; the attribute is the high byte of a cell.
    static uint8_t attrAt(const ControlRecord& control, uint32_t index) {
        return uint8_t(textCellAt(control, index) >> 8);
    }

    // Reads only the character byte of each cell, from offset 0 of the clipboard's segment. Its
    // length comes from clipboardCells, so cells behind the content do not show up.
    static std::string clipboardText() {
        std::string out;
        for (uint32_t i = 0; i < clipboardCells; ++i) {
            out += char(peek8(clipboard.segment, i * 2));
        }
        return out;
    }
};

// markStep goes by the colour of the cell: S-Left steps back onto a cell that already has
// markAttr, so it turns plain and the count drops from 3 to 2.
TEST_F(SelectionTest, ShiftRightMarksAndShiftLeftUnmarks) {
    ControlRecord field;
    nameField(field, "hello");
    keys(field, "S-Right S-Right S-Right");
    EXPECT_EQ(selection.selectionActive, 1);
    EXPECT_EQ(selection.selCount, 3u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(screenAttr(29, 7 + c), markAttr);
    }
    EXPECT_EQ(screenAttr(29, 10), 0x1F);
    keys(field, "S-Left");
    EXPECT_EQ(selection.selCount, 2u);
    EXPECT_EQ(screenAttr(29, 9), 0x0A); // unmarked cells take plainAttr
    EXPECT_EQ(toneCount(), 0u);
    EXPECT_EQ(textOf(field), "hello\n");
}

TEST_F(SelectionTest, ShiftLeftAtTheStartStartsNothingAndBeepsOnce) {
    ControlRecord field;
    nameField(field, "hello");
    keys(field, "S-Left");
    EXPECT_EQ(selection.selectionActive, 0);
    EXPECT_EQ(toneCount(), 1u);
    keys(field, "S-Home S-Up S-PgUp");
    EXPECT_EQ(selection.selectionActive, 0);
}

// A line end is one step for the cursor but counts as two cells, CR and LF, and one break. On the
// last line's end markStep beeps and returns true, leaving count and cursor alone. The way back
// takes 1, 1 and 2 cells from 4.
TEST_F(SelectionTest, MarkingAcrossALineEndCountsTheBreak) {
    ControlRecord list;
    lines(list, 20, 4, {"ab", "cd"});
    keys(list, "Right Right S-Right");
    EXPECT_EQ(selection.selCount, 2u);
    EXPECT_EQ(selection.selBreaks, 1);
    EXPECT_EQ(list.cursorLine, 2);
    keys(list, "S-Right S-Right");
    EXPECT_EQ(selection.selCount, 4u);
    EXPECT_EQ(toneCount(), 0u);
    keys(list, "S-Right"); // the last line's end
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(selection.selCount, 4u);
    EXPECT_EQ(list.cursorCol, 3);
    // Back over the break unmarks it.
    keys(list, "S-Left S-Left S-Left");
    EXPECT_EQ(selection.selCount, 0u);
    EXPECT_EQ(selection.selBreaks, 0);
    EXPECT_EQ(list.cursorLine, 1);
}

TEST_F(SelectionTest, CopyThenPasteGivesHelloHello) {
    ControlRecord field;
    nameField(field, "hello");
    keys(field, "S-End");
    EXPECT_EQ(selection.selCount, 5u);
    keys(field, "C-c");
    EXPECT_EQ(selection.selectionActive, 0);
    EXPECT_EQ(clipboardText(), "hello");
    keys(field, "C-v");
    EXPECT_EQ(textOf(field), "hellohello\n");
    EXPECT_EQ(field.cursorCol, 11);
    // Twelve bytes are the ten letters plus CR and LF, so this also checks that the plain bytes in
    // field.text follow the edit.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field.text), 12), "hellohello\r\n");
    // The formerly marked cells show plainAttr, not their earlier attribute.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(attrAt(field, i), 0x0A);
        EXPECT_EQ(screenAttr(29, 7 + int(i)), 0x0A);
    }
    expectSound(field);
}

// Marking starts on "f" in column 6 and ends on column 3, so the end offset lies before the start.
// endSelection swaps the two ends, and copying runs forward from "c".
TEST_F(SelectionTest, BackwardMarkingCopiesTheSameStretch) {
    ControlRecord field;
    nameField(field, "abcdef");
    keys(field, "End Left S-Left S-Left S-Left C-c");
    EXPECT_EQ(clipboardText(), "cde");
    EXPECT_EQ(selection.selStartCol, 3);
    EXPECT_EQ(selection.selEndCol, 6);
    keys(field, "Home C-v");
    EXPECT_EQ(textOf(field), "cdeabcdef\n");
    EXPECT_EQ(field.cursorCol, 4);
}

// A cut puts the cursor where the stretch began, here column 2. C-z cuts with a copy as C-x does,
// and its "a" replaces the earlier "bc" instead of joining it.
TEST_F(SelectionTest, CutRemovesTheStretchAndPasteBringsItBack) {
    ControlRecord field;
    nameField(field, "abcdef");
    keys(field, "Right S-Right S-Right C-x");
    EXPECT_EQ(textOf(field), "adef\n");
    EXPECT_EQ(field.cursorCol, 2);
    EXPECT_EQ(clipboardText(), "bc");
    keys(field, "End C-v");
    EXPECT_EQ(textOf(field), "adefbc\n");
    keys(field, "Home S-Right C-z");
    EXPECT_EQ(textOf(field), "defbc\n");
    EXPECT_EQ(clipboardText(), "a");
    expectSound(field);
}

// Del takes the cut path without the copy, but the clipboard is cleared all the same. The later
// C-v therefore finds clipboardCells at 0 and returns. Twelve bytes are four letters, CR and LF at
// two bytes a cell.
TEST_F(SelectionTest, DelOnAMarkedStretchEmptiesTheClipboard) {
    ControlRecord field;
    nameField(field, "abcdef");
    keys(field, "S-Right C-c"); // something in the clipboard first
    ASSERT_EQ(clipboardText(), "a");
    keys(field, "Right S-Right S-Right Del"); // marks "cd"
    EXPECT_EQ(textOf(field), "abef\n");
    EXPECT_EQ(clipboardCells, 0u);
    EXPECT_EQ(peek16(clipboard.segment, 0), 0);
    keys(field, "C-v");
    EXPECT_EQ(textOf(field), "abef\n");
    EXPECT_EQ(field.textBytes, 12u);
    expectSound(field);
}

// An empty line is just CR and LF, 4 bytes, and selectAll returns at that size before touching the
// selection or any colour. With no active marking, C-x has nothing to cut.
TEST_F(SelectionTest, SelectAllOnAnEmptyTextDoesNothing) {
    ControlRecord field;
    nameField(field, "");
    keys(field, "C-a");
    EXPECT_EQ(selection.selectionActive, 0);
    EXPECT_EQ(selection.selCount, 0u);
    EXPECT_EQ(screenAttr(29, 7), 0x0E);
    keys(field, "C-x Del");
    EXPECT_EQ(textOf(field), "\n");
    EXPECT_EQ(field.textBytes, 4u);
}

TEST_F(SelectionTest, SelectAllMarksEveryCell) {
    ControlRecord list;
    lines(list, 20, 4, {"ab", "cd"});
    list.cursorLine = 2;
    list.cursorCol = 2;
    keys(list, "C-a");
    EXPECT_EQ(selection.selectionActive, 1);
    // Two letters plus CR and LF on each of two lines make 8 cells. selBreaks counts only the
    // break between the lines, hence 1.
    EXPECT_EQ(selection.selCount, 8u);
    EXPECT_EQ(selection.selBreaks, 1);
    EXPECT_EQ(list.cursorLine, 1);
    EXPECT_EQ(list.cursorCol, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(attrAt(list, i), markAttr);
    }
    keys(list, "Right"); // ends the marking: every cell plain again
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(attrAt(list, i), 0x0A);
    }
    EXPECT_EQ(textOf(list), "ab\ncd\n");
}

// Cutting all 7 cells of "hello" and its line end brings textBytes and lineCount to 0.
// leaveEmptyLine then writes a fresh CR and LF and sets one line with the cursor at its start, so
// typing works again at once.
TEST_F(SelectionTest, CutOrDelAfterSelectAllLeavesOneEmptyLine) {
    struct Case {
        const char* script;
        std::string clip;
    };
    const Case cases[] = {{"C-a C-x", "hello\r\n"}, {"C-a C-z", "hello\r\n"}, {"C-a Del", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ControlRecord field;
        nameField(field, "hello");
        uint32_t blocksEnd = field.textBuffer.offset;
        uint8_t beforeText = peek8(field.textBuffer.segment - 1, 15); // the byte before the block
        keys(field, c.script);
        EXPECT_EQ(textOf(field), "\n");
        EXPECT_EQ(field.textBytes, 4u);
        EXPECT_EQ(field.lineCount, 1);
        EXPECT_EQ(field.cursorLine, 1);
        EXPECT_EQ(field.cursorCol, 1);
        EXPECT_EQ(clipboardText(), c.clip);
        EXPECT_EQ(peek8(field.textBuffer.segment - 1, 15), beforeText);
        EXPECT_EQ(field.textBuffer.offset, blocksEnd);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field.text), 2), "\r\n");
        expectSound(field);
        // The CR cell of the remaining empty line is painted like any other cell, so it is what
        // stands in the field's first column.
        EXPECT_EQ(screenChar(29, 7), 0x0D);
        keys(field, "\"x\"");
        EXPECT_EQ(textOf(field), "x\n");
    }

    ControlRecord list;
    // Three lines in a view of two rows: going down to the third scrolls the view, so the check on
    // topLine shows that the cut scrolls it back.
    lines(list, 20, 2, {"ab", "cd", "ef"});
    keys(list, "Down Down C-a C-x");
    EXPECT_EQ(textOf(list), "\n");
    EXPECT_EQ(list.lineCount, 1);
    EXPECT_EQ(list.topLine, 0);
    expectSound(list);
    keys(list, "C-v"); // before the empty line's own line end
    EXPECT_EQ(textOf(list), "ab\ncd\nef\n\n");
    expectSound(list);
}

TEST_F(SelectionTest, EditsWhileMarkingEndTheMarkingFirst) {
    // Each script changes the text while a stretch is being marked, then cuts. The change ends
    // the marking, so the cut has nothing to take and the text keeps its line ends.
    struct Case {
        std::vector<std::string> lines; // one line: the name field; more: a multi-line control
        const char* script;
        std::string after;
    };
    // In the third case the first C-x leaves "hello" with "XY" in the clipboard. Marking "he"
    // moves the cursor to column 3, where C-v ends the marking and inserts, giving "heXYllo"; the
    // last C-x finds nothing active.
    const Case cases[] = {
        {{"abcd"}, "End S-Left Ins S-a C-x \"x\"", "abcAx\n"}, // Shift+letter overwriting
        {{"abc"}, "End S-Left Backspace C-x", "ac\n"},
        {{"XYhello"}, "S-Right S-Right C-x S-Right S-Right C-v C-x", "heXYllo\n"},
        {{"ab", "cd"}, "Down S-Right C-Home C-x", "ab\ncd\n"},
        {{"abc", "d"}, "S-Right Enter C-x", "a\nbc\nd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The selection and the clipboard are globals, so each case goes through SetUp again
        // rather than starting from what the previous one left.
        SetUp();
        ControlRecord control;
        if (c.lines.size() == 1) {
            nameField(control, c.lines[0].c_str());
        } else {
            lines(control, 20, 4, c.lines);
        }
        keys(control, c.script);
        EXPECT_EQ(textOf(control), c.after);
        EXPECT_EQ(selection.selectionActive, 0);
        // No cell may keep markAttr once marking has ended: markStep tells marked from unmarked by
        // colour alone, so a leftover cell would be subtracted from the next count instead of
        // added.
        for (uint32_t i = 0; i < control.textBytes / 2; ++i) {
            EXPECT_NE(attrAt(control, i), markAttr) << "cell " << i;
        }
        expectSound(control);
    }
}

// Select-all gives 12 cells and 2 breaks; S-Down unmarks "ab" and its line end, leaving 8 cells
// and 1 break. The 8 cells hold two LF cells, though, so cutSelection counts those and lineCount
// goes from 3 to 1.
TEST_F(SelectionTest, CutAfterSelectAllWithItsFrontUnmarkedCountsTheLinesLeft) {
    ControlRecord list;
    lines(list, 20, 4, {"ab", "cd", "ef"});
    keys(list, "C-a S-Down C-x");
    EXPECT_EQ(textOf(list), "ab\n");
    EXPECT_EQ(clipboardText(), "cd\r\nef\r\n");
    EXPECT_EQ(list.lineCount, 1);
    expectSound(list);
}

TEST_F(SelectionTest, RefusedMoveOffTheLineEndAboveALastLineWithoutOneKeepsTheMarking) {
    ControlRecord list;
    lines(list, 20, 4, {"ab", "cd"});
    keys(list, "Down End Del"); // "cd" loses its line end: one line end left
    ASSERT_EQ(list.lineCount, 1);
    keys(list, "S-Up"); // marks d, c and the line end of "ab"
    ASSERT_EQ(list.cursorLine, 1);
    ASSERT_EQ(list.cursorCol, 3);
    ASSERT_EQ(selection.selCount, 4u);
    keys(list, "S-Right"); // refused: line 1 counts as the last
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(selection.selCount, 4u);
    // Cell 2 is the CR of "ab". Its colour and selCount have to change together, because copying
    // takes selCount cells from the start of the stretch.
    EXPECT_EQ(attrAt(list, 2), markAttr);
    keys(list, "C-c");
    EXPECT_EQ(clipboardText(), "\r\ncd");
    // endSelection recolours exactly selCount cells, so a count smaller than the marked stretch
    // would leave coloured cells behind.
    for (uint32_t i = 0; i < list.textBytes / 2; ++i) {
        EXPECT_NE(attrAt(list, i), markAttr) << "cell " << i;
    }
}

// Select-all marks 8 cells and two steps unmark "a" and "b", so the cut takes "cdef" with the line
// end. This is a one-line field, so cutSelection appends a new CR and LF after "ab" and raises
// lineCount from 0 back to 1.
TEST_F(SelectionTest, SelectAllThenUnmarkingFromTheFrontCutsTheRest) {
    ControlRecord field;
    nameField(field, "abcdef");
    keys(field, "C-a S-Right S-Right C-x");
    EXPECT_EQ(textOf(field), "ab\n");
    EXPECT_EQ(clipboardText(), "cdef\r\n");
    EXPECT_EQ(field.cursorCol, 3);
    expectSound(field);
}

// The paste length comes from clipboardCells (3), not from selCount, which the later marking left
// at 5. Eight letters, three pasted ones and the line end make 13 cells.
TEST_F(SelectionTest, PasteInsertsTheClipboardsContentWhateverALaterMarkingCounted) {
    ControlRecord field;
    nameField(field, "abcdefgh");
    keys(field, "S-Right S-Right S-Right C-c"); // "abc"
    keys(field,
         "End S-Left S-Left S-Left S-Left S-Left Left"); // marks and ends: selection.selCount 5
    ASSERT_EQ(selection.selCount, 5u);
    ASSERT_EQ(field.cursorCol, 3);
    keys(field, "C-v");
    EXPECT_EQ(textOf(field), "ababccdefgh\n");
    EXPECT_EQ(field.textBytes, 2u * 13);
    expectSound(field);
}

// The limit is 2 * 12 = 24 bytes and must not be reached. The first paste makes 12 + 8 = 20 and
// goes in; the second would make 28, so it is dropped whole, not cut short.
TEST_F(SelectionTest, PasteThatWouldFillTheTextIsDroppedSilently) {
    ControlRecord list;
    lines(list, 20, 4, {"abcd"}, 12); // 6 cells
    keys(list, "S-End C-c C-v");
    EXPECT_EQ(textOf(list), "abcdabcd\n"); // 10 cells
    keys(list, "C-v");
    EXPECT_EQ(textOf(list), "abcdabcd\n");
    EXPECT_EQ(toneCount(), 0u);
    expectSound(list);
}

TEST_F(SelectionTest, PasteBreaksLinesThatWouldPassTheRow) {
    ControlRecord list;
    lines(list, 6, 4, {"abcd", "xy"});
    keys(list, "S-End C-c Down End C-v");
    // "xy" + "abcd" is 6 characters: the row holds 4.
    EXPECT_EQ(textOf(list), "abcd\nxyab\ncd\n");
    EXPECT_EQ(list.cursorLine, 3);
    EXPECT_EQ(list.cursorCol, 3);
    EXPECT_EQ(list.lineCount, 3);
    expectSound(list);

    // The rest of the line after the pasted cells is broken as well.
    ControlRecord rest;
    lines(rest, 6, 4, {"ab", "wxyz"});
    // The pasted "ab" just fits, ending at column 5, but 4 characters before the cursor plus the 2
    // of "yz" exceed 4. The break goes in at column 5 and the cursor moves with "yz" to the new
    // line.
    keys(rest, "S-End C-c Down C-v");
    EXPECT_EQ(textOf(rest), "ab\nwxab\nyz\n");
    EXPECT_EQ(rest.cursorLine, 3);
    EXPECT_EQ(rest.cursorCol, 1);
    expectSound(rest);
}

// The pasted LF sets the column back to 1 and adds a line; the old line end of "cd" then closes an
// empty third line.
TEST_F(SelectionTest, PasteWithALineBreakAddsALine) {
    ControlRecord list;
    lines(list, 20, 4, {"ab", "cd"});
    keys(list, "Right S-Right S-Right C-c"); // "b", CR, LF
    EXPECT_EQ(clipboardCells, 3u);
    keys(list, "Down End C-v");
    EXPECT_EQ(textOf(list), "ab\ncdb\n\n");
    EXPECT_EQ(list.lineCount, 3);
    EXPECT_EQ(list.cursorLine, 3);
    EXPECT_EQ(list.cursorCol, 1);
    expectSound(list);
}

// Joining gives "abcfgh", 6 characters where 4 fit, so the line is broken again after "f". The
// cursor stays at the place of the cut, column 4.
TEST_F(SelectionTest, CutAcrossALineEndKeepsTheJoinedLineInItsRow) {
    ControlRecord list;
    lines(list, 6, 4, {"abcd", "efgh"});
    keys(list, "End Left S-Right S-Right S-Right C-x");
    // "d", the break and "e" go: "abc" and "fgh" join to more than a row holds.
    EXPECT_EQ(clipboardText(), "d\r\ne");
    EXPECT_EQ(textOf(list), "abcf\ngh\n");
    EXPECT_EQ(list.cursorLine, 1);
    EXPECT_EQ(list.cursorCol, 4);
    expectSound(list);
}

// Typing ends the marking and inserts at the cursor; the marked "he" stays. The typed "x" has
// attribute 0x1F, while the formerly marked cells turn to plainAttr.
TEST_F(SelectionTest, PlainMoveEndsTheMarkingAndTypingReplacesNothing) {
    ControlRecord field;
    nameField(field, "hello");
    keys(field, "S-Right S-Right \"x\"");
    EXPECT_EQ(selection.selectionActive, 0);
    EXPECT_EQ(textOf(field), "hexllo\n");
    EXPECT_EQ(attrAt(field, 0), 0x0A);
    EXPECT_EQ(attrAt(field, 2), 0x1F);
}

// Copy and cut return on an inactive selection before they clear the clipboard, so the "h" copied
// earlier survives both keys.
TEST_F(SelectionTest, CopyAndCutWithoutAStretchDoNothing) {
    ControlRecord field;
    nameField(field, "hello");
    keys(field, "S-Right C-c");
    ASSERT_EQ(clipboardText(), "h");
    keys(field, "C-c C-x");
    EXPECT_EQ(clipboardText(), "h");
    EXPECT_EQ(textOf(field), "hello\n");
}

// Three cells need only 3 * 2 + 2 = 8 bytes, so the minimum of 1000 applies: bytes 0 to 999 become
// zero and byte 1000 keeps its fill. Longer content would extend the cleared range.
TEST_F(SelectionTest, ClearClipboardZeroesItsStart) {
    fillFar(clipboard.segment, 0, 0x55, 2000);
    clipboardCells = 3;
    clearClipboard();
    EXPECT_EQ(clipboardCells, 0u);
    EXPECT_EQ(peek8(clipboard.segment, 999), 0);
    EXPECT_EQ(peek8(clipboard.segment, 1000), 0x55);
}

} // namespace
