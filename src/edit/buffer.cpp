// The text as cells: putting text in, reading the cursor line out, finding cells, gaps.
#include <algorithm>
#include <string>

#include "edit/cells.h"
#include "edit/edit.h"
#include "platform/platform.h"

namespace edit {

namespace {

// Bytes refreshText copies into `text` at most.
constexpr uint32_t refreshBytes = 32;

// The last byte of the record's text area always holds a CR, so that a reader of `text` as a
// CrString stops inside the record even after refreshText has left a long line unterminated.
constexpr uint32_t sentinelIndex = controlTextBytes - 1;

// Cells the text block can hold, its end cell included.
uint32_t blockCells(const ControlRecord& control) {
    return control.textBuffer.size / 2;
}

// Whether the text already is the `count` characters of `source` as setText puts them: one line
// in textAttr, its CR and LF cells, the end cell.
bool textHolds(const ControlRecord& control, const uint8_t* source, uint32_t count) {
    if (control.textBytes != (count + 2) * 2) {
        return false;
    }
    uint32_t base = control.textBuffer.offset;
    for (uint32_t i = 0; i < count; ++i) {
        if (textCell(control, base + i * 2) != makeCell(source[i], control.textAttr)) {
            return false;
        }
    }
    return textCell(control, base + count * 2) == crCell &&
           textCell(control, base + count * 2 + 2) == lfCell &&
           textCell(control, base + count * 2 + 4) == 0;
}

} // namespace

void requireBlocks(const ControlRecord& control) {
    if (control.textBuffer.segment == 0 || control.viewBuffer.segment == 0) {
        fatalError("editing control (kind " + std::to_string(control.kind) +
                   ") used before its text and view blocks were taken");
    }
}

uint32_t lineStart(const ControlRecord& control, uint32_t line) {
    uint32_t offset = control.textBuffer.offset;
    uint32_t limit = control.textBuffer.offset + control.textBuffer.size;
    uint32_t passed = 0;
    while (passed + 1 < line && offset + 2 <= limit) {
        uint8_t ch = cellChar(textCell(control, offset));
        if (ch == 0) {
            break;
        }
        offset += 2;
        if (ch == chLf) {
            ++passed;
        }
    }
    return offset;
}

uint32_t findEndCell(const ControlRecord& control, uint32_t from) {
    uint32_t limit = control.textBuffer.offset + control.textBuffer.size;
    uint32_t offset = from;
    while (offset + 2 <= limit && cellChar(textCell(control, offset)) != 0) {
        offset += 2;
    }
    if (offset + 2 > limit) {
        fatalError("text of a control has no end cell inside its block");
    }
    return offset;
}

uint32_t lineChars(const ControlRecord& control, uint32_t start) {
    uint32_t count = 0;
    uint32_t limit = control.textBuffer.offset + control.textBuffer.size;
    for (uint32_t offset = start; offset + 2 <= limit; offset += 2) {
        uint8_t ch = cellChar(textCell(control, offset));
        if (ch == chCr || ch == 0) {
            break;
        }
        ++count;
    }
    return count;
}

void insertLineBreak(ControlRecord& control, uint32_t offset) {
    openGap(control, offset, 4);
    putTextCell(control, offset, crCell);
    putTextCell(control, offset + 2, lfCell);
    control.textBytes += 4;
    ++control.lineCount;
}

bool fitLine(ControlRecord& control, uint32_t line) {
    if (control.lineLength < 3) {
        return false;
    }
    uint32_t room = uint32_t(control.lineLength) - 2;
    uint32_t start = lineStart(control, line);
    if (lineChars(control, start) <= room) {
        return false;
    }
    insertLineBreak(control, start + room * 2);
    return true;
}

} // namespace edit

using namespace edit;

