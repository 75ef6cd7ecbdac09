// How the terminal backend shows the cells of the text screen, worked out without a terminal:
// colours and video attributes for each kind of terminal, glyphs for terminals without UTF-8,
// and what the screen's contents say about where the windows and text fields are.
#pragma once

#include <cstdint>

// What the terminal can show of the 16 colours.
enum class ColourDepth { Sixteen, Eight, None };

// One attribute byte on a terminal: colours 0-15 in the adapter's numbering (blue 1, red 4),
// -1 where the terminal has none, and the video attributes that stand in for what is missing.
struct CellLook {
    int foreground;
    int background;
    bool bold;
    bool reverse;
    bool blink;
};

// `blink`: whether bit 7 blinks (over the dark background) or is a bright background. Eight
// colours: bright foregrounds bold, bright backgrounds dark. No colours: bold for bright
// foregrounds, and reverse video for a light character on a bit-7 background (the highlight,
// the current answer) and for a dark one on light grey; the other answer, a dark character on
// a bit-7 background, stays plain.
CellLook cellLook(uint8_t attribute, ColourDepth depth, bool blink);

// A code page 437 character on a terminal without UTF-8: an ASCII stand-in, or a character of
// the terminal's line-drawing set (its terminfo acsc code: 'q' the horizontal line, 'l' the top
// left corner, ...) where `lineDrawing` is set.
struct NarrowGlyph {
    char character;
    bool lineDrawing;
};
NarrowGlyph narrowGlyph(uint8_t c);

// The part of the 80x50 screen at `cells` (character, attribute) that holds anything other than
// the blank of a mode set (a space or NUL in light grey on black): rows [top, bottom) and
// columns [left, right). All four are 0 when the screen is blank.
struct ScreenArea {
    int top;
    int left;
    int bottom;
    int right;
};
ScreenArea coveredArea(const uint8_t* cells);

// Whether (row, col) lies inside a framed one-line text field: a frame's horizontal lines above
// and below it, and its vertical lines left and right of it on the same row.
bool insideTextField(const uint8_t* cells, int row, int col);
