/*
 * Checks the screen dumps against cells written straight into text memory at segment 0xB800. A
 * fixture draws two frames, a title and two 16 by 16 grids, one holding the 256 attributes and the
 * other the 256 characters, and its tests look for these cells in the text, raw, ANSI and HTML
 * output. The code page and format name tests need no screen and run without the fixture. The
 * meaning of bit 7 is state that outlasts a dump, so the tests that change it set it back to
 * blinking.
 */
#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"

namespace {

// A row takes 160 bytes, 80 cells of two: row 1, column 2 lands at 164 for the character and 165
// for the attribute.
void putCell(int row, int col, uint8_t character, uint8_t attribute) {
    poke8(0xB800, uint32_t(row * 160 + col * 2), character);
    poke8(0xB800, uint32_t(row * 160 + col * 2 + 1), attribute);
}

// A double-line frame as the windows draw it, with a title inside.
void drawTestFrame(int top, int left, int height, int width, uint8_t attribute) {
    for (int col = left + 1; col < left + width - 1; ++col) {
        putCell(top, col, 0xCD, attribute);
        putCell(top + height - 1, col, 0xCD, attribute);
    }
    for (int row = top + 1; row < top + height - 1; ++row) {
        putCell(row, left, 0xBA, attribute);
        putCell(row, left + width - 1, 0xBA, attribute);
    }
    putCell(top, left, 0xC9, attribute);
    putCell(top, left + width - 1, 0xBB, attribute);
    putCell(top + height - 1, left, 0xC8, attribute);
    putCell(top + height - 1, left + width - 1, 0xBC, attribute);
}

// Splits UTF-8 text into code points (the dumps' contract is counted in characters).
std::u32string decode(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t b = uint8_t(text[i]);
        // The lead byte tells how many continuation bytes follow; well-formed text is assumed. For
        // ═, bytes E2 95 90, the lead leaves 2, then 2 * 64 + 0x15 = 0x95, then 0x95 * 64 + 0x10 =
        // 0x2550.
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 7;
        for (int k = 1; k <= extra; ++k) {
            code = (code << 6) | (uint8_t(text[i + k]) & 0x3F);
        }
        out += code;
        i += size_t(extra) + 1;
    }
    return out;
}

struct DumpTest : ::testing::Test {
    void SetUp() override {
        resetMachine();
        setTextMode();
        loadFont8x8();
        drawTestFrame(0, 0, 50, 80, 0x1F);
        drawTestFrame(10, 20, 6, 30, 0x4E);
        const char title[] = " DIRECTORY BOX ";
        for (int i = 0; title[i] != 0; ++i) {
            putCell(0, 32 + i, uint8_t(title[i]), 0x70);
        }
        // Every attribute once, and every character once, on rows 20 to 35.
        for (int i = 0; i < 256; ++i) {
            // In the left grid attribute 0xC7, 199, goes to row 32, column 9, on a full block; in
            // the right grid character 0x41, 65, goes to row 24, column 41.
            putCell(20 + i / 16, 2 + i % 16, 0xDB, uint8_t(i));
            putCell(20 + i / 16, 40 + i % 16, uint8_t(i), 0x07);
        }
    }
};

TEST(Cp437, HighHalfMatchesTheCodePage) {
    const std::u32string expected =
        decode("ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
               "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0");
    // Stops the test here unless the list has one entry per code, since the loop indexes it by c -
    // 0x80.
    ASSERT_EQ(expected.size(), 128u);
    for (int c = 0x80; c < 0x100; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(cp437ToUnicode(uint8_t(c)), expected[size_t(c - 0x80)]);
    }
}

