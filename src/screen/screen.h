// The text screen model: geometry, cells, text output, frames, the hardware cursor.
#pragma once

#include <cstdint>

extern uint16_t videoSegment; // 0xB800
extern uint16_t screenCols;   // 80
extern uint16_t screenRows;   // 50
extern uint16_t rowBytes;     // 160

// Sets the four geometry values (start-up, after the text mode and font are set).
void initScreenGeometry();

uint16_t cellOffset(uint16_t row, uint16_t col);
uint32_t cellOffset32(uint16_t row, uint16_t col);
void cellPosition(uint32_t offset, uint16_t& row, uint16_t& col);
uint32_t nextRowOffset(uint32_t offset, uint32_t startOffset);
uint16_t centreStart(uint16_t start, uint16_t end, uint16_t length);

// Bytes of `segment` that output may touch from offset 0: the screen's 8000 bytes for
// videoSegment, the block's size for a block of the table, 64 KB otherwise. Output that would
// pass it is cut there.
uint32_t segmentLimit(uint32_t segment);

// Writes the CrString `text` as cells of one attribute from cellOffset(row, col) into `segment`;
// returns the offset after the last cell written.
uint32_t putTextAt(uint16_t row, uint16_t col, uint8_t attribute, const uint8_t* text,
                   uint32_t segment);
// The same at a ready offset, always into the screen.
uint32_t putText(uint32_t offset, uint8_t attribute, const uint8_t* text);
// The double-line frame's characters (code page 437), for every frame the system draws.
constexpr uint8_t frameTopLeft = 0xC9;
constexpr uint8_t frameTopRight = 0xBB;
constexpr uint8_t frameBottomLeft = 0xC8;
constexpr uint8_t frameBottomRight = 0xBC;
constexpr uint8_t frameHorizontal = 0xCD;
constexpr uint8_t frameVertical = 0xBA;

// Double-line frame in windowAttr, into a buffer laid out like the screen.
void drawFrame(uint16_t row, uint16_t col, uint16_t width, uint16_t height, uint32_t segment);
void hideCursor();
void showCursor();
// Spaces of one attribute into a screen rectangle.
void fillScreenRect(uint16_t row, uint16_t col, uint16_t width, uint16_t height, uint8_t attribute);
