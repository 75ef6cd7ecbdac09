// Screen dumps.
#include <array>

#include "layout/cp437.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// The cells are read in place: rows follow one another from the top, each cell a character byte
// and then its attribute byte. Hence the row * textCols * 2 + col * 2 in the loops below.
const uint8_t* screenCells() {
    return farPointer(videoSegmentValue, 0, textScreenBytes);
}

// The adapter's colour numbers (blue is 1, red 4) in the SGR order (red 1, blue 4).
constexpr uint8_t sgrColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Indexed by the adapter's own colour number, with no reordering: entry 4 is red, where sgrColour
// turns 4 into 1.
constexpr const char* htmlColour[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

BitSeven bitSevenShown = BitSeven::Blink;

// Whether the cell blinks, and the background colour it is drawn on (0-15).
bool blinks(uint8_t attribute) {
    return (attribute & 0x80) != 0 && bitSevenShown == BitSeven::Blink;
}
int backgroundOf(uint8_t attribute) {
    // Attribute 0xC7 has 12 in its high four bits: while bit 7 means blinking, only 4, red, is
    // left as the background; shown steady, the whole 12, bright red, counts.
    return blinks(attribute) ? (attribute >> 4) & 7 : attribute >> 4;
}

// Each sequence starts with 0, which clears what was set before, so that blinking does not run on
// into the next steady cell. Attribute 0x1F gives 90 + 7 = 97 for bright white and 40 + 4 = 44 for
// blue.
std::string sgrFor(uint8_t attribute) {
    int foreground = attribute & 0x0F;
    int background = backgroundOf(attribute);
    int fg = (foreground & 8 ? 90 : 30) + sgrColour[foreground & 7];
    int bg = (background & 8 ? 100 : 40) + sgrColour[background & 7];
    return std::string(blinks(attribute) ? "\x1b[0;5;" : "\x1b[0;") + std::to_string(fg) + ";" +
           std::to_string(bg) + "m";
}

std::string textDump() {
    std::string out;
    // Three bytes hold the longest UTF-8 form of a code page 437 glyph; the one more per row is
    // the newline.
    out.reserve(textRows * (textCols * 3 + 1));
    for (int row = 0; row < textRows; ++row) {
        out += screenText(row, 0, textCols);
        out += '\n';
    }
    return out;
}

std::string ansiDump() {
    const uint8_t* cells = screenCells();
    std::string out;
    for (int row = 0; row < textRows; ++row) {
        // No attribute byte equals -1, so the first cell of each row sends its colours again after
        // the reset that ended the row before.
        int current = -1;
        for (int col = 0; col < textCols; ++col) {
            const uint8_t* cell = cells + row * textCols * 2 + col * 2;
            if (cell[1] != current) {
                current = cell[1];
                out += sgrFor(cell[1]);
            }
            appendUtf8(out, cp437ToUnicode(cell[0]));
        }
        // The colours are dropped before the newline so that the background does not spill past
        // the last column.
        out += "\x1b[0m\n";
    }
    return out;
}

std::string htmlDump() {
    const uint8_t* cells = screenCells();
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>dirbox screen</title>\n"
        "<style>\n"
        "body { background: #000000; margin: 1em; }\n"
        "pre { font-family: \"DejaVu Sans Mono\", \"Consolas\", monospace; font-size: 14px; "
        "line-height: 1.15; margin: 0; display: inline-block; }\n";
    // Background classes 8 to 15 are used only when bit 7 is shown steady; while it blinks,
    // backgrounds stay within 0 to 7.
    for (int colour = 0; colour < 16; ++colour) {
        out += ".f" + std::to_string(colour) + " { color: " + htmlColour[colour] + "; }\n";
        out += ".b" + std::to_string(colour) + " { background: " + htmlColour[colour] + "; }\n";
    }
    // The adapter blinks the characters: shown for 16 frames of 70 Hz, then hidden for 16.
    out += ".k { animation: blink 0.914s step-end infinite; }\n"
           "@keyframes blink { 50% { color: transparent; } }\n";
    out += "</style>\n</head>\n<body>\n<pre>";
    for (int row = 0; row < textRows; ++row) {
        int col = 0;
        while (col < textCols) {
            uint8_t attribute = cells[row * textCols * 2 + col * 2 + 1];
            out += "<span class=\"f" + std::to_string(attribute & 0x0F) + " b" +
                   std::to_string(backgroundOf(attribute)) + (blinks(attribute) ? " k" : "") +
                   "\">";
            // The run takes in at least the cell whose attribute was just read, so col moves on in
            // every pass of the outer loop.
            for (; col < textCols && cells[row * textCols * 2 + col * 2 + 1] == attribute; ++col) {
                char32_t code = cp437ToUnicode(cells[row * textCols * 2 + col * 2]);
                if (code == U'&') {
                    out += "&amp;";
                } else if (code == U'<') {
                    out += "&lt;";
                } else if (code == U'>') {
                    out += "&gt;";
                } else {
                    appendUtf8(out, code);
                }
            }
            out += "</span>";
        }
        out += '\n';
    }
    out += "</pre>\n</body>\n</html>\n";
    return out;
}

} // namespace

