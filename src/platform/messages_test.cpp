// The cleaning of standard error lines, one case per kind of byte a terminal could act on.
#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"

namespace {

// A std::string rather than a char array, so that the rows below can join copies of it and
// literals with +.
const std::string fffd = "\xEF\xBF\xBD";

// Malformed input costs one replacement per byte, since cleanLine steps a single byte past it:
// "\xe2\x82" gives two. A well-formed control is skipped whole, so "\xc2\x80" gives one.
TEST(CleanLine, ReplacesWhatATerminalWouldActOnAndKeepsText) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // A row whose input holds a NUL must pass its length, or the string would end there. Literals
    // are split where a hex digit follows an escape: "\xbfa" would read as one escape.
    const Case cases[] = {
        {"plain", "disk.img: no FAT volume", "disk.img: no FAT volume"},
        {"empty", "", ""},
        {"tab", "a\tb", "a\tb"},
        {"every other C0", std::string("\x00\x01\x07\x08\x0a\x0d\x1b\x1f", 8),
         fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd},
        {"DEL", "a\x7f", "a" + fffd},
        {"C1 raw", "\x80\x9b\x9f", fffd + fffd + fffd},
        {"C1 encoded", "\xc2\x80\xc2\x9b\xc2\x9f", fffd + fffd + fffd},
        {"first non-C1 two-byte", "\xc2\xa0", "\xc2\xa0"},
        {"overlong slash", "\xc0\xaf", fffd + fffd},
        {"overlong three bytes", "\xe0\x80\xaf", fffd + fffd + fffd},
        {"surrogate", "\xed\xb0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"cut short at the end", "ab\xe2\x82", "ab" + fffd + fffd},
        {"stray continuation",
         "\xbf"
         "a",
         fffd + "a"},
        {"lead without continuation",
         "\xe2"
         "ab",
         fffd + "ab"},
        {"0xFE and 0xFF", "\xfe\xff", fffd + fffd},
        {"well-formed of every length", "A\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         "A\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure; EXPECT_EQ does not stop the loop, so later rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanLine(c.in), c.out);
    }
}

} // namespace
