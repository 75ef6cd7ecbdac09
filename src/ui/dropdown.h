// The drop-down (kind 70): a framed one-row control showing the chosen entry, with a drop button
// at its right end; its text holds one line per entry. The drive list fills it from the
// DriveTable.
#pragma once

#include <cstdint>

#include "ui/control.h"

extern ControlRecord dropButton;        // 1 x 1, fillAttr buttonAttr, caption windowAttr
constexpr uint16_t dropButtonWidth = 1; // cells the drop button takes from the text area

// Creates the drop-down in the open, not yet shown window, showing the CrString text.
void createDropDown(ControlRecord& window, ControlRecord& dropDown, const uint8_t* text);
// Creates the drop-down as the list of drives: width = window width - 4, one line "X:\" per
// DriveTable record. The current path (a CrString beginning "X:\") names the drive shown; the
// cursor starts on that drive's line (line 1 when it is not listed), so the first key already
// makes the control's text begin with a listed drive letter.
void createDriveList(ControlRecord& window, ControlRecord& dropDown, const uint8_t* currentPath);
