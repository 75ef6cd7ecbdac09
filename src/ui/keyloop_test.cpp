/*
 * Drives the key loops with scripted keys and checks the returned key, the control records and the
 * screen. A script that ends inside a loop throws ScriptEnded, which several tests use on purpose:
 * it freezes the loop with the list open or the cursor placed, so that state can be inspected. The
 * main window is shown with a string of drive letters, and with "AC" the drive box starts on C,
 * its second line. Tests with several cases call SetUp again to start each one afresh.
 */
#include "ui/ui_testing.h"

namespace {

// The scan code is in the high byte, and 0xE0 replaces the character.
constexpr uint16_t tabOut = 0x0FE0; // Tab as the drop-down returns it
constexpr uint16_t escOut = 0x01E0;

class KeyLoopTest : public UiTest {
  protected:
    // Runs the drop-down; false when the script ran out inside it.
    bool runDrives(const std::string& script, uint16_t& key) {
        useKeys(script);
        try {
            key = runDropDown(mainWindow, driveBox);
            return true;
        } catch (const ScriptEnded&) {
            // The key is left as the caller set it, since the loop never returned one.
            return false;
        }
    }
    std::vector<uint16_t> driveCells() {
        std::vector<uint16_t> cells;
        // The range includes one cell past the text, so a write just behind the last line would
        // show up too.
        for (uint32_t i = 0; i <= driveBox.textBytes / 2; ++i) {
            cells.push_back(textCell(driveBox, i));
        }
        return cells;
    }
};

TEST_F(KeyLoopTest, ChoosingDriveCFromTheList) {
    showMainWindow("AC");
    uint16_t blocks = blockCount;
    uint16_t key = 0;
    // The first Down opens the list on A, the second moves to C, Enter chooses it, and Tab then
    // leaves the drop-down itself.
    ASSERT_TRUE(runDrives("Down Down Enter Tab", key));
    EXPECT_EQ(key, tabOut);
    EXPECT_EQ(textBytesOf(driveBox), "C:\\");
    EXPECT_EQ(driveBox.text[4], 0x0A);
    EXPECT_EQ(driveBox.cursorLine, 2);
    // The chosen line is 2 counted from 1; topLine and selectedLine hold 1, counted from 0.
    EXPECT_EQ(driveBox.topLine, 1);
    EXPECT_EQ(driveBox.selectedLine, 1);
    EXPECT_EQ(driveBox.listOpen, 0);
    EXPECT_EQ(screenText(11, 7, 3), "C:\\");
    EXPECT_EQ(blockCount, blocks) << "the list's saveUnder is given back";
    EXPECT_FALSE(cursorVisible());
}

TEST_F(KeyLoopTest, ChoosingDriveAShowsItsLine) {
    showMainWindow("AC");
    uint16_t key = 0;
    // C is current at the start, so choosing A proves that the box really changes its line.
    ASSERT_TRUE(runDrives("Down Enter F1", key));
    EXPECT_EQ(key, 0x3BE0);
    EXPECT_EQ(textBytesOf(driveBox), "A:\\");
    EXPECT_EQ(driveBox.cursorLine, 1);
    EXPECT_EQ(driveBox.topLine, 0);
    EXPECT_EQ(driveBox.selectedLine, 0);
    EXPECT_EQ(screenText(11, 7, 3), "A:\\");
    EXPECT_EQ(screenChar(11, 10), 0x0D);
}

TEST_F(KeyLoopTest, EnterInTheDropDownEndsItAsRead) {
    const char* scripts[] = {"Enter", "KpEnter", "C-m"};
    // The three keys differ in scan code but share the character 0x0D, which is what ends the
    // drop-down.
    const uint16_t keys[] = {0x1C0D, 0xE00D, 0x320D};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(scripts[i]);
        SetUp();
        showMainWindow("AC");
        uint16_t key = 0;
        ASSERT_TRUE(runDrives(scripts[i], key));
        EXPECT_EQ(key, keys[i]);
        EXPECT_EQ(driveBox.text[0], 'C');
    }
}

