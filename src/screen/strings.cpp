// Carriage-return-terminated text: measuring, copying, inserting, searching and cutting.
#include "screen/strings.h"

#include <cstring>

namespace {

constexpr uint8_t space = 0x20;
constexpr uint8_t tab = 0x09;

bool isWordDelimiter(uint8_t c) {
    return c == space || c == ',' || c == ';' || c == '.' || c == '\\' || c == '/' || c == tab;
}

bool isPathSeparator(uint8_t c) {
    return c == '\\' || c == '/';
}

// Writes two bytes, the CR and a zero behind it, so a caller needs room for the text plus two.
// Both extraction functions finish through here, also when they have nothing to return.
void endText(uint8_t* destination) {
    destination[0] = cr;
    destination[1] = 0;
}

} // namespace

uint8_t wordBuffer[510];

namespace {
// Filled with terminators at load time, as the data segment holds it.
const bool wordBufferFilled = [] {
    std::memset(wordBuffer, cr, sizeof wordBuffer);
    return true;
}();
} // namespace

// Scans without a bound: the text must hold a CR. Zero bytes count as ordinary characters.
uint32_t textLength(const uint8_t* text) {
    uint32_t length = 0;
    while (text[length] != cr) {
        ++length;
    }
    return length;
}

void copyText(const uint8_t* source, uint8_t* destination) {
    uint32_t length = textLength(source);
    // The extra byte carries the CR along. memmove keeps the result right when the two buffers
    // overlap, as when text is shifted within one buffer.
    std::memmove(destination, source, length + 1);
}

// The target must have room for the source's length on top of its own text and CR. The source must
// lie outside the target, since the shift happens before the source is copied.
void insertText(uint8_t* target, const uint8_t* source, uint32_t position) {
    uint32_t targetLength = textLength(target);
    uint32_t sourceLength = textLength(source);
    if (sourceLength == 0) {
        return;
    }
    // Positions outside 1 .. length + 1 would leave a hole or write past the terminator; they
    // mean the nearest end of the text.
    if (position < 1) {
        position = 1;
    }
    if (position > targetLength + 1) {
        position = targetLength + 1;
    }
    // Inserting "EL" into "HLO" at 2 gives at = 1: the three bytes "LO" and CR move from index 1
    // to 3, then "EL" fills indexes 1 and 2, giving "HELLO".
    uint32_t at = position - 1;
    std::memmove(target + at + sourceLength, target + at, targetLength + 1 - at);
    std::memcpy(target + at, source, sourceLength);
}

void appendText(uint8_t* target, const uint8_t* source) {
    insertText(target, source, textLength(target) + 1);
}

void upperCaseText(uint8_t* text) {
    for (uint8_t* p = text; *p != cr; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            *p = uint8_t(*p - 0x20);
        }
    }
}

uint8_t upperChar(uint8_t c) {
    if (c >= 'a' && c <= 'z') {
        return uint8_t(c & ~0x20);
    }
    return c;
}

bool findChar(const uint8_t* text, uint8_t c, uint32_t& position) {
    // The terminator is compared too: searching for it finds it at length + 1.
    for (uint32_t index = 0;; ++index) {
        // This test has to come before the terminator test, or a search for CR would report false.
        if (text[index] == c) {
            position = index + 1;
            return true;
        }
        if (text[index] == cr) {
            position = index + 1;
            return false;
        }
    }
}

void removeChar(uint8_t* text, uint8_t c) {
    // Removing the terminator would leave text without an end.
    if (c == cr) {
        return;
    }
    // Compacts in place: `out` never gets ahead of `in`, so no byte is overwritten before it is
    // read. The CR is copied like other kept bytes before the loop returns.
    uint8_t* out = text;
    for (const uint8_t* in = text;; ++in) {
        if (*in != c) {
            *out++ = *in;
        }
        if (*in == cr) {
            return;
        }
    }
}

// Words count from 1; n = 0 or an n past the last word gives empty text. A word that fills the
// buffer needs 512 bytes at the destination.
void wordAt(uint16_t n, uint8_t* destination) {
    constexpr uint32_t end = sizeof wordBuffer;
    // The end of the buffer counts as its terminator, should a caller have filled it whole.
    auto at = [](uint32_t i) { return i < end ? wordBuffer[i] : cr; };
    uint32_t i = 0;
    uint16_t words = 0;
    while (n != 0) {
        while (at(i) != cr && isWordDelimiter(at(i))) {
            ++i;
        }
        if (at(i) == cr) {
            break;
        }
        ++words;
        if (words == n) {
            uint32_t length = 0;
            while (at(i) != cr && !isWordDelimiter(at(i))) {
                destination[length++] = at(i++);
            }
            endText(destination + length);
            return;
        }
        while (at(i) != cr && !isWordDelimiter(at(i))) {
            ++i;
        }
    }
    endText(destination);
}

// Unlike wordAt, dots and commas belong to a component, and spaces inside the wanted one are
// dropped: "MY DIR" comes out as "MYDIR".
int pathComponent(const uint8_t* path, uint16_t n, uint8_t* destination) {
    uint32_t i = 0;
    uint16_t components = 0;
    while (n != 0) {
        while (path[i] == space || path[i] == tab || isPathSeparator(path[i])) {
            ++i;
        }
        if (path[i] == cr) {
            break;
        }
        ++components;
        if (components == n) {
            uint32_t length = 0;
            int more = 0;
            for (;; ++i) {
                uint8_t c = path[i];
                if (c == cr) {
                    break;
                }
                // A separator at the very end also counts as more: component 2 of "\DIR1\DIR2\"
                // returns 1.
                if (c == tab || isPathSeparator(c)) {
                    more = 1;
                    break;
                }
                if (c != space) {
                    destination[length++] = c;
                }
            }
            endText(destination + length);
            return more;
        }
        // A tab does not end a component that is being skipped, so in "DOS", tab, "X\Y" the second
        // component is "Y".
        while (path[i] != cr && !isPathSeparator(path[i])) {
            ++i;
        }
    }
    endText(destination);
    return 0;
}

// Needs strlen + 1 bytes at the destination; no zero is written behind the CR, unlike endText.
void crFromC(const char* source, uint8_t* destination) {
    size_t length = std::strlen(source);
    std::memcpy(destination, source, length);
    destination[length] = cr;
}