void setText(ControlRecord& control, const uint8_t* source) {
    requireBlocks(control);
    uint32_t limit = control.maxChars;
    // A line must fit one view row with its CR and LF cells.
    limit = std::min<uint32_t>(limit, control.lineLength >= 2 ? control.lineLength - 2u : 0u);
    // Room for the CR, LF and zero bytes (and the sentinel) in `text`, and for the three cells
    // in the block.
    limit = std::min<uint32_t>(limit, sentinelIndex - 3);
    limit = std::min<uint32_t>(limit, blockCells(control) > 3 ? blockCells(control) - 3 : 0);

    uint32_t base = control.textBuffer.offset;
    uint32_t count = 0;
    // A zero byte ends the source like its CR, and so does a line feed: either would be read as
    // the end of the text or a line end by everything else.
    while (count < limit && source[count] != chCr && source[count] != 0 && source[count] != chLf) {
        ++count;
    }
    bool unchanged = textHolds(control, source, count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!unchanged) {
            putTextCell(control, base + i * 2, makeCell(source[i], control.textAttr));
        }
        control.text[i] = source[i];
    }
    putTextCell(control, base + count * 2, crCell);
    putTextCell(control, base + count * 2 + 2, lfCell);
    putTextCell(control, base + count * 2 + 4, 0);
    control.text[count] = chCr;
    control.text[count + 1] = chLf;
    control.text[count + 2] = 0;
    control.text[sentinelIndex] = chCr;
    control.textBytes = (count + 2) * 2;
    if (control.multiLine == 1) {
        ++control.lineCount;
    }
    // The status fields get the same text at almost every key: laid out and painted already.
    if (unchanged && viewIsCurrent(control)) {
        return;
    }
    layoutView(control);
    paintView(control);
}

void refreshText(ControlRecord& control) {
    requireBlocks(control);
    commitView(control);
    uint32_t offset = lineStart(control, control.cursorLine);
    for (uint32_t i = 0; i < refreshBytes; ++i) {
        uint8_t ch = cellChar(textCell(control, offset + i * 2));
        control.text[i] = ch;
        if (ch == chLf || ch == 0) {
            break;
        }
    }
    control.text[sentinelIndex] = chCr;
}

uint32_t textOffset(const ControlRecord& control, uint16_t line, uint16_t col) {
    uint32_t column = col > 0 ? col - 1u : 0u;
    return lineStart(control, line) + column * 2;
}

uint32_t textEnd(const ControlRecord& control) {
    return control.textBuffer.offset + control.textBytes;
}

void openGap(ControlRecord& control, uint32_t offset, uint32_t bytes) {
    if (bytes == 0) {
        return;
    }
    uint32_t end = textEnd(control) + 2; // past the end cell
    if (offset >= end) {
        return;
    }
    if (end + bytes > control.textBuffer.offset + control.textBuffer.size ||
        offset < control.textBuffer.offset) {
        fatalError("text of a control would grow past its block of " +
                   std::to_string(control.textBuffer.size) + " bytes");
    }
    uint8_t* cells = farPointer(control.textBuffer.segment, offset, end + bytes - offset);
    std::copy_backward(cells, cells + (end - offset), cells + (end - offset) + bytes);
}

void closeGap(ControlRecord& control, uint32_t offset, uint32_t bytes) {
    if (bytes == 0) {
        return;
    }
    uint32_t end = textEnd(control) + 2; // past the end cell
    uint32_t base = control.textBuffer.offset;
    if (offset < base + bytes || end > base + control.textBuffer.size) {
        fatalError("gap of " + std::to_string(bytes) + " bytes reaches outside a text block");
    }
    uint32_t moved = end > offset ? end - offset : 0;
    uint8_t* cells = farPointer(control.textBuffer.segment, offset - bytes, moved + bytes);
    std::copy(cells + bytes, cells + bytes + moved, cells);
    // Every cell vacated behind the new end cell is the zero cell.
    std::fill(cells + moved, cells + moved + bytes, uint8_t(0));
}
