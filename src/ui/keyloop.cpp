/*
 * Runs the keyboard while a control has the focus. A loop places or highlights the cursor
 * position, waits for a key, and either returns it or hands something to handleKey. The
 * drop-down's loop nests the list's loop: Down opens the list over a saved piece of screen, the
 * list runs on the drop-down's own buffers, and closing restores the screen before the drop-down
 * is laid out again. The list record and the remembered focus area are shared globals, so one list
 * can be open at a time.
 */
#include "ui/keyloop.h"

#include "edit/edit.h"
#include "memory/blocks.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "ui/fresh.h"
#include "ui/surface.h"

// Layout widens the line length to the view when it is smaller: a width of 30 less the frame gives
// 28 columns, which replaces the 20 set here.
ControlRecord dropList = [] {
    ControlRecord list = sizedRecord(30, 10, 0);
    list.kind = kindDropList;
    list.lineLength = 20;
    return list;
}();

namespace {

constexpr uint32_t lineCopyBytes = 32; // as much of a line as `text` receives

// A screen cell takes two bytes, so with 160-byte rows offset 1774 is row 11 with 14 bytes left
// over, column 7.
void placeCursor(const ControlRecord& control) {
    uint16_t offset = cursorScreenOffset(control);
    setCursorPosition(uint8_t(offset / rowBytes), uint8_t((offset % rowBytes) / 2));
}

// The list's rectangle on the screen.
int listScreenRow(const ControlRecord& window, const ControlRecord& list) {
    return int(window.row) + titleBarRows + list.row;
}
int listScreenCol(const ControlRecord& window, const ControlRecord& list) {
    return int(window.col) + list.col;
}

// What had the focus before the list came up, given back when it closes.
uint8_t focusRow, focusCol, focusWidth, focusHeight;

// Copies line `cursorLine` of the list's text, as bytes through its LF, into `text`. A text that
// ends before the line is complete (no drives at all) gives an empty CrString.
void copyCursorLine(ControlRecord& list) {
    const uint32_t segment = list.textBuffer.segment;
    const uint32_t start = list.textBuffer.offset;
    const uint32_t end = start + list.textBytes;
    uint32_t offset = start;
    for (uint16_t line = 1; line < list.cursorLine && offset < end; offset += 2) {
        if (peek8(segment, offset) == lf) {
            ++line;
        }
    }
    for (uint32_t i = 0; i < lineCopyBytes; ++i, offset += 2) {
        uint8_t ch = offset < end ? peek8(segment, offset) : 0;
        if (ch == 0) {
            list.text[i] = cr;
            return;
        }
        list.text[i] = ch;
        if (ch == lf) {
            return;
        }
    }
}

// Down in the drop-down: the list of entries below it, and the entry chosen there (main Enter
// key only) becomes the drop-down's line. Returns the key that closed the list.
uint16_t dropDownList(ControlRecord& window, ControlRecord& dropDown) {
    dropDown.listOpen = 1;
    // The list record outlives each opening, so its position, text size and cursor are all set
    // again here.
    dropList.row = uint16_t(dropDown.row + dropDown.height);
    dropList.col = dropDown.col;
    dropList.textBytes = dropDown.textBytes;
    dropList.lineCount = dropDown.lineCount;
    dropList.cursorLine = 1;
    dropList.cursorCol = 1;
    dropList.topLine = 0;
    dropList.leftCol = 0;
    dropList.selectedLine = 0;

    openDropList(window, dropList, dropDown);
    uint16_t key = runDropList(dropList);
    closeDropList(window, dropList);

    // The list also ends on other keys carrying the Enter character, such as keypad Enter
    // (0xE00D), but their scan code differs and the drop-down then keeps its old line.
    if (scanOf(key) == scanEnter) {
        uint16_t chosen = dropList.selectedLine;
        dropDown.leftCol = 0;
        dropDown.cursorCol = 1;
        dropDown.cursorLine = chosen;
        dropDown.topLine = uint16_t(chosen - 1);
        dropDown.selectedLine = uint16_t(chosen - 1);
        for (uint32_t i = 0; i < lineCopyBytes; ++i) {
            uint8_t ch = dropList.text[i];
            dropDown.text[i] = ch;
            // A CR followed by LF is still inside the line and is copied with it; a CR alone ends
            // an empty string.
            bool lineEnd =
                ch == lf || (ch == cr && (i + 1 == lineCopyBytes || dropList.text[i + 1] != lf));
            if (lineEnd) {
                break;
            }
        }
    }
    dropDown.listOpen = 0;
    // The list was laid out in the drop-down's view buffer.
    layoutView(dropDown);
    paintView(dropDown);
    return key;
}

} // namespace

