// Code page 437, the character set of names on FAT volumes and of the text screen: each byte's
// Unicode character, and back.
#pragma once

#include <cstdint>
#include <string>

// The character a byte shows as on the adapter (the control range as its glyphs).
char32_t cp437Glyph(uint8_t c);
// The byte of code page 437 that stands for `code` in text (0x20 to 0x7E and 0x80 to 0xFF); false
// when the code page has none.
bool cp437FromUnicode(char32_t code, uint8_t& byte);
// Appends code point `code` (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t code);
