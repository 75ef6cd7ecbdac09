/*
 * Runs the number formatters over tables of inputs and compares the resulting text. Most buffers
 * are first filled with 0xEE, so a write past the terminator, or before a fatal error, shows up as
 * a changed byte. Grouping is tested alone on ready digits and then together with the formatting.
 */
#include "screen/numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screen/screen_testing.h"

namespace {

std::string asString(const uint8_t* text) {
    return testsupport::crString(text);
}

TEST(Numbers, FormatNumber) {
    struct Case {
        uint32_t value, radix;
        std::string expected;
    };
    // Every radix but 10 puts a 0 in front, so 0 in radix 16 gives two characters. The radix 2
    // case needs all 32 places of the formatter's digit array.
    const std::vector<Case> cases = {
        {0, 10, "0"},
        {0, 16, "00"},
        {255, 10, "255"},
        {255, 16, "0FF"},
        {35, 36, "0Z"},
        {36, 36, "010"},
        {4294967295u, 10, "4294967295"},
        {4294967295u, 16, "0FFFFFFFF"},
        {4294967295u, 2, "0" + std::string(32, '1')},
        {5, 2, "0101"},
        {9, 10, "9"},
        {10, 11, "0A"},
        {1234, 10, "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " radix " << c.radix);
        uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        formatNumber(c.value, c.radix, buffer);
        EXPECT_EQ(asString(buffer), c.expected);
        // The terminator sits at index size(), so the byte after it must keep the fill: 0FF uses
        // indices 0 to 3 and leaves index 4.
        EXPECT_EQ(buffer[c.expected.size() + 1], 0xEE);
    }
}

TEST(Numbers, RadixOutsideTwoToThirtySixIsFatal) {
    // Radix 0 would divide by zero, and radix 1 would never bring the value down to 0.
    for (uint32_t radix : {0u, 1u, 37u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(radix);
        uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_THROW(formatNumber(12, radix, buffer), FatalError);
        EXPECT_THROW(formatGrouped(12, radix, buffer), FatalError);
        // The radix is checked before the first write, so both failed calls leave the buffer as it
        // was.
        EXPECT_EQ(buffer[0], 0xEE);
    }
}

TEST(Numbers, GroupThousands) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"1", "1"},
        {"123", "123"},
        {"1234", "1.234"},
        {"100000", "100.000"},
        {"1234567", "1.234.567"},
        {"123456", "123.456"},
        {"4294967295", "4.294.967.295"},
    };
    for (const auto& [digits, expected] : cases) {
        SCOPED_TRACE(digits);
        uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        std::memcpy(buffer, digits.data(), digits.size());
        // groupThousands finds the end of the digits by this terminator, so it has to be in place
        // before the call.
        buffer[digits.size()] = 0x0D;
        groupThousands(buffer);
        EXPECT_EQ(asString(buffer), expected);
        EXPECT_EQ(buffer[expected.size() + 1], 0xEE);
    }
}

TEST(Numbers, FormatGrouped) {
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, "0"},        {999, "999"},    {1000, "1.000"},
        {1234, "1.234"}, {1236, "1.236"}, {4294967295u, "4.294.967.295"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        uint8_t buffer[64];
        formatGrouped(value, 10, buffer);
        EXPECT_EQ(asString(buffer), expected);
    }
}

} // namespace
