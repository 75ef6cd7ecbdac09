#include "ui/fresh.h"

#include "memory/blocks.h"

FarBuffer takeFarBlock(uint16_t count, uint16_t unit, uint16_t factor) {
    Block block = allocBlock(count, unit, factor);
    return FarBuffer{block.segment, 0, block.size};
}

void startFresh(ControlRecord& control) {
    control.cursorLine = 1;
    control.cursorCol = 1;
    control.topLine = 0;
    control.leftCol = 0;
    control.textBytes = 0;
    control.listOpen = 0;
    // setText counts a line for a multi-line control; a one-line control always has its one.
    control.lineCount = control.multiLine ? 0 : 1;
}
