// The text as cells: setText, refreshText, offsets and gaps, and the view painted on screen.
#include "edit/edit_fixture.h"

namespace {

using BufferTest = EditTest;

// Even an empty source leaves three cells: the CR, the LF and the zero end cell. textBytes counts
// up to the end cell but not the cell itself, hence (0 + 2) * 2 = 4.
TEST_F(BufferTest, EmptyTextIsOneEmptyLine) {
    ControlRecord field;
    nameField(field, "");
    EXPECT_EQ(field.textBytes, 4u);
    EXPECT_EQ(textCellAt(field, 0), crCell);
    EXPECT_EQ(textCellAt(field, 1), lfCell);
    EXPECT_EQ(textCellAt(field, 2), 0);
    EXPECT_EQ(field.text[0], 0x0D);
    EXPECT_EQ(field.text[1], 0x0A);
    EXPECT_EQ(field.text[2], 0);
}

TEST_F(BufferTest, DriveRootOnAOneLineControl) {
    ControlRecord field;
    nameField(field, "C:\\");
    // Each cell holds its attribute in the high byte and its character in the low byte, so 'C'
    // (0x43) under 0x1F reads 0x1F43. The two line-end cells carry their own attribute, 0x0E,
    // whatever the text attribute is.
    const uint16_t expected[] = {0x1F43, 0x1F3A, 0x1F5C, 0x0E0D, 0x0E0A, 0};
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(textCellAt(field, i), expected[i]);
    }
    EXPECT_EQ(field.textBytes, 10u);
    EXPECT_EQ(field.lineCount, 1);
    // The explicit length 6 keeps the closing zero byte in the comparison; built from the literal
    // alone, the string would stop before it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field.text), 6), std::string("C:\\\r\n\0", 6));
}

// setText adds to lineCount rather than setting it when multiLine is 1. place starts the count at
// 0 and its own setText makes it 1, so two more calls give 3 although the text is a single line
// each time.
TEST_F(BufferTest, MultiLineSetTextCountsALineEachTime) {
    ControlRecord status;
    place(status, 2, 21, 67, 3, 1, 255, "C:\\");
    EXPECT_EQ(status.lineCount, 1);
    setText(status, cr("").data());
    setText(status, cr("C:\\DOS\\").data());
    EXPECT_EQ(status.lineCount, 3);
    EXPECT_EQ(textOf(status), "C:\\DOS\\\n");
}

