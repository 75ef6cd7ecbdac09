/*
 * Shows a warning box over the current screen and waits until a key answers it. Both entry points
 * size and open the shared window from the text's length, create their buttons, show the window,
 * write the text, loop on keys and close the window again. The window and button records are
 * globals set anew on each call, so only one box can be in use at a time.
 */
#include "ui/msgbox.h"

#include <utility>

#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "ui/button.h"
#include "ui/fresh.h"
#include "ui/window.h"

ControlRecord messageWindow;
ControlRecord okButton = sizedRecord(10, 3, buttonAttr);
ControlRecord yesButton = sizedRecord(10, 3, buttonAttr);
ControlRecord noButton = sizedRecord(10, 3, buttonAttr);

namespace {

const uint8_t warningTitle[] = {'W', 'A', 'R', 'N', 'I', 'N', 'G', cr};
const uint8_t okCaption[] = {'O', ' ', 'K', cr};
const uint8_t yesCaption[] = {'Y', ' ', 'E', ' ', 'S', cr};
const uint8_t noCaption[] = {'N', ' ', 'O', cr};

// Opens the box for a text of `length` characters. The column is worked out from length + 10
// even when the width was raised to the minimum, so short boxes sit right of the centre.
void openMessageWindow(uint32_t length, uint16_t minimumWidth) {
    uint32_t natural = length + 10;
    messageWindow.width = uint16_t(natural < minimumWidth ? minimumWidth : natural);
    // With 160-byte rows this equals (80 - natural) / 2: 20 characters give width 30 and column
    // 25. Text too wide for the screen starts at column 0.
    int col = (int(rowBytes) - 2 * int(natural)) / 4;
    messageWindow.col = uint16_t(col > 0 ? col : 0);
    messageWindow.row = uint16_t(screenRows / 2 - 4);
    messageWindow.height = 8;
    messageWindow.backAttr = messageWindowAttr;
    openWindow(messageWindow, warningTitle);
}

// Buttons stand on the window's last three rows, counted below the title bar.
uint16_t buttonRow() {
    // Reads the height, so openMessageWindow must have run. Height 8 with a one-row title bar
    // gives 4.
    return uint16_t(messageWindow.height - 3 - titleBarRows);
}

void writeMessage(const uint8_t* text, uint32_t length) {
    // The text goes to screen coordinates and not into the surface, so it has to follow
    // showWindow, which would paint over it.
    uint16_t start = centreStart(
        messageWindow.col, uint16_t(messageWindow.col + messageWindow.width), uint16_t(length));
    putText(cellOffset(uint16_t(messageWindow.row + 3), start), messageTextAttr, text);
}

} // namespace

MessageEnd messageBox(const uint8_t* message) {
    uint32_t length = textLength(message);
    openMessageWindow(length, 16);
    okButton.col = uint16_t((messageWindow.width - 10) / 2);
    okButton.row = buttonRow();
    createButton(messageWindow, okButton, okCaption);
    showWindow(messageWindow);
    writeMessage(message, length);
    MessageEnd end = MessageEnd::Closed;
    for (;;) {
        uint8_t scan = scanOf(waitKey());
        if (scan == scanEsc || scan == scanEnter) {
            break;
        }
        if (scan == scanF10) {
            end = MessageEnd::Quit;
            break;
        }
    }
    closeTopWindow();
    return end;
}

Answer askYesNo(const uint8_t* question) {
    uint32_t length = textLength(question);
    openMessageWindow(length, 24);
    // The minimum width of 24 keeps this from going below zero: Yes then covers columns 2 to 11
    // and No 14 to 23.
    yesButton.col = uint16_t((messageWindow.width - 10) / 2 - 5);
    yesButton.row = buttonRow();
    createButton(messageWindow, yesButton, yesCaption);
    noButton.col = uint16_t(yesButton.col + 12);
    noButton.row = yesButton.row;
    createButton(messageWindow, noButton, noCaption);
    showWindow(messageWindow);
    writeMessage(question, length);

    // Neither button is highlighted until the choice first moves; from then on the button shown
    // in highlightAttr is the current choice.
    Answer choice = Answer::Yes;
    uint8_t first = highlightAttr;
    uint8_t second = otherAnswerAttr;
    for (;;) {
        uint16_t key = waitKey();
        uint8_t scan = scanOf(key);
        uint8_t typed = upperChar(charOf(key));
        if (scan == scanTab || scan == scanLeft || scan == scanRight) {
            choice = choice == Answer::Yes ? Answer::No : Answer::Yes;
            // The first move selects No, so Yes gets otherAnswerAttr and No gets highlightAttr.
            // Swapping after each move keeps the colours in step with the choice.
            highlightControl(messageWindow, yesButton, second);
            highlightControl(messageWindow, noButton, first);
            std::swap(first, second);
        } else if (scan == scanEnter) {
            break;
        } else if (scan == scanEsc) {
            choice = Answer::No;
            break;
        } else if (scan == scanF10) {
            choice = Answer::Quit;
            break;
        } else if (typed == 'Y' || typed == 'N') {
            // A typed letter answers at once, in either case, whatever button is highlighted.
            choice = typed == 'Y' ? Answer::Yes : Answer::No;
            break;
        }
    }
    closeTopWindow();
    return choice;
}
