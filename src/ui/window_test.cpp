/*
 * Follows windows through opening, showing, hiding and closing, comparing the surface block, the
 * screen and the window list at each stage. Most tests paint a pattern, keep the screen bytes and
 * demand the same bytes once the window is gone; block and window counts reveal anything not given
 * back. The last ones cover refused calls and the focus area.
 */
#include "ui/ui_testing.h"

namespace {

using WindowTest = UiTest;

// Keeps the low byte of each cell, the character, and drops the attribute.
std::string surfaceRowText(const ControlRecord& window, int row, int col, int count) {
    std::string text;
    for (int c = col; c < col + count; ++c) {
        text += char(surfaceCell(window, row, c) & 0xFF);
    }
    return text;
}

TEST_F(WindowTest, MainWindowOpensWithItsTitleBarInTheSurfaceOnly) {
    paintPattern();
    std::vector<uint8_t> before = screenBytes();
    openMainWindow();

    EXPECT_EQ(mainWindow.windowId, 1);
    EXPECT_EQ(openWindowCount, 1);
    // The three title marks are ordinary children of the window, so the count is 3 before any
    // other control is created.
    EXPECT_EQ(mainWindow.childCount, 3);
    EXPECT_EQ(mainWindow.openWidth, 71u);
    EXPECT_EQ(mainWindow.openHeight, 31u);
    EXPECT_EQ(screenBytes(), before) << "opening draws nothing on the screen";

    EXPECT_EQ(surfaceRowText(mainWindow, 0, 0, 13), "DIRECTORY BOX");
    for (int col = 0; col < 71; ++col) {
        SCOPED_TRACE(col);
        uint16_t cell = surfaceCell(mainWindow, 0, col);
        EXPECT_EQ(cell >> 8, 0x1F);
        uint8_t ch = uint8_t(cell);
        // The marks stand at 71 - 8 = 63, 71 - 5 = 66 and 71 - 2 = 69. Columns 0 to 12 hold the
        // title, already compared above, so just their attribute is checked here.
        if (col == 63) {
            EXPECT_EQ(ch, '=');
        } else if (col == 66) {
            EXPECT_EQ(ch, 'M');
        } else if (col == 69) {
            EXPECT_EQ(ch, 'X');
        } else if (col >= 13) {
            EXPECT_EQ(ch, ' ');
        }
    }
    for (int row = 1; row < 31; ++row) {
        for (int col = 0; col < 71; col += 10) {
            // 0x1F20 is a space, 0x20, in attribute 0x1F. Every tenth column is sampled.
            ASSERT_EQ(surfaceCell(mainWindow, row, col), 0x1F20) << row << "," << col;
        }
    }

    // The window list keeps a copy under the window's id; its child count follows the window's.
    uint32_t slot = 0;
    // Looks the window up by id, as closeTopWindow does. The copy has to name the same surface
    // block as the caller's record, or closing would free the wrong one.
    ASSERT_TRUE(findWindowSlot(1, slot));
    ControlRecord copy{};
    copyFromFar(&copy, WindowList.segment, slot, recordCopyBytes);
    EXPECT_EQ(copy.windowId, 1);
    EXPECT_EQ(copy.childCount, 3);
    EXPECT_EQ(copy.surface.segment, mainWindow.surface.segment);
    // The block is 16 bytes larger than the size asked for.
    EXPECT_EQ(copy.childTable.size, childTableBytes + 16);

    // The title marks are the window's controls 1 to 3: X, M, =.
    const char marks[] = {'X', 'M', '='};
    for (int i = 0; i < 3; ++i) {
        ControlRecord mark{};
        copyFromFar(&mark, mainWindow.childTable.segment, uint32_t(i) * recordCopyBytes,
                    recordCopyBytes);
        // childIndex counts from 1 while the records lie in the table from offset 0, so record i
        // carries i + 1.
        EXPECT_EQ(mark.childIndex, i + 1);
        EXPECT_EQ(mark.kind, kindButton);
        EXPECT_EQ(mark.text[0], marks[i]);
    }
}

TEST_F(WindowTest, LongTitleIsCutAndTheMenuMarkCoversIt) {
    ControlRecord window{};
    window.width = 20;
    window.height = 4;
    window.col = 10;
    window.row = 5;
    window.backAttr = 0x70;
    openWindow(window, cr("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // A width of 20 leaves room for 14 letters, A to N. The "=" at column 12 then replaces the M,
    // the N at 13 stays, and the marks M and X follow at 15 and 18.
    EXPECT_EQ(surfaceRowText(window, 0, 0, 20), "ABCDEFGHIJKL=N M  X ");
    // The window's own 0x70 begins below the title bar, which has its fixed attribute.
    EXPECT_EQ(surfaceCell(window, 1, 0), 0x7020);
    closeTopWindow();
}

TEST_F(WindowTest, ShowBringsTheSurfaceToTheScreenAndTwiceIsLikeOnce) {
    paintPattern();
    std::vector<uint8_t> pattern = screenBytes();
    openMainWindow();
    // Painting on the screen inside the rectangle before showing is wiped by the showing.
    fillScreenRect(20, 10, 5, 2, 0x4E);
    showWindow(mainWindow);
    std::vector<uint8_t> once = screenBytes();
    for (int row = 0; row < 50; ++row) {
        for (int col = 0; col < 80; ++col) {
            // The window at row 9, column 4 covers rows 9 to 39 and columns 4 to 74. Inside, the
            // screen has to match the surface; outside, the pattern has to be untouched.
            bool inside = row >= 9 && row < 40 && col >= 4 && col < 75;
            // A screen row is 160 bytes: 80 cells of two bytes.
            uint32_t at = uint32_t(row * 160 + col * 2);
            uint16_t cell = uint16_t(once[at] | once[at + 1] << 8);
            if (inside) {
                ASSERT_EQ(cell, surfaceCell(mainWindow, row - 9, col - 4)) << row << "," << col;
            } else {
                ASSERT_EQ(cell, uint16_t(pattern[at] | pattern[at + 1] << 8)) << row << "," << col;
            }
        }
    }
    EXPECT_EQ(screenText(9, 4, 13), "DIRECTORY BOX");
    EXPECT_EQ(screenChar(9, 4 + 69), 'X');
    // A second showing must not save the window's own image as background; the comparison after
    // closing would reveal it.
    showWindow(mainWindow);
    EXPECT_EQ(screenBytes(), once);

    closeTopWindow();
    EXPECT_EQ(screenBytes(), pattern);
}

TEST_F(WindowTest, HideTakesTheWindowOffAndKeepsItsScreenImage) {
    paintPattern();
    std::vector<uint8_t> pattern = screenBytes();
    openMainWindow();
    showWindow(mainWindow);
    // Screen cell (12, 10) is surface cell (3, 6), as the window starts at (9, 4). The word is
    // 'A', 0x41, in attribute 0x2E.
    poke16(videoSegmentValue, cellOffset(12, 10), 0x2E41); // drawn straight onto the screen
    hideWindow(mainWindow);
    EXPECT_EQ(screenBytes(), pattern);
    // Hiding carried the directly drawn cell into the surface, which is why the next showing
    // brings it back.
    EXPECT_EQ(surfaceCell(mainWindow, 3, 6), 0x2E41);
    showWindow(mainWindow);
    EXPECT_EQ(screenChar(12, 10), 'A');
    EXPECT_EQ(screenAttr(12, 10), 0x2E);
    closeTopWindow();
}

TEST_F(WindowTest, OpeningAndClosingOverTheMainWindowLeavesEverythingAsBefore) {
    paintPattern();
    std::vector<uint8_t> pattern = screenBytes();
    // Read before showMainWindow, which also takes a block for the drive table; closing windows
    // does not free that one, hence the + 1 at the end.
    uint16_t blocksAtStart = blockCount;
    showMainWindow("AC");
    std::vector<uint8_t> mainShown = screenBytes();
    uint16_t blocksWithMain = blockCount;

    ControlRecord panel{};
    panel.width = 40;
    panel.height = 12;
    panel.col = 20;
    panel.row = 15;
    panel.backAttr = 0x3F;
    openWindow(panel, cr("PANEL"));
    EXPECT_EQ(panel.windowId, 2);
    ControlRecord field = fieldRecord(2, 1);
    // Narrows the 67-cell field to fit the 40-cell panel.
    field.width = 30;
    createStatusField(panel, field, cr("SOME TEXT"));
    ControlRecord button = sizedRecord(10, 3, 0x47);
    button.col = 5;
    button.row = 6;
    createButton(panel, button, cr("O K"));
    showWindow(panel);
    EXPECT_NE(screenBytes(), mainShown);
    EXPECT_GT(blockCount, blocksWithMain);

    closeTopWindow();
    EXPECT_EQ(screenBytes(), mainShown);
    // Equal counts show that the blocks of the panel's field and button were freed along with the
    // panel's own.
    EXPECT_EQ(blockCount, blocksWithMain);
    EXPECT_EQ(openWindowCount, 1);
    uint32_t slot = 0;
    EXPECT_FALSE(findWindowSlot(2, slot));

    closeTopWindow();
    EXPECT_EQ(screenBytes(), pattern);
    EXPECT_EQ(openWindowCount, 0);
    EXPECT_EQ(blockCount, blocksAtStart + 1) << "only the drive table is left";
    // A leftover byte would make a slot look taken for good, so the whole list has to be zero
    // again.
    for (uint32_t i = 0; i < windowListBytes; ++i) {
        ASSERT_EQ(peek8(WindowList.segment, i), 0) << "window list byte " << i;
    }
}

// At column 65 and row 45 just 15 of the 30 columns and 5 of the 10 rows are on the screen. The
// rest is left out on saving, showing and restoring alike, so the pattern comes back whole.
TEST_F(WindowTest, WindowReachingPastTheScreenEdgeOpensAndClosesCleanly) {
    paintPattern();
    std::vector<uint8_t> pattern = screenBytes();
    ControlRecord window{};
    window.width = 30;
    window.height = 10;
    window.col = 65;
    window.row = 45;
    window.backAttr = 0x1F;
    openWindow(window, cr("EDGE"));
    showWindow(window);
    EXPECT_EQ(screenText(45, 65, 4), "EDGE");
    // Row 49, column 79 is the last cell of the screen and still belongs to the window.
    EXPECT_EQ(screenChar(49, 79), ' ');
    EXPECT_EQ(screenAttr(49, 79), 0x1F);
    closeTopWindow();
    EXPECT_EQ(screenBytes(), pattern);
}

TEST_F(WindowTest, FourteenthWindowIsAFatalErrorThatWritesNothing) {
    ControlRecord windows[windowListSlots];
    for (int i = 0; i < windowListSlots; ++i) {
        windows[i] = ControlRecord{};
        windows[i].width = 10;
        windows[i].height = 3;
        // Each window is shifted by two columns and one row, so they overlap like a real stack.
        windows[i].col = uint16_t(i * 2);
        windows[i].row = uint16_t(i);
        windows[i].backAttr = 0x1F;
        openWindow(windows[i], cr("W"));
    }
    EXPECT_EQ(openWindowCount, windowListSlots);
    // The list bytes and block count are kept so that the refused call can be shown to have
    // changed neither.
    std::vector<uint8_t> list(windowListBytes);
    copyFromFar(list.data(), WindowList.segment, 0, windowListBytes);
    uint16_t blocks = blockCount;

    ControlRecord extra{};
    extra.width = 10;
    extra.height = 3;
    extra.backAttr = 0x1F;
    // Caught by hand instead of with EXPECT_THROW, because the message has to be checked: other
    // fatal errors have the same type.
    try {
        openWindow(extra, cr("ONE TOO MANY"));
        FAIL() << "a 14th window was opened";
    } catch (const FatalError& error) {
        EXPECT_NE(std::string(error.what()).find("window list is full"), std::string::npos)
            << error.what();
    }
    std::vector<uint8_t> after(windowListBytes);
    copyFromFar(after.data(), WindowList.segment, 0, windowListBytes);
    EXPECT_EQ(after, list);
    EXPECT_EQ(blockCount, blocks);
    EXPECT_EQ(openWindowCount, windowListSlots);

    // The 13 earlier windows still have to close normally after the refusal.
    for (int i = windowListSlots; i > 0; --i) {
        closeTopWindow();
    }
    EXPECT_EQ(openWindowCount, 0);
}

TEST_F(WindowTest, ClosingWithNoWindowOpenIsAFatalError) {
    EXPECT_THROW(closeTopWindow(), FatalError);
}

TEST_F(WindowTest, OpeningWithoutAWindowListIsAFatalError) {
    // Segment 0 stands for a list that was never taken; SetUp had provided one.
    WindowList = FarBuffer{};
    ControlRecord window{};
    window.width = 10;
    window.height = 3;
    EXPECT_THROW(openWindow(window, cr("W")), FatalError);
}

TEST_F(WindowTest, ShownWindowHasTheFocusUntilItCloses) {
    // An area unlike the window's own, so that the restored values cannot be mistaken for those of
    // the window.
    setFocusArea(13, 6, 16, 1);
    openMainWindow();
    showWindow(mainWindow);
    uint8_t row, col, width, height;
    getFocusArea(row, col, width, height);
    EXPECT_EQ(row, 9);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(width, 71);
    EXPECT_EQ(height, 31);
    // The area comes back from the entry stored at opening, not from the showing.
    closeTopWindow();
    getFocusArea(row, col, width, height);
    EXPECT_EQ(row, 13);
    EXPECT_EQ(col, 6);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 1);
}

} // namespace
