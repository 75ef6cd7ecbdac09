/*
 * Keeps a stack of windows whose order lives in openWindowCount and the WindowList block.
 * openWindow takes a window's blocks, records it in a list slot, saves the screen beneath and
 * draws the frame into the surface; controls are then created, and showWindow copies the result to
 * the screen. closeTopWindow works from the list copy and undoes this in reverse, ending with the
 * focus area that focusBefore kept. Windows have to close in the opposite order to their opening,
 * because each one's saved cells include whatever lay below it.
 */
#include "ui/window.h"

#include <algorithm>

#include "memory/blocks.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "ui/button.h"
#include "ui/fresh.h"
#include "ui/surface.h"

// One set of records serves every window: openWindow sets their positions anew, so they describe
// the window opened last.
ControlRecord titleMenuButton = sizedRecord(1, 1, titleMarkAttr);
ControlRecord titleSizeButton = sizedRecord(1, 1, titleMarkAttr);
ControlRecord titleCloseButton = sizedRecord(1, 1, titleMarkAttr);

namespace {

const uint8_t closeCaption[] = {'X', cr};
const uint8_t sizeCaption[] = {'M', cr};
const uint8_t menuCaption[] = {'=', cr};

// The focus area that was current when each window was opened, put back when it closes, so a
// small terminal returns to what had the focus before the box came up. Indexed by windowId.
struct FocusArea {
    uint8_t row, col, width, height;
};
// windowId starts at 1, so entry 0 is unused and the array needs one extra element.
FocusArea focusBefore[windowListSlots + 1];

// The focus area is kept in bytes. Clamping pins a large value at the edge, 300 to 255, where a
// plain cast would wrap it to 44.
uint8_t clampByte(int value) {
    return uint8_t(std::clamp(value, 0, 255));
}

// A slot counts as free only when all its bytes are zero. An open window's nonzero windowId keeps
// its slot taken, and closing has to clear the whole slot.
bool slotIsFree(uint32_t offset) {
    for (uint32_t i = 0; i < windowSlotBytes; ++i) {
        if (peek8(WindowList.segment, offset + i) != 0) {
            return false;
        }
    }
    return true;
}

// Offset of the first free window list slot; false when all 13 hold a window.
bool findFreeSlot(uint32_t& offset) {
    for (int slot = 0; slot < windowListSlots; ++slot) {
        uint32_t candidate = WindowList.offset + uint32_t(slot) * windowSlotBytes;
        // Stops at the first slot that would not fit whole, so a short list block also ends in
        // false.
        if ((candidate - WindowList.offset + windowSlotBytes) > WindowList.size) {
            return false;
        }
        if (slotIsFree(candidate)) {
            offset = candidate;
            return true;
        }
    }
    return false;
}

FarBuffer takeBlock(uint16_t count, uint16_t unit, uint16_t factor) {
    Block block = allocBlock(count, unit, factor);
    // The size comes from the block itself and can be larger than the product asked for.
    return FarBuffer{block.segment, 0, block.size};
}

void releaseBlock(FarBuffer& buffer) {
    // Segment 0 means no block was taken, so controls that use only some of their buffers can be
    // passed through here. Clearing the buffer makes a second release do nothing.
    if (buffer.segment != 0) {
        freeBlock(buffer.segment);
    }
    buffer = FarBuffer{};
}

void releaseControlBlocks(ControlRecord& control) {
    releaseBlock(control.textBuffer);
    releaseBlock(control.viewBuffer);
    releaseBlock(control.saveUnder);
    releaseBlock(control.surface);
    releaseBlock(control.childTable);
}

void copyWindowRect(const ControlRecord& window, const FarBuffer& buffer, RectCopy direction) {
    // openWidth says how many cells to copy, width how far apart the buffer rows are.
    copyScreenRect(window.row, window.col, int(window.openWidth), int(window.openHeight), buffer,
                   window.width, direction);
}

} // namespace

void saveScreenRect(const ControlRecord& window) {
    copyWindowRect(window, window.saveUnder, RectCopy::ScreenToBuffer);
}

void restoreScreenRect(const ControlRecord& window) {
    copyWindowRect(window, window.saveUnder, RectCopy::BufferToScreen);
}

void screenToSurface(const ControlRecord& window) {
    copyWindowRect(window, window.surface, RectCopy::ScreenToBuffer);
}

void surfaceToScreen(const ControlRecord& window) {
    copyWindowRect(window, window.surface, RectCopy::BufferToScreen);
}

