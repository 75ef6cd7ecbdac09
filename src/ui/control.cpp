// The control record's placement in its window: text area geometry, the child table, the frame.
#include "ui/control.h"

#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"

FarBuffer WindowList = {0, 0, 0};
uint16_t openWindowCount = 0;

namespace {

constexpr uint8_t frameAttr = windowAttr;

// One cell of a window's surface (rows of `width` cells). Cells outside the surface are not
// written: a control that reaches past its window must not spill into the next surface row or
// past the block.
void putSurfaceCell(const ControlRecord& window, int row, int col, uint8_t ch, uint8_t attr) {
    if (window.surface.segment == 0 || row < 0 || col < 0 || col >= int(window.width) ||
        row >= int(window.height)) {
        return;
    }
    uint32_t offset = window.surface.offset + (uint32_t(row) * window.width + uint32_t(col)) * 2;
    // Width and height may describe more cells than the block holds, so the cell's two bytes are
    // checked against the block's size as well.
    if (offset + 2 > window.surface.offset + window.surface.size) {
        return;
    }
    poke8(window.surface.segment, offset, ch);
    poke8(window.surface.segment, offset + 1, attr);
}

} // namespace

// Scans the slots in order and returns the first match. The offset includes WindowList.offset, so
// it can be used with the segment as it is, and it stays unchanged when nothing is found. Id 0 is
// refused because it would match a free slot.
bool findWindowSlot(uint16_t windowId, uint32_t& offset) {
    if (WindowList.segment == 0 || windowId == 0) {
        return false;
    }
    for (int slot = 0; slot < windowListSlots; ++slot) {
        uint32_t candidate = WindowList.offset + uint32_t(slot) * windowSlotBytes;
        if (candidate - WindowList.offset + windowSlotBytes > WindowList.size) {
            return false;
        }
        if (peek16(WindowList.segment, candidate + offsetof(ControlRecord, windowId)) == windowId) {
            offset = candidate;
            return true;
        }
    }
    return false;
}

// Works out the text area in screen coordinates, inside the frame and below the title bar: a
// control at row 18 of a window at row 9 has its first text row at 9 + 18 + 1 + 1 = 29. The kind
// is read here, so a drop list must have its kind set before the call.
void layoutControl(const ControlRecord& window, ControlRecord& control) {
    const bool clipped = control.kind != kindDropList;
    int innerRow = int(window.row) + int(control.row) + 1 + int(titleBarRows);
    int innerCol = int(window.col) + int(control.col) + 1;
    control.innerRow = uint16_t(innerRow);
    control.innerCol = uint16_t(innerCol);

    int viewCols = int(control.width) - 2;
    int windowRight = int(window.col) + int(window.width);
    if (clipped && windowRight <= innerCol + viewCols) {
        viewCols = windowRight - innerCol;
    }
    // A control narrower than its frame, or one starting beyond the window, gives a negative
    // count, which the unsigned field would turn into a huge one.
    if (viewCols < 0) {
        viewCols = 0;
    }
    control.viewCols = uint16_t(viewCols);
    // createDropDown sizes its view buffer's rows from lineLength, so a row must hold at least the
    // visible columns. A longer length is kept.
    if (control.viewCols > control.lineLength) {
        control.lineLength = control.viewCols;
    }

    int viewRows = int(control.height) - 2;
    int windowBottom = int(window.row) + int(window.height);
    // Clipping leaves two rows free under the text: a window ending at row 40 and text from row 37
    // give 40 - 37 - 2 = 1 row. A view that just reaches the window's end is shortened too.
    if (clipped && windowBottom <= innerRow + viewRows) {
        viewRows = windowBottom - innerRow - 2;
    }
    if (viewRows < 0) {
        viewRows = 0;
    }
    control.viewRows = uint16_t(viewRows);

    control.typedAttr = windowAttr;
    control.textAttr = windowAttr;
}

void registerControl(ControlRecord& window, ControlRecord& control) {
    // Checked before anything changes, so a refused control leaves the count and its own index
    // alone. drawButton registers before it draws, so a refused button leaves no cells behind.
    if (window.childCount >= childTableCapacity) {
        fatalError("window " + std::to_string(window.windowId) + " already holds " +
                   std::to_string(childTableCapacity) +
                   " controls, the most its child table has room for");
    }
    ++window.childCount;
    control.childIndex = window.childCount;

    uint32_t slot = 0;
    if (findWindowSlot(window.windowId, slot)) {
        uint32_t countOffset = slot + offsetof(ControlRecord, childCount);
        poke16(WindowList.segment, countOffset, window.childCount);
    }
}

// Stores a snapshot of the record's first recordCopyBytes. Later changes to the control do not
// reach it, so the call belongs after registration and drawing, when the fields are final.
void storeControlCopy(ControlRecord& window, const ControlRecord& control) {
    // Index 0 belongs to a control that was not registered; subtracting 1 from it would give a
    // place far outside the table.
    if (control.childIndex < 1 || control.childIndex > childTableCapacity) {
        fatalError("control copy with child index " + std::to_string(control.childIndex) +
                   " has no place in a child table");
    }
    if (window.childTable.segment == 0) {
        fatalError("window " + std::to_string(window.windowId) + " has no child table");
    }
    uint32_t place = uint32_t(control.childIndex - 1) * recordCopyBytes;
    if (place + recordCopyBytes > window.childTable.size) {
        fatalError("child table of window " + std::to_string(window.windowId) +
                   " is too small for control " + std::to_string(control.childIndex));
    }
    copyToFar(window.childTable.segment, window.childTable.offset + place, &control,
              recordCopyBytes);
}

// Positions are surface cells, not screen cells, so the window's own row and column play no part.
// Parts of the frame outside the surface are dropped cell by cell in putSurfaceCell.
void drawControlFrame(const ControlRecord& window, const ControlRecord& control) {
    int top = int(titleBarRows) + int(control.row);
    int left = int(control.col);
    // As the screen's frame: a width or height of 1 still gets both corners.
    int width = control.width < 2 ? 2 : int(control.width);
    int height = control.height < 2 ? 2 : int(control.height);
    int right = left + width - 1;
    int bottom = top + height - 1;

    putSurfaceCell(window, top, left, frameTopLeft, frameAttr);
    putSurfaceCell(window, top, right, frameTopRight, frameAttr);
    putSurfaceCell(window, bottom, left, frameBottomLeft, frameAttr);
    putSurfaceCell(window, bottom, right, frameBottomRight, frameAttr);
    for (int col = left + 1; col < right; ++col) {
        putSurfaceCell(window, top, col, frameHorizontal, frameAttr);
        putSurfaceCell(window, bottom, col, frameHorizontal, frameAttr);
    }
    for (int row = top + 1; row < bottom; ++row) {
        putSurfaceCell(window, row, left, frameVertical, frameAttr);
        putSurfaceCell(window, row, right, frameVertical, frameAttr);
    }
}
