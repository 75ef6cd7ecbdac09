#include "ui/button.h"

#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "ui/surface.h"

namespace {

constexpr uint8_t captionAttr = windowAttr;

// `barRows` is the surface row the button's `row` counts from: below the title bar for the
// controls inside a window, 0 for the marks that sit on the title bar itself.
void drawButton(ControlRecord& window, ControlRecord& button, const uint8_t* caption, int barRows) {
    copyTextBounded(caption, button.text, controlTextBytes);
    registerControl(window, button);
    button.kind = kindButton;

    int top = barRows + button.row;
    fillSurfaceRect(window, top, button.col, button.width, button.height, button.fillAttr);

    // A caption wider than its button starts left of it and runs over both edges.
    int length = int(textLength(button.text));
    int captionRow = top + (int(button.height) - 1) / 2;
    int captionCol = int(button.col) + (int(button.width) - length) / 2;
    putSurfaceText(window, captionRow, captionCol, button.text, captionAttr, uint32_t(length));

    storeControlCopy(window, button);
}

} // namespace

void createButton(ControlRecord& window, ControlRecord& button, const uint8_t* caption) {
    drawButton(window, button, caption, titleBarRows);
}

void createTitleButton(ControlRecord& window, ControlRecord& button, const uint8_t* caption) {
    drawButton(window, button, caption, 0);
}

void highlightControl(const ControlRecord& window, const ControlRecord& control,
                      uint8_t attribute) {
    int top = int(window.row) + titleBarRows + control.row;
    int left = int(window.col) + control.col;
    for (int r = top; r < top + int(control.height); ++r) {
        if (r < 0 || r >= int(screenRows)) {
            continue;
        }
        for (int c = left; c < left + int(control.width); ++c) {
            if (c >= 0 && c < int(screenCols)) {
                poke8(videoSegment, cellOffset32(uint16_t(r), uint16_t(c)) + 1, attribute);
            }
        }
    }
}
