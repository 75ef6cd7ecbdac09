// The "WARNING" box: a message with an O K button, or a Yes/No question. Opened over the middle
// of the screen and closed again before returning, so the screen looks as before.
#pragma once

#include <cstdint>

#include "ui/control.h"

extern ControlRecord messageWindow;
extern ControlRecord okButton;  // 10 x 3, fillAttr buttonAttr
extern ControlRecord yesButton; // 10 x 3, fillAttr buttonAttr
extern ControlRecord noButton;  // 10 x 3, fillAttr buttonAttr

// F10 closes a box from any state, as the key that quits the program; the caller ends it.

// How a message box was closed: by Enter or Esc, or by F10, which is to end the program.
enum class MessageEnd { Closed, Quit };
// Shows the CrString message until Enter, Esc or F10.
MessageEnd messageBox(const uint8_t* message);

// Answers of askYesNo, held in the 16-bit result the callers compare.
enum class Answer : uint16_t {
    Yes = 0,  // "Y E S", or Y typed
    No = 1,   // "N O", Esc, or N typed
    Quit = 2, // F10: the box closed unanswered
};
// Asks the CrString question. Tab, Left and Right move the choice, Enter takes it; Y or N (either
// case) answer at once.
Answer askYesNo(const uint8_t* question);
