// The editing keys: one key word at a time, in the order of tests that decides what it does,
// and the cursor, typing, line break and delete operations behind them.
#include <algorithm>

#include "edit/cells.h"
#include "edit/edit.h"
#include "platform/platform.h"

uint8_t insertMode = 1;
uint16_t pageLines = 20;

namespace {

using namespace edit;

constexpr uint16_t anyShift = shiftLeftShift | shiftRightShift;
constexpr uint16_t anyCtrl = shiftLeftCtrl | shiftRightCtrl;

// 1193180 Hz / 500 Hz.
constexpr uint16_t refusalDivisor = 2386;

bool refuse() {
    refuseBeep();
    return true;
}

uint32_t capacityBytes(const ControlRecord& control) {
    return 2u * (control.maxChars & 0xFFFF);
}

bool onLastLine(const ControlRecord& control) {
    return control.cursorLine >= control.lineCount;
}

// Row of the view that holds the cursor, from 0 (negative when the cursor is above the view).
int cursorRow(const ControlRecord& control) {
    return int(control.cursorLine) - int(control.topLine) - 1;
}

// Column (from 1) of the CR cell, or the end cell, of the line in view row `row`.
uint16_t lineEndColumn(const ControlRecord& control, int row) {
    uint32_t start = viewRowOffset(control, uint32_t(row));
    for (uint32_t col = 0; col < control.lineLength; ++col) {
        uint8_t ch = cellChar(viewCell(control, start + col * 2));
        if (ch == chCr || ch == 0) {
            return uint16_t(col + 1);
        }
    }
    return control.lineLength;
}

// Characters of the cursor's line as the view holds it.
uint32_t cursorLineChars(const ControlRecord& control) {
    return uint32_t(lineEndColumn(control, cursorRow(control))) - 1;
}

void scrollTop(ControlRecord& control, uint16_t topLine) {
    commitView(control);
    control.topLine = topLine;
    layoutView(control);
    paintView(control);
}

// Puts `cell` at the cursor: the cells of its view row from the cursor on move one to the right.
void insertIntoRow(ControlRecord& control, uint16_t cell) {
    uint32_t rowStart = viewRowOffset(control, uint32_t(cursorRow(control)));
    uint32_t at = uint32_t(control.cursorCol) - 1;
    for (uint32_t col = uint32_t(control.lineLength) - 1; col > at; --col) {
        putViewCell(control, rowStart + col * 2, viewCell(control, rowStart + (col - 1) * 2));
    }
    putViewCell(control, rowStart + at * 2, cell);
}

// Takes the cell at the cursor out of its view row; the row's last place becomes the zero cell.
void removeFromRow(ControlRecord& control) {
    uint32_t rowStart = viewRowOffset(control, uint32_t(cursorRow(control)));
    uint32_t last = uint32_t(control.lineLength) - 1;
    for (uint32_t col = uint32_t(control.cursorCol) - 1; col < last; ++col) {
        putViewCell(control, rowStart + col * 2, viewCell(control, rowStart + (col + 1) * 2));
    }
    putViewCell(control, rowStart + last * 2, 0);
}

// A marked stretch is known by its offsets and counts in the text; any change to the text other
// than through the marking operations would leave them pointing at other cells, and a later
// cut would then take away the wrong cells, or half of a line break. So such a change ends
// the marking first.
void endMarking(ControlRecord& control) {
    if (selection.selectionActive == 1) {
        endSelection(control);
    }
}

// Typing a character. A character 0 or 0x0A would read as the end of the text or as a line end
// everywhere else, so such keys type nothing.
void typeChar(ControlRecord& control, uint8_t ch) {
    if (ch == 0 || ch == chLf) {
        return;
    }
    endMarking(control);
    if (insertMode == 1) {
        insertChar(control, ch);
    } else {
        deleteForward(control);
        insertChar(control, ch);
    }
}

bool isMovementScan(uint8_t scan) {
    switch (scan) {
    case scanLeft:
    case scanRight:
    case scanUp:
    case scanDown:
    case scanHome:
    case scanEnd:
    case scanPgUp:
    case scanPgDn:
        return true;
    default:
        return false;
    }
}

bool isShiftCtrlScan(uint8_t scan) {
    return isMovementScan(scan) || scan == scanA || scan == scanZ || scan == scanX ||
           scan == scanC || scan == scanV;
}

// Movement for the grey cursor keys; everything else is typed.
void moveOrType(ControlRecord& control, uint8_t scan, uint8_t ch) {
    if (ch == charGreyKey && isMovementScan(scan)) {
        switch (scan) {
        case scanLeft:
            cursorLeft(control);
            break;
        case scanRight:
            cursorRight(control);
            break;
        case scanUp:
            cursorUp(control);
            break;
        case scanDown:
            cursorDown(control);
            break;
        case scanHome:
            cursorHome(control);
            break;
        case scanEnd:
            cursorEnd(control);
            break;
        case scanPgUp:
            pageUp(control);
            break;
        default:
            pageDown(control);
            break;
        }
        return;
    }
    typeChar(control, ch);
}

void ctrlKey(ControlRecord& control, uint8_t scan) {
    switch (scan) {
    case scanA:
        selectAll(control);
        break;
    case scanZ:
    case scanX:
        cutSelection(control, Copy::Yes);
        break;
    case scanC:
        copySelection(control);
        break;
    case scanV:
        pasteClipboard(control);
        break;
    case scanHome:
        // The jump does not mark the cells it passes over: the stretch so far ends here.
        endMarking(control);
        commitView(control);
        control.cursorLine = 1;
        control.cursorCol = 1;
        control.topLine = 0;
        control.leftCol = 0;
        layoutView(control);
        paintView(control);
        break;
    default:
        // Ctrl with End, Right, Up, Down, PgUp, PgDn or Left: nothing.
        break;
    }
}

} // namespace

