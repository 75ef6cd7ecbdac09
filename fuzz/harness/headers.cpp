/*
 * Reads one input as a disk file in five virtual formats in turn and stops at the first broken
 * check, returned as text. A single in-memory reader serves the header parsing and the final
 * format detection. Names the parser finds go through the cleaning check; detection runs last,
 * with its result unused.
 */
#include "headers.h"

#include <algorithm>
#include <cstring>

#include "platform/host.h"
#include "platform/nbd/references.h"

namespace fuzzing {

namespace {

constexpr VirtualFormat everyFormat[] = {VirtualFormat::Qcow2, VirtualFormat::Vmdk,
                                         VirtualFormat::Vdi, VirtualFormat::Vhd,
                                         VirtualFormat::Vhdx};

// What the cleaning promises: no byte below 0x20 but tab, no DEL, no C1 (0xC2 0x80-0x9F), and
// nothing left for a second cleaning to change.
std::string checkCleaned(const std::string& name) {
    std::string line = cleanLine(name);
    for (size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        // No lower bound on the second byte: 0xC2 0x41, a broken sequence, is reported too.
        bool c1 =
            c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\t') || c == 0x7F || c1) {
            return "a control character survived the cleaning at byte " + std::to_string(i);
        }
    }
    if (cleanLine(line) != line) {
        return "a cleaned line changed when cleaned again";
    }
    return "";
}

} // namespace

std::string inspectHeaders(const uint8_t* data, size_t size) {
    HeaderReader read = [data, size](uint64_t offset, size_t length, uint8_t* out) {
        std::memset(out, 0, length);
        // Bytes past the end read as zeros: with size 700, a 512-byte read at 512 copies 188 and
        // leaves 324 zero. The test also keeps size - offset from wrapping.
        if (offset < size) {
            std::memcpy(out, data + offset, std::min<uint64_t>(length, size - offset));
        }
        return true;
    };
    for (VirtualFormat format : everyFormat) {
        HeaderReferences found;
        std::string error;
        if (!readHeaderReferences(format, size, read, found, error)) {
            return std::string(virtualFormatLabel(format)) +
                   ": failed with a reader that cannot fail: " + error;
        }
        for (const HeaderReference& reference : found.references) {
            // Called only to run it on hostile names; the answer is dropped.
            namesAProtocol(reference.name);
            std::string broken = checkCleaned(reference.name);
            if (!broken.empty()) {
                return std::string(virtualFormatLabel(format)) + ": " + broken;
            }
        }
        std::string broken = checkCleaned(found.backingFormat);
        if (!broken.empty()) {
            return "qcow2 backing format: " + broken;
        }
    }
    // Telling the formats apart, on the first and last sectors.
    uint8_t first[512] = {};
    uint8_t last[512] = {};
    read(0, sizeof first, first);
    // Below 1024 bytes the last sector would overlap the first, so null is passed instead.
    bool haveLast = size >= 1024 && read(size - 512, sizeof last, last);
    virtualFormatOf(first, haveLast ? last : nullptr);
    return "";
}

} // namespace fuzzing
