/*
 * Checks the CR-terminated text operations, mostly through tables of cases that name the input and
 * the expected text. Inputs are built in Text buffers whose tail holds a known filler, so a test
 * can look just behind the CR and see whether an operation wrote further than it should. Results
 * are read back through testsupport::crString. The word tests work on the global wordBuffer
 * instead, and put its terminators back at the end because another test expects to find them
 * there.
 */
#include "screen/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/screen_testing.h"

namespace {

// A CrString in a roomy buffer; bytes after the terminator are 0xEE to show overruns.
struct Text {
    // Room for the longest input here, 300 characters and its CR, and for text that grows by
    // insertion. The constructor does not check the size, so a longer case needs a larger array.
    uint8_t bytes[600];
    explicit Text(const std::string& s) {
        std::memset(bytes, 0xEE, sizeof bytes);
        std::memcpy(bytes, s.data(), s.size());
        bytes[s.size()] = 0x0D;
    }
    std::string str() const { return testsupport::crString(bytes); }
};

// Refilling with CR first ends the new text and wipes what a longer earlier case left behind. The
// string must fit in the 510 bytes.
void loadWordBuffer(const std::string& s) {
    std::memset(wordBuffer, 0x0D, sizeof wordBuffer);
    std::memcpy(wordBuffer, s.data(), s.size());
}

TEST(Strings, WordBufferStartsFullOfTerminators) {
    // Looks at the state left by static initialization, so it holds only while tests that run
    // earlier restore the buffer, as WordAt does.
    for (uint8_t b : wordBuffer) {
        ASSERT_EQ(b, 0x0D);
    }
}

TEST(Strings, TextLength) {
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"", 0},
        {"A", 1},
        {"C:\\DOS\\", 7},
        {std::string("a\0b", 3), 3},
        {std::string(300, 'x'), 300},
    };
    // The "a\0b" case is built with an explicit length so that the zero stays in the string; it
    // must count as a character and not as an end.
    for (const auto& [s, length] : cases) {
        SCOPED_TRACE(s);
        EXPECT_EQ(textLength(Text(s).bytes), length);
    }
}

TEST(Strings, CopyTextCopiesTheTerminatorOnly) {
    Text source("HELLO");
    Text destination("XXXXXXXXXX");
    copyText(source.bytes, destination.bytes);
    EXPECT_EQ(destination.str(), "HELLO");
    // "HELLO" and its CR take bytes 0 to 5, so byte 6 must still be the seventh X of the old text.
    EXPECT_EQ(destination.bytes[6], 'X');
    Text empty("");
    copyText(empty.bytes, destination.bytes);
    EXPECT_EQ(destination.str(), "");
    // The empty text writes its CR to byte 0 alone; byte 1 keeps the E of the "HELLO" copied
    // before.
    EXPECT_EQ(destination.bytes[1], 'E');
}

TEST(Strings, InsertAndAppend) {
    struct Case {
        std::string target, source;
        uint32_t position;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"WORLD", "HELLO ", 1, "HELLO WORLD"},
        {"HELLO", " WORLD", 6, "HELLO WORLD"},
        {"HLO", "EL", 2, "HELLO"},
        {"", "ABC", 1, "ABC"},
        {"ABC", "", 2, "ABC"},
        {"ABC", "X", 3, "ABXC"},
        // Outside 1 .. length + 1: the nearest end.
        {"ABC", "X", 0, "XABC"},
        {"ABC", "X", 9, "ABCX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " <- " + c.source + " @" + std::to_string(c.position));
        Text target(c.target);
        insertText(target.bytes, Text(c.source).bytes, c.position);
        EXPECT_EQ(target.str(), c.expected);
        // The byte behind the new CR must still be filler: the shift moves the tail up to and
        // including the CR and nothing more.
        EXPECT_EQ(target.bytes[c.expected.size() + 1], 0xEE);
    }
    Text path("C:\\");
    appendText(path.bytes, Text("DOS").bytes);
    appendText(path.bytes, Text("\\").bytes);
    EXPECT_EQ(path.str(), "C:\\DOS\\");
    appendText(path.bytes, Text("").bytes);
    EXPECT_EQ(path.str(), "C:\\DOS\\");
}

TEST(Strings, UpperCase) {
    std::string all;
    for (int c = 1; c < 256; ++c) {
        // CR is left out because it would end the text early, and the size check below would fail.
        if (c != 0x0D) {
            all.push_back(char(c));
        }
    }
    Text text(all);
    upperCaseText(text.bytes);
    std::string result = text.str();
    ASSERT_EQ(result.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        uint8_t c = uint8_t(all[i]);
        uint8_t expected = (c >= 'a' && c <= 'z') ? uint8_t(c - 0x20) : c;
        ASSERT_EQ(uint8_t(result[i]), expected) << int(c);
        ASSERT_EQ(upperChar(c), expected) << int(c);
    }
    // 0x60 and 0x7B sit directly before 'a' and after 'z'. 0xE1 is 'a' with the high bit set,
    // which must not be taken for a letter.
    EXPECT_EQ(upperChar(0x60), 0x60);
    EXPECT_EQ(upperChar(0x7B), 0x7B);
    EXPECT_EQ(upperChar(0xE1), 0xE1);
    EXPECT_EQ(upperChar('q'), 'Q');
}

