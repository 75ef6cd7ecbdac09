/*
 * Builds a framed one-row field inside a window and paints its text into the window's surface.
 * Creation lays the control out and registers it, gives it far memory for its view and text, then
 * fills the rectangle, writes the text and draws the frame. The two public creators differ only in
 * the kind they pass on.
 */
#include "ui/field.h"

#include "edit/edit.h"
#include "memory/blocks.h"
#include "platform/platform.h"
#include "screen/strings.h"
#include "ui/fresh.h"
#include "ui/surface.h"

void paintControlText(ControlRecord& window, ControlRecord& control, const uint8_t* text) {
    setText(control, text);
    layoutView(control);
    // The first view row goes into the surface cell by cell, line-end cells included, as far as
    // the text area reaches and never past the row.
    uint32_t rowStart = control.viewBuffer.offset;
    int surfaceRow = titleBarRows + control.row + 1;
    int surfaceCol = control.col + 1;
    for (uint32_t i = 0; i < control.viewCols; ++i) {
        uint32_t column = control.leftCol + i;
        // leftCol may have scrolled the view, so both the line's end and the view block's end
        // bound the read.
        if (column >= control.lineLength || (column + 1) * 2 > control.viewBuffer.size) {
            break;
        }
        uint16_t cell = peek16(control.viewBuffer.segment, rowStart + column * 2);
        putSurfaceWord(window, surfaceRow, surfaceCol + int(i), cell);
        if ((cell & 0xFF) == lf) {
            break;
        }
    }
}

namespace {

void createField(ControlRecord& window, ControlRecord& control, const uint8_t* text,
                 ControlKind kind) {
    layoutControl(window, control);
    registerControl(window, control);
    control.kind = kind;
    // This needs layoutControl's results: a 65-column line asks for 130 bytes.
    control.viewBuffer = takeFarBlock(control.viewRows, uint16_t(control.lineLength * 2), 1);
    control.textBuffer = takeFarBlock(0x1000, 2, 1);
    startFresh(control);
    fillSurfaceRect(window, titleBarRows + control.row, control.col, control.width, control.height,
                    control.fillAttr);
    paintControlText(window, control, text);
    drawControlFrame(window, control);
    // Stored last so that the copy in the child table carries both buffer segments.
    storeControlCopy(window, control);
}

} // namespace

void createTextField(ControlRecord& window, ControlRecord& control, const uint8_t* text) {
    createField(window, control, text, kindTextField);
}

void createStatusField(ControlRecord& window, ControlRecord& control, const uint8_t* text) {
    createField(window, control, text, kindStatusField);
}