TEST_F(BufferTest, TheSameTextAgainChangesNothingAndMendsWhatNoLongerShowsIt) {
    // Whatever stands on the screen or in the view, a second setText of the same text leaves
    // both as a fresh layout and paint would: skipped only when they already are.
    struct Case {
        const char* name;
        bool current; // the view and the screen still show the text
        // Spoils one thing after the first setText; captureless lambdas convert to this plain
        // function pointer.
        void (*disturb)(ControlRecord&);
    };
    const Case cases[] = {
        {"nothing", true, [](ControlRecord&) {}},
        {"a text cell overdrawn", false,
         [](ControlRecord& c) {
             poke16(videoSegment, cellOffset(c.innerRow, c.innerCol + 2), 0x4E58);
         }},
        {"a blank cell overdrawn", false,
         [](ControlRecord& c) {
             // Column 40 lies past the nine cells of text and line end, and the poked cell is
             // still a space. Only its attribute differs from the painted blank's 0x00, so the
             // check has to compare whole cells, not characters.
             poke16(videoSegment, cellOffset(c.innerRow, c.innerCol + 40), 0x0720);
         }},
        {"a view cell marked", false,
         [](ControlRecord& c) { poke16(c.viewBuffer.segment, c.viewBuffer.offset + 2, 0x3743); }},
        {"a zero view cell written", false,
         [](ControlRecord& c) { poke16(c.viewBuffer.segment, c.viewBuffer.offset + 60, 0x0741); }},
        {"scrolled left", false, [](ControlRecord& c) { c.leftCol = 2; }},
        {"another text attribute", true, [](ControlRecord& c) { c.textAttr = 0x1E; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t multiLine : {0, 1}) {
            SCOPED_TRACE(int(multiLine));
            // Each round starts on a fresh machine, so neither the previous round's disturbance
            // nor its blocks carry over into this one.
            SetUp();
            ControlRecord field;
            place(field, 2, 21, 67, 3, multiLine, 255, "C:\\DOS\\");
            EXPECT_TRUE(viewIsCurrent(field));
            c.disturb(field);
            EXPECT_EQ(viewIsCurrent(field), c.current);
            uint16_t lines = field.lineCount;
            setText(field, cr("C:\\DOS\\").data());
            // The line is counted even when layout and painting are skipped, because setText
            // raises lineCount before its early return.
            EXPECT_EQ(field.lineCount, lines + multiLine);
            EXPECT_TRUE(viewIsCurrent(field));
            std::vector<uint8_t> screen(farPointer(videoSegment, 0, textScreenBytes),
                                        farPointer(videoSegment, 0, textScreenBytes) +
                                            textScreenBytes);
            // Laying out and painting once more gives the reference picture: if setText had
            // wrongly skipped its own pass, the screen saved above would differ from it.
            layoutView(field);
            paintView(field);
            EXPECT_EQ(std::memcmp(screen.data(), farPointer(videoSegment, 0, textScreenBytes),
                                  textScreenBytes),
                      0);
            EXPECT_EQ(textOf(field), "C:\\DOS\\\n");
        }
    }
}

TEST_F(BufferTest, SourceEndsAtItsCrAZeroByteOrALineFeed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> source;
        std::string text;
    };
    const Case cases[] = {
        {"cr", {'A', 'B', 0x0D, 'C'}, "AB\n"},
        {"zero", {'A', 'B', 0, 'C', 0x0D}, "AB\n"},
        {"line feed", {'A', 0x0A, 'B', 0x0D}, "A\n"},
        {"zero first", {0, 'X', 0x0D}, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRecord field;
        nameField(field, "OLDER TEXT");
        setText(field, c.source.data());
        EXPECT_EQ(textOf(field), c.text);
        // The zero-behind check is off because "OLDER TEXT" was longer than each new text, and
        // setText leaves its remaining cells behind the new end cell.
        expectSound(field, false);
        // The '\n' in the expected text stands for the CR and LF pair, so its index is where the
        // CR byte sits and the LF comes one further. For "AB\n" these are indexes 2 and 3.
        EXPECT_EQ(field.text[c.text.size() - 1], 0x0D);
        EXPECT_EQ(field.text[c.text.size()], 0x0A);
    }
}

TEST_F(BufferTest, LongSourceIsCutToWhatOneRowHolds) {
    // 65 cells per row: 63 characters and the two line-end cells.
    ControlRecord field;
    std::string longName(100, 'N');
    nameField(field, longName.c_str());
    EXPECT_EQ(textOf(field), std::string(63, 'N') + "\n");
    // 63 characters and two line-end cells make 65 cells of 2 bytes, which is 130.
    EXPECT_EQ(field.textBytes, 130u);
    expectSound(field);

    // Rows longer than the text it may hold: maxChars cuts first.
    ControlRecord drop;
    place(drop, 2, 0, 67, 3, 1, 30, longName.c_str(), 30);
    // Thirty characters can only survive if the row has at least 32 cells, so the control's
    // lineLength must end up above the 30 passed to place.
    EXPECT_EQ(textOf(drop), std::string(30, 'N') + "\n");

    // Rows shorter than maxChars: the row cuts.
    ControlRecord narrow;
    place(narrow, 2, 0, 12, 3, 1, 255, longName.c_str());
    EXPECT_EQ(narrow.lineLength, 10);
    EXPECT_EQ(textOf(narrow), std::string(8, 'N') + "\n");

    // The 20-column control has room for more than ten characters in a row, so maxChars decides
    // again, and the CR byte follows directly at index 10.
    ControlRecord small;
    place(small, 2, 0, 20, 3, 1, 10, longName.c_str());
    EXPECT_EQ(textOf(small), std::string(10, 'N') + "\n");
    EXPECT_EQ(small.text[10], 0x0D);
}

TEST_F(BufferTest, SourceMayBeTheRecordsOwnText) {
    ControlRecord field;
    nameField(field, "README.TXT");
    // Works in place because setText measures the source first, copies each byte onto its own
    // index, and writes CR, LF and zero only after the last character has been read.
    setText(field, field.text);
    EXPECT_EQ(textOf(field), "README.TXT\n");
    EXPECT_EQ(field.textBytes, 24u);
}

TEST_F(BufferTest, NewTextOverwritesOnlyAsFarAsItReaches) {
    ControlRecord field;
    nameField(field, "LONGERNAME");
    setText(field, cr("AB").data());
    EXPECT_EQ(textOf(field), "AB\n");
    // "AB" with its CR, LF and end cell fills cells 0 to 4. Cell 5 is the first one not written
    // and still holds the sixth letter of "LONGERNAME".
    EXPECT_EQ(peek8(field.textBuffer.segment, 5 * 2), 'R'); // old text stays behind the end
}

TEST_F(BufferTest, RefreshTextCopiesTheCursorLineUpTo32Bytes) {
    struct Case {
        size_t length;
        std::string tail; // what follows the characters in `text`
    };
    // The lengths straddle the 32-byte limit: 30 characters leave room for CR and LF, 31 for the
    // CR only, and from 32 on no line end is copied at all.
    const Case cases[] = {{30, "\r\n"}, {31, "\r"}, {32, ""}, {40, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ControlRecord field;
        nameField(field, "");
        std::memset(field.text, '#', 64);
        std::string line(c.length, 'x');
        setText(field, cr(line.c_str()).data());
        // Filled again after setText, which writes the whole line into `text`; only now does a
        // surviving '#' show where refreshText stopped.
        std::memset(field.text, '#', 64);
        refreshText(field);
        size_t copied = std::min<size_t>(c.length, 32);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field.text), copied), line.substr(0, copied));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field.text) + copied, c.tail.size()), c.tail);
        // Characters and tail add up to 32 in every case, so this is index 32, the first byte
        // refreshText must leave alone.
        EXPECT_EQ(field.text[copied + c.tail.size()], '#');
        // The area's last byte stays a CR, so a reader of `text` stops inside the record.
        EXPECT_EQ(field.text[controlTextBytes - 1], 0x0D);
    }
}

