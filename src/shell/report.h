// The blue windows that show a list of lines over the grid (the volume report, the search's
// matches): opened and closed like the properties panel, in its colours, scrolled by the cursor
// keys when the lines outgrow the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/control.h"

// One line: a label in the label colour and its value right behind it, in the value colour.
// Both are code page 437 bytes as they are to be shown (any byte is a glyph; no terminator).
struct ReportLine {
    std::string label;
    std::string value;
};

struct ReportWindow {
    ControlRecord window;
    uint16_t firstRow; // window row of the first line shown
    uint16_t rows;     // lines shown at once
    uint32_t top;      // index of the line shown first
    // The line under the bar, for a list to choose from; -1 for a report that only scrolls.
    int32_t selected;
};

// Opens and shows the window, centred, `width` x `height`, its lines from window row `firstRow`
// to the row above the last.
void openReportWindow(ReportWindow& report, const char* title, uint16_t width, uint16_t height,
                      uint16_t firstRow);
// Draws the lines in view (and the bar on the selected one), blanking the rows without one.
void drawReportLines(const ReportWindow& report, const std::vector<ReportLine>& lines);
// Up, Down, PgUp, PgDn, Home and End: move the view, or the bar and the view with it. False for
// any other key; true, with the lines drawn again when anything moved, for one of them.
bool scrollReport(ReportWindow& report, const std::vector<ReportLine>& lines, uint16_t key);
// Writes `bytes` from window row `row`, column `col` in `attr`, cut at the window's last column;
// returns the column after the last byte written.
uint16_t putWindowBytes(const ReportWindow& report, uint16_t row, uint16_t col, uint8_t attr,
                        const std::string& bytes);
// A decimal number, no separators.
std::string decimal(uint64_t value);

// Eight hexadecimal digits and the like: `value`'s lowest `digits` nibbles, upper case.
std::string hexDigits(uint32_t value, int digits);
// A volume serial as DOS shows it: XXXX-XXXX.
std::string serialText(uint32_t serial);

// What a boot sector's extended fields say: the serial (an extended boot signature 0x28 or 0x29)
// and the label (0x29 only), its 11 bytes as stored.
struct BootIdentity {
    bool hasSerial;
    uint32_t serial;
    bool hasLabel;
    std::string label;
};
BootIdentity bootIdentity(const uint8_t* boot);

// The root's volume label entry of the current volume: the first slot of the root that is one,
// before its end; its 11 bytes as stored. False when the root holds none.
bool rootLabel(std::string& label);
