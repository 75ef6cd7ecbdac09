/*
 * Turns key script text into keys with parseKeyScript and checks the words, the shift states, the
 * error messages and the keyboard calls that later use up the keys. Good scripts go through the
 * parse helper; refused ones call the parser directly, since there false is the expected answer. A
 * word holds the scan code in its high byte and the character in its low byte, with the shift
 * state kept beside it. The last two tests load parsed keys into the headless backend after
 * resetMachine, and there the order of the reads matters, because a wait takes a key and a check
 * does not.
 */
#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/keys.h"
#include "platform/platform.h"

namespace {

// A failed parse is recorded with the parser's own message, but the function still returns,
// because an ASSERT needs a void function. Callers therefore assert the number of keys before they
// index the result.
std::vector<ScriptKey> parse(const std::string& script) {
    std::vector<ScriptKey> keys;
    std::string error;
    EXPECT_TRUE(parseKeyScript(script, keys, error)) << error;
    return keys;
}

TEST(KeyScript, EveryNamedTokenGivesItsWord) {
    struct Case {
        const char* token;
        uint16_t word;
    };
    // The low byte is the character, so Esc is scan code 0x01 with 0x1B. The arrow and editing
    // keys have 0xE0 there and the function keys 0. KpEnter is the other way round: 0xE0 stands in
    // the scan code's place, which keeps it distinct from Enter.
    const Case cases[] = {
        {"Esc", 0x011B},       {"Tab", 0x0F09},   {"Enter", 0x1C0D}, {"KpEnter", 0xE00D},
        {"Backspace", 0x0E08}, {"Space", 0x3920}, {"Up", 0x48E0},    {"Down", 0x50E0},
        {"Left", 0x4BE0},      {"Right", 0x4DE0}, {"Home", 0x47E0},  {"End", 0x4FE0},
        {"PgUp", 0x49E0},      {"PgDn", 0x51E0},  {"Ins", 0x52E0},   {"Del", 0x53E0},
        {"F1", 0x3B00},        {"F2", 0x3C00},    {"F3", 0x3D00},    {"F4", 0x3E00},
        {"F5", 0x3F00},        {"F6", 0x4000},    {"F7", 0x4100},    {"F8", 0x4200},
        {"F9", 0x4300},        {"F10", 0x4400},
    };
    std::string script;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        std::vector<ScriptKey> keys = parse(c.token);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].word, c.word);
        EXPECT_EQ(keys[0].shift, 0);
        // The line break keeps neighbouring tokens apart in the joined script; without it Esc and
        // Tab would run together as one unknown token.
        script += std::string(c.token) + "\n";
    }
    // All of them in one script, in order.
    std::vector<ScriptKey> keys = parse(script);
    ASSERT_EQ(keys.size(), std::size(cases));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].word, cases[i].word) << cases[i].token;
    }
}

TEST(KeyScript, PrefixesAddShiftAndCtrl) {
    struct Case {
        const char* token;
        uint16_t word;
        uint16_t shift;
    };
    // The prefixes combine as bits: S- adds 0x0002, C- adds 0x0100 and A- adds 0x0208, so A-S-F7
    // has 0x020A. Ctrl decides the character of a letter even with Shift held: C-S-a keeps 0x01,
    // while S-a gives 0x41. The arrows keep their words under every prefix tried here.
    const Case cases[] = {
        {"S-Right", 0x4DE0, 0x0002},
        {"C-Right", 0x4DE0, 0x0100},
        {"C-S-Right", 0x4DE0, 0x0102},
        {"S-C-Home", 0x47E0, 0x0102},
        {"S-Tab", 0x0F09, 0x0002},
        {"C-Enter", 0x1C0A, 0x0100},
        {"C-KpEnter", 0xE00A, 0x0100},
        {"C-a", 0x1E01, 0x0100},
        {"C-z", 0x2C1A, 0x0100},
        {"C-v", 0x2F16, 0x0100},
        {"C-c", 0x2E03, 0x0100},
        {"C-x", 0x2D18, 0x0100},
        {"C-m", 0x320D, 0x0100},
        {"C-h", 0x2308, 0x0100},
        {"C-A", 0x1E01, 0x0100},
        {"C-S-a", 0x1E01, 0x0102},
        {"S-a", 0x1E41, 0x0002},
        {"S-Del", 0x53E0, 0x0002},
        {"esc", 0x011B, 0},
        {"PGDN", 0x51E0, 0},
        // Alt: the firmware's own words for the function keys, letters and digits.
        {"A-F7", 0x6E00, 0x0208},
        {"A-F1", 0x6800, 0x0208},
        {"A-F10", 0x7100, 0x0208},
        {"A-x", 0x2D00, 0x0208},
        {"A-1", 0x7800, 0x0208},
        {"A-S-F7", 0x6E00, 0x020A},
        {"A-Up", 0x48E0, 0x0208},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        std::vector<ScriptKey> keys = parse(c.token);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].word, c.word);
        EXPECT_EQ(keys[0].shift, c.shift);
    }
    // For `c`, 0x63 - 0x60 gives character 3, and the high byte has to be 0x2E, the scan code the
    // layout gives for the plain letter.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        std::vector<ScriptKey> keys = parse(std::string("C-") + letter);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].word & 0xFF, letter - 0x60);
        EXPECT_EQ(keys[0].word >> 8, usLayoutKey(uint8_t(letter)).scan);
    }
}

