// The key vocabulary of every layer: key words as the keyboard service returns them (scan code
// in the high byte, character in the low byte), the scan codes the program acts on, and the two
// halves of a word. Types only, so that the terminal mapping and the toolkit above read the
// same names.
#pragma once

#include <cstdint>

constexpr uint8_t scanOf(uint16_t key) {
    return uint8_t(key >> 8);
}
constexpr uint8_t charOf(uint16_t key) {
    return uint8_t(key & 0xFF);
}
constexpr uint16_t keyWord(uint8_t scan, uint8_t character) {
    return uint16_t(scan << 8 | character);
}

// Scan codes.
constexpr uint8_t scanEsc = 0x01;
constexpr uint8_t scanBackspace = 0x0E;
constexpr uint8_t scanTab = 0x0F;
constexpr uint8_t scanEnter = 0x1C;
constexpr uint8_t scanA = 0x1E;
constexpr uint8_t scanZ = 0x2C;
constexpr uint8_t scanX = 0x2D;
constexpr uint8_t scanC = 0x2E;
constexpr uint8_t scanV = 0x2F;
constexpr uint8_t scanSpace = 0x39;
constexpr uint8_t scanF1 = 0x3B; // F1..F10 are 0x3B..0x44, one apart
constexpr uint8_t scanF2 = 0x3C;
constexpr uint8_t scanF3 = 0x3D;
constexpr uint8_t scanF4 = 0x3E;
constexpr uint8_t scanF5 = 0x3F;
constexpr uint8_t scanF6 = 0x40;
constexpr uint8_t scanF7 = 0x41;
constexpr uint8_t scanF9 = 0x43;
constexpr uint8_t scanF10 = 0x44;
constexpr uint8_t scanHome = 0x47;
constexpr uint8_t scanUp = 0x48;
constexpr uint8_t scanPgUp = 0x49;
constexpr uint8_t scanLeft = 0x4B;
constexpr uint8_t scanRight = 0x4D;
constexpr uint8_t scanEnd = 0x4F;
constexpr uint8_t scanDown = 0x50;
constexpr uint8_t scanPgDn = 0x51;
constexpr uint8_t scanIns = 0x52;
constexpr uint8_t scanDel = 0x53;
constexpr uint8_t scanPadEnter = 0xE0; // the enhanced read's scan code of the keypad Enter
constexpr uint8_t scanAltF1 = 0x68;    // Alt+F1..Alt+F10 are 0x68..0x71, one apart
constexpr uint8_t scanAltF7 = 0x6E;
constexpr uint8_t scanF11 = 0x85;
constexpr uint8_t scanF12 = 0x86;

// Characters with a meaning of their own in a key word.
constexpr uint8_t charBackspace = 0x08;
constexpr uint8_t charTab = 0x09;
constexpr uint8_t charLineFeed = 0x0A; // Ctrl with Enter
constexpr uint8_t charEnter = 0x0D;    // either Enter key, whatever its scan code
constexpr uint8_t charEsc = 0x1B;
constexpr uint8_t charGreyKey = 0xE0; // what the enhanced read gives the grey cursor keys

// Key words.
constexpr uint16_t keyEsc = keyWord(scanEsc, charEsc);
constexpr uint16_t keyTab = keyWord(scanTab, charTab);
constexpr uint16_t keyEnter = keyWord(scanEnter, charEnter);
constexpr uint16_t keyCtrlEnter = keyWord(scanEnter, charLineFeed);
constexpr uint16_t keyPadEnter = keyWord(scanPadEnter, charEnter);
constexpr uint16_t keyCtrlPadEnter = keyWord(scanPadEnter, charLineFeed);
constexpr uint16_t keyBackspace = keyWord(scanBackspace, charBackspace);
constexpr uint16_t keySpace = keyWord(scanSpace, ' ');
constexpr uint16_t keyUp = keyWord(scanUp, charGreyKey);
constexpr uint16_t keyDown = keyWord(scanDown, charGreyKey);
constexpr uint16_t keyLeft = keyWord(scanLeft, charGreyKey);
constexpr uint16_t keyRight = keyWord(scanRight, charGreyKey);
constexpr uint16_t keyHome = keyWord(scanHome, charGreyKey);
constexpr uint16_t keyEnd = keyWord(scanEnd, charGreyKey);
constexpr uint16_t keyPgUp = keyWord(scanPgUp, charGreyKey);
constexpr uint16_t keyPgDn = keyWord(scanPgDn, charGreyKey);
constexpr uint16_t keyIns = keyWord(scanIns, charGreyKey);
constexpr uint16_t keyDel = keyWord(scanDel, charGreyKey);
constexpr uint16_t keyCtrlC = keyWord(scanC, 'c' - 0x60);
// Function key `n` (1..10).
constexpr uint16_t keyF(int n) {
    return keyWord(uint8_t(scanF1 + n - 1), 0);
}
constexpr uint16_t keyF1 = keyF(1);
// Alt with function key `n` (1..10): scan codes of their own, as the enhanced read gives them.
constexpr uint16_t keyAltF(int n) {
    return keyWord(uint8_t(scanAltF1 + n - 1), 0);
}
constexpr uint16_t keyF11 = keyWord(scanF11, 0);
constexpr uint16_t keyF12 = keyWord(scanF12, 0);

static_assert(keyEsc == 0x011B && keyPadEnter == 0xE00D && keyUp == 0x48E0 && keyF(10) == 0x4400 &&
              keyAltF(7) == 0x6E00);
