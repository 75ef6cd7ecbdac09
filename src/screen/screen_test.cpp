/*
 * Checks screen geometry, cell output and the cursor by calling the functions and reading back the
 * emulated screen or block memory. Each test starts from a reset machine with a blank screen in
 * attribute 0x07, so an untouched cell can be told from a written one. Where output is cut at a
 * limit, bytes filled with 0xEE beyond it show whether anything was written too far.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "screen/screen_testing.h"
#include "screen/strings.h"

namespace {

using testsupport::cr;

class ScreenTest : public ::testing::Test {
  protected:
    // The font must be loaded after the mode is set, because setTextMode puts the row count back
    // to 25. The block table is ready before a test allocates.
    void SetUp() override {
        resetMachine();
        setTextMode();
        loadFont8x8();
        initScreenGeometry();
        initBlockTable();
    }
};

TEST_F(ScreenTest, GeometryValues) {
    EXPECT_EQ(videoSegment, 0xB800);
    EXPECT_EQ(screenCols, 80);
    EXPECT_EQ(screenRows, 50);
    EXPECT_EQ(rowBytes, 160);
}

TEST_F(ScreenTest, CellOffsetsAndPositionsRoundTrip) {
    for (uint16_t r = 0; r < screenRows; ++r) {
        for (uint16_t c = 0; c < screenCols; ++c) {
            // Neither value is a valid position, so a result that cellPosition failed to set would
            // be noticed.
            uint16_t row = 0xFFFF;
            uint16_t col = 0xFFFF;
            // Both forms must agree on the whole screen: its last cell is at 49 * 160 + 79 * 2 =
            // 7998, well inside 16 bits.
            ASSERT_EQ(cellOffset(r, c), r * 160 + c * 2);
            ASSERT_EQ(cellOffset32(r, c), uint32_t(r * 160 + c * 2));
            cellPosition(cellOffset(r, c), row, col);
            ASSERT_EQ(row, r);
            ASSERT_EQ(col, c);
        }
    }
    // The 32-bit form reaches past 64 KB for blocks laid out like the screen.
    EXPECT_EQ(cellOffset32(410, 0), 65600u);
    uint16_t row = 0;
    uint16_t col = 0;
    // Offset 65607 leaves 7 bytes after 410 rows, which is the attribute byte of column 3.
    cellPosition(65600 + 7, row, col);
    EXPECT_EQ(row, 410);
    EXPECT_EQ(col, 3);
}

TEST_F(ScreenTest, CentreStartAndNextRow) {
    struct Case {
        uint16_t start, end, length, expected;
    };
    // An odd remainder rounds left: 4 + 74 - 15 is 63, which gives 31. In the last case 80 - 81
    // wraps to 0xFFFF before it is halved.
    const std::vector<Case> cases = {
        {0, 80, 71, 4}, {0, 50, 31, 9}, {0, 80, 80, 0},  {4, 74, 15, 31},
        {0, 80, 0, 40}, {0, 80, 1, 39}, {10, 11, 1, 10}, {0, 80, 81, 0x7FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end << " " << c.length);
        EXPECT_EQ(centreStart(c.start, c.end, c.length), c.expected);
    }
    // Continue under the first character, whatever column the output reached.
    EXPECT_EQ(nextRowOffset(cellOffset(3, 40), cellOffset(3, 10)), cellOffset(4, 10));
    EXPECT_EQ(nextRowOffset(cellOffset(3, 10), cellOffset(3, 10)), cellOffset(4, 10));
    // The row is taken from the first offset and the column from the second, even when they lie in
    // different rows.
    EXPECT_EQ(nextRowOffset(cellOffset(7, 0), cellOffset(2, 79)), cellOffset(8, 79));
}

TEST_F(ScreenTest, PutTextAtWritesCellsAndContinuesOnTheNextRow) {
    auto text = cr("AB");
    EXPECT_EQ(putTextAt(2, 3, 0x47, text.data(), videoSegment), cellOffset(2, 5));
    EXPECT_EQ(screenChar(2, 3), 'A');
    EXPECT_EQ(screenAttr(2, 3), 0x47);
    EXPECT_EQ(screenChar(2, 4), 'B');
    EXPECT_EQ(screenChar(2, 5), ' ');
    EXPECT_EQ(screenAttr(2, 5), 0x07);

    auto wrap = cr("XYZ");
    // X and Y fill columns 78 and 79 of row 5, and Z goes to the start of row 6, so the next free
    // cell is column 1 there.
    EXPECT_EQ(putTextAt(5, 78, 0x1F, wrap.data(), videoSegment), cellOffset(6, 1));
    EXPECT_EQ(screenChar(5, 79), 'Y');
    EXPECT_EQ(screenChar(6, 0), 'Z');
    EXPECT_EQ(screenAttr(6, 0), 0x1F);

    // A zero byte is an ordinary character; the terminator is never written.
    uint8_t withZero[] = {'a', 0, 'b', 0x0D, 'c'};
    EXPECT_EQ(putTextAt(8, 0, 0x1C, withZero, videoSegment), cellOffset(8, 3));
    EXPECT_EQ(screenChar(8, 1), 0);
    // Output that ran past the terminator would have put something in this cell.
    EXPECT_EQ(screenChar(8, 3), ' ');

    // An empty text returns its starting offset and leaves even the attribute of that cell alone.
    uint8_t empty[] = {0x0D};
    EXPECT_EQ(putTextAt(9, 9, 0x70, empty, videoSegment), cellOffset(9, 9));
    EXPECT_EQ(screenAttr(9, 9), 0x07);
}

TEST_F(ScreenTest, PutTextAtIntoABlockLaidOutLikeTheScreen) {
    // Three rows take 480 bytes. The two characters land at offsets 318 and 320, on either side of
    // a row boundary.
    Block surface = allocBlock(80 * 3, 2, 1); // three rows of cells
    auto text = cr("HI");
    EXPECT_EQ(putTextAt(1, 79, 0x1F, text.data(), surface.segment), cellOffset(2, 1));
    EXPECT_EQ(peek8(surface.segment, cellOffset(1, 79)), 'H');
    EXPECT_EQ(peek8(surface.segment, cellOffset(1, 79) + 1), 0x1F);
    EXPECT_EQ(peek8(surface.segment, cellOffset(2, 0)), 'I');
    // The screen is untouched.
    EXPECT_EQ(screenChar(1, 79), ' ');
}

TEST_F(ScreenTest, PutTextGoesToTheScreen) {
    auto text = cr("OK");
    EXPECT_EQ(putText(cellOffset(49, 0), 0x37, text.data()), cellOffset(49, 2));
    EXPECT_EQ(screenText(49, 0, 3), "OK ");
    EXPECT_EQ(screenAttr(49, 1), 0x37);
}

TEST_F(ScreenTest, SegmentLimits) {
    Block window = allocBlock(4096, 1, 1);
    Block odd = allocBlock(1, 1, 1); // 17 bytes, one paragraph
    EXPECT_EQ(segmentLimit(0xB800), 8000u);
    // The block's 4112 bytes are already whole paragraphs and are kept, while the 17 bytes of the
    // other one come down to 16.
    EXPECT_EQ(segmentLimit(window.segment), 4112u);
    EXPECT_EQ(segmentLimit(odd.segment), 16u);
    EXPECT_EQ(segmentLimit(0x3000), 4096u);
    EXPECT_EQ(segmentLimit(0x5000), 65536u);
    EXPECT_EQ(segmentLimit(0xFFFF), 16u); // the last paragraph of real-mode memory
    freeBlock(window.segment);
    // Once freed, the segment no longer counts as a block and gets the general 64 KB limit.
    EXPECT_EQ(segmentLimit(window.segment), 65536u);
}

// Output that would pass the end of its segment is cut there; nothing beyond it changes.
TEST_F(ScreenTest, OutputIsCutAtTheEndOfTheScreen) {
    fillUnchecked(0xB800, 8000, 0xEE, 2); // past the screen
    auto text = cr("ABCDEF");
    // Only columns 77 to 79 are left on the last row, so D is refused and its offset, 8000, is
    // returned.
    EXPECT_EQ(putTextAt(49, 77, 0x1F, text.data(), videoSegment), 8000u);
    EXPECT_EQ(screenText(49, 77, 3), "ABC");
    EXPECT_EQ(putText(cellOffset(49, 79), 0x1F, text.data()), 8000u);
    EXPECT_EQ(putText(8000, 0x1F, text.data()), 8000u);
    EXPECT_EQ(putText(7999, 0x1F, text.data()), 7999u); // a half cell is not written
    // The second row of the rectangle starts at offset 7980 and is cut after the cell at 7998, the
    // last one of the screen.
    fillScreenRect(48, 70, 20, 5, 0x40);
    EXPECT_EQ(screenAttr(49, 79), 0x40);
    // The frame's third row has its left edge at 7960, but its right edge would be at 8018, so
    // drawing ends there. The last cell of the screen therefore keeps the 0x40 from the fill.
    drawFrame(47, 60, 30, 10, videoSegment);
    EXPECT_EQ(screenChar(47, 60), 0xC9);
    EXPECT_EQ(screenChar(48, 60), 0xBA);
    EXPECT_EQ(peek8(0xB800, 7999), 0x40);
    EXPECT_EQ(peekUnchecked(0xB800, 8000), 0xEE);
    EXPECT_EQ(peekUnchecked(0xB800, 8001), 0xEE);
}

TEST_F(ScreenTest, OutputIsCutAtTheEndOfABlock) {
    Block a = allocBlock(4096, 1, 1);
    // This block acts as a neighbour whose 32 bytes must come through the output to the first
    // block unchanged.
    Block b = allocBlock(16, 1, 1);
    fillFar(b.segment, 0, 0xEE, 32);
    auto text = cr("0123456789");
    // 4112 bytes: the last cell is at 4110.
    EXPECT_EQ(putTextAt(25, 50, 0x1F, text.data(), a.segment), 4112u);
    EXPECT_EQ(peek8(a.segment, 4110), '5');
    // The top edge fits whole. In the next row the left edge is at 4000, but the right one would
    // be at 4158, past the limit.
    drawFrame(24, 0, 80, 5, a.segment);
    EXPECT_EQ(peek8(a.segment, cellOffset(24, 0)), 0xC9);
    EXPECT_EQ(peek8(a.segment, cellOffset(25, 0)), 0xBA);
    for (uint32_t i = 0; i < 32; ++i) {
        ASSERT_EQ(peek8(b.segment, i), 0xEE) << i;
    }
    // A segment of no block: 64 KB. With the memory check, writing there at all is the fault.
    fillUnchecked(0x6000, 0, 0xEE, 1);
#if DIRBOX_MEMORY_CHECK
    EXPECT_THROW(putTextAt(409, 45, 0x1F, text.data(), 0x5000), FatalError);
#else
    // The text starts at 409 * 160 + 45 * 2 = 65530, which leaves room for three cells.
    EXPECT_EQ(putTextAt(409, 45, 0x1F, text.data(), 0x5000), 65536u);
    EXPECT_EQ(peek8(0x5000, 65534), '2');
#endif
    EXPECT_EQ(peekUnchecked(0x6000, 0), 0xEE);
}

TEST_F(ScreenTest, DrawFrame) {
    drawFrame(1, 2, 5, 4, videoSegment);
    const std::vector<std::string> rows = {
        "\u2554\u2550\u2550\u2550\u2557",
        "\u2551   \u2551",
        "\u2551   \u2551",
        "\u255A\u2550\u2550\u2550\u255D",
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        // screenText returns UTF-8, so the code page 437 frame bytes are compared as box-drawing
        // characters.
        EXPECT_EQ(screenText(int(1 + r), 2, 5), rows[r]);
        for (int c = 2; c < 7; ++c) {
            // Inside cells must still have the attribute of the blank screen, as only the border
            // is drawn.
            bool border = r == 0 || r == 3 || c == 2 || c == 6;
            EXPECT_EQ(screenAttr(int(1 + r), c), border ? 0x1F : 0x07) << c;
        }
    }
    EXPECT_EQ(screenChar(1, 1), ' ');
    EXPECT_EQ(screenChar(1, 7), ' ');
    EXPECT_EQ(screenChar(5, 2), ' ');
    EXPECT_EQ(screenChar(1, 2), 0xC9);
    EXPECT_EQ(screenChar(1, 6), 0xBB);
    EXPECT_EQ(screenChar(4, 2), 0xC8);
    EXPECT_EQ(screenChar(4, 6), 0xBC);
    EXPECT_EQ(screenChar(2, 6), 0xBA);
    EXPECT_EQ(screenChar(1, 3), 0xCD);
}

TEST_F(ScreenTest, DrawFrameLeavesTheInsideUntouched) {
    // The fill uses another attribute than the frame, so an inside cell that drawFrame overwrote
    // would show.
    fillScreenRect(10, 10, 6, 4, 0x70);
    drawFrame(10, 10, 6, 4, videoSegment);
    EXPECT_EQ(screenAttr(11, 11), 0x70);
    EXPECT_EQ(screenAttr(12, 14), 0x70);
    EXPECT_EQ(screenAttr(11, 10), 0x1F);
}

TEST_F(ScreenTest, ThinFramesStillHaveBothCorners) {
    struct Case {
        uint16_t width, height;
        std::vector<std::string> rows;
    };
    // A width or height of 1 is raised to 2, so 1x3 is drawn as 2x3 and 4x1 gets both a top and a
    // bottom row.
    const std::vector<Case> cases = {
        {2, 2, {"\u2554\u2557", "\u255A\u255D"}},
        {1, 3, {"\u2554\u2557", "\u2551\u2551", "\u255A\u255D"}},
        {4, 1, {"\u2554\u2550\u2550\u2557", "\u255A\u2550\u2550\u255D"}},
        {1, 1, {"\u2554\u2557", "\u255A\u255D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // All cases draw at the same place, so the frame of the case before has to be cleared.
        setTextMode();
        drawFrame(20, 30, c.width, c.height, videoSegment);
        for (size_t r = 0; r < c.rows.size(); ++r) {
            // Each frame character takes three bytes in UTF-8, so size() / 3 counts cells: a
            // two-cell row has 6 bytes and is padded with three spaces.
            EXPECT_EQ(screenText(int(20 + r), 30, 5),
                      c.rows[r] + std::string(5 - c.rows[r].size() / 3, ' '));
        }
        EXPECT_EQ(screenChar(int(20 + c.rows.size()), 30), ' ');
    }
}

TEST_F(ScreenTest, FillScreenRect) {
    fillScreenRect(13, 6, 3, 2, 0x00);
    // The loops take in a border one cell wide around the rectangle, to catch a fill that starts
    // too early or ends too late.
    for (int r = 12; r <= 15; ++r) {
        for (int c = 5; c <= 9; ++c) {
            bool inside = r >= 13 && r <= 14 && c >= 6 && c <= 8;
            EXPECT_EQ(screenAttr(r, c), inside ? 0x00 : 0x07) << r << "," << c;
            EXPECT_EQ(screenChar(r, c), ' ');
        }
    }
    // Zero width or height writes nothing.
    fillScreenRect(0, 0, 0, 5, 0x11);
    fillScreenRect(0, 0, 5, 0, 0x11);
    EXPECT_EQ(screenAttr(0, 0), 0x07);
}

TEST_F(ScreenTest, CursorHideAndShowTouchOnlyBitsFiveAndSix) {
    struct Case {
        uint8_t start, end, hidden, shown;
    };
    // Hiding always leaves bit 5 set and bit 6 clear, whatever they were. The last case shows that
    // bit 7 and the line bits are kept: 0x9F becomes 0xBF and then 0x9F again.
    const std::vector<Case> cases = {
        {0x06, 0x07, 0x26, 0x06}, {0x26, 0x07, 0x26, 0x06}, {0x46, 0x07, 0x26, 0x06},
        {0x66, 0x07, 0x26, 0x06}, {0x00, 0x0F, 0x20, 0x00}, {0x9F, 0x1F, 0xBF, 0x9F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.start));
        // The position is set here and read at the end of the case, to show that hiding and
        // showing do not move the cursor.
        setCursorPosition(12, 34);
        setCursorShape(c.start, c.end);
        hideCursor();
        uint8_t start = 0;
        uint8_t end = 0;
        getCursorShape(start, end);
        EXPECT_EQ(start, c.hidden);
        EXPECT_EQ(end, c.end);
        EXPECT_FALSE(cursorVisible());
        // The shape is set again so that showCursor is tested on the case's own start value and
        // not on the hidden one.
        setCursorShape(c.start, c.end);
        showCursor();
        getCursorShape(start, end);
        EXPECT_EQ(start, c.shown);
        EXPECT_EQ(end, c.end);
        EXPECT_TRUE(cursorVisible());
        uint8_t row = 0;
        uint8_t col = 0;
        getCursorPosition(row, col);
        EXPECT_EQ(row, 12);
        EXPECT_EQ(col, 34);
    }
    // The mode's default shape survives a hide and show.
    setTextMode();
    uint8_t start0 = 0;
    uint8_t end0 = 0;
    getCursorShape(start0, end0);
    hideCursor();
    showCursor();
    uint8_t start = 0;
    uint8_t end = 0;
    getCursorShape(start, end);
    EXPECT_EQ(start, start0 & ~0x60);
    EXPECT_EQ(end, end0);
}

TEST_F(ScreenTest, RawDumpOfAFrameAndAttributes) {
    drawFrame(0, 0, 3, 3, videoSegment);
    auto text = cr("x");
    // Each of the 256 attributes gets its own cell, 80 to a row from row 10, so 255 lands in row
    // 13, column 15.
    for (int attr = 0; attr < 256; ++attr) {
        putTextAt(uint16_t(10 + attr / 80), uint16_t(attr % 80), uint8_t(attr), text.data(),
                  videoSegment);
    }
    std::string raw = dumpScreen(DumpFormat::Raw);
    ASSERT_EQ(raw.size(), 8000u);
    EXPECT_EQ(uint8_t(raw[0]), 0xC9);
    EXPECT_EQ(uint8_t(raw[1]), 0x1F);
    // The dump holds character and attribute in turn, so byte 4 is the third cell, the frame's top
    // right corner.
    EXPECT_EQ(uint8_t(raw[4]), 0xBB);
    for (int attr = 0; attr < 256; ++attr) {
        uint32_t offset = cellOffset(uint16_t(10 + attr / 80), uint16_t(attr % 80));
        ASSERT_EQ(raw[offset], 'x');
        // The cast is needed where char is signed, as attributes from 128 up would otherwise
        // compare as negative numbers.
        ASSERT_EQ(uint8_t(raw[offset + 1]), attr);
    }
}

} // namespace
