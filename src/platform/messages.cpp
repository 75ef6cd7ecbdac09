// Standard error. Names on these lines come from outside (the command line, an image's header,
// what qemu-nbd and libnbd say about a file), so each line is cleaned as the screen is: nothing
// on it can move the terminal's cursor, change its state or start a sequence.
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace {

const char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), or 0 when the bytes there
// start none: a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, or a sequence cut short.
size_t utf8Length(const std::string& text, size_t at, char32_t& code) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    code = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isControl(char32_t code) {
    return (code < 0x20 && code != '\t') || (code >= 0x7F && code <= 0x9F);
}

} // namespace

std::string cleanLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        size_t length = utf8Length(text, at, code);
        if (length == 0 || isControl(code)) {
            out += replacement;
            at += length == 0 ? 1 : length;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

void printError(const std::string& line) {
    std::string out = "dirbox: " + cleanLine(line) + "\n";
    // One write where it fits, so that lines of two processes do not interleave.
    for (size_t done = 0; done < out.size();) {
        ssize_t put = write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return; // standard error is gone: there is nowhere left to say so
        }
        done += size_t(put);
    }
}