TEST_F(KeyLoopTest, ListOpensBelowTheDriveBoxWithTheFirstEntryHighlighted) {
    showMainWindow("AC");
    uint16_t key = 0;
    // The script ends with the list still open, so everything below describes the open list.
    ASSERT_FALSE(runDrives("Down", key));
    EXPECT_EQ(driveBox.listOpen, 1);
    EXPECT_EQ(dropList.kind, kindDropList);
    // The drive box is three rows high and starts at row 0, so the list begins at row 3.
    EXPECT_EQ(dropList.row, 3);
    EXPECT_EQ(dropList.col, 2);
    EXPECT_EQ(dropList.innerRow, 14);
    EXPECT_EQ(dropList.innerCol, 7);
    EXPECT_EQ(dropList.viewRows, 8);
    EXPECT_EQ(dropList.viewCols, 28);
    EXPECT_EQ(dropList.lineLength, 28);
    // Two drives give three lines in the drive box, the last one empty, and the list leaves that
    // one out.
    EXPECT_EQ(dropList.lineCount, 2);
    EXPECT_EQ(dropList.textBuffer.segment, driveBox.textBuffer.segment);
    EXPECT_EQ(dropList.viewBuffer.segment, driveBox.viewBuffer.segment);
    EXPECT_EQ(dropList.saveUnder.size, 30u * 10 * 2 + 16);
    EXPECT_FALSE(cursorVisible());

    // Title bar and window position put list row 3 at screen row 13; ten rows and thirty columns
    // then end at row 22 and column 35.
    EXPECT_EQ(screenChar(13, 6), 0xC9);
    EXPECT_EQ(screenChar(13, 35), 0xBB);
    EXPECT_EQ(screenChar(22, 6), 0xC8);
    EXPECT_EQ(screenChar(22, 35), 0xBC);
    EXPECT_EQ(screenChar(17, 6), 0xBA);
    EXPECT_EQ(screenText(14, 7, 3), "A:\\");
    EXPECT_EQ(screenText(15, 7, 3), "C:\\");
    EXPECT_EQ(screenChar(15, 10), 0x0D);
    EXPECT_EQ(screenChar(15, 11), 0x0A);
    for (int col = 7; col < 35; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(screenAttr(14, col), markAttr);
        EXPECT_NE(screenAttr(15, col), markAttr);
    }
    EXPECT_EQ(screenAttr(15, 7), 0x1F);
    EXPECT_EQ(screenAttr(16, 7), 0x00) << "rows below the entries are black blanks";
}

TEST_F(KeyLoopTest, EscTabF1AndKeypadEnterCloseTheListWithoutAChoice) {
    // Keypad Enter belongs here because its scan code is not that of the main Enter key, though it
    // carries the same character.
    const char* closers[] = {"Esc", "Tab", "F1", "KpEnter"};
    for (const char* closer : closers) {
        SCOPED_TRACE(closer);
        SetUp();
        showMainWindow("AC");
        std::vector<uint8_t> before = screenBytes();
        uint16_t blocks = blockCount;
        uint16_t key = 0;
        // Down to drive A's line... the list starts there; a second Down moves to C, then back.
        ASSERT_FALSE(runDrives(std::string("Down Up ") + closer, key));
        EXPECT_EQ(driveBox.listOpen, 0);
        // The drive box's own row is painted afresh (black behind its line end); everything
        // else is as before the list opened.
        std::vector<uint8_t> after = screenBytes();
        // Each screen row takes 160 bytes, so the division gives the row number, and row 11 is
        // left out of the comparison.
        for (uint32_t at = 0; at < textScreenBytes; ++at) {
            if (at / 160 != 11) {
                ASSERT_EQ(after[at], before[at]) << "row " << at / 160 << " col " << at % 160 / 2;
            }
        }
        EXPECT_EQ(screenText(11, 7, 3), "C:\\");
        EXPECT_EQ(blockCount, blocks);
        EXPECT_EQ(driveBox.cursorLine, 2) << "nothing chosen";
        EXPECT_EQ(driveBox.topLine, 1);
        EXPECT_EQ(textBytesOf(driveBox), "C:\\");
        EXPECT_TRUE(cursorVisible()) << "the focus is back in the drop-down";

        // The focus stays in the drop-down: the next Esc leaves it.
        ASSERT_TRUE(runDrives("Esc", key));
        EXPECT_EQ(key, escOut);
        EXPECT_FALSE(cursorVisible());
    }
}

TEST_F(KeyLoopTest, NineDrivesScrollOnTheEighthDown) {
    struct Case {
        int downs; // Downs inside the list
        uint16_t cursorLine, topLine;
        char firstShown;
        int barRow;
    };
    const Case cases[] = {
        {0, 1, 0, 'A', 14}, {7, 8, 0, 'A', 21},  {8, 9, 1, 'C', 21},
        {9, 9, 1, 'C', 21}, {12, 9, 1, 'C', 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.downs);
        SetUp();
        showMainWindow("ACDEFGHIJ");
        // This Down opens the list and is not counted among the moves.
        std::string script = "Down";
        for (int i = 0; i < c.downs; ++i) {
            script += " Down";
        }
        uint16_t key = 0;
        ASSERT_FALSE(runDrives(script, key));
        EXPECT_EQ(dropList.cursorLine, c.cursorLine);
        EXPECT_EQ(dropList.topLine, c.topLine);
        EXPECT_EQ(dropList.lineCount, 9);
        EXPECT_EQ(screenChar(14, 7), c.firstShown);
        EXPECT_EQ(screenAttr(c.barRow, 7), markAttr);
        EXPECT_EQ(screenAttr(c.barRow, 34), markAttr);
        EXPECT_EQ(screenChar(21, 7), c.topLine ? 'J' : 'I');
        EXPECT_EQ(screenChar(22, 6), 0xC8) << "the frame is not scrolled over";
    }

    // The ninth entry chosen after the list scrolled.
    SetUp();
    showMainWindow("ACDEFGHIJ");
    uint16_t key = 0;
    ASSERT_TRUE(runDrives("Down Down Down Down Down Down Down Down Down Enter Tab", key));
    EXPECT_EQ(textBytesOf(driveBox), "J:\\");
    EXPECT_EQ(driveBox.cursorLine, 9);
    EXPECT_EQ(driveBox.topLine, 8);
    EXPECT_EQ(screenText(11, 7, 3), "J:\\");

    // PgUp and PgDn move through the list as well.
    SetUp();
    showMainWindow("ACDEFGHIJ");
    // PgUp brings the highlight back to the first line, so the Down after it lands on C.
    ASSERT_TRUE(runDrives("Down PgDn Up PgUp Down Enter Tab", key));
    EXPECT_EQ(textBytesOf(driveBox), "C:\\");
}

