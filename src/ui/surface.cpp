/*
 * Writes characters and attributes into a window's surface block and moves rows of cells between
 * such blocks and video memory. Surface drawing passes through putSurfaceWord, where surfaceCell
 * turns row and column into a byte offset or rejects the cell. Screen copies clip their rectangle
 * first and then move whole runs of cells.
 */
#include "ui/surface.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/strings.h"

namespace {

// Byte offset of surface cell (row, col) in the window's surface segment, or false when it lies
// outside the window or its block.
bool surfaceCell(const ControlRecord& window, int row, int col, uint32_t& offset) {
    // The column has to be checked by itself: one past the width would still give a valid index,
    // but in the next row.
    if (window.surface.segment == 0 || row < 0 || col < 0 || row >= window.height ||
        col >= window.width) {
        return false;
    }
    // Cells lie row after row, two bytes each: in a window 71 wide, (3, 6) is index 219, byte 438.
    uint32_t index = uint32_t(row) * window.width + uint32_t(col);
    if ((index + 1) * 2 > window.surface.size) {
        return false;
    }
    offset = window.surface.offset + index * 2;
    return true;
}

} // namespace

void putSurfaceCell(const ControlRecord& window, int row, int col, uint8_t ch, uint8_t attribute) {
    // The character is the low byte and the attribute the high one: 'X' in 0x1F becomes 0x1F58.
    putSurfaceWord(window, row, col, uint16_t(ch | (attribute << 8)));
}

void putSurfaceWord(const ControlRecord& window, int row, int col, uint16_t cell) {
    uint32_t offset;
    if (surfaceCell(window, row, col, offset)) {
        poke16(window.surface.segment, offset, cell);
    }
}

void fillSurfaceRect(const ControlRecord& window, int row, int col, int width, int height,
                     uint8_t attribute) {
    for (int r = row; r < row + height; ++r) {
        for (int c = col; c < col + width; ++c) {
            putSurfaceCell(window, r, c, ' ', attribute);
        }
    }
}

void putSurfaceText(const ControlRecord& window, int row, int col, const uint8_t* text,
                    uint8_t attribute, uint32_t limit) {
    // The limit is tested before the character is read. Text running past the right edge is
    // dropped, not wrapped.
    for (uint32_t i = 0; i < limit && text[i] != cr; ++i) {
        putSurfaceCell(window, row, col + int(i), text[i], attribute);
    }
}

void copyScreenRect(int row, int col, int width, int height, const FarBuffer& buffer,
                    uint32_t stride, RectCopy direction) {
    if (buffer.segment == 0) {
        fatalError("screen rectangle copy into or out of a missing block");
    }
    int firstCol = std::max(col, 0);
    // A window 30 wide at column 65 keeps columns 65 to 79, 15 cells a row.
    int lastCol = std::min(col + width, int(screenCols)); // exclusive
    if (firstCol >= lastCol) {
        return;
    }
    for (int r = 0; r < height; ++r) {
        int screenRow = row + r;
        if (screenRow < 0 || screenRow >= int(screenRows)) {
            // Later rows may still be on the screen, so a row above it is skipped and does not end
            // the copy.
            continue;
        }
        // The buffer keeps the layout of the unclipped rectangle: with col at -2, each row starts
        // two cells in. Saving and restoring therefore need the same stride.
        uint32_t firstCell = uint32_t(r) * stride + uint32_t(firstCol - col);
        uint32_t cells = uint32_t(lastCol - firstCol);
        if (firstCell * 2 >= buffer.size) {
            // Rows further down start even later in the buffer, so none of them can fit.
            break;
        }
        cells = std::min(cells, buffer.size / 2 - firstCell);
        uint32_t bytes = cells * 2;
        uint8_t* screen =
            farPointer(videoSegment, cellOffset32(uint16_t(screenRow), uint16_t(firstCol)), bytes);
        uint8_t* data = farPointer(buffer.segment, buffer.offset + firstCell * 2, bytes);
        if (direction == RectCopy::ScreenToBuffer) {
            std::memmove(data, screen, bytes);
        } else {
            std::memmove(screen, data, bytes);
        }
    }
}

void setScreenAttrs(uint32_t offset, uint32_t count, uint8_t attribute) {
    uint32_t screenBytes = uint32_t(screenRows) * rowBytes;
    // The attribute is the second byte of a cell, hence the + 1; offset has to point at a
    // character byte.
    for (uint32_t i = 0; i < count && offset + i * 2 + 1 < screenBytes; ++i) {
        poke8(videoSegment, offset + i * 2 + 1, attribute);
    }
}

void copyTextBounded(const uint8_t* source, uint8_t* destination, uint32_t room) {
    if (room == 0) {
        return;
    }
    uint32_t i = 0;
    // One byte is held back for the CR: with room 4, "ABCDE" becomes "ABC" and CR.
    while (i + 1 < room && source[i] != cr) {
        destination[i] = source[i];
        ++i;
    }
    destination[i] = cr;
}