void setBitSeven(BitSeven shown) {
    bitSevenShown = shown;
}

BitSeven bitSeven() {
    return bitSevenShown;
}

char32_t cp437ToUnicode(uint8_t c) {
    return cp437Glyph(c);
}

std::string cp437ToUtf8(uint8_t c) {
    std::string out;
    appendUtf8(out, cp437ToUnicode(c));
    return out;
}

// The match is exact and case counts; an unknown name returns false and leaves format as the
// caller set it.
bool parseDumpFormat(const std::string& name, DumpFormat& format) {
    if (name == "text") {
        format = DumpFormat::Text;
    } else if (name == "ansi") {
        format = DumpFormat::Ansi;
    } else if (name == "html") {
        format = DumpFormat::Html;
    } else if (name == "raw") {
        format = DumpFormat::Raw;
    } else {
        return false;
    }
    return true;
}

std::string dumpScreen(DumpFormat format) {
    switch (format) {
    case DumpFormat::Text:
        return textDump();
    case DumpFormat::Ansi:
        return ansiDump();
    case DumpFormat::Html:
        return htmlDump();
    case DumpFormat::Raw:
        break;
    }
    const uint8_t* cells = screenCells();
    // The length is given because cells may hold zero bytes, which would end a string built from
    // the pointer alone.
    return std::string(reinterpret_cast<const char*>(cells), textScreenBytes);
}

// Width counts cells, not bytes: the UTF-8 result can be up to three times as long. A width of 0
// is accepted and gives an empty string.
std::string screenText(int row, int col, int width) {
    if (row < 0 || row >= textRows || col < 0 || width < 0 || col + width > textCols) {
        fatalError("screenText outside the screen: row " + std::to_string(row) + ", columns " +
                   std::to_string(col) + " to " + std::to_string(col + width));
    }
    const uint8_t* cells = screenCells();
    std::string out;
    for (int c = col; c < col + width; ++c) {
        appendUtf8(out, cp437ToUnicode(cells[row * textCols * 2 + c * 2]));
    }
    return out;
}

uint8_t screenChar(int row, int col) {
    if (row < 0 || row >= textRows || col < 0 || col >= textCols) {
        fatalError("screenChar outside the screen");
    }
    return peek8(videoSegmentValue, uint32_t(row * textCols * 2 + col * 2));
}

uint8_t screenAttr(int row, int col) {
    if (row < 0 || row >= textRows || col < 0 || col >= textCols) {
        fatalError("screenAttr outside the screen");
    }
    return peek8(videoSegmentValue, uint32_t(row * textCols * 2 + col * 2 + 1));
}
