// The terminal backend: the 80x50 screen drawn with ncursesw, keys read from the terminal.
#pragma once

#include <string>

enum class Tone { Bell, Silent };

// Puts the terminal into raw full-screen mode, installs itself as the backend and arranges that
// the terminal is restored on every way out (normal end, SIGTERM, SIGHUP, SIGINT, crash
// signals). Colours, blinking and glyphs follow what the terminal type and the locale offer,
// and bit 7 as bitSeven() says when it was called. False with a one-line reason, the terminal
// untouched, when there is no terminal to draw on, TERM is unset or unknown, or its type cannot
// move the cursor.
bool startTerminal(Tone tone, std::string& error);
// Restores the terminal; safe to call more than once.
void stopTerminal();