void openWindow(ControlRecord& window, const uint8_t* title) {
    // Both checks come before any block is taken or counter changed, so a refused window leaves
    // the list and the block table as they were.
    if (WindowList.segment == 0) {
        fatalError("openWindow: the window list block has not been taken");
    }
    uint32_t slot = 0;
    if (openWindowCount >= windowListSlots || !findFreeSlot(slot)) {
        fatalError("openWindow: the window list is full (" + std::to_string(windowListSlots) +
                   " windows open), no room for another window");
    }

    window.openWidth = window.width;
    window.openHeight = window.height;
    // Two bytes a cell: a 71 x 31 window needs 4402 bytes for each of the two images.
    window.saveUnder = takeBlock(window.width, window.height, 2);
    window.surface = takeBlock(window.width, window.height, 2);
    window.childTable = takeBlock(uint16_t(childTableBytes), 1, 1);
    ++openWindowCount;
    // The id equals the window's depth in the stack, which is how closeTopWindow finds the top
    // window from the count alone.
    window.windowId = openWindowCount;
    window.childCount = 0;
    // The title goes in before the copy so that the window list shows which window a slot holds.
    copyTextBounded(title, window.text, controlTextBytes);
    // Has to follow the allocations: closeTopWindow frees the blocks named in this copy, not those
    // in the caller's record.
    copyToFar(WindowList.segment, slot, &window, recordCopyBytes);

    uint8_t row, col, width, height;
    // Read now because showWindow replaces the focus area with this window's own.
    getFocusArea(row, col, width, height);
    focusBefore[window.windowId] = FocusArea{row, col, width, height};

    saveScreenRect(window);
    uint8_t back = uint8_t(window.backAttr);
    fillSurfaceRect(window, 0, 0, window.width, window.height, back);

    uint8_t barAttr = titleAttr;
    fillSurfaceRect(window, 0, 0, int(window.openWidth), titleBarRows, barAttr);
    // The width is unsigned, so a window of 6 cells or fewer is given no title instead of a huge
    // wrapped room. A width of 20 leaves 14 cells, and the "=" drawn later at column 12 covers one
    // of them.
    uint32_t titleRoom = window.openWidth > 6 ? window.openWidth - 6 : 0;
    putSurfaceText(window, 0, 0, window.text, barAttr, titleRoom);

    int width32 = int(window.openWidth);
    // The order of creation fixes the marks' places in the child table: X first, then M, then "=".
    titleCloseButton.row = 0;
    titleCloseButton.col = uint16_t(width32 - 2);
    createTitleButton(window, titleCloseButton, closeCaption);
    titleSizeButton.row = 0;
    titleSizeButton.col = uint16_t(width32 - 5);
    createTitleButton(window, titleSizeButton, sizeCaption);
    titleMenuButton.row = 0;
    titleMenuButton.col = uint16_t(width32 - 8);
    createTitleButton(window, titleMenuButton, menuCaption);
}

void showWindow(ControlRecord& window) {
    // The covered cells go back first, so that the save after it takes the background and not this
    // window's own image from an earlier showing.
    restoreScreenRect(window);
    saveScreenRect(window);
    surfaceToScreen(window);
    screenToSurface(window);
    setFocusArea(clampByte(window.row), clampByte(window.col), clampByte(int(window.openWidth)),
                 clampByte(int(window.openHeight)));
}

void hideWindow(const ControlRecord& window) {
    // The window's image has to be read before the restore overwrites it; a later showWindow can
    // then bring it back with anything drawn straight onto the screen.
    screenToSurface(window);
    restoreScreenRect(window);
}

void closeTopWindow() {
    uint32_t slot = 0;
    if (openWindowCount == 0 || WindowList.segment == 0 || !findWindowSlot(openWindowCount, slot)) {
        fatalError("closeTopWindow: no open window to close");
    }
    ControlRecord window{};
    copyFromFar(&window, WindowList.segment, slot, recordCopyBytes);

    // Caps the count so that the loop reads no record beyond the table.
    int controls = std::min<int>(window.childCount, childTableCapacity);
    for (int i = 0; i < controls; ++i) {
        ControlRecord control{};
        copyFromFar(&control, window.childTable.segment,
                    window.childTable.offset + uint32_t(i) * recordCopyBytes, recordCopyBytes);
        // Control blocks go before childTable, since the records naming them are stored in it.
        releaseControlBlocks(control);
    }

    // Needs both saveUnder and surface, so it comes before their release.
    hideWindow(window);
    releaseBlock(window.saveUnder);
    releaseBlock(window.surface);
    releaseBlock(window.childTable);
    // All zeros is what findFreeSlot looks for, so this makes the slot available again.
    fillFar(WindowList.segment, slot, 0, windowSlotBytes);

    if (window.windowId <= windowListSlots) {
        const FocusArea& focus = focusBefore[window.windowId];
        setFocusArea(focus.row, focus.col, focus.width, focus.height);
    }
    --openWindowCount;
}
