// Editing keys: typing, the cursor, line breaks, joins and the refusal tone.
#include "edit/edit_fixture.h"

namespace {

// Plays key scripts and raw key words into edit controls and checks what they leave behind: text,
// cursor, view, screen cells and refusal tones. A typical test places a control, sends keys
// through keys() or handleKey, then compares textOf, the cursor fields and toneCount. Tone counts
// run on within a test, so a later expectation includes the earlier refusals. insertMode and
// pageLines are globals that outlive a control, so the tests that change them set them back before
// they end.
struct KeysTest : EditTest {
    // A multi-line control whose rows hold `lineLength` cells (viewCols = lineLength).
    void lines(ControlRecord& control, uint16_t lineLength, uint16_t viewRows,
               const std::vector<std::string>& text, uint32_t maxChars = 255) {
        // The placed box is two cells larger each way than the area for text. A row also keeps two
        // cells for CR and LF, so rows of 6 cells are full at 4 characters.
        place(control, 2, 0, uint16_t(lineLength + 2), uint16_t(viewRows + 2), 1, maxChars, "");
        // A failed ASSERT leaves only this helper, not the calling test, which would then go on
        // with a control that has no lines.
        ASSERT_EQ(control.lineLength, lineLength);
        ASSERT_EQ(control.viewRows, viewRows);
        putLines(control, text);
    }
};

// insertChar refuses once the line's characters plus 2 reach lineLength. The 63rd character passes
// and the 64th does not, which fits a row of 65 cells: 62 + 2 is below 65, 63 + 2 is not.
TEST_F(KeysTest, NameFieldTakes63CharactersAndRefusesThe64th) {
    ControlRecord field;
    nameField(field);
    std::string full(63, 'x');
    keys(field, "\"" + full + "\"");
    EXPECT_EQ(textOf(field), full + "\n");
    EXPECT_EQ(field.cursorCol, 64);
    EXPECT_EQ(toneCount(), 0u);
    EXPECT_EQ(screenText(29, 7, 63), full);
    EXPECT_EQ(screenChar(29, 70), 0x0D);
    EXPECT_EQ(screenChar(29, 71), 0x0A);

    keys(field, "\"y\"");
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(textOf(field), full + "\n");
    // The fullness test counts the whole line, not the cells up to the cursor, so typing in the
    // middle or in column 1 is refused as well.
    keys(field, "Left Left \"y\" Home \"y\"");
    EXPECT_EQ(toneCount(), 3u);
    EXPECT_EQ(textOf(field), full + "\n");
    EXPECT_EQ(field.cursorCol, 1);
    EXPECT_EQ(field.leftCol, 0);
    expectSound(field);
}

TEST_F(KeysTest, TypingInsertsAtTheCursorAndRefreshesText) {
    ControlRecord field;
    nameField(field, "DS");
    keys(field, "Right \"O\"");
    EXPECT_EQ(textOf(field), "DOS\n");
    // handleKey ends with refreshText, so the plain characters in `text` follow the key at once.
    // They hold the real CR LF pair, which textOf gives as a single \n.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field.text), 5), "DOS\r\n");
    EXPECT_EQ(screenText(29, 7, 3), "DOS");
    // Screen column 7 shows the first character, so column 8 is the typed O, whose cell was made
    // with the control's typedAttr.
    EXPECT_EQ(screenAttr(29, 8), 0x1F);
    EXPECT_EQ(field.cursorCol, 3);
    expectSound(field);
}

// Overwriting is deleteForward followed by insertChar, and typeChar ignores the result of the
// delete. On the CR of a one-line field the delete is refused with a tone, yet the character still
// goes in before the line end.
TEST_F(KeysTest, OverwriteReplacesAndOnTheLineEndBeepsThenInserts) {
    ControlRecord field;
    nameField(field, "ABC");
    keys(field, "Ins \"x\"");
    EXPECT_EQ(insertMode, 0);
    EXPECT_EQ(textOf(field), "xBC\n");
    EXPECT_EQ(toneCount(), 0u);
    keys(field, "End \"D\"");
    EXPECT_EQ(toneCount(), 1u); // the line break cannot go
    EXPECT_EQ(textOf(field), "xBCD\n");
    keys(field, "Ins");
    EXPECT_EQ(insertMode, 1);
    expectSound(field);
}

TEST_F(KeysTest, RefusalsAtTheEdgesOfAOneLineField) {
    struct Case {
        const char* script;
        uint32_t tones;
        uint16_t col;
    };
    // With "AB" the line end is in column 3, where End puts the cursor. PgUp and PgDn give one
    // tone here, not two, because they refuse before their first step when the cursor is already
    // on the first or last line.
    const Case cases[] = {
        {"Backspace", 1, 1}, {"Left", 1, 1},    {"Home", 1, 1},     {"Up", 1, 1},
        {"PgUp", 1, 1},      {"Down", 1, 1},    {"PgDn", 1, 1},     {"End End", 1, 3},
        {"End Right", 1, 3}, {"End Del", 1, 3}, {"End Down", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ControlRecord field;
        nameField(field, "AB");
        // The control is new for each case but the tone counter runs on, so the difference is what
        // counts.
        uint32_t before = toneCount();
        keys(field, c.script);
        EXPECT_EQ(toneCount() - before, c.tones);
        EXPECT_EQ(field.cursorCol, c.col);
        EXPECT_EQ(field.cursorLine, 1);
        EXPECT_EQ(textOf(field), "AB\n");
    }
}

TEST_F(KeysTest, BackspaceAndDeleteInALine) {
    ControlRecord field;
    nameField(field, "ABCD");
    // Backspace is cursorLeft and then deleteForward: from column 3 the cursor steps onto B in
    // column 2 and takes it out.
    keys(field, "Right Right Backspace");
    EXPECT_EQ(textOf(field), "ACD\n");
    EXPECT_EQ(field.cursorCol, 2);
    keys(field, "Del");
    EXPECT_EQ(textOf(field), "AD\n");
    EXPECT_EQ(screenText(29, 7, 2), "AD");
    EXPECT_EQ(screenChar(29, 9), 0x0D);
    // The keypad's decimal point with NumLock on carries the Del scan code.
    handleKey(field, 0x532E);
    // handleKey tests for the Del scan code before it considers typing, so the D goes and no point
    // is inserted.
    EXPECT_EQ(textOf(field), "A\n");
    expectSound(field);
}

TEST_F(KeysTest, GreyCharacterWithAnotherScanCodeIsTyped) {
    ControlRecord field;
    nameField(field, "");
    handleKey(field, 0x8DE0); // Ctrl with the grey Up key
    // 0xE0 means a grey key only together with a movement scan code or Ins; with any other scan
    // code that reaches moveOrType it is an ordinary character.
    EXPECT_EQ(peek8(field.textBuffer.segment, 0), 0xE0);
    // Three cells of two bytes: the character, CR and LF.
    EXPECT_EQ(field.textBytes, 6u);
}

// These letters share a branch with the movement keys. There Shift is tested before Ctrl and leads
// to moveOrType, which types them; typeChar ends an active marking before it inserts, so none
// remains.
TEST_F(KeysTest, ShiftWithTheClipboardLettersTypesThem) {
    ControlRecord field;
    nameField(field, "");
    keys(field, "\"AZXCV\"");
    EXPECT_EQ(textOf(field), "AZXCV\n");
    EXPECT_EQ(selection.selectionActive, 0);
    EXPECT_EQ(toneCount(), 0u);
}

TEST_F(KeysTest, KeysThatWouldTypeAZeroOrALineFeedTypeNothing) {
    // F2, Alt+A, the keypad Left and Ins with NumLock off, Ctrl+Enter, Ctrl+J.
    const uint16_t words[] = {0x3C00, 0x1E00, 0x4B00, 0x5200, 0x1C0A, 0x240A};
    // Both modes matter because typeChar must return before the overwrite delete, or B would
    // vanish. Both kinds of control matter because a line feed is not the CR that handleKey takes
    // for Enter.
    for (uint8_t multiLine : {0, 1}) {
        for (uint8_t mode : {1, 0}) {
            for (uint16_t word : words) {
                SCOPED_TRACE(testing::Message() << "multiLine " << int(multiLine) << " insert "
                                                << int(mode) << " word " << std::hex << word);
                ControlRecord field;
                place(field, 2, 18, 67, 3, multiLine, 255, "AB");
                field.lineCount = 1;
                insertMode = mode;
                handleKey(field, 0x4DE0); // to the middle
                handleKey(field, word);
                EXPECT_EQ(textOf(field), "AB\n");
                EXPECT_EQ(field.cursorCol, 2);
                expectSound(field);
                // Back to inserting, so that the c goes in front of B instead of replacing it and
                // shows that cursor and text still agree.
                insertMode = 1;
                keys(field, "\"c\"");
                EXPECT_EQ(textOf(field), "AcB\n");
            }
        }
    }
}

TEST_F(KeysTest, CtrlLeftDoesNothingAndTheFieldGoesOn) {
    ControlRecord field;
    nameField(field, "AB");
    keys(field, "End C-Left C-Right C-End");
    EXPECT_EQ(field.cursorCol, 3);
    // Ctrl+Home sets line and column 1 directly instead of stepping left, so it cannot run into
    // the refusal at the start of the text.
    keys(field, "\"C\" C-Home \"0\"");
    EXPECT_EQ(textOf(field), "0ABC\n");
    EXPECT_EQ(toneCount(), 0u);
}

TEST_F(KeysTest, EnterSplitsALineOfAMultiLineControl) {
    ControlRecord list;
    lines(list, 20, 4, {"HELLO"});
    keys(list, "Right Right Enter");
    EXPECT_EQ(textOf(list), "HE\nLLO\n");
    EXPECT_EQ(list.cursorLine, 2);
    EXPECT_EQ(list.cursorCol, 1);
    EXPECT_EQ(list.lineCount, 2);
    EXPECT_EQ(shownRow(list, 0).substr(0, 2), "HE");
    EXPECT_EQ(shownRow(list, 1).substr(0, 3), "LLO");
    expectSound(list);

    // A one-line field ignores Enter.
    ControlRecord field;
    nameField(field, "AB");
    keys(field, "Right Enter");
    EXPECT_EQ(textOf(field), "AB\n");
}

TEST_F(KeysTest, BackspaceInColumnOneJoinsWithTheLineAbove) {
    ControlRecord list;
    lines(list, 20, 4, {"AB", "CD"});
    keys(list, "Down Backspace");
    EXPECT_EQ(textOf(list), "ABCD\n");
    EXPECT_EQ(list.cursorLine, 1);
    EXPECT_EQ(list.cursorCol, 3);
    EXPECT_EQ(list.lineCount, 1);
    expectSound(list);
}

TEST_F(KeysTest, DeleteAtTheEndOfTheLastLineRemovesItsLineEnd) {
    ControlRecord list;
    lines(list, 20, 4, {"AB", "CD"});
    keys(list, "Down End Del");
    EXPECT_EQ(textOf(list), "AB\nCD");
    // lineCount counts line ends, not lines, so the unfinished "CD" is not included.
    EXPECT_EQ(list.lineCount, 1);
    expectSound(list);
    keys(list, "Del");
    EXPECT_EQ(toneCount(), 1u); // now at the end of the text
}

TEST_F(KeysTest, LineCountFollowsTheLineEndsWhenTheOnlyOneGoesAndComesBack) {
    ControlRecord list;
    lines(list, 6, 4, {"abcd"});
    keys(list, "End Del");
    EXPECT_EQ(textOf(list), "abcd");
    EXPECT_EQ(list.lineCount, 0);
    // The cursor stands on the end cell of a full line: the character starts a line of its own.
    keys(list, "\"x\"");
    EXPECT_EQ(textOf(list), "abcd\nx");
    EXPECT_EQ(list.lineCount, 1);
    EXPECT_EQ(list.cursorLine, 2);
    expectSound(list);
}

TEST_F(KeysTest, BreakingAFullRowScrolledLeftRepaintsEveryRowFromTheScroll) {
    // Rows of 9 cells shown 4 at a time.
    ControlRecord list;
    place(list, 2, 0, 6, 4, 1, 255, "", 9);
    ASSERT_EQ(list.viewCols, 4);
    ASSERT_EQ(list.lineLength, 9);
    putLines(list, {"abcdefg", "xy"});
    keys(list, "End Left");
    ASSERT_EQ(list.cursorCol, 7);
    // Stepping right from column 4 to 8 scrolls one column a step, to 4. The step back to 7 does
    // not scroll, since that waits until the cursor column is no greater than leftCol.
    ASSERT_EQ(list.leftCol, 4);
    // The line has 7 characters and 7 + 2 reaches 9, so it breaks before g and Q ends the first
    // part. newLine paints from column 1; repainting just the cursor's row after leftCol is put
    // back would leave g visible below.
    keys(list, "\"Q\"");
    EXPECT_EQ(textOf(list), "abcdefQ\ng\nxy\n");
    EXPECT_EQ(list.cursorLine, 1);
    EXPECT_EQ(list.cursorCol, 8);
    EXPECT_EQ(list.leftCol, 4);
    EXPECT_EQ(shownRow(list, 0), "efQ\r");
    // The new line "g", seen from column 5: its row's first zero cell, then the black blanks.
    EXPECT_EQ(shownRow(list, 1), std::string("\0   ", 4));
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(screenAttr(list.innerRow + 1, list.innerCol + c), 0x00) << c;
    }
    expectSound(list);
}

TEST_F(KeysTest, DeletingLineBreaksInRowsOfSixCells) {
    struct Case {
        std::vector<std::string> text;
        uint16_t line, col;
        std::string after;
        uint16_t lineCount;
    };
    // A row of 6 has room for 4 characters. "ab" takes 2 of the 4 from "cdef"; "ab" and "cd" fit
    // and join. After a full "abcd" that fill would move 0 characters and change nothing, so one
    // character of the next line is deleted instead, unless that line is empty and can be joined.
    const Case cases[] = {
        {{"ab", "cdef"}, 1, 3, "abcd\nef\n", 2},  // filled to the row, rest stays
        {{"ab", "cd"}, 1, 3, "abcd\n", 1},        // fits: joined
        {{"ab", ""}, 1, 3, "ab\n", 1},            // next line empty
        {{"abcd", "efg"}, 1, 5, "abcd\nfg\n", 2}, // full line: the next one's first goes
        {{"abcd", "", "x"}, 1, 5, "abcd\nx\n", 2},
        {{"abcd"}, 1, 5, "abcd", 0}, // its only line end gone: one fewer, none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        ControlRecord list;
        lines(list, 6, 4, c.text);
        // The cursor is set directly on the CR cell, one column past the last character.
        list.cursorLine = c.line;
        list.cursorCol = c.col;
        keys(list, "Del");
        EXPECT_EQ(textOf(list), c.after);
        EXPECT_EQ(list.lineCount, c.lineCount);
        EXPECT_EQ(list.cursorLine, c.line);
        EXPECT_EQ(list.cursorCol, c.col);
        EXPECT_EQ(toneCount(), 0u);
        expectSound(list);
    }
}

TEST_F(KeysTest, DeleteOnAFullLineOnTheBottomRowWorksOnTheText) {
    struct Case {
        std::vector<std::string> text;
        std::string after;
    };
    const Case cases[] = {
        {{"x", "abcd", "efg"}, "x\nabcd\nfg\n"},
        {{"x", "abcd", "", "y"}, "x\nabcd\ny\n"},
        {{"x", "abcd"}, "x\nabcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        ControlRecord list;
        lines(list, 6, 2, c.text);
        // The text block follows the view block: anything written past the view lands there.
        keys(list, "Down End");
        ASSERT_EQ(list.cursorLine, 2);
        ASSERT_EQ(list.cursorCol, 5);
        ASSERT_EQ(list.topLine, 0);
        keys(list, "Del");
        EXPECT_EQ(textOf(list), c.after);
        EXPECT_EQ(list.topLine, 0);
        EXPECT_EQ(shownRow(list, 1).substr(0, 4), "abcd");
        expectSound(list);
    }
}

TEST_F(KeysTest, TypingIntoAFullRowBreaksTheLine) {
    ControlRecord list;
    lines(list, 6, 4, {"abcd"});
    keys(list, "Right Right \"X\"");
    EXPECT_EQ(textOf(list), "abX\ncd\n");
    EXPECT_EQ(list.cursorLine, 1);
    EXPECT_EQ(list.cursorCol, 4);
    EXPECT_EQ(list.lineCount, 2);
    expectSound(list);

    ControlRecord atEnd;
    lines(atEnd, 6, 4, {"abcd"});
    keys(atEnd, "End \"X\" \"Y\"");
    EXPECT_EQ(textOf(atEnd), "abcd\nXY\n");
    EXPECT_EQ(atEnd.cursorLine, 2);
    EXPECT_EQ(atEnd.cursorCol, 3);
    expectSound(atEnd);

    // One visible row: the break scrolls, the character still lands on its line.
    ControlRecord oneRow;
    lines(oneRow, 6, 1, {"abcd"});
    keys(oneRow, "Right \"X\"");
    EXPECT_EQ(textOf(oneRow), "aX\nbcd\n");
    EXPECT_EQ(oneRow.cursorLine, 1);
    EXPECT_EQ(oneRow.topLine, 0);
    EXPECT_EQ(shownRow(oneRow, 0).substr(0, 2), "aX");
    expectSound(oneRow);
}

TEST_F(KeysTest, NewLineIsRefusedWhenTheTextIsFull) {
    ControlRecord list;
    // Line ends count towards the limit: 3 + 2 + 3 + 2 cells are 20 bytes, exactly the capacity of
    // 2 * 10.
    lines(list, 20, 4, {"abc", "def"}, 10); // 10 cells
    keys(list, "Right Enter");
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(textOf(list), "abc\ndef\n");
    EXPECT_EQ(list.lineCount, 2);

    ControlRecord roomy;
    lines(roomy, 20, 4, {"abc", "de"}, 10); // 9 cells
    keys(roomy, "Right Enter");
    // 9 cells are 18 bytes, below the limit of 20, so Enter is accepted; the one tone is from the
    // first list.
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(textOf(roomy), "a\nbc\nde\n");
}

TEST_F(KeysTest, TypingIsRefusedAtMaxChars) {
    ControlRecord list;
    lines(list, 20, 4, {"abc"}, 6);
    // "abc" with its line end is 5 cells, so d brings the text to the limit of 6 and e is refused.
    keys(list, "\"d\" \"e\"");
    EXPECT_EQ(textOf(list), "dabc\n");
    EXPECT_EQ(toneCount(), 1u);
}

TEST_F(KeysTest, VerticalMovesScrollTheView) {
    ControlRecord list;
    lines(list, 10, 2, {"one", "two", "three", "four"});
    keys(list, "Down Down");
    EXPECT_EQ(list.cursorLine, 3);
    EXPECT_EQ(list.topLine, 1);
    EXPECT_EQ(shownRow(list, 0).substr(0, 3), "two");
    EXPECT_EQ(shownRow(list, 1).substr(0, 5), "three");
    // Up walks left until it is on another line at or before the old column. From column 6 it
    // stops at the first cell it meets there, the CR in column 4 of "two".
    keys(list, "End Up");
    EXPECT_EQ(list.cursorLine, 2);
    EXPECT_EQ(list.cursorCol, 4); // the end of the shorter line
    keys(list, "Up");
    EXPECT_EQ(list.topLine, 0);
    EXPECT_EQ(shownRow(list, 0).substr(0, 3), "one");
    EXPECT_EQ(toneCount(), 0u);
    // Down keeps column 4 on each line; Right then reaches the CR of "four" in column 5.
    keys(list, "Down Down Down Right");
    EXPECT_EQ(list.cursorLine, 4);
    EXPECT_EQ(list.cursorCol, 5);
    keys(list, "Down");
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(textOf(list), "one\ntwo\nthree\nfour\n");
    expectSound(list);
}

TEST_F(KeysTest, PageMovesStopAtTheEdgesWithTwoTones) {
    ControlRecord list;
    lines(list, 10, 3, {"a", "b", "c", "d", "e"});
    pageLines = 2;
    keys(list, "PgDn");
    EXPECT_EQ(list.cursorLine, 3);
    EXPECT_EQ(toneCount(), 0u);
    keys(list, "Down PgDn");
    EXPECT_EQ(list.cursorLine, 5);
    EXPECT_EQ(toneCount(), 2u); // the refused step's and the page move's own
    keys(list, "PgDn");
    EXPECT_EQ(toneCount(), 3u); // refused at once on the last line
    pageLines = 20;
    keys(list, "PgUp");
    EXPECT_EQ(list.cursorLine, 1);
    EXPECT_EQ(list.topLine, 0);
    EXPECT_EQ(toneCount(), 5u);
}

TEST_F(KeysTest, HomeInColumnOneGoesToThePreviousLine) {
    ControlRecord list;
    lines(list, 10, 3, {"abc", "de"});
    keys(list, "Down Home");
    EXPECT_EQ(list.cursorLine, 1);
    EXPECT_EQ(list.cursorCol, 1);
    EXPECT_EQ(toneCount(), 0u);
}

TEST_F(KeysTest, ListsMoveWithTheGreyKeysOnly) {
    ControlRecord list;
    lines(list, 28, 8, {"A:\\", "C:\\", "D:\\"});
    handleKey(list, 0x50E0);
    EXPECT_EQ(list.cursorLine, 2);
    // After a move, `text` begins with the line the cursor is on, not with the start of the whole
    // text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list.text), 5), "C:\\\r\n");
    // Key word 0 does nothing except refresh `text`.
    handleKey(list, 0);
    EXPECT_EQ(list.cursorLine, 2);
    handleKey(list, 0x50E0);
    handleKey(list, 0x50E0);
    EXPECT_EQ(list.cursorLine, 3);
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(textOf(list), "A:\\\nC:\\\nD:\\\n");
}

TEST_F(KeysTest, RefusalToneSoundsUntilTheNextTick) {
    uint32_t before = toneCount();
    uint32_t ticks = tickCount();
    refuseBeep();
    EXPECT_EQ(toneCount(), before + 1);
    // refuseBeep does not return until the tick count has moved on from its own first reading,
    // which is taken after the one here.
    EXPECT_GT(tickCount(), ticks + 1);
}

} // namespace
