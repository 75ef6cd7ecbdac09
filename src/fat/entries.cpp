#include "fat/entries.h"

#include "fat/fat.h"
#include "fat/longname.h"
#include "fat/sectors.h"
#include "layout/cp437.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t lastSlotFlag = 0x40;
// Where a long-name slot keeps its 13 characters: 5, 6 and 2 of them.
constexpr uint8_t slotCharOffsets[longNameSlotChars] = {1,  3,  5,  7,  9,  14, 16,
                                                        18, 20, 22, 24, 28, 30};

// The long-name slots met since the last record: the parts from the last one down, each taken
// only when it follows the one before in sequence and carries the same checksum.
struct PendingName {
    int parts;    // slots the name has (0: none pending)
    int expected; // the sequence number the next slot must carry
    uint8_t checksum;
    uint16_t chars[maxLongNameChars];
};

void takeSlot(PendingName& pending, const uint8_t* slot) {
    int sequence = slot[0] & 0x1F;
    if (slot[0] & lastSlotFlag) {
        pending.parts = sequence >= 1 && sequence <= maxLongNameSlots ? sequence : 0;
        pending.expected = sequence;
        pending.checksum = slot[0x0D];
    } else if (pending.parts == 0 || sequence != pending.expected ||
               slot[0x0D] != pending.checksum) {
        pending.parts = 0;
        return;
    }
    if (pending.parts == 0) {
        return;
    }
    for (int i = 0; i < longNameSlotChars; ++i) {
        pending.chars[(sequence - 1) * longNameSlotChars + i] = le16(slot + slotCharOffsets[i]);
    }
    --pending.expected;
}

// The pending name when it is complete and belongs to the record, else empty.
std::u16string nameFor(const PendingName& pending, const uint8_t* record) {
    std::u16string name;
    if (pending.parts == 0 || pending.expected != 0 ||
        pending.checksum != longNameChecksum(record)) {
        return name;
    }
    for (int i = 0; i < pending.parts * longNameSlotChars && pending.chars[i] != 0; ++i) {
        name += char16_t(pending.chars[i]);
    }
    return name;
}

} // namespace

bool listEntries(uint32_t cluster, std::vector<NamedEntry>& entries) {
    entries.clear();
    takeDiskFailures();
    DirectoryLoad load;
    startDirectoryLoad(load, cluster);
    PendingName pending{};
    uint32_t slots = 0;
    for (uint32_t bytes = loadDirectoryPart(load); bytes > 0; bytes = loadDirectoryPart(load)) {
        const uint8_t* part = farPointer(directoryBufferSegment, 0, bytes);
        for (uint32_t o = 0; o < bytes && slots < directoryMaxSlots; o += dirEntryBytes, ++slots) {
            const uint8_t* slot = part + o;
            if (slot[0x0B] == attrLongName && slot[0] != deletedMark && slot[0] != 0) {
                takeSlot(pending, slot);
                continue;
            }
            if (isValidEntry(slot)) {
                entries.push_back({decodeDirEntry(slot), nameFor(pending, slot)});
            }
            pending.parts = 0;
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