TEST_F(BufferTest, RefreshTextTakesTheCursorsLine) {
    ControlRecord list;
    place(list, 2, 0, 30, 10, 1, 30, "");
    putLines(list, {"A:\\", "C:\\", "D:\\"});
    list.cursorLine = 2;
    refreshText(list);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list.text), 5), "C:\\\r\n");
}

TEST_F(BufferTest, TextOffsetPassesLineEnds) {
    ControlRecord list;
    place(list, 2, 0, 30, 10, 1, 30, "");
    putLines(list, {"A:\\", "", "CDE"});
    uint32_t base = list.textBuffer.offset;
    EXPECT_EQ(textOffset(list, 1, 1), base);
    EXPECT_EQ(textOffset(list, 1, 3), base + 4);
    EXPECT_EQ(textOffset(list, 2, 1), base + 10);
    EXPECT_EQ(textOffset(list, 3, 2), base + 16);
    EXPECT_EQ(textEnd(list), base + list.textBytes);
}

TEST_F(BufferTest, GapsMoveTheTextAndZeroWhatTheyLeave) {
    ControlRecord list;
    place(list, 2, 0, 30, 10, 1, 30, "");
    putLines(list, {"AB", "CD"});
    uint32_t base = list.textBuffer.offset;
    // Removing the CR and LF pair of line 1: the pair goes and two more zero cells stand
    // behind the end cell.
    closeGap(list, base + 8, 4);
    // textBytes is lowered only after closeGap, which works out the stretch to move from the old
    // count. The same order holds for openGap below: gap first, count second.
    list.textBytes -= 4;
    EXPECT_EQ(textOf(list), "ABCD\n");
    expectSound(list);

    openGap(list, base + 4, 4);
    // 'C' stood in cell 2 and has moved up by two cells, to cell 4.
    EXPECT_EQ(textCellAt(list, 4), 0x1F43); // the freed cells keep their content
    poke16(list.textBuffer.segment, base + 4, crCell);
    poke16(list.textBuffer.segment, base + 6, lfCell);
    list.textBytes += 4;
    EXPECT_EQ(textOf(list), "AB\nCD\n");
    expectSound(list);

    openGap(list, base, 0);
    closeGap(list, base + 4, 0);
    EXPECT_EQ(textOf(list), "AB\nCD\n");
}

TEST_F(BufferTest, GapPastTheBlockIsAFatalError) {
    ControlRecord list;
    place(list, 2, 0, 30, 10, 1, 30, "AB");
    // A gap as large as the block cannot fit behind existing text. Both functions check their
    // bounds before moving a cell, which is why the text is still intact at the end.
    EXPECT_THROW(openGap(list, list.textBuffer.offset, list.textBuffer.size), FatalError);
    // Removing 4 bytes before an offset only 2 bytes into the text would reach back past the start
    // of the block.
    EXPECT_THROW(closeGap(list, list.textBuffer.offset + 2, 4), FatalError);
    EXPECT_EQ(textOf(list), "AB\n");
}

TEST_F(BufferTest, FieldShowsItsTextThenTheLineEndGlyphsThenBlackBlanks) {
    ControlRecord field;
    nameField(field, "C:\\");
    // ASSERT rather than EXPECT, since the literal screen positions below mean nothing if the
    // field sits elsewhere.
    ASSERT_EQ(field.innerRow, 29);
    ASSERT_EQ(field.innerCol, 7);
    EXPECT_EQ(screenText(29, 7, 3), "C:\\");
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(screenAttr(29, 7 + c), 0x1F);
    }
    EXPECT_EQ(screenChar(29, 10), 0x0D);
    EXPECT_EQ(screenAttr(29, 10), 0x0E);
    EXPECT_EQ(screenChar(29, 11), 0x0A);
    EXPECT_EQ(screenAttr(29, 11), 0x0E);
    // The 65-cell row spans columns 7 to 71. View cells that hold zero are painted as spaces with
    // attribute 0x00, not with the field's own 0x1F.
    for (int c = 12; c < 72; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(screenChar(29, c), ' ');
        EXPECT_EQ(screenAttr(29, c), 0x00);
    }
    EXPECT_EQ(screenChar(29, 72), 0); // the frame column is not the field's to paint
}