TEST(Strings, FindChar) {
    struct Case {
        std::string text;
        uint8_t c;
        bool found;
        uint32_t position;
    };
    const std::vector<Case> cases = {
        {"NAME.EXT", '.', true, 5}, {"A.B.C", '.', true, 2}, {"NAME", '.', false, 5},
        {"", '.', false, 1},        {"NAME", 0x0D, true, 5}, {"", 0x0D, true, 1},
        {"\\X", '\\', true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.c));
        // A start value that matches no expected position, so a findChar that left `position`
        // unset would fail even in the cases that are not found.
        uint32_t position = 999;
        EXPECT_EQ(findChar(Text(c.text).bytes, c.c, position), c.found);
        EXPECT_EQ(position, c.position);
    }
}

TEST(Strings, RemoveChar) {
    struct Case {
        std::string text;
        uint8_t c;
        std::string expected;
    };
    // Covers runs at the start, in the middle and at the end, since consecutive matches are where
    // an in-place compaction would slip.
    const std::vector<Case> cases = {
        {"  MY  DIR ", ' ', "MYDIR"},
        {"\tA\tB", '\t', "AB"},
        {"   ", ' ', ""},
        {"", ' ', ""},
        {"ABC", 'X', "ABC"},
        {"AAB", 'A', "B"},
        // The terminator cannot be removed.
        {"ABC", 0x0D, "ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Text text(c.text);
        removeChar(text.bytes, c.c);
        EXPECT_EQ(text.str(), c.expected);
    }
}

TEST(Strings, WordAt) {
    struct Case {
        std::string buffer;
        uint16_t n;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"  ;;ALPHA,.BETA", 2, "BETA"},
        {"  ;;ALPHA,.BETA", 1, "ALPHA"},
        {"  ;;ALPHA,.BETA", 3, ""},
        {"  ;;ALPHA,.BETA", 0, ""},
        {"C:\\DIR\\NAME.EXT", 1, "C:"},
        {"C:\\DIR\\NAME.EXT", 2, "DIR"},
        {"C:\\DIR\\NAME.EXT", 3, "NAME"},
        {"C:\\DIR\\NAME.EXT", 4, "EXT"},
        {"a/b\tc", 3, "c"},
        {"", 1, ""},
        {" . , ", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer + " #" + std::to_string(c.n));
        loadWordBuffer(c.buffer);
        // Starts with old text in the destination, so that an empty result has to be written and
        // cannot come from a blank buffer.
        Text destination("garbage-garbage");
        wordAt(c.n, destination.bytes);
        EXPECT_EQ(destination.str(), c.expected);
        // wordAt puts a zero behind the CR, so here the byte is 0 and not the 0xEE or old text
        // that the buffer held.
        EXPECT_EQ(destination.bytes[c.expected.size() + 1], 0);
    }
    // A buffer filled to its end without a terminator stops at the end.
    std::memset(wordBuffer, 'W', sizeof wordBuffer);
    std::vector<uint8_t> destination(600, 0xEE);
    wordAt(1, destination.data());
    // The word takes all 510 bytes, indexes 0 to 509, which puts the CR at 510 and the zero at
    // 511, both inside the 600 bytes.
    EXPECT_EQ(destination[510], 0x0D);
    EXPECT_EQ(destination[511], 0);
    // Restores the state that WordBufferStartsFullOfTerminators checks, whichever of the two tests
    // runs first.
    std::memset(wordBuffer, 0x0D, sizeof wordBuffer);
}

TEST(Strings, PathComponent) {
    struct Case {
        std::string path;
        uint16_t n;
        std::string expected;
        int more;
    };
    // The first three cases show that repeated separators make no empty components, and that the
    // separator after DIR2 still reports more although component 3 is empty.
    const std::vector<Case> cases = {
        {"\\\\DIR1\\\\\\DIR2\\", 1, "DIR1", 1},
        {"\\\\DIR1\\\\\\DIR2\\", 2, "DIR2", 1},
        {"\\\\DIR1\\\\\\DIR2\\", 3, "", 0},
        {"C:\\MY DIR\\A B", 1, "C:", 1},
        {"C:\\MY DIR\\A B", 2, "MYDIR", 1},
        {"C:\\MY DIR\\A B", 3, "AB", 0},
        {"C:\\MY DIR\\A B", 4, "", 0},
        {"C:/DOS/BIN", 3, "BIN", 0},
        {"  C:\\DOS", 1, "C:", 1},
        {"DOS\tX\\Y", 1, "DOS", 1},
        {"DOS\tX\\Y", 2, "Y", 0},
        {"", 1, "", 0},
        {"\\", 1, "", 0},
        {"A", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " #" + std::to_string(c.n));
        Text destination("garbage-garbage");
        EXPECT_EQ(pathComponent(Text(c.path).bytes, c.n, destination.bytes), c.more);
        EXPECT_EQ(destination.str(), c.expected);
        EXPECT_EQ(destination.bytes[c.expected.size() + 1], 0);
    }
}

TEST(Strings, CrFromC) {
    uint8_t bytes[8];
    std::memset(bytes, 0xEE, sizeof bytes);
    crFromC("AB", bytes);
    EXPECT_EQ(bytes[0], 'A');
    EXPECT_EQ(bytes[2], 0x0D);
    // The byte after the CR is untouched: crFromC adds no zero.
    EXPECT_EQ(bytes[3], 0xEE);
}

} // namespace
