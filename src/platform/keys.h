// Key words as the enhanced keyboard read returns them (scan code high byte, character low
// byte) and the US keyboard layout, shared by the key script parser and the terminal backend.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"

constexpr uint16_t keyEsc = 0x011B;
constexpr uint16_t keyTab = 0x0F09;
constexpr uint16_t keyEnter = 0x1C0D;
constexpr uint16_t keyCtrlEnter = 0x1C0A;
constexpr uint16_t keyPadEnter = 0xE00D;
constexpr uint16_t keyCtrlPadEnter = 0xE00A;
constexpr uint16_t keyBackspace = 0x0E08;
constexpr uint16_t keySpace = 0x3920;
constexpr uint16_t keyUp = 0x48E0;
constexpr uint16_t keyDown = 0x50E0;
constexpr uint16_t keyLeft = 0x4BE0;
constexpr uint16_t keyRight = 0x4DE0;
constexpr uint16_t keyHome = 0x47E0;
constexpr uint16_t keyEnd = 0x4FE0;
constexpr uint16_t keyPgUp = 0x49E0;
constexpr uint16_t keyPgDn = 0x51E0;
constexpr uint16_t keyIns = 0x52E0;
constexpr uint16_t keyDel = 0x53E0;
constexpr uint16_t keyF1 = 0x3B00; // F1..F10 are 0x3B00..0x4400, one scan code apart

// The key of the US layout that types a character, and whether Shift is held for it. `scan` is
// 0 when no key of the layout types the character.
struct UsKey {
    uint8_t scan;
    bool shifted;
};
UsKey usLayoutKey(uint8_t character);

// Character typed on a US keyboard as the key script and the terminal report it: the word, and
// Shift in the shift state when the layout needs it (upper-case letters, shifted symbols).
// False when no key types the character.
bool typedKey(uint8_t character, ScriptKey& key);

// Ctrl with a letter (either case): the letter's scan code and the character letter - 0x60.
ScriptKey ctrlLetterKey(char letter);

// A key script's key name (`Esc`, `PgDn`, `F7`, ...; case does not matter) to its word.
bool namedKeyWord(std::string_view name, uint16_t& word);
