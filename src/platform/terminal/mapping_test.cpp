/*
 * Holds the terminal backend's pure mapping functions to fixed results, with no terminal and no
 * curses calls. The key tests feed curses names or characters in and compare the resulting word
 * and shift state, either with what parseKeyScript gives for a token, so that both routes must
 * agree, or with literal numbers. The viewport tests pass followFocus a previous view, a terminal
 * size and a focus, then check where the view lands. The functions get all they need as arguments,
 * so the tests share no state and can run in any order.
 */
#include "platform/terminal/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace {

// An expected key as literal numbers, used where the result is not looked up through scripted().
// The high byte of the word is the scan code, the low byte the character.
struct KeyCase {
    std::string what;
    uint16_t word;
    uint16_t shift;
};

// The key script's word for a token, so that terminal and script are held to one table.
ScriptKey scripted(const std::string& token) {
    // The checks here are EXPECT and not ASSERT because gtest's fatal assertions return without a
    // value, which a function with a result cannot do. The run therefore goes on after a failure,
    // and the return below must cope with an empty list.
    std::vector<ScriptKey> keys;
    std::string error;
    EXPECT_TRUE(parseKeyScript(token, keys, error)) << error;
    EXPECT_EQ(keys.size(), 1u) << token;
    return keys.empty() ? ScriptKey{} : keys[0];
}

