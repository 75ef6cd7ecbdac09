// The parts of the terminal backend that need no terminal: what a terminal reports turned into
// the keyboard service's key words, and which part of the 80x50 screen a small terminal shows.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"
#include "platform/platform.h"

// A character the terminal delivered (decoded from its encoding). Control characters are the
// keys that send them (Ctrl+letters, Tab, Enter, Backspace, Esc); other characters are typed
// with their US-layout scan code, or with scan code 0 when only code page 437 has them.
// False for characters that no key of the machine produces.
bool mapTerminalChar(char32_t character, ScriptKey& key);

// A character that arrived right behind an Esc, as terminals send Alt with a key. Letters and
// digits become the firmware's Alt words (scan code, character 0); false for anything else, in
// which case the Esc stands alone.
bool mapAltChar(char32_t character, ScriptKey& key);

// A function key by its curses name (keyname(): "KEY_UP", "KEY_SLEFT", "KEY_F(2)", "kRIT5",
// ...). Modified cursor keys keep the plain key's word and carry the modifiers in the shift
// state, as the key script writes C-Right or S-Home. False for keys without a meaning here.
bool mapTerminalKeyName(std::string_view name, ScriptKey& key);

// The character of code page 437 that shows `code`, 0 when none does (0 itself included).
uint8_t unicodeToCp437(char32_t code);

// Which cells of the screen a terminal shows: screen rows [top, top + rows) and columns
// [left, left + cols), drawn at the terminal's top left.
struct Viewport {
    int top;
    int left;
    int rows;
    int cols;
};

// What must stay in view: the focus area and, when shown, the text cursor; and the part of the
// screen that holds anything (the open windows), outside which the view does not go.
struct FocusView {
    int row;
    int col;
    int width;
    int height;
    bool cursorShown;
    int cursorRow;
    int cursorCol;
    int coveredTop = 0;
    int coveredLeft = 0;
    int coveredRows = 50;
    int coveredCols = 80;
};

// The view for a terminal of `terminalRows` x `terminalCols`: the whole screen when it fits,
// otherwise the previous view moved as little as needed to keep the focus in sight, with the
// cursor when both fit or the cursor lies inside the focus; then kept inside the covered part
// (or, where that is smaller than the view, centred on it).
Viewport followFocus(const Viewport& previous, int terminalRows, int terminalCols,
                     const FocusView& focus);
