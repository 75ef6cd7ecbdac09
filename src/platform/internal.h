// State shared between the files of platform/ only; nothing outside this folder includes it.
#pragma once

#include <cstdint>
#include <string>

#include "layout/cp437.h"
#include "platform/host.h"

// Puts the video and keyboard state back to power-on values (resetMachine).
void resetVideoState();
void resetKeyboardState();
void resetExtendedMemory();

// The backend in use (headless unless setBackend installed another).
const Backend& currentBackend();
// Tells the backend that the program works between key waits (before each disk transfer).
void backendWorking();

// Start of real-mode memory (checked access goes through farPointer; this is for whole-screen
// readers such as the dumps).
uint8_t* realMemoryBase();
