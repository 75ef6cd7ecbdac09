/*
 * Checks created fields at three levels: the numbers in the control record, the cells in the
 * window's surface, and the screen once the window is shown. Surface positions count from the
 * window's corner and screen positions from the screen's, so surface row 20, column 3 appears at
 * screen row 29, column 7. Block counts taken before opening and after closing show that the
 * fields' memory is returned.
 */
#include "ui/ui_testing.h"

namespace {

using FieldTest = UiTest;

TEST_F(FieldTest, TextFieldOfTheMainWindow) {
    openMainWindow();
    nameField = fieldRecord(18, 0);
    createTextField(mainWindow, nameField, cr("HELLO"));

    EXPECT_EQ(nameField.kind, kindTextField);
    // Child indexes count from 1, which is why the copy of child 4 is read at three record lengths
    // below.
    EXPECT_EQ(nameField.childIndex, 4);
    EXPECT_EQ(nameField.innerRow, 29);
    EXPECT_EQ(nameField.innerCol, 7);
    EXPECT_EQ(nameField.viewCols, 65);
    EXPECT_EQ(nameField.viewRows, 1);
    EXPECT_EQ(nameField.lineLength, 65);
    EXPECT_EQ(nameField.lineCount, 1);
    EXPECT_EQ(nameField.cursorLine, 1);
    EXPECT_EQ(nameField.cursorCol, 1);
    // Five characters plus CR and LF make seven cells of two bytes each.
    EXPECT_EQ(nameField.textBytes, 14u);
    // A block's size is expected to be 16 bytes more than the request.
    EXPECT_EQ(nameField.viewBuffer.size, 65u * 2 + 16);
    EXPECT_EQ(nameField.textBuffer.size, 8192u + 16);

    // Surface: frame on rows 19 and 21, the text row 20 from column 3.
    const int textRow = 20;
    const char hello[] = "HELLO";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(surfaceCell(mainWindow, textRow, 3 + i), 0x1F00 | uint8_t(hello[i]));
    }
    // The CR and LF cells keep their own attribute, 0x0E, and the surface's fill resumes right
    // after them.
    EXPECT_EQ(surfaceCell(mainWindow, textRow, 8), 0x0E0D);
    EXPECT_EQ(surfaceCell(mainWindow, textRow, 9), 0x0E0A);
    EXPECT_EQ(surfaceCell(mainWindow, textRow, 10), 0x1F20);
    EXPECT_EQ(surfaceCell(mainWindow, textRow, 67), 0x1F20);
    EXPECT_EQ(surfaceCell(mainWindow, 19, 2), 0x1FC9);
    EXPECT_EQ(surfaceCell(mainWindow, 19, 68), 0x1FBB);
    EXPECT_EQ(surfaceCell(mainWindow, textRow, 2), 0x1FBA);
    EXPECT_EQ(surfaceCell(mainWindow, textRow, 68), 0x1FBA);
    EXPECT_EQ(surfaceCell(mainWindow, 21, 2), 0x1FC8);
    EXPECT_EQ(surfaceCell(mainWindow, 21, 40), 0x1FCD);

    // The copy in the child table carries the blocks that closing releases.
    ControlRecord copy{};
    copyFromFar(&copy, mainWindow.childTable.segment, 3 * recordCopyBytes, recordCopyBytes);
    EXPECT_EQ(copy.kind, kindTextField);
    EXPECT_EQ(copy.viewBuffer.segment, nameField.viewBuffer.segment);
    EXPECT_EQ(copy.textBuffer.segment, nameField.textBuffer.segment);
    EXPECT_EQ(copy.innerRow, 29);

    showWindow(mainWindow);
    EXPECT_EQ(screenText(29, 7, 5), "HELLO");
    EXPECT_EQ(screenAttr(29, 7), 0x1F);
    EXPECT_EQ(screenChar(29, 12), 0x0D);
    EXPECT_EQ(screenAttr(29, 12), 0x0E);
    EXPECT_EQ(screenAttr(29, 14), 0x1F) << "the fill behind the line end";
}