TEST(KeyScript, QuotedTextTypesEachCharacterWithUsScanCodes) {
    // The raw string lets the backslashes reach the parser. There `\"` types a quote and `\\` one
    // backslash, while the backslash in `\DOS` is typed as it stands because no escape follows it.
    // The `#` inside the quotes starts no comment.
    std::vector<ScriptKey> keys = parse(R"("aZ 1!#\"\\C:\DOS" Enter)");
    const ScriptKey expected[] = {
        {0x1E61, 0},      {0x2C5A, 0x0002}, {0x3920, 0},      {0x0231, 0},      {0x0221, 0x0002},
        {0x0423, 0x0002}, {0x2822, 0x0002}, {0x2B5C, 0},      {0x2E43, 0x0002}, {0x273A, 0x0002},
        {0x2B5C, 0},      {0x2044, 0x0002}, {0x184F, 0x0002}, {0x1F53, 0x0002}, {0x1C0D, 0},
    };
    ASSERT_EQ(keys.size(), std::size(expected));
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].word, expected[i].word);
        EXPECT_EQ(keys[i].shift, expected[i].shift);
    }
}

TEST(KeyScript, LayoutCoversEveryPrintableCharacter) {
    // The range ends at 0x7E, since 0x7F is a control character.
    for (int c = 0x20; c < 0x7F; ++c) {
        SCOPED_TRACE(c);
        ScriptKey key = {};
        ASSERT_TRUE(typedKey(uint8_t(c), key));
        EXPECT_EQ(key.word & 0xFF, c);
        EXPECT_NE(key.word >> 8, 0);
        // Symbols are left out of both shift checks, because some need Shift and others do not:
        // `1` and `!` share scan code 0x02 and differ in Shift.
        bool upper = c >= 'A' && c <= 'Z';
        if (upper) {
            EXPECT_EQ(key.shift, 0x0002);
        }
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') {
            EXPECT_EQ(key.shift, 0);
        }
    }
    ScriptKey key = {};
    EXPECT_FALSE(typedKey(0x80, key));
    EXPECT_FALSE(typedKey(0x01, key));
}

TEST(KeyScript, CommentsAndEmptyScripts) {
    EXPECT_TRUE(parse("").empty());
    EXPECT_TRUE(parse("  \n\t # only a comment \"Esc\n").empty());
    // A `#` ends a bare token even without white space before it, and its comment runs to the end
    // of the line. Enter and Tab are thus skipped, while the quoted `#` is typed as 0x0423.
    std::vector<ScriptKey> keys = parse("Esc# comment Enter\n\"#\" # Tab\nDown#");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].word, 0x011B);
    EXPECT_EQ(keys[1].word, 0x0423);
    EXPECT_EQ(keys[2].word, 0x50E0);
    EXPECT_TRUE(parse("\"\"").empty());
}