uint16_t runDropDown(ControlRecord& window, ControlRecord& dropDown) {
    showCursor();
    for (;;) {
        placeCursor(dropDown);
        uint16_t key = waitKeyEnhanced();
        // Enter is tested before the next step overwrites the character half of the key, so the
        // caller gets it as read.
        if (charOf(key) == charEnter) {
            hideCursor();
            return key;
        }
        key = keyWord(scanOf(key), charGreyKey);
        switch (scanOf(key)) {
        case scanDown:
            // F10 in the open list quits from the drop-down too.
            if (scanOf(dropDownList(window, dropDown)) == scanF10) {
                hideCursor();
                return keyWord(scanF10, charGreyKey);
            }
            break;
        case scanUp:
            handleKey(dropDown, key);
            break;
        case scanTab:
        case scanEsc:
        case scanF1:
        case scanF10:
            hideCursor();
            return key;
        default:
            // Other keys reach the control as 0, so typing cannot alter the drive lines.
            handleKey(dropDown, 0);
            break;
        }
    }
}

void openDropList(ControlRecord& window, ControlRecord& list, ControlRecord& dropDown) {
    list.kind = kindDropList;
    layoutControl(window, list);
    if (list.lineCount > 0) {
        --list.lineCount; // the empty line after the last entry is not offered
    }
    list.saveUnder = takeFarBlock(list.width, list.height, 2);
    list.textBuffer = dropDown.textBuffer;
    list.viewBuffer = dropDown.viewBuffer;
    // The view block belongs to the drop-down and was sized for it: 8 rows of 28 cells need 448
    // bytes.
    if (uint32_t(list.viewRows) * list.lineLength * 2 > list.viewBuffer.size) {
        fatalError("openDropList: the drop list's rows do not fit in its drop-down's view block");
    }
    list.multiLine = 1;
    list.maxChars = dropDown.maxChars;
    list.plainAttr = dropDown.plainAttr;

    int row = listScreenRow(window, list);
    int col = listScreenCol(window, list);
    // The screen must be saved before the list is painted over it.
    copyScreenRect(row, col, list.width, list.height, list.saveUnder, list.width,
                   RectCopy::ScreenToBuffer);
    layoutView(list);
    paintView(list);
    if (row >= 0 && col >= 0) {
        drawFrame(uint16_t(row), uint16_t(col), list.width, list.height, videoSegment);
    }
    // The old focus area is read before it is replaced, since closeDropList gives it back.
    getFocusArea(focusRow, focusCol, focusWidth, focusHeight);
    setFocusArea(uint8_t(row), uint8_t(col), uint8_t(list.width), uint8_t(list.height));
}

uint16_t runDropList(ControlRecord& list) {
    hideCursor();
    for (;;) {
        uint16_t bar = cursorScreenOffset(list);
        setScreenAttrs(bar, list.viewCols, markAttr);
        uint16_t key = waitKeyEnhanced();
        // The bar is removed at the offset where it was drawn, before handleKey can move the
        // cursor or scroll the lines.
        setScreenAttrs(bar, list.viewCols, list.textAttr);
        if (charOf(key) == charEnter) {
            list.selectedLine = list.cursorLine;
            copyCursorLine(list);
            showCursor();
            return key;
        }
        key = keyWord(scanOf(key), charGreyKey);
        switch (scanOf(key)) {
        case scanUp:
        case scanPgUp:
        case scanDown:
        case scanPgDn:
            handleKey(list, key);
            break;
        case scanTab:
        case scanEsc:
        case scanF1:
        case scanF10:
            // The caller's loop carries on after the list closes and expects a visible cursor.
            showCursor();
            return key;
        default:
            handleKey(list, 0);
            break;
        }
    }
}

void closeDropList(ControlRecord& window, ControlRecord& list) {
    if (list.saveUnder.segment != 0) {
        copyScreenRect(listScreenRow(window, list), listScreenCol(window, list), list.width,
                       list.height, list.saveUnder, list.width, RectCopy::BufferToScreen);
        freeBlock(list.saveUnder.segment);
    }
    // Clearing the buffer makes a repeated close skip the screen restore and the release.
    list.saveUnder = FarBuffer{};
    setFocusArea(focusRow, focusCol, focusWidth, focusHeight);
}

uint16_t runTextField(ControlRecord& window, ControlRecord& field, FieldEsc esc) {
    (void)window;
    showCursor();
    for (;;) {
        placeCursor(field);
        uint16_t key = waitKeyEnhanced();
        uint8_t scan = scanOf(key);
        // The scan code decides for Tab, so Shift-Tab ends the loop too; Enter is matched by
        // character, which covers both Enter keys.
        if (scan == scanTab || charOf(key) == charEnter || scan == scanF1 || scan == scanF10 ||
            (scan == scanEsc && esc == FieldEsc::Ends)) {
            hideCursor();
            return key;
        }
        handleKey(field, key);
    }
}
