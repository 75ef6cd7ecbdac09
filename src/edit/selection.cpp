// Marking a stretch with Shift and the cursor keys, select-all, and copy, cut and paste through
// the one clipboard of the system.
#include <algorithm>

#include "edit/cells.h"
#include "edit/edit.h"
#include "platform/platform.h"

Selection selection = {};

FarBuffer clipboard = {0, 0, 0};
uint32_t clipboardCells = 0;

namespace {

using namespace edit;

constexpr uint32_t clearedClipboardBytes = 1000;

// Cells a paste may insert: the clipboard's cells and a line break after each of them at most.
constexpr uint32_t pasteCellsMax = 3 * 4104 + 4;
uint16_t pasteCells[pasteCellsMax];

bool onLastLine(const ControlRecord& control) {
    return control.cursorLine >= control.lineCount;
}

// Line and column (from 1) of the text cell at `offset`.
void positionOf(const ControlRecord& control, uint32_t offset, uint16_t& line, uint16_t& col) {
    line = 1;
    col = 1;
    for (uint32_t at = control.textBuffer.offset; at < offset; at += 2) {
        uint8_t ch = cellChar(textCell(control, at));
        if (ch == 0) {
            break;
        }
        if (ch == chLf) {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
}

// Gives `count` cells of the text from `offset` on the attribute `attr`, never past the end cell.
void recolour(const ControlRecord& control, uint32_t offset, uint32_t count, uint8_t attr) {
    uint32_t end = textEnd(control);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = offset + i * 2;
        if (at >= end) {
            break;
        }
        uint16_t cell = textCell(control, at);
        putTextCell(control, at, makeCell(cellChar(cell), attr));
    }
}

// Copies the marked stretch (selection.selCount cells from selection.selStartOffset) to the start
// of the clipboard.
void copyStretch(const ControlRecord& control) {
    if (clipboard.segment == 0 || clipboard.size < 2) {
        return;
    }
    uint32_t end = textEnd(control);
    uint32_t available = end > selection.selStartOffset ? (end - selection.selStartOffset) / 2 : 0;
    uint32_t room = clipboard.size / 2 - 1; // a zero cell stays behind the content
    uint32_t count = std::min({selection.selCount, available, room});
    for (uint32_t i = 0; i < count; ++i) {
        poke16(clipboard.segment, clipboard.offset + i * 2,
               textCell(control, selection.selStartOffset + i * 2));
    }
    clipboardCells = count;
}

// The whole text removed: what is left is one empty line.
void leaveEmptyLine(ControlRecord& control) {
    uint32_t base = control.textBuffer.offset;
    putTextCell(control, base, crCell);
    putTextCell(control, base + 2, lfCell);
    putTextCell(control, base + 4, 0);
    control.textBytes = 4;
    control.lineCount = 1;
    control.cursorLine = 1;
    control.cursorCol = 1;
    control.topLine = 0;
    control.leftCol = 0;
}

// The cells a paste inserts, in pasteCells: the clipboard's cells with a line break wherever a
// line would outgrow `room` characters, and where the cursor stands after them.
struct PastedCells {
    uint32_t count;
    uint32_t breaks;
    uint32_t line;
    uint32_t col;
};

PastedCells gatherPasteCells(const ControlRecord& control, uint32_t room) {
    uint32_t line = control.cursorLine;
    uint32_t col = control.cursorCol;
    uint32_t count = 0;
    uint32_t breaks = 0;
    uint32_t cells = std::min(clipboardCells, clipboard.size / 2);
    for (uint32_t i = 0; i < cells && count + 3 <= pasteCellsMax; ++i) {
        uint16_t cell = peek16(clipboard.segment, clipboard.offset + i * 2);
        uint8_t ch = cellChar(cell);
        if (ch == 0) {
            break;
        }
        if (ch == chCr || ch == chLf) {
            // Line ends are taken only as the CR and LF pair they stand in in a text.
            bool paired = ch == chCr ? i + 1 < cells &&
                                           cellChar(peek16(clipboard.segment,
                                                           clipboard.offset + (i + 1) * 2)) == chLf
                                     : count > 0 && cellChar(pasteCells[count - 1]) == chCr;
            if (!paired) {
                continue;
            }
            pasteCells[count++] = cell;
            if (ch == chLf) {
                ++breaks;
                ++line;
                col = 1;
            } else {
                ++col;
            }
            continue;
        }
        if (col > room) {
            pasteCells[count++] = crCell;
            pasteCells[count++] = lfCell;
            ++breaks;
            ++line;
            col = 1;
        }
        pasteCells[count++] = cell;
        ++col;
    }
    return {count, breaks, line, col};
}

// Scrolls so that the cursor, at the end of what was pasted, is in view.
void scrollToPasteEnd(ControlRecord& control) {
    control.leftCol =
        uint16_t(control.cursorCol > control.viewCols ? control.cursorCol - control.viewCols : 0);
    if (control.cursorLine > control.viewRows) {
        control.topLine = uint16_t(control.cursorLine - control.viewRows);
    }
    keepCursorVisible(control);
}

} // namespace

void clearClipboard() {
    if (clipboard.segment != 0) {
        uint32_t bytes = std::max(clearedClipboardBytes, clipboardCells * 2 + 2);
        fillFar(clipboard.segment, clipboard.offset, 0, std::min(bytes, clipboard.size));
    }
    clipboardCells = 0;
}

void resetEditState() {
    insertMode = 1;
    pageLines = 20;
    selection = Selection{};
    clipboardCells = 0;
}

void startSelection(ControlRecord& control, uint8_t scanCode) {
    switch (scanCode) {
    case scanHome:
    case scanLeft:
        if (atTextStart(control)) {
            return;
        }
        break;
    case scanUp:
    case scanPgUp:
        if (control.cursorLine <= 1) {
            return;
        }
        break;
    case scanRight:
    case scanEnd:
        if (atTextEnd(control)) {
            return;
        }
        break;
    case scanDown:
    case scanPgDn:
        if (onLastLine(control)) {
            return;
        }
        break;
    default:
        return;
    }
    selection.selStartLine = control.cursorLine;
    selection.selStartCol = control.cursorCol;
    selection.selStartOffset = textOffset(control, control.cursorLine, control.cursorCol);
    selection.selectionActive = 1;
    selection.selCount = 0;
    selection.selBreaks = 0;
    selection.selStartTop = control.topLine;
    selection.selStartLeft = control.leftCol;
}

bool markStep(ControlRecord& control, MarkFrom from) {
    uint32_t at = viewOffset(control);
    uint16_t cell = viewCell(control, at);
    uint8_t ch = cellChar(cell);
    bool lineEnd = ch == chCr || ch == 0;
    if (cellAttr(cell) == markAttr) {
        cell = makeCell(ch, control.plainAttr);
        uint32_t cells = lineEnd ? 2 : 1;
        selection.selCount = selection.selCount > cells ? selection.selCount - cells : 0;
        if (lineEnd && selection.selBreaks > 0) {
            --selection.selBreaks;
        }
    } else {
        if (from == MarkFrom::Right && lineEnd && onLastLine(control)) {
            refuseBeep();
            return true;
        }
        cell = makeCell(ch, markAttr);
        selection.selCount += lineEnd ? 2 : 1;
        if (lineEnd) {
            ++selection.selBreaks;
        }
    }
    putViewCell(control, at, cell);
    putScreenCell(cursorScreenOffset(control), cell);
    return false;
}

void endSelection(ControlRecord& control) {
    selection.selectionActive = 0;
    if (selection.selCount == 0) {
        return;
    }
    commitView(control);
    selection.selEndTop = control.topLine;
    selection.selEndLine = control.cursorLine;
    selection.selEndCol = control.cursorCol;
    selection.selEndOffset = textOffset(control, control.cursorLine, control.cursorCol);
    if (selection.selEndOffset <= selection.selStartOffset) {
        std::swap(selection.selStartOffset, selection.selEndOffset);
        std::swap(selection.selStartLine, selection.selEndLine);
        std::swap(selection.selStartCol, selection.selEndCol);
        std::swap(selection.selStartTop, selection.selEndTop);
    }
    recolour(control, selection.selStartOffset, selection.selCount, control.plainAttr);
    layoutView(control);
    paintView(control);
}

void selectAll(ControlRecord& control) {
    if (control.textBytes <= 4) {
        return; // one empty line: nothing to mark
    }
    commitView(control);
    control.topLine = 0;
    control.leftCol = 0;
    control.cursorLine = 1;
    control.cursorCol = 1;
    selection.selCount = control.textBytes / 2;
    selection.selBreaks = uint16_t(control.lineCount > 0 ? control.lineCount - 1 : 0);
    // The stretch runs from the cursor back to the end of the text: marking ends with the end
    // cell as its far end, so a cut that follows takes exactly the whole text.
    selection.selStartOffset = textEnd(control);
    positionOf(control, selection.selStartOffset, selection.selStartLine, selection.selStartCol);
    selection.selStartTop = 0;
    selection.selStartLeft = 0;
    recolour(control, control.textBuffer.offset, selection.selCount, markAttr);
    selection.selectionActive = 1;
    layoutView(control);
    paintView(control);
}

void copySelection(ControlRecord& control) {
    if (selection.selectionActive == 0) {
        return;
    }
    endSelection(control);
    clearClipboard();
    copyStretch(control);
}

void cutSelection(ControlRecord& control, Copy copy) {
    if (selection.selectionActive == 0) {
        return;
    }
    endSelection(control);
    clearClipboard();
    if (copy == Copy::Yes) {
        copyStretch(control);
    }

    uint32_t base = control.textBuffer.offset;
    uint32_t end = textEnd(control);
    uint32_t cutEnd = std::min(textOffset(control, selection.selEndLine, selection.selEndCol), end);
    uint32_t count = std::min(selection.selCount, (cutEnd - base) / 2);
    // The lines that go are the line ends actually removed. selection.selBreaks can say one fewer:
    // after select-all it counts the breaks between the lines, while the stretch also holds the
    // last line's end, and unmarking its front then leaves a cut that takes that end with the rest.
    uint32_t breaks = 0;
    for (uint32_t at = cutEnd - count * 2; at < cutEnd; at += 2) {
        if (cellChar(textCell(control, at)) == chLf) {
            ++breaks;
        }
    }
    closeGap(control, cutEnd, count * 2);
    control.textBytes -= count * 2;
    recolour(control, selection.selStartOffset, count, control.plainAttr);
    control.topLine = selection.selStartTop;
    control.leftCol = selection.selStartLeft;
    control.lineCount = uint16_t(control.lineCount > breaks ? control.lineCount - breaks : 0);
    control.cursorLine = selection.selStartLine;
    control.cursorCol = selection.selStartCol;

    if (control.textBytes == 0) {
        leaveEmptyLine(control);
    } else if (control.multiLine == 0 &&
               cellChar(textCell(control, textEnd(control) - 2)) != chLf) {
        // A one-line field keeps the line end of its one line.
        uint32_t at = textEnd(control);
        openGap(control, at, 4);
        putTextCell(control, at, crCell);
        putTextCell(control, at + 2, lfCell);
        control.textBytes += 4;
        ++control.lineCount;
    }
    // A stretch that spanned a line end joins what stood before it and after it; keep the
    // joined line inside one view row.
    fitLine(control, control.cursorLine);
    keepCursorVisible(control);
    layoutView(control);
    paintView(control);
}

void pasteClipboard(ControlRecord& control) {
    if (clipboardCells == 0 || clipboard.segment == 0) {
        return;
    }
    // A stretch still being marked is known by offsets that the inserted cells would move, so a
    // later cut would take the wrong cells: the paste ends it first.
    if (selection.selectionActive == 1) {
        endSelection(control);
    }
    commitView(control);
    uint32_t room = control.lineLength >= 3 ? control.lineLength - 2u : 1u;
    uint32_t at = textOffset(control, control.cursorLine, control.cursorCol);
    PastedCells pasted = gatherPasteCells(control, room);
    if (pasted.count == 0) {
        return;
    }
    // The rest of the cursor's line follows the pasted cells; it may need a break of its own.
    uint32_t rest = lineChars(control, at);
    bool breakRest = (pasted.col - 1) + rest > room;
    uint32_t added = pasted.count + (breakRest ? 2 : 0);
    if (control.textBytes + 2 * added >= 2u * (control.maxChars & 0xFFFF)) {
        return; // would fill the text: dropped without a sound
    }

    openGap(control, at, pasted.count * 2);
    for (uint32_t i = 0; i < pasted.count; ++i) {
        putTextCell(control, at + i * 2, pasteCells[i]);
    }
    control.textBytes += pasted.count * 2;
    control.lineCount = uint16_t(control.lineCount + pasted.breaks);
    control.cursorLine = uint16_t(pasted.line);
    control.cursorCol = uint16_t(pasted.col);
    if (breakRest) {
        insertLineBreak(control, textOffset(control, control.cursorLine, uint16_t(room + 1)));
        ++control.cursorLine;
        control.cursorCol = 1;
    }
    scrollToPasteEnd(control);
    layoutView(control);
    paintView(control);
}
