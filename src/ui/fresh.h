// What every text-bearing control starts from when it is created in a newly opened window.
#pragma once

#include <cstdint>

#include "screen/colours.h"
#include "ui/control.h"

FarBuffer takeFarBlock(uint16_t count, uint16_t unit, uint16_t factor);

// The cursor at the start of the text and no lines yet beyond what the first setText brings: a
// record reused after its window was closed and opened again keeps nothing of its old text.
void startFresh(ControlRecord& control);

// A record with only its size and fill colour given, the rest zero (static button records).
constexpr ControlRecord sizedRecord(uint16_t width, uint16_t height, uint8_t fillAttr) {
    ControlRecord record{};
    record.width = width;
    record.height = height;
    record.fillAttr = fillAttr;
    return record;
}

// A framed field of a window before it is created: three rows high at (col, row) of the window,
// one line or several, up to maxChars characters, in the window's colours.
constexpr ControlRecord fieldRecord(uint16_t col, uint16_t row, uint16_t width, uint8_t multiLine,
                                    uint32_t maxChars) {
    ControlRecord record = sizedRecord(width, 3, windowAttr);
    record.col = col;
    record.row = row;
    record.multiLine = multiLine;
    record.maxChars = maxChars;
    record.plainAttr = plainTextAttr;
    return record;
}