TEST(KeyScript, BadScriptsNameTheTokenAndItsPlace) {
    struct Case {
        const char* script;
        const char* error;
    };
    // Lines and columns count from 1, and leading blanks count too: in the second script `x`
    // follows two blanks, five letters and one blank, so it is at column 9. An unterminated quote
    // is quoted back up to the end of its line. Columns count bytes, so the last script stops at
    // 0xC3, the first byte of a two-byte character.
    const Case cases[] = {
        {"Esc Foo", "token 'Foo' at line 1, column 5: unknown token"},
        {"Esc\n  Enter x", "token 'x' at line 2, column 9: unknown token"},
        {"\"abc", "token '\"abc' at line 1, column 1: unterminated quote"},
        {"Tab \"ab\\\"", "token '\"ab\\\"' at line 1, column 5: unterminated quote"},
        {"\"ab\ncd\"", "token '\"ab' at line 1, column 1: unterminated quote"},
        {"X-Esc", "token 'X-Esc' at line 1, column 1: bad prefix 'X-' (the prefixes are S-, "
                  "C- and A-)"},
        {"C-x-Up", "token 'C-x-Up' at line 1, column 1: bad prefix 'x-' (the prefixes are S-, "
                   "C- and A-)"},
        {"S-", "token 'S-' at line 1, column 1: bad prefix: no key follows it"},
        {"C-S-", "token 'C-S-' at line 1, column 1: bad prefix: no key follows it"},
        {"S-S-Up", "token 'S-S-Up' at line 1, column 1: bad prefix 'S-' (S-, C- and A- may "
                   "each appear once)"},
        {"C-1", "token 'C-1' at line 1, column 1: unknown key '1' after the prefix"},
        {"S-\"a\"", "token 'S-\"a\"' at line 1, column 1: bad prefix: S-, C- and A- apply to "
                    "one key, not to text"},
        {"\"a\"Esc", "token '\"a\"' at line 1, column 1: white space must follow the closing "
                     "quote"},
        {"F11", "token 'F11' at line 1, column 1: unknown token"},
        {"A-A-F7", "token 'A-A-F7' at line 1, column 1: bad prefix 'A-' (S-, C- and A- may "
                   "each appear once)"},
        {"A-", "token 'A-' at line 1, column 1: bad prefix: no key follows it"},
        {"\"caf\xC3\xA9\"", "token '\"caf\xC3' at line 1, column 1: character at column 5 is "
                            "not on a US keyboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The key put in beforehand shows that the list is left alone: after `Esc Foo` an appended
        // Esc would make the size 2, and a cleared list 0.
        std::vector<ScriptKey> keys = {{1, 1}};
        std::string error;
        EXPECT_FALSE(parseKeyScript(c.script, keys, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(keys.size(), 1u); // nothing is handed back from a bad script
    }
}

TEST(KeyScript, ParsedScriptDrivesTheKeyboardServices) {
    resetMachine();
    // waitKey folds the enhanced words, so Up's 0x48E0 reads as 0x4800 and KpEnter's 0xE00D as
    // 0x1C0D. waitKeyEnhanced returns the word as scripted. After either read, the shift state is
    // that of the key just taken.
    useHeadlessBackend(parse("Up C-S-Right KpEnter \"A\""));
    EXPECT_EQ(waitKey(), 0x4800);
    EXPECT_EQ(readShiftState(), 0);
    EXPECT_EQ(waitKeyEnhanced(), 0x4DE0);
    EXPECT_EQ(readShiftState(), 0x0102);
    EXPECT_EQ(waitKey(), 0x1C0D);
    EXPECT_EQ(readShiftState(), 0);
    EXPECT_EQ(waitKey(), 0x1E41);
    EXPECT_EQ(readShiftState(), 0x0002);
    EXPECT_THROW(waitKey(), ScriptEnded);
}

// Work that Esc can stop looks at the next key without taking it; the script's end is no key.
TEST(KeyScript, CheckingForAKeyLeavesItForTheNextRead) {
    resetMachine();
    useHeadlessBackend(parse("Down Esc"));
    uint16_t word = 0;
    ASSERT_TRUE(checkKeyEnhanced(word));
    EXPECT_EQ(word, 0x50E0);
    ASSERT_TRUE(checkKeyEnhanced(word));
    EXPECT_EQ(word, 0x50E0);
    EXPECT_EQ(waitKeyEnhanced(), 0x50E0);
    ASSERT_TRUE(checkKeyEnhanced(word));
    EXPECT_EQ(word, 0x011B);
    EXPECT_EQ(waitKey(), 0x011B);
    // With the script used up a check answers false, while a wait throws, as it could never be
    // satisfied.
    EXPECT_FALSE(checkKeyEnhanced(word));
    EXPECT_THROW(waitKey(), ScriptEnded);
}

} // namespace