TEST_F(KeyLoopTest, UpInTheDropDownMovesToThePreviousDrive) {
    showMainWindow("AC");
    uint16_t key = 0;
    // Up changes the drive directly, without opening the list.
    ASSERT_TRUE(runDrives("Up Tab", key));
    EXPECT_EQ(textBytesOf(driveBox), "A:\\");
    EXPECT_EQ(driveBox.cursorLine, 1);
    EXPECT_EQ(driveBox.topLine, 0);
    EXPECT_EQ(screenText(11, 7, 3), "A:\\");

    // On the first line it is refused and changes nothing.
    std::vector<uint16_t> cells = driveCells();
    ASSERT_TRUE(runDrives("Up Up Tab", key));
    EXPECT_EQ(driveBox.cursorLine, 1);
    EXPECT_EQ(textBytesOf(driveBox), "A:\\");
    EXPECT_EQ(driveCells(), cells);
}

TEST_F(KeyLoopTest, TypedKeysLeaveTheDriveLinesAlone) {
    showMainWindow("AC");
    std::vector<uint16_t> cells = driveCells();
    uint32_t bytes = driveBox.textBytes;
    uint16_t key = 0;
    // The first half is typed in the closed drop-down, Down opens the list for the middle part,
    // and Esc returns to the drop-down for the rest. Neither loop may let these keys edit the
    // shared text.
    ASSERT_TRUE(runDrives("\"ab\" Del Backspace Down \"xy\" Space Del Backspace Home End Esc "
                          "Left Right Ins \"q\" C-v Tab",
                          key));
    EXPECT_EQ(key, tabOut);
    EXPECT_EQ(driveBox.textBytes, bytes);
    EXPECT_EQ(driveCells(), cells);
    EXPECT_EQ(textBytesOf(driveBox), "C:\\");
    EXPECT_EQ(screenText(11, 7, 3), "C:\\");
}

TEST_F(KeyLoopTest, DropDownPlacesTheCursorOnItsTextRow) {
    showMainWindow("AC");
    uint16_t key = 0;
    // The empty script stops the loop at its first wait, just after the cursor was placed.
    ASSERT_FALSE(runDrives("", key));
    EXPECT_TRUE(cursorVisible());
    uint8_t row = 0, col = 0;
    getCursorPosition(row, col);
    EXPECT_EQ(row, 11);
    EXPECT_EQ(col, 7);
}

TEST_F(KeyLoopTest, TextFieldLoopEndsOnTabEnterAndF1Only) {
    struct Case {
        const char* script;
        uint16_t key;
        const char* text;
    };
    // Keys come back unchanged here, so F1 is 0x3B00 and not 0x3BE0 as from the drop-down. Esc
    // goes to the control and typing continues after it. In the last case Left puts the cursor
    // before c, and Backspace removes b.
    const Case cases[] = {
        {"\"abc\" Tab", 0x0F09, "abc"},   {"\"abc\" Esc Esc \"d\" Enter", 0x1C0D, "abcd"},
        {"\"ab\" KpEnter", 0xE00D, "ab"}, {"F1", 0x3B00, ""},
        {"\"x\" S-Tab", 0x0F09, "x"},     {"\"abc\" Left Backspace Enter", 0x1C0D, "ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SetUp();
        showMainWindow("AC");
        useKeys(c.script);
        uint16_t key = runTextField(mainWindow, nameField);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(textBytesOf(nameField), c.text);
        EXPECT_FALSE(cursorVisible());
        EXPECT_EQ(screenText(29, 7, int(std::strlen(c.text))), c.text);
    }
}

TEST_F(KeyLoopTest, TextFieldShowsTheCursorAfterTheTypedText) {
    showMainWindow("AC");
    useKeys("\"DOS\"");
    EXPECT_THROW(runTextField(mainWindow, nameField), ScriptEnded);
    EXPECT_TRUE(cursorVisible());
    uint8_t row = 0, col = 0;
    getCursorPosition(row, col);
    EXPECT_EQ(row, 29);
    // The text starts at column 7, and three typed characters move the cursor to 10.
    EXPECT_EQ(col, 10);
}

} // namespace