TEST_F(BufferTest, ScrolledLeftPaintingStartsFurtherIn) {
    ControlRecord list;
    place(list, 2, 0, 30, 5, 1, 255, "", 40);
    putLines(list, {"ABC", "DEFGHIJ"});
    list.leftCol = 3;
    // Painting alone is enough after a change of leftCol: the view rows already hold the lines
    // from their first column, and leftCol only picks where painting starts. "ABC" is scrolled out
    // entirely, so its CR comes first.
    paintView(list);
    EXPECT_EQ(screenChar(list.innerRow, list.innerCol), 0x0D);
    EXPECT_EQ(screenChar(list.innerRow, list.innerCol + 1), 0x0A);
    EXPECT_EQ(screenChar(list.innerRow, list.innerCol + 2), ' ');
    EXPECT_EQ(shownRow(list, 1).substr(0, 4), "GHIJ");
    // Rows below the last line paint as black blanks only.
    EXPECT_EQ(screenAttr(list.innerRow + 2, list.innerCol + 5), 0x00);
    EXPECT_EQ(screenChar(list.innerRow + 2, list.innerCol + 5), ' ');
}

TEST_F(BufferTest, ViewRowsBelowTheTextAreZero) {
    ControlRecord list;
    place(list, 2, 0, 30, 6, 1, 255, "");
    putLines(list, {"AB"});
    for (uint32_t row = 1; row < list.viewRows; ++row) {
        for (uint32_t col = 0; col < list.lineLength; ++col) {
            EXPECT_EQ(peek16(list.viewBuffer.segment, (row * list.lineLength + col) * 2), 0);
        }
    }
}

TEST_F(BufferTest, UnchangedViewCommitsByteForByte) {
    ControlRecord list;
    place(list, 2, 0, 30, 4, 1, 255, "");
    putLines(list, {"ONE", "", "THREE", "FOUR", "FIVE"});
    // The 64 extra bytes take in the end cell and the cells behind it, so a commit that wrote past
    // the text would show up too.
    std::vector<uint8_t> before(list.textBytes + 64);
    copyFromFar(before.data(), list.textBuffer.segment, 0, uint32_t(before.size()));
    // topLine counts the lines above the view. At 4 only "FIVE" is left to show and at 5 no line
    // is; the empty rows must then not be committed as text.
    for (uint16_t top : {0, 1, 3, 4, 5}) {
        SCOPED_TRACE(top);
        list.topLine = top;
        layoutView(list);
        commitView(list);
        std::vector<uint8_t> after(before.size());
        copyFromFar(after.data(), list.textBuffer.segment, 0, uint32_t(after.size()));
        EXPECT_EQ(after, before);
    }
}

TEST_F(BufferTest, TabShowsAsASpaceAndCommitsAsOne) {
    ControlRecord field;
    nameField(field, "A\tB");
    EXPECT_EQ(screenText(29, 7, 3), "A B");
    EXPECT_EQ(peek8(field.textBuffer.segment, 2), 0x09);
    // Committing writes the view back into the text, so the tab is lost for good here. refreshText
    // commits as well and has the same effect.
    commitView(field);
    EXPECT_EQ(peek8(field.textBuffer.segment, 2), ' ');
    EXPECT_EQ(textOf(field), "A B\n");
}

TEST_F(BufferTest, CursorOffsets) {
    ControlRecord list;
    place(list, 2, 0, 30, 6, 1, 255, "", 40);
    putLines(list, {"AB", "CD", "EF"});
    list.cursorLine = 3;
    list.cursorCol = 2;
    list.topLine = 1;
    list.leftCol = 1;
    EXPECT_EQ(viewOffset(list), list.viewBuffer.offset + (1 * 40 + 1) * 2);
    EXPECT_EQ(cursorScreenOffset(list), cellOffset(list.innerRow + 1, list.innerCol));
}

TEST_F(BufferTest, EditingWithoutBlocksIsAFatalError) {
    // Zero-initialised, so both block segments are 0. Without the check in requireBlocks, the cell
    // writes would be dropped silently and the text lost without notice.
    ControlRecord bare{};
    bare.maxChars = 10;
    EXPECT_THROW(setText(bare, cr("X").data()), FatalError);
    EXPECT_THROW(handleKey(bare, 0x1E61), FatalError);
}

} // namespace
