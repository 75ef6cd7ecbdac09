// Stacked windows: each keeps the screen cells it covers and an image of itself (its surface),
// is drawn into that image while its controls are created and reaches the screen only when
// shown. Only the topmost window can be closed.
#pragma once

#include <cstdint>

#include "screen/colours.h"
#include "ui/control.h"

constexpr uint8_t titleAttr = windowAttr; // the title bar and the title

// The three marks on every title bar, 1 x 1 cells in titleMarkAttr; they do nothing.
extern ControlRecord titleMenuButton;  // "=" at openWidth - 8
extern ControlRecord titleSizeButton;  // "M" at openWidth - 5
extern ControlRecord titleCloseButton; // "X" at openWidth - 2

// Opens the window over the screen with the CrString title: takes its blocks, fills a window
// list slot, saves the screen beneath and draws the title bar into the surface. Nothing reaches
// the screen yet. A 14th open window is a fatal internal error.
void openWindow(ControlRecord& window, const uint8_t* title);
// Brings the surface to the screen (removing whatever was drawn there since the last showing).
void showWindow(ControlRecord& window);
// Takes the window off the screen; its current screen image goes into its surface.
void hideWindow(const ControlRecord& window);
// Closes the topmost window from its window list copy: frees its controls' blocks, restores the
// screen beneath, frees its own blocks and clears its slot. The caller's record is untouched.
void closeTopWindow();

// Copies over the window's screen rectangle (openHeight rows of openWidth cells at row, col),
// buffer rows of `width` cells. Cells off the screen are left out.
void saveScreenRect(const ControlRecord& window);    // screen into saveUnder
void restoreScreenRect(const ControlRecord& window); // saveUnder onto the screen
void screenToSurface(const ControlRecord& window);   // screen into surface
void surfaceToScreen(const ControlRecord& window);   // surface onto the screen
