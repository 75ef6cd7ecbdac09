/*
 * Checks the terminal look functions without a terminal: they take plain bytes and return values,
 * so the tests compare tables of inputs with expected results. Attribute bytes go through cellLook
 * at each colour depth, with bit 7 read as blinking or as a bright background, and all 256
 * characters go through narrowGlyph. The tests of the covered area and of text fields draw into
 * Screen, an in-memory cell array, and pass its bytes on. Each test builds its own data, so their
 * order does not matter.
 */
#include "platform/terminal/look.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

const char* depthName(ColourDepth depth) {
    switch (depth) {
    case ColourDepth::Sixteen:
        return "16 colours";
    case ColourDepth::Eight:
        return "8 colours";
    case ColourDepth::None:
        break;
    }
    return "no colours";
}

// The attributes the screen uses: the window (0x1F), the screen and the grid's ground (0x07,
// 0x00), the markers and the drop list's bar (0x37 cyan, 0x47 red), the highlight and the
// current answer (0xC7), the other answer (0xE0), the question box (0x7F), a field's line ends
// (0x0E).
TEST(TerminalLook, EachKindOfTerminalShowsTheAttributes) {
    struct Case {
        uint8_t attribute;
        ColourDepth depth;
        bool blink;
        CellLook look;
    };
    using D = ColourDepth;
    // The looks follow from the two halves of the byte. 0xC7 is foreground 7 on background 12:
    // steady with 16 colours it stays 12, blinking it loses bit 7 and becomes 4. Without colours,
    // 0x47 is light text on ground 4, within 2 to 6, so it is reversed; 0x7F is light text on
    // ground 7 and gets bold alone, while dark 0x70 on that ground is reversed.
    const std::vector<Case> cases = {
        {0x1F, D::Sixteen, true, {15, 1, false, false, false}},
        {0xC7, D::Sixteen, true, {7, 4, false, false, true}},
        {0xC7, D::Sixteen, false, {7, 12, false, false, false}},
        {0xE0, D::Sixteen, true, {0, 6, false, false, true}},
        {0xE0, D::Sixteen, false, {0, 14, false, false, false}},
        {0x1F, D::Eight, true, {7, 1, true, false, false}},
        {0x37, D::Eight, true, {7, 3, false, false, false}},
        {0x47, D::Eight, true, {7, 4, false, false, false}},
        {0xC7, D::Eight, true, {7, 4, false, false, true}},
        {0xC7, D::Eight, false, {7, 4, false, false, false}},
        {0xE0, D::Eight, false, {0, 6, false, false, false}},
        {0x7F, D::Eight, false, {7, 7, true, false, false}},
        {0x0E, D::Eight, false, {6, 0, true, false, false}},
        {0x07, D::None, true, {-1, -1, false, false, false}},
        {0x00, D::None, true, {-1, -1, false, false, false}},
        {0x1F, D::None, true, {-1, -1, true, false, false}},
        {0x37, D::None, true, {-1, -1, false, true, false}},
        {0x47, D::None, true, {-1, -1, false, true, false}},
        {0xC7, D::None, true, {-1, -1, false, true, true}},
        {0xC7, D::None, false, {-1, -1, false, true, false}},
        {0xE0, D::None, true, {-1, -1, false, false, true}},
        {0xE0, D::None, false, {-1, -1, false, false, false}},
        {0x7F, D::None, false, {-1, -1, true, false, false}},
        {0x70, D::None, false, {-1, -1, false, true, false}},
        {0x0E, D::None, false, {-1, -1, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.attribute) + ", " + depthName(c.depth) +
                     (c.blink ? ", blinking" : ", steady"));
        CellLook look = cellLook(c.attribute, c.depth, c.blink);
        // Compared field by field so that a failure names the one that differs.
        EXPECT_EQ(look.foreground, c.look.foreground);
        EXPECT_EQ(look.background, c.look.background);
        EXPECT_EQ(look.bold, c.look.bold);
        EXPECT_EQ(look.reverse, c.look.reverse);
        EXPECT_EQ(look.blink, c.look.blink);
    }
}

// The question's current answer (0xC7) never looks like the other (0xE0), nor like the box
// around them (0x7F) or a button before the choice moves (0x47 with a 0x1F caption).
TEST(TerminalLook, TheCurrentAnswerStandsOutOnEveryTerminal) {
    auto same = [](const CellLook& a, const CellLook& b) {
        return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
               a.reverse == b.reverse && a.blink == b.blink;
    };
    for (ColourDepth depth : {ColourDepth::Sixteen, ColourDepth::Eight, ColourDepth::None}) {
        for (bool blink : {true, false}) {
            SCOPED_TRACE(std::string(depthName(depth)) + (blink ? ", blinking" : ", steady"));
            // The tightest case is a steady terminal without colours: 0xC7 is told apart by
            // reverse video, while 0xE0 is plain and 0x7F and 0x1F are bold.
            CellLook current = cellLook(0xC7, depth, blink);
            for (uint8_t other : {0xE0, 0x7F, 0x1F}) {
                SCOPED_TRACE(int(other));
                EXPECT_FALSE(same(current, cellLook(other, depth, blink)));
            }
        }
    }
}

