#include "fat/entries.h"

#include "fat/fat.h"
#include "fat/longname.h"
#include "fat/sectors.h"
#include "layout/cp437.h"
#include "platform/platform.h"

bool listEntries(uint32_t cluster, std::vector<NamedEntry>& entries) {
    entries.clear();
    takeDiskFailures();
    DirectoryLoad load;
    startDirectoryLoad(load, cluster);
    LongNameGatherer gatherer;
    startGathering(gatherer);
    LongName name;
    uint32_t slots = 0;
    for (uint32_t bytes = loadDirectoryPart(load); bytes > 0; bytes = loadDirectoryPart(load)) {
        const uint8_t* part = farPointer(directoryBufferSegment, 0, bytes);
        for (uint32_t o = 0; o < bytes && slots < directoryMaxSlots; o += dirEntryBytes, ++slots) {
            const uint8_t* slot = part + o;
            bool named = gatherLongName(gatherer, slot, name);
            if (isValidEntry(slot)) {
                entries.push_back({decodeDirEntry(slot), {}});
                if (named) {
                    entries.back().longName.assign(name.chars, name.chars + name.length);
                }
            }
        }
    }
    return !takeDiskFailures().readFailed;
}

std::string utf8OfLongName(const std::u16string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char32_t code = name[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        appendUtf8(out, code);
    }
    return out;
}
