// Unsigned numbers as CrString text, with full stops between groups of three digits.
#include "screen/numbers.h"

#include <string>

#include "platform/platform.h"
#include "screen/strings.h"

void formatNumber(uint32_t value, uint32_t radix, uint8_t* destination) {
    if (radix < 2 || radix > 36) {
        fatalError("formatNumber: radix " + std::to_string(radix) + " is outside 2 to 36");
    }
    uint8_t* out = destination;
    if (radix != 10) {
        *out++ = '0';
    }
    uint8_t digits[32];
    int count = 0;
    do {
        uint32_t digit = value % radix;
        digits[count++] = uint8_t(digit <= 9 ? 0x30 + digit : 0x37 + digit);
        value /= radix;
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    *out = cr;
}

void groupThousands(uint8_t* text) {
    uint32_t end = textLength(text);
    // p walks left from the terminator in steps of three; each full stop goes in at p.
    int64_t p = end;
    for (;;) {
        p -= 3;
        if (p <= 0) {
            return;
        }
        for (int64_t i = end; i >= p; --i) {
            text[i + 1] = text[i];
        }
        text[p] = '.';
        ++end;
    }
}

void formatGrouped(uint32_t value, uint32_t radix, uint8_t* destination) {
    formatNumber(value, radix, destination);
    groupThousands(destination);
}
