// The view: the visible lines laid out one per row of viewBuffer, written back into the text
// (the commit), and painted at the control's place on the screen.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "edit/cells.h"
#include "edit/edit.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"

namespace edit {

uint16_t cursorCell(const ControlRecord& control) {
    return viewCell(control, viewOffset(control));
}

void putScreenCell(uint32_t offset, uint16_t cell) {
    if (offset + 2 <= textScreenBytes && offset + 2 <= segmentLimit(videoSegment)) {
        poke16(videoSegment, offset, cell);
    }
}

void keepCursorVisible(ControlRecord& control) {
    if (control.cursorLine <= control.topLine) {
        control.topLine = uint16_t(control.cursorLine > 0 ? control.cursorLine - 1 : 0);
    } else if (control.viewRows > 0 && control.cursorLine > control.topLine + control.viewRows) {
        control.topLine = uint16_t(control.cursorLine - control.viewRows);
    }
    if (control.cursorCol <= control.leftCol) {
        control.leftCol = uint16_t(control.cursorCol > 0 ? control.cursorCol - 1 : 0);
    } else if (control.viewCols > 0 && control.cursorCol > control.leftCol + control.viewCols) {
        control.leftCol = uint16_t(control.cursorCol - control.viewCols);
    }
}

} // namespace edit

using namespace edit;

void clearViewBuffer(ControlRecord& control) {
    uint32_t bytes = uint32_t(control.viewRows) * control.lineLength * 2;
    if (bytes == 0) {
        return;
    }
    if (control.viewBuffer.segment == 0 || bytes > control.viewBuffer.size) {
        fatalError("view of " + std::to_string(bytes) + " bytes does not fit its block of " +
                   std::to_string(control.viewBuffer.size));
    }
    fillFar(control.viewBuffer.segment, control.viewBuffer.offset, 0, bytes);
}

void clearViewArea(const ControlRecord& control) {
    if (control.viewRows == 0 || control.viewCols == 0) {
        return;
    }
    fillScreenRect(control.innerRow, control.innerCol, control.viewCols, control.viewRows,
                   blankAttr);
}

