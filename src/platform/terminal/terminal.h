// The terminal backend: the 80x50 screen drawn with ncursesw, keys read from the terminal.
#pragma once

#include <string>

enum class Tone { Bell, Silent };

// Puts the terminal into raw full-screen mode, installs itself as the backend and arranges that
// the terminal is restored on every way out (normal end, SIGTERM, SIGHUP, SIGINT, crash
// signals). False with a reason when standard input/output is not a usable terminal.
bool startTerminal(Tone tone, std::string& error);
// Restores the terminal; safe to call more than once.
void stopTerminal();