TEST(Cp437, ControlRangeShowsGlyphs) {
    const std::u32string expected = decode(" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
    ASSERT_EQ(expected.size(), 32u);
    for (int c = 0; c < 0x20; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(cp437ToUnicode(uint8_t(c)), expected[size_t(c)]);
    }
    EXPECT_EQ(cp437ToUnicode(0x7F), U'⌂');
    for (int c = 0x20; c < 0x7F; ++c) {
        EXPECT_EQ(cp437ToUnicode(uint8_t(c)), char32_t(c));
    }
    EXPECT_EQ(cp437ToUtf8(0xC9), "╔");
    EXPECT_EQ(cp437ToUtf8(0x41), "A");
    EXPECT_EQ(cp437ToUtf8(0x9B), "¢");
}

TEST_F(DumpTest, TextIsFiftyLinesOfEightyCharacters) {
    std::string text = dumpScreen(DumpFormat::Text);
    std::vector<std::string> lines;
    size_t start = 0;
    // After the loop, start is just past the last newline, so it equals the text's size only if
    // nothing follows that newline.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()); // the last line ends with a newline too
    ASSERT_EQ(lines.size(), 50u);
    for (size_t row = 0; row < lines.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(decode(lines[row]).size(), 80u);
    }
    // Border in columns 1 to 31, the 15 characters of the title in 32 to 46, border again to 78:
    // with the two corners, 80.
    EXPECT_EQ(
        lines[0], "╔" + [] {
            std::string s;
            for (int i = 1; i < 32; ++i) {
                s += "═";
            }
            s += " DIRECTORY BOX ";
            for (int i = 47; i < 79; ++i) {
                s += "═";
            }
            return s;
        }() + "╗");
    EXPECT_EQ(lines[1], "║" + std::string(78, ' ') + "║");
    EXPECT_EQ(
        screenText(10, 19, 32), " ╔" + [] {
            std::string s;
            for (int i = 0; i < 28; ++i) {
                s += "═";
            }
            return s;
        }() + "╗ ");
    EXPECT_EQ(screenText(15, 20, 2), "╚═");
    EXPECT_EQ(screenText(49, 78, 2), "═╝");
    // The character row: NUL shows as a space, the rest as their glyphs.
    EXPECT_EQ(screenText(20, 40, 4), " ☺☻♥");
    EXPECT_EQ(screenText(27, 40, 16), "pqrstuvwxyz{|}~⌂");
    // Column 53 of the last grid row is code 15 * 16 + 13 = 253; the grid's last cell, 0xFF, is a
    // no-break space, and column 56 lies outside the grid.
    EXPECT_EQ(screenText(35, 53, 4), "²■\u00A0" + std::string(" "));
}

TEST_F(DumpTest, RawIsScreenMemoryByteForByte) {
    std::string raw = dumpScreen(DumpFormat::Raw);
    ASSERT_EQ(raw.size(), 8000u);
    for (uint32_t i = 0; i < 8000; ++i) {
        ASSERT_EQ(uint8_t(raw[i]), peek8(0xB800, i)) << i;
    }
    // Every attribute is there as written.
    for (int i = 0; i < 256; ++i) {
        // For attribute 0xC7 this is byte 32 * 160 + 9 * 2 + 1 = 5139.
        EXPECT_EQ(uint8_t(raw[size_t((20 + i / 16) * 160 + (2 + i % 16) * 2 + 1)]), i);
        EXPECT_EQ(screenAttr(20 + i / 16, 2 + i % 16), i);
        EXPECT_EQ(screenChar(20 + i / 16, 40 + i % 16), i);
    }
}

// Bit 7 blinks over the dark background by default, as after a mode set; shown steady, it is
// the bright background.
TEST_F(DumpTest, AnsiGivesEveryAttributeItsColoursAndBitSevenItsBlink) {
    // The expected codes are written out in full, so that a wrong entry in the dump's own
    // reordering table shows up.
    const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    const int bg[16] = {40, 44, 42, 46, 41, 45, 43, 47, 100, 104, 102, 106, 101, 105, 103, 107};
    for (BitSeven shown : {BitSeven::Blink, BitSeven::Bright}) {
        setBitSeven(shown);
        std::string ansi = dumpScreen(DumpFormat::Ansi);
        for (int attribute = 0; attribute < 256; ++attribute) {
            SCOPED_TRACE(std::to_string(attribute) + (shown == BitSeven::Blink ? " blink" : ""));
            bool blink = shown == BitSeven::Blink && attribute >= 0x80;
            // Attribute 0xC7 is expected as 0;5;37;41 when blinking and as 0;37;101 when steady.
            std::string sgr =
                std::string(blink ? "\x1b[0;5;" : "\x1b[0;") + std::to_string(fg[attribute & 15]) +
                ";" + std::to_string(bg[blink ? (attribute >> 4) & 7 : attribute >> 4]) + "m█";
            EXPECT_NE(ansi.find(sgr), std::string::npos);
        }
        // Colour codes have two or three digits, so a 5 alone between semicolons can only be the
        // blink.
        EXPECT_EQ(ansi.find(";5;") != std::string::npos, shown == BitSeven::Blink);
    }
    setBitSeven(BitSeven::Blink);
    std::string ansi = dumpScreen(DumpFormat::Ansi);
    // Stripped of its escapes, the ANSI dump is the text dump.
    std::string plain;
    for (size_t i = 0; i < ansi.size(); ++i) {
        if (ansi[i] == '\x1b') {
            // This lands on the closing m, and the loop's own step moves past it.
            i = ansi.find('m', i);
            continue;
        }
        plain += ansi[i];
    }
    EXPECT_EQ(plain, dumpScreen(DumpFormat::Text));
}

TEST_F(DumpTest, HtmlIsAStandalonePage) {
    // Both cells share one attribute and so one span, which lets the search below expect the two
    // escapes side by side.
    putCell(2, 2, '<', 0x07);
    putCell(2, 3, '&', 0x07);
    std::string html = dumpScreen(DumpFormat::Html);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("</html>"), std::string::npos);
    EXPECT_NE(html.find("&lt;&amp;"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"f14 b4\">╔"), std::string::npos);
    EXPECT_NE(html.find(" DIRECTORY BOX "), std::string::npos);
    EXPECT_NE(html.find(".b12 { background: #ff5555; }"), std::string::npos);
    // 0xC7 on row 32: light grey, blinking, on red.
    EXPECT_NE(html.find("<span class=\"f7 b4 k\">█"), std::string::npos);
    EXPECT_NE(html.find("@keyframes blink"), std::string::npos);
    setBitSeven(BitSeven::Bright);
    std::string steady = dumpScreen(DumpFormat::Html);
    setBitSeven(BitSeven::Blink);
    EXPECT_NE(steady.find("<span class=\"f7 b12\">█"), std::string::npos);
    // The stylesheet defines .k in either mode, so the search is for the end of a class list,
    // where only a blinking cell has it.
    EXPECT_EQ(steady.find(" k\">"), std::string::npos);
}

TEST(DumpFormatNames, ParseTheFourNames) {
    struct Case {
        const char* name;
        bool ok;
        DumpFormat format;
    };
    const Case cases[] = {{"text", true, DumpFormat::Text},  {"ansi", true, DumpFormat::Ansi},
                          {"html", true, DumpFormat::Html},  {"raw", true, DumpFormat::Raw},
                          {"TEXT", false, DumpFormat::Text}, {"", false, DumpFormat::Text}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DumpFormat format = DumpFormat::Text;
        EXPECT_EQ(parseDumpFormat(c.name, format), c.ok);
        // The format listed for a refused name means nothing, so it is compared only after
        // success.
        if (c.ok) {
            EXPECT_EQ(format, c.format);
        }
    }
}

} // namespace
