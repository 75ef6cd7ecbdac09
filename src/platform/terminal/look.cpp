// Colours, video attributes and glyphs of the cells on each kind of terminal.
#include "platform/terminal/look.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

namespace {

// ASCII stand-ins for code page 437, sixteen characters a line; '@' marks the characters that
// the line-drawing set shows instead (below).
constexpr std::string_view asciiStandIns = " oov@**@#o#mfdd*"
                                           "@@|!PS_|@@@@L-@@"
                                           " !\"#$%&'()*+,-./"
                                           "0123456789:;<=>?"
                                           "@ABCDEFGHIJKLMNO"
                                           "PQRSTUVWXYZ[\\]^_"
                                           "`abcdefghijklmno"
                                           "pqrstuvwxyz{|}~^"
                                           "CueaaaaceeeiiiAA"
                                           "EaAooouuyOUc@YPf"
                                           "aiounNao?--%%!<>"
                                           "@@@@@@@@@@@@@@@@"
                                           "@@@@@@@@@@@@@@@@"
                                           "@@@@@@@@@@@@@@@@"
                                           "aBG@SsutFTOdoqe^"
                                           "=@@@()/~@@@vn2@ ";
static_assert(asciiStandIns.size() == 256);

struct LineDrawing {
    uint8_t c;
    char code; // terminfo acsc
};

// The box-drawing block 0xB0-0xDF, sixteen a line.
constexpr std::string_view boxCodes = "aaaxuuukkuxkjjjk"
                                      "mvwtqnttmlvwtqnv"
                                      "vwwmmllnnjl00000";
static_assert(boxCodes.size() == 48);

constexpr std::array<LineDrawing, 19> otherLineDrawing = {{
    {0x04, '`'}, {0x07, '~'}, {0x10, '+'}, {0x11, ','}, {0x18, '-'}, {0x19, '.'}, {0x1A, '+'},
    {0x1B, ','}, {0x1E, '-'}, {0x1F, '.'}, {0x9C, '}'}, {0xE3, '{'}, {0xF1, 'g'}, {0xF2, 'z'},
    {0xF3, 'y'}, {0xF8, 'f'}, {0xF9, '~'}, {0xFA, '~'}, {0xFE, '0'},
}};

int lightness(int colour) {
    // Light grey, and every colour of the bright half but dark grey, read as light text.
    return colour == 7 || colour >= 9 ? 1 : 0;
}

uint8_t charAt(const uint8_t* cells, int row, int col) {
    return cells[(row * textCols + col) * 2];
}

bool horizontalLine(uint8_t c) {
    return c == 0xCD || c == 0xC4;
}

bool verticalLine(uint8_t c) {
    return c == 0xBA || c == 0xB3;
}

bool blankCell(const uint8_t* cell) {
    return (cell[0] == ' ' || cell[0] == 0) && cell[1] == 0x07;
}

} // namespace

CellLook cellLook(uint8_t attribute, ColourDepth depth, bool blink) {
    int foreground = attribute & 0x0F;
    int background = attribute >> 4;
    CellLook look = {foreground, background, false, false, false};
    if ((attribute & 0x80) != 0 && blink) {
        look.background = background & 7;
        look.blink = true;
    }
    switch (depth) {
    case ColourDepth::Sixteen:
        break;
    case ColourDepth::Eight:
        look.foreground = foreground & 7;
        look.background &= 7;
        look.bold = foreground >= 8;
        break;
    case ColourDepth::None: {
        look.foreground = -1;
        look.background = -1;
        look.bold = foreground >= 8;
        // Black and blue are the grounds of the screen and the window; green to brown mark
        // something (the highlight, a marker, a button); light grey is a light box.
        int ground = background & 7;
        bool lightText = lightness(foreground) != 0;
        look.reverse = lightText ? ground >= 2 && ground <= 6 : ground == 7;
        break;
    }
    }
    return look;
}

NarrowGlyph narrowGlyph(uint8_t c) {
    if (c >= 0xB0 && c <= 0xDF) {
        return {boxCodes[c - 0xB0], true};
    }
    for (const LineDrawing& drawing : otherLineDrawing) {
        if (drawing.c == c) {
            return {drawing.code, true};
        }
    }
    return {asciiStandIns[c], false};
}

ScreenArea coveredArea(const uint8_t* cells) {
    // Asked before every frame: rows of the mode set's blank are passed over whole, and a row
    // with anything on it is searched from both ends only as far as its first and last cells.
    static const std::array<uint8_t, textCols* 2> blankRow = [] {
        std::array<uint8_t, textCols* 2> row = {};
        for (size_t i = 0; i < row.size(); i += 2) {
            row[i] = ' ';
            row[i + 1] = 0x07;
        }
        return row;
    }();
    ScreenArea area = {textRows, textCols, 0, 0};
    for (int row = 0; row < textRows; ++row) {
        const uint8_t* line = cells + row * textCols * 2;
        if (std::memcmp(line, blankRow.data(), blankRow.size()) == 0) {
            continue;
        }
        int left = 0;
        while (left < textCols && blankCell(line + left * 2)) {
            ++left;
        }
        if (left == textCols) {
            continue;
        }
        int right = textCols;
        while (blankCell(line + (right - 1) * 2)) {
            --right;
        }
        area.top = std::min(area.top, row);
        area.bottom = row + 1;
        area.left = std::min(area.left, left);
        area.right = std::max(area.right, right);
    }
    if (area.bottom == 0) {
        area = {0, 0, 0, 0};
    }
    return area;
}

bool insideTextField(const uint8_t* cells, int row, int col) {
    if (row < 1 || row >= textRows - 1 || col < 1 || col >= textCols - 1) {
        return false;
    }
    if (!horizontalLine(charAt(cells, row - 1, col)) ||
        !horizontalLine(charAt(cells, row + 1, col))) {
        return false;
    }
    bool leftEdge = false;
    for (int c = col - 1; c >= 0 && !leftEdge; --c) {
        leftEdge = verticalLine(charAt(cells, row, c));
    }
    bool rightEdge = false;
    for (int c = col + 1; c < textCols && !rightEdge; ++c) {
        rightEdge = verticalLine(charAt(cells, row, c));
    }
    return leftEdge && rightEdge;
}
