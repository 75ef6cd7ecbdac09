// Cell access inside the editing control's blocks, shared by its source files. Reads outside a
// block give the zero cell and writes outside it are dropped, so that a broken count can cost a
// wrong cell but never memory beside the block.
#pragma once

#include <cstdint>

#include "platform/keycodes.h"
#include "platform/platform.h"
#include "types/control.h"

namespace edit {

constexpr uint8_t chCr = 0x0D;
constexpr uint8_t chLf = 0x0A;
constexpr uint8_t chTab = 0x09;

inline uint8_t cellChar(uint16_t cell) {
    return uint8_t(cell & 0xFF);
}
inline uint8_t cellAttr(uint16_t cell) {
    return uint8_t(cell >> 8);
}
inline uint16_t makeCell(uint8_t ch, uint8_t attr) {
    return uint16_t(ch | (attr << 8));
}

inline bool inBlock(const FarBuffer& block, uint32_t offset, uint32_t bytes = 2) {
    return block.segment != 0 && offset >= block.offset &&
           uint64_t(offset) + bytes <= uint64_t(block.offset) + block.size;
}

inline uint16_t readCell(const FarBuffer& block, uint32_t offset) {
    return inBlock(block, offset) ? peek16(block.segment, offset) : 0;
}

inline void writeCell(const FarBuffer& block, uint32_t offset, uint16_t cell) {
    if (inBlock(block, offset)) {
        poke16(block.segment, offset, cell);
    }
}

inline uint16_t textCell(const ControlRecord& control, uint32_t offset) {
    return readCell(control.textBuffer, offset);
}
inline void putTextCell(const ControlRecord& control, uint32_t offset, uint16_t cell) {
    writeCell(control.textBuffer, offset, cell);
}

// Offset of the first cell of view row `row` (from 0).
inline uint32_t viewRowOffset(const ControlRecord& control, uint32_t row) {
    return control.viewBuffer.offset + row * control.lineLength * 2;
}
inline uint16_t viewCell(const ControlRecord& control, uint32_t offset) {
    return readCell(control.viewBuffer, offset);
}
inline void putViewCell(const ControlRecord& control, uint32_t offset, uint16_t cell) {
    writeCell(control.viewBuffer, offset, cell);
}

// The view cell under the cursor.
uint16_t cursorCell(const ControlRecord& control);
// One cell onto the screen at a screen offset; cells off the screen are dropped.
void putScreenCell(uint32_t offset, uint16_t cell);
// Offset of the first cell of line `line` (from 1), found by passing line - 1 LF cells; the end
// cell's offset when the text has fewer lines.
uint32_t lineStart(const ControlRecord& control, uint32_t line);
// Offset of the real end cell at or after `from`: the first cell with character 0.
uint32_t findEndCell(const ControlRecord& control, uint32_t from);
// Characters of the line starting at `start`: cells before its CR cell or the end cell.
uint32_t lineChars(const ControlRecord& control, uint32_t start);
// Inserts crCell and lfCell at `offset` of the text (textBytes + 4, lineCount + 1).
void insertLineBreak(ControlRecord& control, uint32_t offset);
// Breaks the line of `line` after its (lineLength - 2)th character when it holds more, so that
// every line fits a view row; true when it broke it.
bool fitLine(ControlRecord& control, uint32_t line);
// Scrolls so that the cursor cell is inside the text area (changes topLine and leftCol only).
void keepCursorVisible(ControlRecord& control);
// Stops the program when the control has no text or view block to work on.
void requireBlocks(const ControlRecord& control);

} // namespace edit
