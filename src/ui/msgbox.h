// The "WARNING" box: a message with an O K button, or a Yes/No question. Opened over the middle
// of the screen and closed again before returning, so the screen looks as before.
#pragma once

#include <cstdint>

#include "ui/control.h"

extern ControlRecord messageWindow;
extern ControlRecord okButton;  // 10 x 3, fillAttr buttonAttr
extern ControlRecord yesButton; // 10 x 3, fillAttr buttonAttr
extern ControlRecord noButton;  // 10 x 3, fillAttr buttonAttr

// Shows the CrString message until Enter or Esc.
void messageBox(const uint8_t* message);
// Asks the CrString question: 0 for "Y E S", 1 for "N O" or Esc.
uint16_t askYesNo(const uint8_t* question);
