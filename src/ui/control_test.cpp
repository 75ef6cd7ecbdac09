// The control record's placement: text area geometry, registration in the window, the frame.
#include "ui/ui_testing.h"

namespace {

using ControlTest = UiTest;

// layoutControl reads just these four fields of the window, so the record needs no opening. It
// covers columns 4 to 74 and rows 9 to 39.
ControlRecord mainGeometry() {
    ControlRecord window{};
    window.col = 4;
    window.row = 9;
    window.width = 71;
    window.height = 31;
    return window;
}

TEST_F(ControlTest, LayoutOfTextAreas) {
    struct Case {
        const char* name;
        uint16_t kind, col, row, width, height, lineLength;
        // lineAfter is the lineLength after the layout, which may raise it to viewCols but does
        // not lower it.
        uint16_t innerRow, innerCol, viewCols, viewRows, lineAfter;
    };
    // In the first case the text starts at row 9 + 18 + 2 = 29 and column 4 + 2 + 1 = 7, and the
    // frame takes two cells from width and height. If the last drop list were clipped, its view of
    // 28 columns and 8 rows would shrink to 10 and 2.
    const Case cases[] = {
        {"main window's text field", kindTextField, 2, 18, 67, 3, 0, 29, 7, 65, 1, 65},
        {"longer rows are kept", kindTextField, 2, 18, 67, 3, 100, 29, 7, 65, 1, 100},
        {"drop-down's rows", kindDropDown, 2, 0, 67, 3, 30, 11, 7, 65, 1, 65},
        // Text ends in the window's last column (74).
        {"past the right edge", kindStatusField, 10, 18, 67, 3, 0, 29, 15, 60, 1, 60},
        // Text ends two rows above the window's last row (39).
        {"past the bottom", kindStatusField, 2, 26, 67, 6, 0, 37, 7, 65, 1, 65},
        {"drop list", kindDropList, 2, 3, 30, 10, 20, 14, 7, 28, 8, 28},
        {"drop list is not clipped", kindDropList, 60, 25, 30, 10, 20, 36, 65, 28, 8, 28},
    };
    ControlRecord window = mainGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRecord control{};
        // Set before the layout, which decides by the kind whether to clip.
        control.kind = c.kind;
        control.col = c.col;
        control.row = c.row;
        control.width = c.width;
        control.height = c.height;
        control.lineLength = c.lineLength;
        layoutControl(window, control);
        EXPECT_EQ(control.innerRow, c.innerRow);
        EXPECT_EQ(control.innerCol, c.innerCol);
        EXPECT_EQ(control.viewCols, c.viewCols);
        EXPECT_EQ(control.viewRows, c.viewRows);
        EXPECT_EQ(control.lineLength, c.lineAfter);
        EXPECT_EQ(control.typedAttr, 0x1F);
        EXPECT_EQ(control.textAttr, 0x1F);
    }
}

TEST_F(ControlTest, RecordCopiesKeepEveryFieldAndTheStartOfTheText) {
    EXPECT_EQ(recordCopyBytes, offsetof(ControlRecord, text) + 64);
    // A text needs room for three bytes after its last character: createDriveList ends it with CR,
    // LF and 0.
    EXPECT_GE(controlTextBytes, 255 + 3);
    // If a full set of copies did not fit, storeControlCopy would stop on the last controls and
    // findWindowSlot would give up before the last slots.
    EXPECT_LE(uint32_t(childTableCapacity) * recordCopyBytes, childTableBytes);
    EXPECT_LE(uint32_t(windowListSlots) * windowSlotBytes, windowListBytes);
}

