// The key loops through which the shell gives a control the focus, and the drop list that a
// drop-down opens on Down. Each loop returns the key word (scan code high, character low) that
// ended it; every other key goes to the editing control.
#pragma once

#include <cstdint>

#include "ui/control.h"

// The one drop list (kind 80, 30 x 10): while open it uses its drop-down's textBuffer and
// viewBuffer and has its own saveUnder.
extern ControlRecord dropList;

// Ends on Enter (either Enter key, returned as read), Tab, Esc, F1 or F10 (returned with the
// character 0xE0; F10 also when it closed the open drop list). On return the drop-down's `text`
// begins with the chosen drive letter.
uint16_t runDropDown(ControlRecord& window, ControlRecord& dropDown);
void openDropList(ControlRecord& window, ControlRecord& list, ControlRecord& dropDown);
// Ends on Enter (selectedLine and `text` set to the highlighted line), Tab, Esc, F1 or F10.
uint16_t runDropList(ControlRecord& list);
void closeDropList(ControlRecord& window, ControlRecord& list);
// What Esc does in a text field: goes to the editing control (the name field), or ends the loop
// (a dialog's own field, which Esc closes).
enum class FieldEsc { ToControl, Ends };
// Ends on Tab, Enter (either key), F1 or F10, returned unchanged, and on Esc with FieldEsc::Ends;
// every other key goes to the control.
uint16_t runTextField(ControlRecord& window, ControlRecord& field,
                      FieldEsc esc = FieldEsc::ToControl);