// An empty text still holds a CR and an LF, which accounts for the 4 bytes.
TEST_F(FieldTest, StatusFieldWithEmptyTextShowsItsLineEndAlone) {
    openMainWindow();
    pathField = fieldRecord(21, 1);
    createStatusField(mainWindow, pathField, cr(""));
    EXPECT_EQ(pathField.kind, kindStatusField);
    EXPECT_EQ(pathField.lineCount, 1);
    EXPECT_EQ(pathField.textBytes, 4u);
    EXPECT_EQ(surfaceCell(mainWindow, 23, 3), 0x0E0D);
    EXPECT_EQ(surfaceCell(mainWindow, 23, 4), 0x0E0A);
    EXPECT_EQ(surfaceCell(mainWindow, 23, 5), 0x1F20);
}

TEST_F(FieldTest, FullLineStaysInsideTheFrame) {
    openMainWindow();
    nameField = fieldRecord(18, 0);
    // The view has 65 columns, so 63 characters leave just enough room for CR and LF in columns 66
    // and 67, and the surplus text is dropped.
    std::string longest(63, 'N');
    createTextField(mainWindow, nameField, cr((longest + "TOO LONG").c_str()));
    for (int col = 3; col < 66; ++col) {
        ASSERT_EQ(surfaceCell(mainWindow, 20, col), 0x1F4E) << col;
    }
    EXPECT_EQ(surfaceCell(mainWindow, 20, 66), 0x0E0D);
    EXPECT_EQ(surfaceCell(mainWindow, 20, 67), 0x0E0A);
    EXPECT_EQ(surfaceCell(mainWindow, 20, 68), 0x1FBA) << "the frame is intact";
}

TEST_F(FieldTest, LongerInitialLineLengthIsKept) {
    openMainWindow();
    nameField = fieldRecord(18, 0);
    // Layout raises a line length only when it is below the view's width: 100 stays, and the view
    // block grows to 200 bytes while 65 columns remain visible.
    nameField.lineLength = 100;
    createTextField(mainWindow, nameField, cr("X"));
    EXPECT_EQ(nameField.lineLength, 100);
    EXPECT_EQ(nameField.viewCols, 65);
    EXPECT_EQ(nameField.viewBuffer.size, 200u + 16);
}

TEST_F(FieldTest, ClosingReleasesTheFieldsAndReopeningStartsThemAfresh) {
    uint16_t blocks = blockCount;
    openMainWindow();
    nameField = fieldRecord(18, 0);
    createTextField(mainWindow, nameField, cr("OLD TEXT"));
    pathField = fieldRecord(21, 1);
    createStatusField(mainWindow, pathField, cr("C:\\"));
    showWindow(mainWindow);
    // Moves the cursor and scroll position away from their starting values, so that the checks
    // after reopening prove they were reset.
    nameField.cursorCol = 6;
    nameField.leftCol = 2;
    closeTopWindow();
    EXPECT_EQ(blockCount, blocks);

    openMainWindow();
    createTextField(mainWindow, nameField, cr("NEW"));
    createStatusField(mainWindow, pathField, cr("A:\\"));
    EXPECT_EQ(nameField.cursorCol, 1);
    EXPECT_EQ(nameField.leftCol, 0);
    // Three characters, CR and LF: nothing of the longer old text is counted.
    EXPECT_EQ(nameField.textBytes, 10u);
    EXPECT_EQ(pathField.lineCount, 1);
    EXPECT_EQ(nameField.childIndex, 4);
    EXPECT_EQ(pathField.childIndex, 5);
    showWindow(mainWindow);
    EXPECT_EQ(screenText(29, 7, 3), "NEW");
    EXPECT_EQ(screenChar(29, 10), 0x0D);
    EXPECT_EQ(screenText(32, 7, 3), "A:\\");
    closeTopWindow();
    EXPECT_EQ(blockCount, blocks);
}

} // namespace