TEST(TerminalKeys, CursesNamesGiveTheScriptsWords) {
    struct Case {
        std::string name;
        std::string token;
    };
    // Function keys come in blocks of twelve: 13 to 24 are Shift, 25 to 36 Ctrl, 49 to 60 Alt, so
    // KEY_F(26) is 26 - 24, C-F2, and KEY_F(55) is 55 - 48, A-F7. The digit ending a k-name is one
    // more than a sum of Shift 1, Alt 2 and Ctrl 4: kRIT6 gives 5 = 4 + 1, C-S-Right.
    const std::vector<Case> cases = {
        {"KEY_UP", "Up"},
        {"KEY_DOWN", "Down"},
        {"KEY_LEFT", "Left"},
        {"KEY_RIGHT", "Right"},
        {"KEY_HOME", "Home"},
        {"KEY_END", "End"},
        {"KEY_PPAGE", "PgUp"},
        {"KEY_NPAGE", "PgDn"},
        {"KEY_IC", "Ins"},
        {"KEY_DC", "Del"},
        {"KEY_BACKSPACE", "Backspace"},
        {"KEY_ENTER", "KpEnter"},
        {"KEY_BTAB", "S-Tab"},
        {"KEY_SR", "S-Up"},
        {"KEY_SF", "S-Down"},
        {"KEY_SLEFT", "S-Left"},
        {"KEY_SRIGHT", "S-Right"},
        {"KEY_SHOME", "S-Home"},
        {"KEY_SEND", "S-End"},
        {"KEY_SPREVIOUS", "S-PgUp"},
        {"KEY_SNEXT", "S-PgDn"},
        {"KEY_SDC", "S-Del"},
        {"KEY_SIC", "S-Ins"},
        {"KEY_F(1)", "F1"},
        {"KEY_F(2)", "F2"},
        {"KEY_F(10)", "F10"},
        {"KEY_F(13)", "S-F1"},
        {"KEY_F(22)", "S-F10"},
        {"KEY_F(26)", "C-F2"},
        {"KEY_F(49)", "A-F1"},
        {"KEY_F(55)", "A-F7"},
        {"KEY_F(58)", "A-F10"},
        {"kUP3", "A-Up"},
        {"kLFT2", "S-Left"},
        {"kRIT2", "S-Right"},
        {"kUP2", "S-Up"},
        {"kDN2", "S-Down"},
        {"kLFT5", "C-Left"},
        {"kRIT5", "C-Right"},
        {"kUP5", "C-Up"},
        {"kDN5", "C-Down"},
        {"kHOM5", "C-Home"},
        {"kEND5", "C-End"},
        {"kPRV5", "C-PgUp"},
        {"kNXT5", "C-PgDn"},
        {"kDC5", "C-Del"},
        {"kIC2", "S-Ins"},
        {"kRIT6", "C-S-Right"},
        {"kHOM6", "C-S-Home"},
        {"KEY_A1", "Home"},
        {"KEY_C3", "PgDn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with ones so that a field the mapping forgets to write fails the comparison; a
        // zero would pass for the shift state of an unmodified key.
        ScriptKey key = {0xFFFF, 0xFFFF};
        ASSERT_TRUE(mapTerminalKeyName(c.name, key));
        ScriptKey expected = scripted(c.token);
        EXPECT_EQ(key.word, expected.word);
        EXPECT_EQ(key.shift, expected.shift);
    }
}

TEST(TerminalKeys, AltModifiedCursorKeysCarryAlt) {
    ScriptKey key = {};
    ASSERT_TRUE(mapTerminalKeyName("kUP3", key));
    EXPECT_EQ(key.word, 0x48E0);
    EXPECT_EQ(key.shift, shiftAlt);
    // The key still holds the result for kUP3, so this also shows that the shift state is replaced
    // and not added to. The digit 8 stands for 7 = 1 + 2 + 4, all three modifiers.
    ASSERT_TRUE(mapTerminalKeyName("kLFT8", key));
    EXPECT_EQ(key.shift, shiftAlt | shiftLeftShift | shiftLeftCtrl);
}

TEST(TerminalKeys, UnknownNamesAreIgnored) {
    // The modifier digits 1 and 9 sit just outside the valid 2 to 8, and the broken KEY_F forms
    // check that a missing number or bracket is refused rather than read as some key.
    for (const char* name : {"", "KEY_RESIZE", "KEY_MOUSE", "KEY_F(0)", "KEY_F(99)", "KEY_F(",
                             "KEY_F()", "kUP", "kUP1", "kUP9", "kXYZ5", "KEY_B2", "KEY_F(1"}) {
        SCOPED_TRACE(name);
        ScriptKey key = {};
        EXPECT_FALSE(mapTerminalKeyName(name, key));
    }
    ScriptKey key = {};
    ASSERT_TRUE(mapTerminalKeyName("KEY_F(11)", key));
    EXPECT_EQ(key.word, 0x8500);
    ASSERT_TRUE(mapTerminalKeyName("KEY_F(12)", key));
    EXPECT_EQ(key.word, 0x8600);
}

TEST(TerminalKeys, CharactersAsTheScriptTypesThem) {
    struct Case {
        char32_t character;
        std::string token;
    };
    // Carriage return is Enter but line feed is Ctrl+J, which is why startTerminal calls nonl():
    // with curses turning return into newline, Enter would arrive as C-j. Both 0x08 and 0x7F are
    // Backspace, so Ctrl+H cannot be told apart from it.
    const std::vector<Case> cases = {
        {'a', "\"a\""},  {'Z', "\"Z\""},      {'1', "\"1\""},      {'!', "\"!\""},
        {' ', "Space"},  {'.', "\".\""},      {'\\', "\"\\\\\""},  {'"', "\"\\\"\""},
        {'~', "\"~\""},  {'?', "\"?\""},      {0x1B, "Esc"},       {'\t', "Tab"},
        {'\r', "Enter"}, {0x7F, "Backspace"}, {0x08, "Backspace"}, {0x01, "C-a"},
        {0x03, "C-c"},   {0x16, "C-v"},       {0x1A, "C-z"},       {0x18, "C-x"},
        {0x0A, "C-j"},   {0x13, "C-s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        ScriptKey key = {0xFFFF, 0xFFFF};
        ASSERT_TRUE(mapTerminalChar(c.character, key));
        ScriptKey expected = scripted(c.token);
        EXPECT_EQ(key.word, expected.word);
        EXPECT_EQ(key.shift, expected.shift);
    }
}

TEST(TerminalKeys, ControlPunctuationAndCodePage437) {
    const std::vector<KeyCase> cases = {
        {"Ctrl+\\", 0x2B1C, shiftLeftCtrl},
        {"Ctrl+]", 0x1B1D, shiftLeftCtrl},
        {"Ctrl+^", 0x071E, shiftLeftCtrl},
        {"Ctrl+_", 0x0C1F, shiftLeftCtrl},
    };
    // Runs parallel to the cases above, matched by index, so an entry added to one needs its
    // partner in the other. The low byte of the expected word is the control character itself.
    const char32_t characters[] = {0x1C, 0x1D, 0x1E, 0x1F};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ScriptKey key = {};
        ASSERT_TRUE(mapTerminalChar(characters[i], key));
        EXPECT_EQ(key.word, cases[i].word);
        EXPECT_EQ(key.shift, cases[i].shift);
    }
    // Letters beyond the keyboard come as their code page 437 character with scan code 0.
    ScriptKey key = {};
    ASSERT_TRUE(mapTerminalChar(U'\u00E9', key)); // é
    EXPECT_EQ(key.word, 0x0082);
    ASSERT_TRUE(mapTerminalChar(U'\u00DF', key)); // ß
    EXPECT_EQ(key.word, 0x00E1);
    EXPECT_FALSE(mapTerminalChar(U'\u20AC', key)); // € is not in code page 437
    // Refused because 0 is also unicodeToCp437's answer for "no such character", so it can never
    // stand for a key.
    EXPECT_FALSE(mapTerminalChar(0, key));
}

TEST(TerminalKeys, AltWithLettersAndDigits) {
    // Shift changes only the shift state, not the Alt word. The digit words follow the keyboard
    // row, where 0 comes after 9: Alt+1 has 0x78, and nine places on Alt+0 has 0x81.
    const std::vector<std::pair<char32_t, KeyCase>> cases = {
        {'x', {"Alt+x", 0x2D00, shiftAlt}},
        {'X', {"Alt+Shift+x", 0x2D00, uint16_t(shiftAlt | shiftLeftShift)}},
        {'a', {"Alt+a", 0x1E00, shiftAlt}},
        {'1', {"Alt+1", 0x7800, shiftAlt}},
        {'0', {"Alt+0", 0x8100, shiftAlt}},
    };
    for (const auto& [character, expected] : cases) {
        SCOPED_TRACE(expected.what);
        ScriptKey key = {};
        ASSERT_TRUE(mapAltChar(character, key));
        EXPECT_EQ(key.word, expected.word);
        EXPECT_EQ(key.shift, expected.shift);
    }
    // Anything else behind an Esc is a key of its own (Esc Esc, Esc Enter).
    for (char32_t other : {char32_t(0x1B), char32_t('\r'), char32_t('['), char32_t(' ')}) {
        ScriptKey key = {};
        // The refusal of '[' matters to readTerminalKey, which tries mapAltChar before it looks
        // for an escape sequence; were it accepted, the rest of an unknown sequence would arrive
        // as typed characters.
        EXPECT_FALSE(mapAltChar(other, key)) << uint32_t(other);
    }
}

TEST(TerminalKeys, Cp437ReverseTable) {
    // The round trip also proves that no two codes share a Unicode character, since one of them
    // would come back as the other. It starts at 1 because 0 means "none".
    for (int c = 1; c < 256; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(uint8_t(c))), c);
    }
    EXPECT_EQ(unicodeToCp437(0), 0);
    EXPECT_EQ(unicodeToCp437(U'\u2554'), 0xC9);
}

