// Test support shared by every layer's tests: CrStrings made from C text and read back. Each
// layer's test header brings the names into its own scope (the program's `cr` is the CR byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A CrString: the text's bytes, the CR, and zero bytes behind it, so that a reader that looks
// past the CR (a DirName takes 12 bytes, a field copies up to 32) stays inside. Passes as the
// `const uint8_t*` the operations take.
struct CrText : std::vector<uint8_t> {
    operator const uint8_t*() const { return data(); }
};

inline CrText cr(std::string_view text) {
    constexpr size_t room = 300; // what the longest text of the system, currentPath, needs
    CrText bytes;
    bytes.assign(text.begin(), text.end());
    bytes.push_back(0x0D);
    if (bytes.size() < room) {
        bytes.resize(room, 0);
    }
    return bytes;
}

// The text of a CrString, without its CR.
inline std::string crString(const uint8_t* text) {
    std::string s;
    for (const uint8_t* p = text; *p != 0x0D; ++p) {
        s.push_back(char(*p));
    }
    return s;
}

} // namespace testsupport
