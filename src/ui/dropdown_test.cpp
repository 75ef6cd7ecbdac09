/*
 * Checks the drive list from the drive table to the screen: the lines it builds, the text it
 * shows, and where the cursor stands before and after the first key. The table is filled before
 * the control is created, because createDriveList copies the drives into the text buffer at that
 * moment. The main window must be open by then, since the drop-down and its button are registered
 * and drawn in it.
 */
#include "ui/ui_testing.h"

namespace {

using DropDownTest = UiTest;

TEST_F(DropDownTest, DriveListWithDrivesAAndC) {
    fillDriveTable("AC");
    openMainWindow();
    createDriveBox();

    EXPECT_EQ(driveBox.kind, kindDropDown);
    EXPECT_EQ(driveBox.width, 67);
    // The width is the window's 71 less 4. The frame takes two cells of it and the drop button
    // one, leaving 64.
    EXPECT_EQ(driveBox.viewCols, 64);
    EXPECT_EQ(driveBox.lineLength, 65) << "raised by the layout before the drop button's cell";
    EXPECT_EQ(driveBox.viewRows, 1);
    EXPECT_EQ(driveBox.viewBuffer.size, 10u * 65 * 2 + 16);
    EXPECT_EQ(driveBox.textBytes, 20u);
    // The count starts at 1, for the empty line after the last break, and each drive adds one.
    EXPECT_EQ(driveBox.lineCount, 3);
    // Five cells for each drive, then the zero end cell, which textBytes leaves out.
    const uint16_t cells[] = {0x1F41, 0x1F3A, 0x1F5C, 0x0E0D, 0x0E0A, 0x1F43,
                              0x1F3A, 0x1F5C, 0x0E0D, 0x0E0A, 0x0000};
    for (uint32_t i = 0; i < 11; ++i) {
        EXPECT_EQ(textCell(driveBox, i), cells[i]) << "cell " << i;
    }
    EXPECT_EQ(textBytesOf(driveBox), "C:\\");
    EXPECT_EQ(driveBox.text[4], 0x0A);

    // The cursor stands on the current drive's line, which the one visible row shows.
    EXPECT_EQ(driveBox.cursorLine, 2);
    EXPECT_EQ(driveBox.topLine, 1);
    EXPECT_EQ(driveBox.selectedLine, 1);
    EXPECT_EQ(driveBox.cursorCol, 1);

    EXPECT_EQ(driveBox.childIndex, 4);
    EXPECT_EQ(dropButton.childIndex, 5);
    EXPECT_EQ(mainWindow.childCount, 5);
    EXPECT_EQ(surfaceCell(mainWindow, 2, 3), 0x1F43);
    EXPECT_EQ(surfaceCell(mainWindow, 2, 6), 0x0E0D);
    EXPECT_EQ(surfaceCell(mainWindow, 2, 7), 0x0E0A);
    // The button lies just inside the frame, at column 2 + 67 - 2 = 67.
    EXPECT_EQ(surfaceCell(mainWindow, 2, 67), 0x1F1F) << "the drop button";
    EXPECT_EQ(surfaceCell(mainWindow, 2, 68), 0x1FBA);
    EXPECT_EQ(surfaceCell(mainWindow, 1, 2), 0x1FC9);

    showWindow(mainWindow);
    EXPECT_EQ(screenText(11, 7, 3), "C:\\");
    EXPECT_EQ(screenChar(11, 71), 0x1F);
    EXPECT_EQ(screenAttr(11, 71), 0x1F);
}

TEST_F(DropDownTest, EmptyDriveTable) {
    fillDriveTable("");
    openMainWindow();
    createDriveBox();
    EXPECT_EQ(driveBox.textBytes, 0u);
    EXPECT_EQ(driveBox.lineCount, 1);
    EXPECT_EQ(textCell(driveBox, 0), 0);
    EXPECT_EQ(driveBox.cursorLine, 1);
    EXPECT_EQ(driveBox.topLine, 0);
}

// Whatever the place of the current drive in the table, and with one drive as with many, the
// first key the drop-down hands on leaves its text on a listed drive, the current one.
TEST_F(DropDownTest, CursorStartsOnTheCurrentDrivesLine) {
    struct Case {
        const char* drives;
        const char* path;
        uint16_t line;
        char letterAfterKey;
    };
    // In the last case the current drive is not listed, so cursor and text fall back to the first
    // drive.
    const Case cases[] = {
        {"C", "C:\\", 1, 'C'},         {"AC", "C:\\", 2, 'C'}, {"ACDE", "D:\\DOS\\", 3, 'D'},
        {"ABCDEFGHI", "C:\\", 3, 'C'}, {"AC", "A:\\", 1, 'A'}, {"ADE", "C:\\", 1, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drives << " " << c.path);
        // All cases run inside one test, so the fixture is set up again by hand for each.
        SetUp();
        fillDriveTable(c.drives);
        openMainWindow();
        driveBox = ControlRecord{};
        driveBox.col = 2;
        driveBox.height = 3;
        driveBox.fillAttr = 0x1F;
        driveBox.lineLength = 30;
        driveBox.maxChars = 30;
        driveBox.multiLine = 1;
        createDriveList(mainWindow, driveBox, cr(c.path));
        EXPECT_EQ(driveBox.cursorLine, c.line);
        EXPECT_EQ(driveBox.topLine, c.line - 1);
        EXPECT_EQ(driveBox.selectedLine, c.line - 1);
        showWindow(mainWindow);

        // The scripts run one after another on the same control, so each starts from the state the
        // one before it left.
        const char* scripts[] = {"\"q\" Tab", "Space Tab", "F2 Tab", "Enter"};
        for (const char* script : scripts) {
            SCOPED_TRACE(script);
            useKeys(script);
            runDropDown(mainWindow, driveBox);
            EXPECT_EQ(driveBox.text[0], c.letterAfterKey);
            EXPECT_EQ(driveBox.text[1], ':');
            EXPECT_EQ(driveBox.cursorLine, c.line);
        }
    }
}

} // namespace