bool atTextStart(const ControlRecord& control) {
    return control.cursorLine == 1 && control.cursorCol <= 1;
}

bool atTextEnd(const ControlRecord& control) {
    return control.textBytes == 0 || cellChar(cursorCell(control)) == 0;
}

void refuseBeep() {
    speakerOn(refusalDivisor);
    uint32_t start = tickCount();
    while (tickCount() - start < 1) {
    }
    speakerOff();
}

bool cursorLeft(ControlRecord& control) {
    if (control.cursorCol <= 1) {
        if (control.cursorLine <= 1) {
            return refuse();
        }
        if (control.cursorLine - control.topLine == 1) {
            scrollTop(control, uint16_t(control.topLine - 1));
        }
        --control.cursorLine;
        control.cursorCol = lineEndColumn(control, cursorRow(control));
        if (control.cursorCol > control.viewCols) {
            control.leftCol = uint16_t(control.cursorCol - control.viewCols);
            paintView(control);
        }
    } else {
        --control.cursorCol;
        if (control.cursorCol <= control.leftCol) {
            --control.leftCol;
            paintView(control);
        }
    }
    if (selection.selectionActive == 1) {
        markStep(control, MarkFrom::Left);
    }
    return false;
}

bool cursorRight(ControlRecord& control) {
    uint8_t ch = cellChar(cursorCell(control));
    // A move that will be refused leaves the marking as it is: unmarking the cell and then
    // staying on it would leave the marks and the stretch's ends telling different stories
    // (this happens on the line end above a last line that has lost its own line end).
    if (ch == 0 || (ch == chCr && onLastLine(control))) {
        return refuse();
    }
    if (selection.selectionActive == 1 && markStep(control, MarkFrom::Right)) {
        return true;
    }
    if (ch == chCr) {
        bool onBottomRow = control.cursorLine - control.topLine >= control.viewRows;
        ++control.cursorLine;
        control.cursorCol = 1;
        if (onBottomRow) {
            commitView(control);
            ++control.topLine;
            control.leftCol = 0;
            layoutView(control);
            paintView(control);
        }
        if (control.leftCol != 0) {
            control.leftCol = 0;
            paintView(control);
        }
        return false;
    }
    if (control.leftCol + control.viewCols <= control.cursorCol) {
        ++control.leftCol;
        paintView(control);
    }
    ++control.cursorCol;
    return false;
}

