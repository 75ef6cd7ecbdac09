// A tall window over the grid that shows lines and scrolls through them: the file viewer and the
// cluster chain report. Built like the properties panel (its background, labels and values) and
// closed the same way, so that the grid beneath comes back exactly as it was.
#pragma once

#include <cstdint>

#include "shell/state.h"

constexpr uint16_t pagerWidth = 78;
constexpr uint16_t pagerHeight = 40;
// Lines of text, from window row 2 to the row above the last, each from window column 2.
constexpr uint16_t pagerLines = pagerHeight - 3;
constexpr uint16_t pagerColumns = pagerWidth - 3;
// Characters of the title that stay clear of the marks on the title bar.
constexpr uint16_t pagerTitleChars = pagerWidth - 8;

// Opens the window with a title and shows it. Only one pager is open at a time.
void openPager(const char* title);
// Closes it: the screen beneath is as it was before openPager.
void closePager();
// The title bar's text, `length` bytes shown as they are, cut or padded to pagerTitleChars.
void setPagerTitle(const uint8_t* text, uint32_t length);
// Blanks every line.
void clearPagerLines();
// One cell of line `line` (0-based) at column `column` (0-based from the text's first column);
// cells past the text area are left out. The byte is shown as its glyph, whatever it is.
void putPagerCell(uint16_t line, uint16_t column, uint8_t character, uint8_t attribute);
// Text from a C string; returns the column after it.
uint16_t putPagerText(uint16_t line, uint16_t column, const char* text, uint8_t attribute);
// A number in decimal; returns the column after it.
uint16_t putPagerNumber(uint16_t line, uint16_t column, uint64_t value, uint8_t attribute);

// The keys of a pager's own loop, tested on the scan code.
enum class PagerKey { Other, Up, Down, PageUp, PageDown, Home, End, Tab, Close, Quit };
PagerKey pagerKey(uint16_t key);

// The pager's key loop: `draw`, then a key; Esc ends it with Repaint, F10 with Quit, and every
// other key goes to `act`. The pager stays open for its owner to close.
Next runPager(void (*draw)(), void (*act)(PagerKey key));