TEST_F(ControlTest, RegisteringCountsInTheWindowAndItsWindowListCopy) {
    openMainWindow();
    ASSERT_EQ(mainWindow.childCount, 3); // the title bar marks
    uint32_t slot = 0;
    ASSERT_TRUE(findWindowSlot(mainWindow.windowId, slot));
    nameField = fieldRecord(18, 0);
    createTextField(mainWindow, nameField, cr("README.TXT"));
    EXPECT_EQ(nameField.childIndex, 4);
    EXPECT_EQ(mainWindow.childCount, 4);
    EXPECT_EQ(peek16(WindowList.segment, slot + offsetof(ControlRecord, childCount)), 4);

    // The copy in the child table holds the control's final fields.
    ControlRecord copy{};
    // The buffers and the text area are right in the copy only if it was stored after they were
    // set. The text is compared over copiedTextBytes, where the copy ends.
    copyFromFar(&copy, mainWindow.childTable.segment,
                mainWindow.childTable.offset + 3 * recordCopyBytes, recordCopyBytes);
    EXPECT_EQ(copy.kind, kindTextField);
    EXPECT_EQ(copy.childIndex, 4);
    EXPECT_EQ(copy.textBuffer.segment, nameField.textBuffer.segment);
    EXPECT_EQ(copy.viewBuffer.segment, nameField.viewBuffer.segment);
    EXPECT_EQ(copy.viewCols, 65);
    EXPECT_EQ(copy.innerRow, 29);
    EXPECT_EQ(std::memcmp(copy.text, nameField.text, copiedTextBytes), 0);
    closeTopWindow();
}

TEST_F(ControlTest, WindowSlotsAreFoundByWindowId) {
    uint32_t slot = 0;
    // No window is open yet, so not even the first id is found.
    EXPECT_FALSE(findWindowSlot(1, slot));
    openMainWindow();
    ControlRecord second{};
    second.col = 10;
    second.row = 10;
    second.width = 20;
    second.height = 8;
    second.backAttr = 0x7F;
    openWindow(second, cr("WARNING"));
    ASSERT_TRUE(findWindowSlot(2, slot));
    EXPECT_EQ(peek16(WindowList.segment, slot + offsetof(ControlRecord, windowId)), 2);
    // Free slots hold id 0, so a plain comparison would find one of them.
    EXPECT_FALSE(findWindowSlot(0, slot));
    EXPECT_FALSE(findWindowSlot(3, slot));
    closeTopWindow();
    // Closing has cleared the slot, so the old id must no longer match.
    EXPECT_FALSE(findWindowSlot(2, slot));
    closeTopWindow();
}

TEST_F(ControlTest, TwentyEighthControlIsAFatalErrorThatWritesNothing) {
    openMainWindow();
    ControlRecord controls[childTableCapacity]{};
    // The controls are registered and stored without being drawn, since only the count and the
    // table matter here.
    for (int i = mainWindow.childCount; i < childTableCapacity; ++i) {
        registerControl(mainWindow, controls[i]);
        storeControlCopy(mainWindow, controls[i]);
    }
    ASSERT_EQ(mainWindow.childCount, childTableCapacity);
    // The first byte after the 27 places, where a 28th copy would begin.
    uint32_t beyond = uint32_t(childTableCapacity) * recordCopyBytes;
    std::vector<uint8_t> before(mainWindow.childTable.size - beyond);
    copyFromFar(before.data(), mainWindow.childTable.segment, beyond, uint32_t(before.size()));

    ControlRecord extra{};
    // Caught by hand so that the message can be searched for the limit.
    try {
        registerControl(mainWindow, extra);
        FAIL() << "no fatal error";
    } catch (const FatalError& error) {
        EXPECT_NE(std::string(error.what()).find("27"), std::string::npos) << error.what();
    }
    EXPECT_EQ(mainWindow.childCount, childTableCapacity);
    EXPECT_EQ(extra.childIndex, 0);
    // An index forced to 28 reaches the range check in storeControlCopy, which does not depend on
    // registerControl having refused the control.
    extra.childIndex = childTableCapacity + 1;
    EXPECT_THROW(storeControlCopy(mainWindow, extra), FatalError);
    std::vector<uint8_t> after(before.size());
    copyFromFar(after.data(), mainWindow.childTable.segment, beyond, uint32_t(after.size()));
    EXPECT_EQ(after, before);
}

