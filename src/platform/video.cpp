// Video service: mode 3 with the 8x8 font, cursor shape and position, and the focus area that a
// small terminal keeps in view.
#include "platform/internal.h"
#include "platform/platform.h"

namespace {

struct VideoState {
    uint8_t cursorStart;
    uint8_t cursorEnd;
    uint8_t cursorRow;
    uint8_t cursorCol;
    uint8_t focusRow;
    uint8_t focusCol;
    uint8_t focusWidth;
    uint8_t focusHeight;
    int rows; // 25 after the mode set, 50 once the 8x8 font is loaded
};

// The colour adapter's default underline cursor for 8-line character cells.
constexpr uint8_t defaultCursorStart = 6;
constexpr uint8_t defaultCursorEnd = 7;

VideoState video = {defaultCursorStart, defaultCursorEnd, 0, 0, 0, 0, textCols, textRows, 25};

} // namespace

void resetVideoState() {
    video = {defaultCursorStart, defaultCursorEnd, 0, 0, 0, 0, textCols, textRows, 25};
}

void setTextMode() {
    for (uint32_t cell = 0; cell < textScreenBytes; cell += 2) {
        poke8(videoSegmentValue, cell, 0x20);
        poke8(videoSegmentValue, cell + 1, 0x07);
    }
    video.cursorStart = defaultCursorStart;
    video.cursorEnd = defaultCursorEnd;
    video.cursorRow = 0;
    video.cursorCol = 0;
    video.rows = 25;
}

void loadFont8x8() {
    video.rows = textRows;
    video.cursorStart = defaultCursorStart;
    video.cursorEnd = defaultCursorEnd;
}

int videoRows() {
    return video.rows;
}

void getCursorShape(uint8_t& startLine, uint8_t& endLine) {
    startLine = video.cursorStart;
    endLine = video.cursorEnd;
}

void setCursorShape(uint8_t startLine, uint8_t endLine) {
    video.cursorStart = startLine;
    video.cursorEnd = endLine;
}

void setCursorPosition(uint8_t row, uint8_t col) {
    video.cursorRow = row;
    video.cursorCol = col;
}

void getCursorPosition(uint8_t& row, uint8_t& col) {
    row = video.cursorRow;
    col = video.cursorCol;
}

bool cursorVisible() {
    return (video.cursorStart & 0x60) == 0;
}

void setFocusArea(uint8_t row, uint8_t col, uint8_t width, uint8_t height) {
    video.focusRow = row;
    video.focusCol = col;
    video.focusWidth = width;
    video.focusHeight = height;
}

void getFocusArea(uint8_t& row, uint8_t& col, uint8_t& width, uint8_t& height) {
    row = video.focusRow;
    col = video.focusCol;
    width = video.focusWidth;
    height = video.focusHeight;
}