bool cursorUp(ControlRecord& control) {
    if (control.cursorLine <= 1) {
        return refuse();
    }
    uint16_t line = control.cursorLine;
    uint16_t col = control.cursorCol;
    uint16_t left = control.leftCol;
    for (;;) {
        if (cursorLeft(control)) {
            return true;
        }
        if (control.cursorLine != line && control.cursorCol <= col) {
            break;
        }
    }
    if (control.leftCol >= left) {
        commitView(control);
        control.leftCol = left;
        layoutView(control);
        paintView(control);
    }
    return false;
}

bool cursorDown(ControlRecord& control) {
    if (onLastLine(control)) {
        return refuse();
    }
    uint16_t line = control.cursorLine;
    uint16_t col = control.cursorCol;
    for (;;) {
        if (cursorRight(control)) {
            return true;
        }
        if (control.cursorLine == line) {
            continue;
        }
        if (control.cursorCol >= col) {
            break;
        }
        if (cellChar(cursorCell(control)) == chCr) {
            break; // the line is shorter than the column the cursor came from
        }
    }
    return false;
}

bool cursorHome(ControlRecord& control) {
    do {
        if (cursorLeft(control)) {
            return true;
        }
    } while (control.cursorCol != 1);
    return false;
}

bool cursorEnd(ControlRecord& control) {
    if (cellChar(cursorCell(control)) == chCr) {
        return refuse();
    }
    for (;;) {
        uint8_t ch = cellChar(cursorCell(control));
        if (ch == chCr || ch == 0) {
            return false;
        }
        if (cursorRight(control)) {
            return true;
        }
    }
}

bool pageUp(ControlRecord& control) {
    if (control.cursorLine <= 1) {
        return refuse();
    }
    for (uint16_t i = 0; i < pageLines; ++i) {
        if (cursorUp(control)) {
            return refuse();
        }
    }
    return false;
}

bool pageDown(ControlRecord& control) {
    if (onLastLine(control)) {
        return refuse();
    }
    for (uint16_t i = 0; i < pageLines; ++i) {
        if (cursorDown(control)) {
            return refuse();
        }
    }
    return false;
}

bool insertChar(ControlRecord& control, uint8_t ch) {
    if (control.textBytes >= capacityBytes(control)) {
        return refuse();
    }
    bool onLastSlot = uint32_t(control.cursorCol) + 1 == control.lineLength;
    bool lineFull = cursorLineChars(control) + 2 >= control.lineLength;
    if ((onLastSlot || lineFull) && control.multiLine == 0) {
        return refuse();
    }
    if (control.cursorCol - control.leftCol == control.viewCols && ch != chCr && ch != chLf &&
        ch != 0) {
        ++control.leftCol;
        paintView(control);
    }
    uint16_t cell = makeCell(ch, control.typedAttr);

    if (onLastSlot) {
        // The cursor stands on the CR cell of a full line: the character starts the next line.
        newLine(control);
        insertIntoRow(control, cell);
        control.leftCol = 0;
        paintView(control);
        control.cursorCol = 2;
        control.textBytes += 2;
        return false;
    }
    if (lineFull) {
        // Break the line at the cursor; the character ends this line.
        uint16_t line = control.cursorLine;
        uint16_t col = control.cursorCol;
        uint16_t left = control.leftCol;
        uint16_t top = control.topLine;
        newLine(control);
        control.cursorLine = line;
        control.cursorCol = col;
        control.leftCol = left;
        if (control.cursorLine <= control.topLine) {
            // One visible row: the scroll took the cursor's line out of the view.
            scrollTop(control, uint16_t(control.cursorLine - 1));
        }
        // newLine painted the view from column 1; with the columns scrolled off the left put
        // back, every row shows from further in again.
        bool scrolled = control.topLine != top || control.leftCol != 0;
        insertIntoRow(control, cell);
        if (scrolled) {
            paintView(control);
        } else {
            paintCursorRow(control);
        }
        ++control.cursorCol;
        control.textBytes += 2;
        return false;
    }
    insertIntoRow(control, cell);
    paintCursorRow(control);
    ++control.cursorCol;
    control.textBytes += 2;
    return false;
}

