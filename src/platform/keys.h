// The US keyboard layout and the key script's key names, shared by the key script parser and the
// terminal backend. The key words themselves are in platform/keycodes.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"
#include "platform/keycodes.h"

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

// Alt with a key, as the enhanced read gives it: F1..F10 and the letters and digits of the
// typing keys have words of their own (scan code, character 0); any other key keeps its word.
uint16_t altKeyWord(uint16_t word);

// A key script's key name (`Esc`, `PgDn`, `F7`, ...; case does not matter) to its word.
bool namedKeyWord(std::string_view name, uint16_t& word);