// ---------------------------------------------------------------------------------------------

FocusView focusOn(int row, int col, int width, int height) {
    // The covered part keeps its defaults, the whole 50 by 80 screen, so only the screen's edges
    // limit the view.
    return FocusView{row, col, width, height, false, 0, 0};
}

TEST(TerminalViewport, FullSizeTerminalShowsEverything) {
    for (auto [rows, cols] : {std::pair{50, 80}, std::pair{60, 200}}) {
        // The previous view is deliberately off the origin and too small: once the whole screen
        // fits, nothing of it may survive. The size stays 50 by 80 even on the larger terminal.
        Viewport view = followFocus({7, 3, 10, 10}, rows, cols, focusOn(40, 70, 5, 5));
        EXPECT_EQ(view.top, 0);
        EXPECT_EQ(view.left, 0);
        EXPECT_EQ(view.rows, 50);
        EXPECT_EQ(view.cols, 80);
    }
}

TEST(TerminalViewport, SmallTerminalFollowsTheFocus) {
    struct Case {
        std::string what;
        Viewport previous;
        int rows, cols;
        FocusView focus;
        int top, left;
    };
    // A focus past the far edge moves the view until its last row or column just shows: row 30
    // gives 30 + 1 - 24 = 7, columns 51 to 67 give 51 + 17 - 40 = 28. A focus before the view, or
    // too large for it, puts the view at its start. An empty focus counts as one cell, so 30 + 1 -
    // 10 = 21.
    const std::vector<Case> cases = {
        {"focus already in view", {0, 0, 24, 80}, 24, 80, focusOn(13, 6, 17, 1), 0, 0},
        {"focus below", {0, 0, 24, 80}, 24, 80, focusOn(30, 6, 17, 1), 7, 0},
        {"focus above", {20, 0, 24, 80}, 24, 80, focusOn(13, 6, 17, 1), 13, 0},
        {"view stays while focus inside", {5, 0, 24, 80}, 24, 80, focusOn(20, 6, 17, 1), 5, 0},
        {"panel that fits", {0, 0, 24, 80}, 24, 80, focusOn(17, 22, 36, 15), 8, 0},
        {"window taller than the terminal", {0, 0, 24, 80}, 24, 80, focusOn(9, 4, 71, 31), 9, 0},
        {"bottom clamp", {0, 0, 24, 80}, 24, 80, focusOn(49, 0, 80, 1), 26, 0},
        {"narrow: column follows", {0, 0, 24, 40}, 24, 40, focusOn(13, 51, 17, 1), 0, 28},
        {"narrow: right clamp", {0, 0, 24, 40}, 24, 40, focusOn(13, 79, 1, 1), 0, 40},
        {"zero-size focus is a cell", {0, 0, 10, 10}, 10, 10, focusOn(30, 30, 0, 0), 21, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Viewport view = followFocus(c.previous, c.rows, c.cols, c.focus);
        EXPECT_EQ(view.rows, std::min(c.rows, 50));
        EXPECT_EQ(view.cols, std::min(c.cols, 80));
        EXPECT_EQ(view.top, c.top);
        EXPECT_EQ(view.left, c.left);
    }
}

// The view stays inside what the windows cover: DIRECTORY BOX is rows 9 to 39, columns 4 to 75.
TEST(TerminalViewport, TheViewStaysOnTheWindows) {
    struct Case {
        std::string what;
        int rows, cols;
        FocusView focus;
        int top, left;
    };
    auto on = [](FocusView focus) {
        focus.coveredTop = 9;
        focus.coveredLeft = 4;
        focus.coveredRows = 31;
        focus.coveredCols = 72;
        return focus;
    };
    // With 24 rows the top may lie from 9 to 40 - 24 = 16, and this limit beats the focus: row 49
    // asks for 26 and gets 16. Likewise columns 66 to 82 ask for 43 and get 76 - 40 = 36. With 43
    // rows the window's 31 are centred, 9 - (43 - 31) / 2 = 3.
    const std::vector<Case> cases = {
        {"80x24: the grid from the window's top", 24, 80, on(focusOn(13, 6, 17, 1)), 9, 0},
        {"80x24: the name field", 24, 80, on({13, 6, 17, 1, true, 29, 7}), 9, 0},
        {"80x24: the hint row", 24, 80, on(focusOn(38, 6, 68, 1)), 15, 0},
        {"80x24: never below the window", 24, 80, on(focusOn(49, 0, 80, 1)), 16, 0},
        {"80x43: the window centred", 43, 80, on(focusOn(13, 6, 17, 1)), 3, 0},
        {"60x24: columns inside the window", 24, 60, on(focusOn(13, 6, 17, 1)), 9, 4},
        {"40x24: columns follow inside", 24, 40, on(focusOn(13, 66, 17, 1)), 9, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Viewport view = followFocus({0, 0, c.rows, c.cols}, c.rows, c.cols, c.focus);
        EXPECT_EQ(view.top, c.top);
        EXPECT_EQ(view.left, c.left);
    }
}

TEST(TerminalViewport, TheTextCursorStaysInSight) {
    // The whole window is the focus but the cursor is in its last rows: the cursor wins.
    FocusView focus = {9, 4, 71, 31, true, 36, 10};
    // Only bounds are checked, as several views would do: with 24 rows, row 36 is in sight for a
    // top from 13 to 36.
    Viewport view = followFocus({0, 0, 24, 80}, 24, 80, focus);
    EXPECT_LE(view.top, 36);
    EXPECT_GT(view.top + view.rows, 36);
    EXPECT_GE(view.top, 9);
    // A field and its cursor that fit together are both in view.
    focus = {36, 10, 60, 3, true, 37, 69};
    // The field's three rows fit and must show whole, but its 60 columns do not fit in 40, so
    // there only the cursor's column 69 is required.
    view = followFocus({0, 0, 24, 40}, 24, 40, focus);
    EXPECT_LE(view.top, 36);
    EXPECT_GE(view.top + view.rows, 39);
    EXPECT_LE(view.left, 69);
    EXPECT_GT(view.left + view.cols, 69);
    // A cursor left far from the focus does not pull the view away from the highlight.
    focus = {20, 6, 17, 1, true, 0, 0};
    // Rows 0 to 20 are 21 rows and cannot share a view of 15, so the focus alone decides: 20 + 1 -
    // 15 = 6.
    view = followFocus({0, 0, 15, 60}, 15, 60, focus);
    EXPECT_EQ(view.top, 6);
    // Nor from a focus larger than the view, when the cursor lies outside it.
    focus = {9, 4, 71, 31, true, 0, 0};
    view = followFocus({0, 0, 24, 80}, 24, 80, focus);
    EXPECT_EQ(view.top, 9);
    // A hidden cursor counts for nothing.
    focus = {0, 0, 10, 1, false, 49, 79};
    view = followFocus({0, 0, 24, 40}, 24, 40, focus);
    EXPECT_EQ(view.top, 0);
    EXPECT_EQ(view.left, 0);
}

TEST(TerminalViewport, DegenerateTerminals) {
    // A terminal of no size must give an empty view; its position is left open.
    Viewport view = followFocus({3, 3, 1, 1}, 0, 0, focusOn(10, 10, 1, 1));
    EXPECT_EQ(view.rows, 0);
    EXPECT_EQ(view.cols, 0);
    view = followFocus({0, 0, 1, 1}, 1, 1, focusOn(49, 79, 1, 1));
    EXPECT_EQ(view.top, 49);
    EXPECT_EQ(view.left, 79);
    // A focus area reaching past the screen is held to it.
    view = followFocus({0, 0, 24, 80}, 24, 80, focusOn(45, 0, 80, 20));
    // Rows 45 to 64 are cut to 45 to 49, which gives 50 - 24 = 26. Uncut, the 20 rows would ask
    // for 65 - 24 = 41, a view running off the screen.
    EXPECT_EQ(view.top, 26);
}

} // namespace
