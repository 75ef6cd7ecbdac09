// The system's colours by role, each named once. An attribute byte holds the foreground in bits
// 0-3 and the background in bits 4-6; bit 7 makes the background blink (or bright, as the
// terminal shows it).
#pragma once

#include <cstdint>

enum Colour : uint8_t {
    black = 0,
    blue = 1,
    green = 2,
    cyan = 3,
    red = 4,
    magenta = 5,
    brown = 6,
    lightGrey = 7,
    darkGrey = 8,
    lightBlue = 9,
    lightGreen = 10,
    lightCyan = 11,
    lightRed = 12,
    lightMagenta = 13,
    yellow = 14,
    white = 15,
};

enum class Blink { No, Yes };

constexpr uint8_t colourPair(Colour foreground, Colour background, Blink blink = Blink::No) {
    return uint8_t((blink == Blink::Yes ? 0x80 : 0) | (background & 0x07) << 4 | foreground);
}

// Windows: the background, frames, title bar and title, button captions, the text of the fields,
// the grid's names and the property values.
constexpr uint8_t windowAttr = colourPair(white, blue);
// Empty cells of the grid and of a text area.
constexpr uint8_t blankAttr = colourPair(black, black);
// Text in a field as the editing control lays it out, and its line end cells.
constexpr uint8_t plainTextAttr = colourPair(lightGreen, black);
constexpr uint8_t lineEndAttr = colourPair(yellow, black);
// Marked text and the drop list's bar.
constexpr uint8_t markAttr = colourPair(lightGrey, cyan);
// The two-cell markers in front of the grid's names.
constexpr uint8_t directoryMarkerAttr = colourPair(lightGrey, red);
constexpr uint8_t fileMarkerAttr = colourPair(lightGrey, cyan);
// A deleted record's name (F9), so that it is never taken for a live one.
constexpr uint8_t deletedAttr = colourPair(darkGrey, blue);
// The grid's highlight and the current answer of a question; the answer not chosen.
constexpr uint8_t highlightAttr = colourPair(lightGrey, red, Blink::Yes);
constexpr uint8_t otherAnswerAttr = colourPair(black, brown, Blink::Yes);
// Buttons (and the drop-down's button) and the text of a message box.
constexpr uint8_t buttonAttr = colourPair(lightGrey, red);
constexpr uint8_t messageTextAttr = colourPair(lightGrey, red);
// The message box's background and the marks on every title bar.
constexpr uint8_t messageWindowAttr = colourPair(white, lightGrey);
constexpr uint8_t titleMarkAttr = colourPair(white, lightGrey);
// The properties panel: its background and its labels.
constexpr uint8_t panelAttr = colourPair(lightMagenta, blue);
constexpr uint8_t labelAttr = colourPair(lightRed, blue);

static_assert(windowAttr == 0x1F && highlightAttr == 0xC7 && otherAnswerAttr == 0xE0 &&
              markAttr == 0x37 && buttonAttr == 0x47 && messageWindowAttr == 0x7F &&
              panelAttr == 0x1D && labelAttr == 0x1C && plainTextAttr == 0x0A &&
              lineEndAttr == 0x0E);