TEST(TerminalLook, WithoutUtf8FramesUseTheLineDrawingSet) {
    struct Case {
        uint8_t c;
        char character;
        bool lineDrawing;
    };
    const Case cases[] = {
        {0xC9, 'l', true},  {0xBB, 'k', true},  {0xC8, 'm', true},  {0xBC, 'j', true},
        {0xCD, 'q', true},  {0xBA, 'x', true},  {0xC4, 'q', true},  {0xB3, 'x', true},
        {0xC5, 'n', true},  {0xB0, 'a', true},  {0xDB, '0', true},  {0x1F, '.', true},
        {0x1E, '-', true},  {0xF8, 'f', true},  {'A', 'A', false},  {'~', '~', false},
        {'@', '@', false},  {0x00, ' ', false}, {0x0D, 'd', false}, {0x0A, '#', false},
        {0x82, 'e', false}, {0x9A, 'U', false}, {0xE1, 'B', false}, {0xFF, ' ', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.c));
        NarrowGlyph glyph = narrowGlyph(c.c);
        EXPECT_EQ(glyph.character, c.character);
        EXPECT_EQ(glyph.lineDrawing, c.lineDrawing);
    }
    // Every character has a printable stand-in.
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        char shown = narrowGlyph(uint8_t(c)).character;
        EXPECT_TRUE(shown >= 0x20 && shown < 0x7F);
    }
}

struct Screen {
    std::array<uint8_t, textScreenBytes> cells;

    Screen() {
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
    }
    // No bounds check: the caller keeps row and column on the screen.
    void put(int row, int col, uint8_t c, uint8_t attribute = 0x1F) {
        cells[size_t(row * textCols + col) * 2] = c;
        cells[size_t(row * textCols + col) * 2 + 1] = attribute;
    }
    // A framed field of one text row, as the window draws its text fields.
    void field(int row, int col, int width) {
        for (int c = col; c < col + width; ++c) {
            put(row, c, 0xCD);
            put(row + 2, c, 0xCD);
            put(row + 1, c, ' ');
        }
        // Corners and sides go last because the loop has put lines and spaces in their cells.
        put(row, col, 0xC9);
        put(row, col + width - 1, 0xBB);
        put(row + 1, col, 0xBA);
        put(row + 1, col + width - 1, 0xBA);
        put(row + 2, col, 0xC8);
        put(row + 2, col + width - 1, 0xBC);
    }
};

TEST(TerminalLook, CoveredAreaIsWhatTheWindowsHold) {
    Screen screen;
    ScreenArea blank = coveredArea(screen.cells.data());
    EXPECT_EQ(blank.bottom - blank.top, 0);
    screen.put(9, 4, ' '); // a space of another colour counts
    screen.put(39, 75, 0x00, 0x00);
    screen.put(20, 30, 'X', 0x07); // a character in the blank's colour counts
    ScreenArea area = coveredArea(screen.cells.data());
    // Top and left come from (9, 4); bottom and right are one past (39, 75), whose NUL counts
    // because its attribute is 0x00, not 0x07. The X lies between and moves no edge.
    EXPECT_EQ(area.top, 9);
    EXPECT_EQ(area.bottom, 40);
    EXPECT_EQ(area.left, 4);
    EXPECT_EQ(area.right, 76);
}

TEST(TerminalLook, TheCursorCountsOnlyInsideATextField) {
    Screen screen;
    // Covers rows 28 to 30 and columns 6 to 73, leaving columns 7 to 72 of row 29 as the inside.
    screen.field(28, 6, 68);
    screen.put(13, 6, '_', 0xC7);
    struct Case {
        int row, col;
        bool inside;
    };
    // The screen corners (0, 0) and (49, 79) must be refused before cells outside the array are
    // read; (29, 6) is the frame's own side and (28, 7) its top line.
    const Case cases[] = {{29, 7, true},   {29, 72, true}, {29, 6, false}, {28, 7, false},
                          {30, 10, false}, {13, 6, false}, {0, 0, false},  {49, 79, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
        EXPECT_EQ(insideTextField(screen.cells.data(), c.row, c.col), c.inside);
    }
}

} // namespace
