// Operations on CrString text: bytes ended by a carriage return (0x0D).
#pragma once

#include <cstdint>

constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A; // the line feed after each line's CR in a multi-line text

extern uint8_t wordBuffer[510];

uint32_t textLength(const uint8_t* text);
void copyText(const uint8_t* source, uint8_t* destination);
void insertText(uint8_t* target, const uint8_t* source, uint32_t position);
void appendText(uint8_t* target, const uint8_t* source);
void upperCaseText(uint8_t* text);
uint8_t upperChar(uint8_t c);
// True when found; `position` is its 1-based position, or length + 1 when absent.
bool findChar(const uint8_t* text, uint8_t c, uint32_t& position);
void removeChar(uint8_t* text, uint8_t c);
void wordAt(uint16_t n, uint8_t* destination);
// Returns 1 when more of the path follows component n, 0 when it was the last.
int pathComponent(const uint8_t* path, uint16_t n, uint8_t* destination);

// Host-side conveniences for building CrStrings from C strings (tests, fixed texts).
// `destination` receives the characters and a CR.
void crFromC(const char* source, uint8_t* destination);
