/*
 * Checks buttons in two places: the cells createButton draws into a window's surface, and the
 * screen cells highlightControl recolours once the window is shown. The tests share a small window
 * that must be opened before a button is created, because drawing and the stored copy need its
 * blocks. A surface cell is compared as one word, with the attribute in the high byte and the
 * character in the low byte.
 */
#include "ui/ui_testing.h"

namespace {

using ButtonTest = UiTest;

struct SmallWindow : ButtonTest {
    ControlRecord window{};
    void openSmall() {
        window.width = 30;
        window.height = 10;
        window.col = 20;
        window.row = 10;
        window.backAttr = 0x7F;
        openWindow(window, cr("BOX"));
    }
};

TEST_F(SmallWindow, CaptionSitsCentredOnTheMiddleRowOfAFilledBlock) {
    openSmall();
    ControlRecord button = sizedRecord(10, 3, 0x47);
    button.col = 4;
    button.row = 2;
    createButton(window, button, cr("Y E S"));
    EXPECT_EQ(button.kind, kindButton);
    // The open window already counts three controls, so the first button gets index 4.
    EXPECT_EQ(button.childIndex, 4);
    EXPECT_EQ(window.childCount, 4);

    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 10; ++c) {
            SCOPED_TRACE(testing::Message() << "button cell " << r << "," << c);
            uint16_t cell = surfaceCell(window, 1 + 2 + r, 4 + c);
            // Centring works in whole cells: the five characters start (10 - 5) / 2 = 2 cells in,
            // on row (3 - 1) / 2 = 1. The caption's spaces are text too and take its attribute.
            bool caption = r == 1 && c >= 2 && c < 7;
            if (caption) {
                EXPECT_EQ(cell, uint16_t(0x1F00 | uint8_t("Y E S"[c - 2])));
            } else {
                EXPECT_EQ(cell, 0x4720);
            }
        }
    }
    EXPECT_EQ(surfaceCell(window, 3, 3), 0x7F20) << "the cell left of the button";
    EXPECT_EQ(surfaceCell(window, 3, 14), 0x7F20) << "the cell right of the button";

    // Its copy in the child table has its final fields.
    ControlRecord copy{};
    // Indexes count from 1, so control 4 lies three copies into the table.
    copyFromFar(&copy, window.childTable.segment, 3 * recordCopyBytes, recordCopyBytes);
    EXPECT_EQ(copy.kind, kindButton);
    EXPECT_EQ(copy.childIndex, 4);
    EXPECT_EQ(copy.col, 4);
    EXPECT_EQ(copy.text[0], 'Y');
    closeTopWindow();
}

TEST_F(SmallWindow, OneCellButtonShowsItsCaptionInWhiteOnBlue) {
    openSmall();
    ControlRecord button = sizedRecord(1, 1, 0x47);
    button.col = 7;
    button.row = 0;
    // The CR ends the caption and is not drawn. The character 0x1F has the same value as the
    // caption attribute, hence the doubled byte below.
    const uint8_t caption[] = {0x1F, 0x0D};
    createButton(window, button, caption);
    EXPECT_EQ(surfaceCell(window, 1, 7), 0x1F1F);
    closeTopWindow();
}

TEST_F(SmallWindow, CaptionLongerThanItsButtonRunsOverBothEdges) {
    openSmall();
    ControlRecord button = sizedRecord(4, 1, 0x47);
    button.col = 10;
    button.row = 3;
    // The caption starts at column 10 + (4 - 8) / 2 = 8, so two characters stand out on each side
    // of columns 10 to 13.
    createButton(window, button, cr("ABCDEFGH"));
    std::string row;
    for (int c = 8; c < 16; ++c) {
        row += char(surfaceCell(window, 4, c));
    }
    EXPECT_EQ(row, "ABCDEFGH");
    EXPECT_EQ(surfaceCell(window, 4, 7), 0x7F20);
    closeTopWindow();
}

TEST_F(SmallWindow, HighlightRecoloursEveryCellAndKeepsTheCharacters) {
    openSmall();
    ControlRecord button = sizedRecord(10, 3, 0x47);
    button.col = 4;
    button.row = 2;
    createButton(window, button, cr("N O"));
    showWindow(window);
    // highlightControl writes straight to video memory, so the snapshot has to come after
    // showWindow and before the recolouring.
    std::vector<uint8_t> shown = screenBytes();
    highlightControl(window, button, 0xC7);
    // The button's screen cells: rows 10 + 1 + 2 = 13 to 15, columns 24 to 33.
    for (int row = 12; row <= 16; ++row) {
        for (int col = 23; col <= 34; ++col) {
            SCOPED_TRACE(testing::Message() << row << "," << col);
            bool inside = row >= 13 && row <= 15 && col >= 24 && col <= 33;
            uint32_t at = uint32_t(row * 160 + col * 2);
            EXPECT_EQ(screenChar(row, col), shown[at]);
            EXPECT_EQ(screenAttr(row, col), inside ? 0xC7 : shown[at + 1]);
        }
    }
    EXPECT_EQ(screenText(14, 27, 3), "N O");
    closeTopWindow();
}

TEST_F(SmallWindow, TwentyEighthControlIsAFatalErrorThatWritesNothing) {
    openSmall();
    ControlRecord button = sizedRecord(1, 1, 0x47);
    // One record serves for all 24 buttons, since each registration gives it a new index. The last
    // one leaves a B in column 27.
    for (int i = 4; i <= childTableCapacity; ++i) {
        button.col = uint16_t(i % 30);
        createButton(window, button, cr("B"));
    }
    EXPECT_EQ(window.childCount, childTableCapacity);
    std::vector<uint8_t> table(childTableBytes);
    copyFromFar(table.data(), window.childTable.segment, 0, childTableBytes);
    // The block's own bytes: its paragraphs, not the size's odd tail.
    uint32_t surfaceBytes = window.surface.size / 16 * 16;
    std::vector<uint8_t> surface(surfaceBytes);
    copyFromFar(surface.data(), window.surface.segment, 0, surfaceBytes);

    // The record still points at column 27, so drawing the C would change the B there.
    // registerControl throws before the fill.
    EXPECT_THROW(createButton(window, button, cr("C")), FatalError);
    EXPECT_EQ(window.childCount, childTableCapacity);
    std::vector<uint8_t> tableAfter(childTableBytes);
    copyFromFar(tableAfter.data(), window.childTable.segment, 0, childTableBytes);
    EXPECT_EQ(tableAfter, table);
    std::vector<uint8_t> surfaceAfter(surfaceBytes);
    copyFromFar(surfaceAfter.data(), window.surface.segment, 0, surfaceBytes);
    EXPECT_EQ(surfaceAfter, surface) << "the refused button is not drawn either";
    closeTopWindow();
}

} // namespace
