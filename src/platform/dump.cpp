// Screen dumps and the code page 437 to Unicode table.
#include <array>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// Code page 437 as the adapter's character generator draws it: the control range shows its
// glyphs (0x00 is blank), 0x7F is the house.
constexpr std::array<char16_t, 256> cp437 = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
    u' ',      u'!',      u'"',      u'#',      u'$',      u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'@',      u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'[',      u'\\',     u']',      u'^',      u'_',
    u'`',      u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'{',      u'|',      u'}',      u'~',      u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

const uint8_t* screenCells() {
    return farPointer(videoSegmentValue, 0, textScreenBytes);
}

// The adapter's colour numbers (blue is 1, red 4) in the SGR order (red 1, blue 4).
constexpr uint8_t sgrColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
    return blinks(attribute) ? (attribute >> 4) & 7 : attribute >> 4;
}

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
        int current = -1;
        for (int col = 0; col < textCols; ++col) {
            const uint8_t* cell = cells + row * textCols * 2 + col * 2;
            if (cell[1] != current) {
                current = cell[1];
                out += sgrFor(cell[1]);
            }
            appendUtf8(out, cp437ToUnicode(cell[0]));
        }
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
    return cp437[c];
}

std::string cp437ToUtf8(uint8_t c) {
    std::string out;
    appendUtf8(out, cp437ToUnicode(c));
    return out;
}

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
    return std::string(reinterpret_cast<const char*>(cells), textScreenBytes);
}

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
