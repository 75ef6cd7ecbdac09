// Cell output into the colour text screen or any buffer laid out like it.
#include "screen/screen.h"

#include <algorithm>

#include "memory/blocks.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/strings.h"

uint16_t videoSegment = videoSegmentValue;
uint16_t screenCols = textCols;
uint16_t screenRows = textRows;
uint16_t rowBytes = textCols * 2;

namespace {

constexpr uint8_t frameAttr = windowAttr;

// Start scan line bits of the firmware cursor shape: 5 set and 6 clear means no cursor.
constexpr uint8_t cursorOffBit = 0x20;
// Clearing both bits makes the cursor visible, as cursorVisible() tests the same two.
constexpr uint8_t cursorShapeBits = 0x60;

// Writes one cell when it lies wholly inside the segment's limit; false once it does not, so
// that callers going rightwards and downwards can stop there.
bool putCell(uint32_t segment, uint32_t limit, uint32_t offset, uint8_t character,
             uint8_t attribute) {
    // The sum is taken in 64 bits so that an offset near the 32-bit maximum cannot wrap round and
    // pass. With a limit of 8000, offset 7998 fits and 7999 does not.
    if (uint64_t(offset) + 2 > limit) {
        return false;
    }
    uint8_t* cell = farPointer(segment, offset, 2);
    cell[0] = character;
    cell[1] = attribute;
    return true;
}

} // namespace

void initScreenGeometry() {
    videoSegment = videoSegmentValue;
    screenCols = textCols;
    screenRows = textRows;
    rowBytes = uint16_t(screenCols * 2);
}

// The result wraps at 64 KB: row 410 gives 65600, which becomes 64. Larger buffers need
// cellOffset32.
uint16_t cellOffset(uint16_t row, uint16_t col) {
    return uint16_t(row * rowBytes + col * 2);
}

uint32_t cellOffset32(uint16_t row, uint16_t col) {
    return uint32_t(row) * rowBytes + uint32_t(col) * 2;
}

// Either byte of a cell gives that cell's column, because the division by 2 drops the odd byte.
void cellPosition(uint32_t offset, uint16_t& row, uint16_t& col) {
    row = uint16_t(offset / rowBytes);
    col = uint16_t((offset % rowBytes) / 2);
}

// The row comes from offset and the column from startOffset. With 160-byte rows, 560 and 500 give
// 480 + 160 + 20 = 660.
uint32_t nextRowOffset(uint32_t offset, uint32_t startOffset) {
    return offset - (offset % rowBytes) + rowBytes + (startOffset % rowBytes);
}

// An odd remainder rounds to the left: 0, 80 and 71 leave 9, which gives 4. The sum wraps in 16
// bits before the shift, so a length beyond start + end gives a large start instead of a negative
// one.
uint16_t centreStart(uint16_t start, uint16_t end, uint16_t length) {
    return uint16_t(uint16_t(start + end - length) >> 1);
}

uint32_t segmentLimit(uint32_t segment) {
    // A limit of 0 makes putCell refuse every cell, so output to such a segment writes nothing.
    if (segment > 0xFFFF) {
        return 0;
    }
    // Every limit below is also capped by the memory left above the segment's start.
    uint32_t memoryLeft = realMemorySize - segment * 16;
    if (segment == videoSegment) {
        return std::min(textScreenBytes, memoryLeft);
    }
    // A block's bytes are the paragraphs it occupies; anything past them belongs to the next.
    uint32_t size = blockSize(segment);
    // Size 0 is taken to mean that no block starts at this segment. Otherwise the size is rounded
    // down to whole paragraphs, so 17 bytes give a limit of 16.
    if (size != 0) {
        return std::min((size / 16) * 16, memoryLeft);
    }
    return std::min(uint32_t(0x10000), memoryLeft);
}

// Text that passes the last column runs on into the next row, because the offset just grows by 2.
// When the output is cut, the offset returned is that of the first cell that did not fit.
uint32_t putTextAt(uint16_t row, uint16_t col, uint8_t attribute, const uint8_t* text,
                   uint32_t segment) {
    uint32_t offset = cellOffset32(row, col);
    uint32_t limit = segmentLimit(segment);
    for (const uint8_t* p = text; *p != cr; ++p) {
        if (!putCell(segment, limit, offset, *p, attribute)) {
            break;
        }
        offset += 2;
    }
    return offset;
}

uint32_t putText(uint32_t offset, uint8_t attribute, const uint8_t* text) {
    uint32_t limit = segmentLimit(videoSegment);
    for (const uint8_t* p = text; *p != cr; ++p) {
        if (!putCell(videoSegment, limit, offset, *p, attribute)) {
            break;
        }
        offset += 2;
    }
    return offset;
}

void drawFrame(uint16_t row, uint16_t col, uint16_t width, uint16_t height, uint32_t segment) {
    // Corners are always drawn, so a frame is at least 2 cells each way.
    uint32_t w = std::max<uint32_t>(width, 2);
    uint32_t h = std::max<uint32_t>(height, 2);
    uint32_t limit = segmentLimit(segment);
    uint32_t rowStart = cellOffset32(row, col);

    // Draws a top or bottom edge from left to right. False means a cell did not fit, so nothing
    // further down can fit either.
    auto horizontal = [&](uint32_t offset, uint8_t left, uint8_t right) {
        if (!putCell(segment, limit, offset, left, frameAttr)) {
            return false;
        }
        for (uint32_t i = 1; i + 1 < w; ++i) {
            if (!putCell(segment, limit, offset + i * 2, frameHorizontal, frameAttr)) {
                return false;
            }
        }
        return putCell(segment, limit, offset + (w - 1) * 2, right, frameAttr);
    };

    if (!horizontal(rowStart, frameTopLeft, frameTopRight)) {
        return;
    }
    // Only the two edge cells of a middle row are written, so whatever is inside the frame stays.
    for (uint32_t r = 1; r + 1 < h; ++r) {
        uint32_t offset = rowStart + r * rowBytes;
        if (!putCell(segment, limit, offset, frameVertical, frameAttr) ||
            !putCell(segment, limit, offset + (w - 1) * 2, frameVertical, frameAttr)) {
            return;
        }
    }
    horizontal(rowStart + (h - 1) * rowBytes, frameBottomLeft, frameBottomRight);
}

void hideCursor() {
    uint8_t start = 0;
    uint8_t end = 0;
    getCursorShape(start, end);
    // Bit 6 is cleared as well, so that a start line of 0x46 becomes 0x26. The scan line bits stay
    // for showCursor to use.
    setCursorShape(uint8_t((start | cursorOffBit) & ~0x40), end);
}

void showCursor() {
    uint8_t start = 0;
    uint8_t end = 0;
    getCursorShape(start, end);
    setCursorShape(uint8_t(start & ~cursorShapeBits), end);
}

void fillScreenRect(uint16_t row, uint16_t col, uint16_t width, uint16_t height,
                    uint8_t attribute) {
    uint32_t limit = segmentLimit(videoSegment);
    for (uint32_t r = 0; r < height; ++r) {
        // The width is not clipped at the right edge: column 70 with width 20 also fills the first
        // 10 cells of the next row.
        uint32_t offset = (uint32_t(row) + r) * rowBytes + uint32_t(col) * 2;
        for (uint32_t c = 0; c < width; ++c) {
            if (!putCell(videoSegment, limit, offset + c * 2, 0x20, attribute)) {
                return;
            }
        }
    }
}
