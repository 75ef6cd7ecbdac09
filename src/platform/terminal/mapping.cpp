// Key words and the viewport of a small terminal, kept apart from curses so that tests can run
// them without a terminal.
#include "platform/terminal/mapping.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/keys.h"
#include "platform/platform.h"

namespace {

constexpr char32_t esc = 0x1B;
constexpr char32_t del = 0x7F;

struct NamedWord {
    std::string_view name;
    uint16_t word;
    uint16_t shift;
};

// Function keys by their curses names. KEY_SR and KEY_SF are what terminfo calls Shift+Up and
// Shift+Down (scroll reverse and forward).
constexpr std::array<NamedWord, 27> cursesKeys = {{
    {"KEY_UP", keyUp, 0},
    {"KEY_DOWN", keyDown, 0},
    {"KEY_LEFT", keyLeft, 0},
    {"KEY_RIGHT", keyRight, 0},
    {"KEY_HOME", keyHome, 0},
    {"KEY_END", keyEnd, 0},
    {"KEY_PPAGE", keyPgUp, 0},
    {"KEY_NPAGE", keyPgDn, 0},
    {"KEY_IC", keyIns, 0},
    {"KEY_DC", keyDel, 0},
    {"KEY_BACKSPACE", keyBackspace, 0},
    {"KEY_ENTER", keyPadEnter, 0},
    {"KEY_BTAB", keyTab, shiftLeftShift},
    {"KEY_SR", keyUp, shiftLeftShift},
    {"KEY_SF", keyDown, shiftLeftShift},
    {"KEY_SLEFT", keyLeft, shiftLeftShift},
    {"KEY_SRIGHT", keyRight, shiftLeftShift},
    {"KEY_SHOME", keyHome, shiftLeftShift},
    {"KEY_SEND", keyEnd, shiftLeftShift},
    {"KEY_SPREVIOUS", keyPgUp, shiftLeftShift},
    {"KEY_SNEXT", keyPgDn, shiftLeftShift},
    {"KEY_SIC", keyIns, shiftLeftShift},
    {"KEY_SDC", keyDel, shiftLeftShift},
    // The keypad's corner keys with NumLock off: a user means the cursor block's keys.
    {"KEY_A1", keyHome, 0},
    {"KEY_A3", keyPgUp, 0},
    {"KEY_C1", keyEnd, 0},
    {"KEY_C3", keyPgDn, 0},
}};

// xterm's modified cursor keys as terminfo's extended names: the base name, then a digit
// 2..8 that is 1 + (Shift 1, Alt 2, Ctrl 4).
constexpr std::array<NamedWord, 10> modifiedKeys = {{
    {"kUP", keyUp, 0},
    {"kDN", keyDown, 0},
    {"kLFT", keyLeft, 0},
    {"kRIT", keyRight, 0},
    {"kHOM", keyHome, 0},
    {"kEND", keyEnd, 0},
    {"kPRV", keyPgUp, 0},
    {"kNXT", keyPgDn, 0},
    {"kIC", keyIns, 0},
    {"kDC", keyDel, 0},
}};

uint16_t modifierShift(int modifier) {
    int bits = modifier - 1;
    uint16_t shift = 0;
    if ((bits & 1) != 0) {
        shift |= shiftLeftShift;
    }
    if ((bits & 2) != 0) {
        shift |= shiftAlt;
    }
    if ((bits & 4) != 0) {
        shift |= shiftLeftCtrl;
    }
    return shift;
}

// "KEY_F(n)" to n, 0 when the name is no function key.
int functionKeyNumber(std::string_view name) {
    constexpr std::string_view prefix = "KEY_F(";
    if (name.size() < prefix.size() + 2 || name.substr(0, prefix.size()) != prefix ||
        name.back() != ')') {
        return 0;
    }
    int number = 0;
    for (char c : name.substr(prefix.size(), name.size() - prefix.size() - 1)) {
        if (c < '0' || c > '9' || number > 100) {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

// Control characters that stand for a key of their own before Ctrl+letter is considered.
bool mapControlChar(char32_t character, ScriptKey& key) {
    switch (character) {
    case esc:
        key = {keyEsc, 0};
        return true;
    case '\t':
        key = {keyTab, 0};
        return true;
    case '\r':
        key = {keyEnter, 0};
        return true;
    case 0x08: // many terminals send Ctrl+H for Backspace
    case del:
        key = {keyBackspace, 0};
        return true;
    case 0x1C: // Ctrl+Backslash
        key = {0x2B1C, shiftLeftCtrl};
        return true;
    case 0x1D: // Ctrl+]
        key = {0x1B1D, shiftLeftCtrl};
        return true;
    case 0x1E: // Ctrl+^
        key = {0x071E, shiftLeftCtrl};
        return true;
    case 0x1F: // Ctrl+_
        key = {0x0C1F, shiftLeftCtrl};
        return true;
    default:
        break;
    }
    if (character >= 0x01 && character <= 0x1A) {
        // Ctrl+J included: a line feed is what Ctrl+J sends in raw mode; Enter sends a CR.
        key = ctrlLetterKey(char('a' + character - 1));
        return true;
    }
    return false;
}

} // namespace

uint8_t unicodeToCp437(char32_t code) {
    if (code == 0) {
        return 0;
    }
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> codes{};
        for (int c = 0; c < 256; ++c) {
            codes[c] = cp437ToUnicode(uint8_t(c));
        }
        return codes;
    }();
    // Printable ASCII is itself; search the rest (above 0x7F first: the glyphs of the control
    // range also stand for the control characters, which are handled as keys).
    if (code >= 0x20 && code < 0x7F) {
        return uint8_t(code);
    }
    for (int c = 0x80; c < 256; ++c) {
        if (table[c] == code) {
            return uint8_t(c);
        }
    }
    for (int c = 1; c < 0x20; ++c) {
        if (table[c] == code) {
            return uint8_t(c);
        }
    }
    if (table[0x7F] == code) {
        return 0x7F;
    }
    return 0;
}

bool mapTerminalChar(char32_t character, ScriptKey& key) {
    if (character < 0x20 || character == del) {
        return mapControlChar(character, key);
    }
    if (character < 0x7F) {
        return typedKey(uint8_t(character), key);
    }
    uint8_t c = unicodeToCp437(character);
    if (c == 0) {
        return false;
    }
    // Characters beyond the keyboard arrive as the firmware gives Alt+keypad entry: scan 0.
    key = {c, 0};
    return true;
}

bool mapAltChar(char32_t character, ScriptKey& key) {
    bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    bool digit = character >= '0' && character <= '9';
    if (!letter && !digit) {
        return false;
    }
    char32_t plain = letter ? (character | 0x20) : character;
    ScriptKey typed = {};
    typedKey(uint8_t(plain), typed);
    uint16_t shift = shiftAlt;
    if (letter && character != plain) {
        shift |= shiftLeftShift;
    }
    key = {altKeyWord(typed.word), shift};
    return true;
}

bool mapTerminalKeyName(std::string_view name, ScriptKey& key) {
    for (const NamedWord& entry : cursesKeys) {
        if (entry.name == name) {
            key = {entry.word, entry.shift};
            return true;
        }
    }
    int number = functionKeyNumber(name);
    if (number >= 1 && number <= 10) {
        key = {keyF(number), 0};
        return true;
    }
    if (number == 11 || number == 12) {
        key = {number == 11 ? keyF11 : keyF12, 0};
        return true;
    }
    // xterm reports Shift+F1..F10 as F13..F22, Ctrl+F1..F10 as F25..F34 and Alt+F1..F10 as
    // F49..F58; Alt has words of its own.
    if (number >= 13 && number <= 22) {
        key = {keyF(number - 12), shiftLeftShift};
        return true;
    }
    if (number >= 25 && number <= 34) {
        key = {keyF(number - 24), shiftLeftCtrl};
        return true;
    }
    if (number >= 49 && number <= 58) {
        key = {keyAltF(number - 48), shiftAlt};
        return true;
    }
    if (name.size() >= 3) {
        char last = name.back();
        std::string_view base = name.substr(0, name.size() - 1);
        if (last >= '2' && last <= '8') {
            for (const NamedWord& entry : modifiedKeys) {
                if (entry.name == base) {
                    key = {entry.word, modifierShift(last - '0')};
                    return true;
                }
            }
        }
    }
    return false;
}

namespace {

// One axis of the view: where a window of `size` over `extent` cells starts. The focus comes
// first; the cursor is added when both fit, and otherwise counts only inside the focus (a
// cursor left at the top left corner must not pull the view away from the highlight).
int followAxis(int previous, int size, int extent, int focusStart, int focusEnd, bool cursorShown,
               int cursor) {
    if (size >= extent) {
        return 0;
    }
    int origin = std::clamp(previous, 0, extent - size);
    int lo = std::clamp(focusStart, 0, extent - 1);
    int hi = std::clamp(focusEnd, lo + 1, extent);
    int c = std::clamp(cursor, 0, extent - 1);
    if (cursorShown && std::max(hi, c + 1) - std::min(lo, c) <= size) {
        lo = std::min(lo, c);
        hi = std::max(hi, c + 1);
    }
    if (hi - lo <= size) {
        if (origin > lo) {
            origin = lo;
        }
        if (origin + size < hi) {
            origin = hi - size;
        }
    } else {
        // More than fits: stay inside the focus, and keep a cursor within it in sight.
        origin = std::clamp(origin, lo, hi - size);
        if (cursorShown && c >= lo && c < hi) {
            if (c < origin) {
                origin = c;
            } else if (c >= origin + size) {
                origin = c - size + 1;
            }
        }
    }
    return std::clamp(origin, 0, extent - size);
}

// Keeps a view that starts at `origin` inside [start, start + length), or centred on it when
// the view is the larger; an empty part leaves the view alone.
int keepInside(int origin, int size, int extent, int start, int length) {
    if (size >= extent || length <= 0) {
        return origin;
    }
    origin = length >= size ? std::clamp(origin, start, start + length - size)
                            : start - (size - length) / 2;
    return std::clamp(origin, 0, extent - size);
}

} // namespace

Viewport followFocus(const Viewport& previous, int terminalRows, int terminalCols,
                     const FocusView& focus) {
    Viewport view;
    view.rows = std::clamp(terminalRows, 0, textRows);
    view.cols = std::clamp(terminalCols, 0, textCols);
    if (view.rows == 0 || view.cols == 0) {
        view.top = 0;
        view.left = 0;
        return view;
    }
    int width = std::max(focus.width, 1);
    int height = std::max(focus.height, 1);
    view.top = followAxis(previous.top, view.rows, textRows, focus.row, focus.row + height,
                          focus.cursorShown, focus.cursorRow);
    view.left = followAxis(previous.left, view.cols, textCols, focus.col, focus.col + width,
                           focus.cursorShown, focus.cursorCol);
    view.top = keepInside(view.top, view.rows, textRows, focus.coveredTop, focus.coveredRows);
    view.left = keepInside(view.left, view.cols, textCols, focus.coveredLeft, focus.coveredCols);
    return view;
}
