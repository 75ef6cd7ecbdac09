// Buttons: filled rectangles with a centred caption, drawn into a window's surface. They take
// no keys; their owner shows the current choice by recolouring them on the screen.
#pragma once

#include <cstdint>

#include "ui/control.h"

// Creates the button (col, row, width, height and fillAttr set by its owner) in the open, not
// yet shown window, with the CrString caption.
void createButton(ControlRecord& window, ControlRecord& button, const uint8_t* caption);
// The same for a title bar mark: its row counts from the window's top edge.
void createTitleButton(ControlRecord& window, ControlRecord& button, const uint8_t* caption);
// Sets the attribute of every screen cell of the control's rectangle, characters untouched.
void highlightControl(const ControlRecord& window, const ControlRecord& control, uint8_t attribute);
