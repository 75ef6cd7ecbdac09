// The file manager itself: start-up, the directory grid and its key cycle, the properties panel,
// the delete command and the focus cycle through the name field and the drive list.
#pragma once

#include <cstdint>

// Runs the program from start-up to its end. It never returns: the end is terminate(0), which
// unwinds as ProgramTerminated once the shutdown has run; a key script that runs out unwinds as
// ScriptEnded from the wait for a key. When discovery finds no volume at all, start-up ends at
// once with terminate(exitNoVolume), before any window opens.
[[noreturn]] void runFileManager();
constexpr uint8_t exitNoVolume = 2;

// Room for currentPath followed by a displayed name (12 characters) and the CR.
constexpr uint32_t chosenPathBytes = 300;

// Set when the run ended by Enter on a file: the file's full path as the user saw it,
// currentPath followed by the displayed name, a CrString of code page 437 bytes.
extern bool fileChosen;
extern uint8_t chosenPath[chosenPathBytes];
