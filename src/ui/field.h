// Text fields (kind 20, editable by the user while focused) and status fields (kind 30, set by
// the program): framed one-row controls whose text lives in the editing control's buffers.
#pragma once

#include <cstdint>

#include "ui/control.h"

// Puts the CrString text into the control (painting it at its screen place) and paints the
// control's first visible text row into the window's surface.
void paintControlText(ControlRecord& window, ControlRecord& control, const uint8_t* text);
void createTextField(ControlRecord& window, ControlRecord& control, const uint8_t* text);
void createStatusField(ControlRecord& window, ControlRecord& control, const uint8_t* text);
