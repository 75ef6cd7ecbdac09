/*
 * Shows a centred window and writes its text straight into video memory. openPager sets the
 * position in pagerWindow, and later cell writes are placed relative to it, so it has to run
 * first. Body text and numbers pass through putPagerCell, which does the clipping; the title row
 * is written separately. runPager alternates the owner's draw and act callbacks until a closing
 * key arrives.
 */
#include "shell/pager.h"

#include <string>

#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "ui/ui.h"

namespace {

ControlRecord pagerWindow;

void putCell(uint16_t row, uint16_t col, uint8_t character, uint8_t attribute) {
    uint32_t offset = cellOffset32(row, col);
    poke8(videoSegment, offset, character);
    poke8(videoSegment, offset + 1, attribute);
}

} // namespace

void openPager(const char* title) {
    pagerWindow = ControlRecord{};
    pagerWindow.width = pagerWidth;
    pagerWindow.height = pagerHeight;
    pagerWindow.backAttr = panelAttr;
    pagerWindow.col = centreStart(0, screenCols, pagerWindow.width);
    pagerWindow.row = centreStart(0, screenRows, pagerWindow.height);
    uint8_t text[pagerTitleChars + 1];
    // Cut to 70 characters, so that the terminator still fits in the 71 bytes of text.
    crFromC(std::string(title).substr(0, pagerTitleChars).c_str(), text);
    openWindow(pagerWindow, text);
    showWindow(pagerWindow);
    setFocusArea(uint8_t(pagerWindow.row), uint8_t(pagerWindow.col), uint8_t(pagerWindow.width),
                 uint8_t(pagerWindow.height));
}

void closePager() {
    closeTopWindow();
}

void setPagerTitle(const uint8_t* text, uint32_t length) {
    // All 70 cells are written, so a shorter title leaves nothing of a longer one behind.
    for (uint16_t i = 0; i < pagerTitleChars; ++i) {
        putCell(pagerWindow.row, uint16_t(pagerWindow.col + i), i < length ? text[i] : ' ',
                titleAttr);
    }
}

void clearPagerLines() {
    for (uint16_t line = 0; line < pagerLines; ++line) {
        for (uint16_t column = 0; column < pagerColumns; ++column) {
            putPagerCell(line, column, ' ', panelAttr);
        }
    }
}

void putPagerCell(uint16_t line, uint16_t column, uint8_t character, uint8_t attribute) {
    // The last line, 36, lands on window row 38 and the last column, 74, on window column 76,
    // which keeps the frame intact.
    if (line < pagerLines && column < pagerColumns) {
        putCell(uint16_t(pagerWindow.row + 2 + line), uint16_t(pagerWindow.col + 2 + column),
                character, attribute);
    }
}

uint16_t putPagerText(uint16_t line, uint16_t column, const char* text, uint8_t attribute) {
    // The column advances even for clipped cells: ten characters from column 70 draw five and
    // return 80, where further text is dropped too.
    for (; *text != 0; ++text, ++column) {
        putPagerCell(line, column, uint8_t(*text), attribute);
    }
    return column;
}

uint16_t putPagerNumber(uint16_t line, uint16_t column, uint64_t value, uint8_t attribute) {
    return putPagerText(line, column, std::to_string(value).c_str(), attribute);
}

PagerKey pagerKey(uint16_t key) {
    switch (scanOf(key)) {
    case scanUp:
        return PagerKey::Up;
    case scanDown:
        return PagerKey::Down;
    case scanPgUp:
        return PagerKey::PageUp;
    case scanPgDn:
        return PagerKey::PageDown;
    case scanHome:
        return PagerKey::Home;
    case scanEnd:
        return PagerKey::End;
    case scanTab:
        return PagerKey::Tab;
    case scanEsc:
        return PagerKey::Close;
    case scanF10:
        return PagerKey::Quit;
    // Such keys still reach act, but only as Other: which key it was is lost.
    default:
        return PagerKey::Other;
    }
}

Next runPager(void (*draw)(), void (*act)(PagerKey key)) {
    for (;;) {
        // Drawing comes before each wait, so act need only change state and its effect shows on
        // the next pass.
        draw();
        PagerKey key = pagerKey(waitKey());
        if (key == PagerKey::Close) {
            return Next::Repaint;
        }
        if (key == PagerKey::Quit) {
            return Next::Quit;
        }
        act(key);
    }
}