namespace {

// The cells layoutView puts into the cleared view, in order: visit(view offset, cell).
template <typename Visit> void forEachLaidOutCell(const ControlRecord& control, Visit visit) {
    uint32_t text = lineStart(control, uint32_t(control.topLine) + 1);
    uint32_t textLimit = control.textBuffer.offset + control.textBuffer.size;
    for (uint32_t row = 0; row < control.viewRows; ++row) {
        uint32_t rowStart = viewRowOffset(control, row);
        uint32_t col = 0;
        while (text + 2 <= textLimit) {
            uint16_t cell = textCell(control, text);
            uint8_t ch = cellChar(cell);
            if (ch == 0) {
                return;
            }
            text += 2;
            if (col < control.lineLength) {
                if (ch == chTab) {
                    cell = makeCell(' ', cellAttr(cell));
                }
                visit(rowStart + col * 2, cell);
                ++col;
            }
            // A line longer than its row would spill into the next one: the rest of it is
            // dropped from the view rather than written past the row.
            if (ch == chLf) {
                break;
            }
        }
    }
}

// Cells of view row `row` that paintView puts on the screen: from leftCol on, through the first
// zero or LF cell, at most viewCols and never past the row.
uint32_t paintedCells(const ControlRecord& control, uint32_t row) {
    uint32_t rowStart = viewRowOffset(control, row);
    uint32_t count = 0;
    while (count < control.viewCols && uint32_t(control.leftCol) + count < control.lineLength) {
        uint8_t ch = cellChar(viewCell(control, rowStart + (control.leftCol + count) * 2));
        ++count;
        if (ch == 0 || ch == chLf) {
            break;
        }
    }
    return count;
}

bool allZero(const uint8_t* bytes, uint32_t count) {
    return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

// Whether the view holds exactly what layoutView would lay out: the laid-out cells, zero cells
// everywhere else.
bool viewIsLaidOut(const ControlRecord& control) {
    uint32_t viewBytes = uint32_t(control.viewRows) * control.lineLength * 2;
    if (viewBytes > control.viewBuffer.size) {
        return false;
    }
    const uint8_t* view =
        farPointer(control.viewBuffer.segment, control.viewBuffer.offset, viewBytes);
    uint32_t next = 0;
    bool same = true;
    forEachLaidOutCell(control, [&](uint32_t at, uint16_t cell) {
        uint32_t from = at - control.viewBuffer.offset;
        same = same && allZero(view + next, from - next) && le16(view + from) == cell;
        next = from + 2;
    });
    return same && allZero(view + next, viewBytes - next);
}

// Whether the screen shows exactly what paintView would paint from the view over the blanked
// text area. A text area that is not wholly on the screen never counts as shown; the view must
// be laid out (viewIsLaidOut) for its rows to be read here.
bool screenShowsView(const ControlRecord& control) {
    static const std::array<uint8_t, textCols* 2> blankRow = [] {
        std::array<uint8_t, textCols * 2> row{};
        for (int col = 0; col < textCols; ++col) {
            putLe16(row.data() + col * 2, makeCell(' ', blankAttr));
        }
        return row;
    }();
    uint32_t cols = control.viewCols;
    if (control.innerRow + control.viewRows > screenRows || control.innerCol + cols > screenCols ||
        cols > uint32_t(textCols)) {
        return false;
    }
    uint32_t origin = cellOffset32(control.innerRow, control.innerCol);
    for (uint32_t row = 0; row < control.viewRows; ++row) {
        uint32_t painted = paintedCells(control, row);
        const uint8_t* screen = farPointer(videoSegment, origin + row * rowBytes, cols * 2);
        const uint8_t* view =
            farPointer(control.viewBuffer.segment,
                       viewRowOffset(control, row) + uint32_t(control.leftCol) * 2, painted * 2);
        if (std::memcmp(screen, view, painted * 2) != 0 ||
            std::memcmp(screen + painted * 2, blankRow.data(), (cols - painted) * 2) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

void layoutView(ControlRecord& control) {
    requireBlocks(control);
    clearViewBuffer(control);
    forEachLaidOutCell(control,
                       [&](uint32_t at, uint16_t cell) { putViewCell(control, at, cell); });
}

bool viewIsCurrent(const ControlRecord& control) {
    return control.viewBuffer.segment != 0 && viewIsLaidOut(control) && screenShowsView(control);
}

namespace {

// Offset just after the visible lines in the text: from `first`, the start of line topLine + 1,
// through the LF cell of the last visible line, or up to the end cell.
uint32_t visibleTextEnd(const ControlRecord& control, uint32_t first) {
    uint32_t textLimit = control.textBuffer.offset + control.textBuffer.size;
    uint32_t after = first;
    for (uint32_t row = 0; row < control.viewRows; ++row) {
        while (after + 2 <= textLimit) {
            uint8_t ch = cellChar(textCell(control, after));
            if (ch == 0) {
                return after;
            }
            after += 2;
            if (ch == chLf) {
                break;
            }
        }
    }
    return after;
}

// The view's cells as they go back into the text, in order: each row's cells through its LF
// cell; a zero cell ends them.
template <typename Visit> void forEachCommittedCell(const ControlRecord& control, Visit visit) {
    for (uint32_t row = 0; row < control.viewRows; ++row) {
        uint32_t rowStart = viewRowOffset(control, row);
        for (uint32_t col = 0; col < control.lineLength; ++col) {
            uint16_t cell = viewCell(control, rowStart + col * 2);
            uint8_t ch = cellChar(cell);
            if (ch == 0) {
                return;
            }
            visit(cell);
            if (ch == chLf) {
                break;
            }
        }
    }
}

// Moves the rest of the text, the end cell included, from `after` to `target`.
void moveTextTail(ControlRecord& control, uint32_t after, uint32_t target) {
    uint32_t textLimit = control.textBuffer.offset + control.textBuffer.size;
    uint32_t end = findEndCell(control, after);
    uint32_t tailBytes = end + 2 - after;
    if (target + tailBytes > textLimit) {
        fatalError("text of a control would grow past its block of " +
                   std::to_string(control.textBuffer.size) + " bytes");
    }
    if (target == after) {
        return;
    }
    uint8_t* tail = farPointer(control.textBuffer.segment, after, tailBytes);
    uint8_t* to = farPointer(control.textBuffer.segment, target, tailBytes);
    if (target > after) {
        std::copy_backward(tail, tail + tailBytes, to + tailBytes);
    } else {
        std::copy(tail, tail + tailBytes, to);
        // What the tail left behind is no longer text.
        fillFar(control.textBuffer.segment, target + tailBytes, 0, after - target);
    }
}

} // namespace

void commitView(ControlRecord& control) {
    requireBlocks(control);
    uint32_t first = lineStart(control, uint32_t(control.topLine) + 1);
    uint32_t after = visibleTextEnd(control, first);
    uint32_t viewBytes = 0;
    forEachCommittedCell(control, [&](uint16_t) { viewBytes += 2; });
    if (viewBytes == 0 && after == first) {
        return;
    }
    // The rest of the text goes to where the view's cells will end, then the view goes in.
    moveTextTail(control, after, first + viewBytes);
    uint32_t out = first;
    forEachCommittedCell(control, [&](uint16_t cell) {
        putTextCell(control, out, cell);
        out += 2;
    });
}

void paintView(const ControlRecord& control) {
    clearViewArea(control);
    if (control.viewBuffer.segment == 0) {
        return;
    }
    for (uint32_t row = 0; row < control.viewRows; ++row) {
        uint32_t from = viewRowOffset(control, row) + uint32_t(control.leftCol) * 2;
        uint32_t screen = cellOffset32(uint16_t(control.innerRow + row), control.innerCol);
        uint32_t painted = paintedCells(control, row);
        for (uint32_t i = 0; i < painted; ++i) {
            putScreenCell(screen + i * 2, viewCell(control, from + i * 2));
        }
    }
}

void paintCursorRow(const ControlRecord& control) {
    int count = int(control.viewCols) - (int(control.cursorCol) - int(control.leftCol)) + 1;
    if (count <= 0 || control.cursorCol == 0) {
        return;
    }
    uint32_t view = viewOffset(control);
    uint32_t screen = cursorScreenOffset(control);
    // Within the cursor's view row only.
    int rowCellsLeft = int(control.lineLength) - int(control.cursorCol) + 1;
    if (count > rowCellsLeft) {
        count = rowCellsLeft;
    }
    for (int i = 0; i < count; ++i) {
        putScreenCell(screen + uint32_t(i) * 2, viewCell(control, view + uint32_t(i) * 2));
    }
}

uint32_t viewOffset(const ControlRecord& control) {
    int row = int(control.cursorLine) - int(control.topLine) - 1;
    int col = int(control.cursorCol) - 1;
    if (row < 0 || col < 0) {
        // Not a cell of the view: an offset no block holds, so it reads as the zero cell.
        return control.viewBuffer.offset + control.viewBuffer.size;
    }
    return control.viewBuffer.offset + (uint32_t(row) * control.lineLength + uint32_t(col)) * 2;
}

uint16_t cursorScreenOffset(const ControlRecord& control) {
    int row = int(control.innerRow) + int(control.cursorLine) - int(control.topLine) - 1;
    int col = int(control.innerCol) + int(control.cursorCol) - int(control.leftCol) - 1;
    return cellOffset(uint16_t(row), uint16_t(col));
}