TEST_F(ControlTest, FrameGoesIntoTheSurfaceBelowTheTitleBar) {
    openMainWindow();
    ControlRecord field = fieldRecord(18, 0);
    drawControlFrame(mainWindow, field);
    // Surface row titleBarRows + 18 = 19, columns 2 to 68.
    EXPECT_EQ(surfaceCell(mainWindow, 19, 2), 0x1FC9);
    // The right edge is at 2 + 67 - 1 = 68 and the bottom row at 19 + 3 - 1 = 21. Cells just
    // outside these must keep the window's background.
    EXPECT_EQ(surfaceCell(mainWindow, 19, 3), 0x1FCD);
    EXPECT_EQ(surfaceCell(mainWindow, 19, 68), 0x1FBB);
    EXPECT_EQ(surfaceCell(mainWindow, 20, 2), 0x1FBA);
    EXPECT_EQ(surfaceCell(mainWindow, 20, 68), 0x1FBA);
    EXPECT_EQ(surfaceCell(mainWindow, 20, 3), 0x1F20); // the inside is left alone
    EXPECT_EQ(surfaceCell(mainWindow, 21, 2), 0x1FC8);
    EXPECT_EQ(surfaceCell(mainWindow, 21, 67), 0x1FCD);
    EXPECT_EQ(surfaceCell(mainWindow, 21, 68), 0x1FBC);
    EXPECT_EQ(surfaceCell(mainWindow, 22, 2), 0x1F20);
    EXPECT_EQ(surfaceCell(mainWindow, 19, 69), 0x1F20);

    // A frame reaching past the window stops at its edge instead of running into the next row.
    ControlRecord wide = fieldRecord(0, 0);
    // The frame would run to column 60 + 67 - 1 = 126 in a window 71 cells wide. Surface rows lie
    // end to end, so column 71 of row 1 would be column 0 of row 2, which must stay blank.
    wide.col = 60;
    drawControlFrame(mainWindow, wide);
    EXPECT_EQ(surfaceCell(mainWindow, 1, 60), 0x1FC9);
    EXPECT_EQ(surfaceCell(mainWindow, 1, 70), 0x1FCD);
    EXPECT_EQ(surfaceCell(mainWindow, 2, 0), 0x1F20);
    EXPECT_EQ(surfaceCell(mainWindow, 2, 1), 0x1F20);
    closeTopWindow();
}

TEST_F(ControlTest, ViewAreaAndViewBufferAreCleared) {
    paintPattern();
    ControlRecord window = mainGeometry();
    ControlRecord list{};
    list.kind = kindDropList;
    list.col = 2;
    list.row = 3;
    list.width = 30;
    list.height = 10;
    layoutControl(window, list);
    // The layout has raised lineLength from 0 to 28, so it must come first; the block is then
    // asked for 8 rows of 56 bytes.
    Block view = allocBlock(list.viewRows, uint16_t(list.lineLength * 2), 1);
    list.viewBuffer = FarBuffer{view.segment, 0, view.size};
    // A filler other than 0 shows where the clearing stops: byte 447 is the view's last, byte 448
    // lies beyond it.
    fillFar(view.segment, 0, 0x77, view.size);
    clearViewBuffer(list);
    EXPECT_EQ(peek8(view.segment, 8 * 28 * 2 - 1), 0);
    EXPECT_EQ(peek8(view.segment, 8 * 28 * 2), 0x77);

    // Columns 6 and 35 border the view's columns 7 to 34.
    uint16_t beforeLeft = peek16(videoSegmentValue, cellOffset(14, 6));
    uint16_t beforeRight = peek16(videoSegmentValue, cellOffset(14, 35));
    clearViewArea(list);
    for (int r = 14; r < 22; ++r) {
        for (int c = 7; c < 35; ++c) {
            ASSERT_EQ(screenChar(r, c), ' ');
            ASSERT_EQ(screenAttr(r, c), 0x00);
        }
    }
    EXPECT_EQ(peek16(videoSegmentValue, cellOffset(14, 6)), beforeLeft);
    EXPECT_EQ(peek16(videoSegmentValue, cellOffset(14, 35)), beforeRight);
    EXPECT_NE(screenAttr(22, 7), 0x00);

    // A view larger than its block is a broken count, not something to write.
    list.viewRows = 9;
    // Nine rows of 56 bytes need 504, more than the 448 asked for.
    EXPECT_THROW(clearViewBuffer(list), FatalError);
}

} // namespace