bool newLine(ControlRecord& control) {
    if (control.multiLine != 1) {
        return false;
    }
    if (control.textBytes >= capacityBytes(control)) {
        return refuse();
    }
    commitView(control);
    uint32_t at = textOffset(control, control.cursorLine, control.cursorCol);
    openGap(control, at, 4);
    putTextCell(control, at, crCell);
    putTextCell(control, at + 2, lfCell);
    control.textBytes += 4;
    if (control.cursorLine - control.topLine >= control.viewRows) {
        ++control.topLine;
    }
    ++control.cursorLine;
    ++control.lineCount;
    control.cursorCol = 1;
    control.leftCol = 0;
    layoutView(control);
    paintView(control);
    return false;
}

bool deleteForward(ControlRecord& control) {
    if (atTextEnd(control)) {
        return refuse();
    }
    if (cellChar(cursorCell(control)) != chCr) {
        removeFromRow(control);
        paintCursorRow(control);
        control.textBytes -= 2;
        return false;
    }
    if (control.multiLine == 0) {
        return refuse();
    }
    // The line break goes. Decided on the text, since the next line may lie below the view.
    commitView(control);
    uint32_t crAt = textOffset(control, control.cursorLine, control.cursorCol);
    uint32_t next = crAt + 4;
    uint32_t before = uint32_t(control.cursorCol) - 1;
    uint32_t nextChars = lineChars(control, next);
    uint32_t room = control.lineLength >= 2 ? control.lineLength - 2u : 0u;
    if (uint32_t(control.cursorCol) + 1 == control.lineLength && nextChars > 0) {
        // A full line: the next line's first character goes instead.
        closeGap(control, next + 2, 2);
        control.textBytes -= 2;
    } else if (before + nextChars <= room) {
        closeGap(control, next, 4);
        control.textBytes -= 4;
        // lineCount counts line ends: taking away the last line's end leaves one fewer, none
        // at all when it was the only one.
        if (control.lineCount > 0) {
            --control.lineCount;
        }
    } else {
        // Fill this line to its row and leave the rest of the next line on its own.
        uint32_t moved = room - before;
        uint8_t* cells = farPointer(control.textBuffer.segment, crAt, moved * 2 + 4);
        std::copy(cells + 4, cells + 4 + moved * 2, cells);
        putTextCell(control, crAt + moved * 2, crCell);
        putTextCell(control, crAt + moved * 2 + 2, lfCell);
    }
    layoutView(control);
    paintView(control);
    return false;
}

void handleKey(ControlRecord& control, uint16_t key) {
    requireBlocks(control);
    uint8_t scan = scanOf(key);
    uint8_t ch = charOf(key);
    if (key == 0 || scan == scanF1 || scan == scanEsc) {
        // nothing
    } else if (ch == chCr) {
        if (control.multiLine == 1) {
            endMarking(control);
            newLine(control);
        }
    } else if (ch == charBackspace) {
        if (atTextStart(control)) {
            refuse();
        } else {
            endMarking(control);
            if (!cursorLeft(control)) {
                deleteForward(control);
            }
        }
    } else if (ch == chTab) {
        // nothing
    } else if (scan == scanDel) {
        if (selection.selectionActive == 1) {
            cutSelection(control, Copy::No);
        } else {
            deleteForward(control);
        }
    } else if (scan == scanIns) {
        if (ch == charGreyKey) {
            insertMode = insertMode == 1 ? 0 : 1;
        } else {
            typeChar(control, ch);
        }
    } else if (isShiftCtrlScan(scan)) {
        uint16_t shift = readShiftState();
        if ((shift & anyShift) != 0) {
            if (selection.selectionActive == 0) {
                startSelection(control, scan);
            }
            moveOrType(control, scan, ch);
        } else if ((shift & anyCtrl) != 0) {
            ctrlKey(control, scan);
        } else {
            if (selection.selectionActive == 1) {
                endSelection(control);
            }
            moveOrType(control, scan, ch);
        }
    } else {
        if (selection.selectionActive == 1) {
            endSelection(control);
        }
        moveOrType(control, scan, ch);
    }
    refreshText(control);
}
