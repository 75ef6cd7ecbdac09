/*
 * Rebuilds long file names from the 32-byte directory slots that stand before a short entry, and
 * ties them to that entry by the checksum of its 8.3 name. There are three routes: backwards
 * through the directory buffer from a found entry, forwards over entries handed in one by one with
 * the state kept in a gatherer, and over a run of deleted slots whose sequence bytes are gone. In
 * each, a false result leaves the name's length at 0.
 */
#include "fat/longname.h"

#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/platform.h"

namespace {

// Where a slot keeps its 13 characters: 5, 6 and 2 of them.
constexpr uint8_t slotCharOffsets[longNameSlotChars] = {1,  3,  5,  7,  9,  14, 16,
                                                        18, 20, 22, 24, 28, 30};
// Marks the slot with the end of the name, which comes first on disk: a three-slot name reads
// 0x43, 0x02, 0x01, then the short entry.
constexpr uint8_t lastSlotFlag = 0x40;

} // namespace

// Rotates the sum right by one bit and adds the next byte, modulo 256. After 0x41 the sum is 0x41;
// adding 0x42 gives 0xA0 + 0x42 = 0xE2. The input is the raw 11-byte field, without a dot.
uint8_t longNameChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// The mask drops the last-slot flag, so 0x43 matches sequence 3. The deleted mark needs its own
// test, because 0xE5 masked is 5 and would pass as the fifth slot.
bool isLongNameSlot(const uint8_t* slot, int sequence, uint8_t checksum) {
    return slot[0x0B] == attrLongName && slot[0] != deletedMark && slot[0] != 0 &&
           (slot[0] & 0x1F) == sequence && slot[0x0D] == checksum;
}

// Walks back from the short entry, expecting sequence 1, 2, 3 and so on until the flagged slot. It
// may load the previous window over the directory buffer, so a caller must not count on the
// buffer's contents afterwards.
bool readLongName(const FoundEntry& found, LongName& name) {
    name.length = 0;
    uint8_t record[11];
    // The short name is copied and summed first, since stepping back a window overwrites it in the
    // buffer.
    copyFromFar(record, directoryBufferSegment, slotInBuffer(found), 11);
    uint8_t checksum = longNameChecksum(record);
    uint16_t parts[maxLongNameSlots][longNameSlotChars];
    uint32_t previous = previousWindowSector;
    uint32_t o = slotInBuffer(found);
    bool windowBefore = false;
    for (int sequence = 1; sequence <= maxLongNameSlots; ++sequence) {
        if (o == 0) {
            // The name began in the window part before; one that cannot be read holds none.
            uint32_t partBytes = windowPartBytes();
            // Only one step back is made; a name that would need a second one, or has no window
            // before it, counts as absent.
            if (windowBefore || previous == 0 ||
                !readSectors(previous, uint16_t(partBytes / volumeSectorBytes(currentVolume)),
                             directoryBufferSegment, 0)) {
                return false;
            }
            windowBefore = true;
            // One past the last slot of the loaded window, so the subtraction below lands on that
            // slot.
            o = partBytes;
        }
        o -= dirEntryBytes;
        uint8_t slot[dirEntryBytes];
        copyFromFar(slot, directoryBufferSegment, o, dirEntryBytes);
        if (!isLongNameSlot(slot, sequence, checksum)) {
            return false;
        }
        for (int i = 0; i < longNameSlotChars; ++i) {
            // Stored by sequence number, so the parts end up in reading order.
            parts[sequence - 1][i] = le16(slot + slotCharOffsets[i]);
        }
        if (slot[0] & lastSlotFlag) {
            for (int s = 0; s < sequence; ++s) {
                for (int i = 0; i < longNameSlotChars; ++i) {
                    if (parts[s][i] == 0x0000) {
                        return name.length > 0;
                    }
                    name.chars[name.length++] = parts[s][i];
                }
            }
            // Reached when the name fills its slots exactly, as 26 characters do two, and so has
            // no terminator.
            return name.length > 0;
        }
    }
    return false;
}

void startGathering(LongNameGatherer& gatherer) {
    gatherer.next = 0;
    gatherer.slots = 0;
}

// Takes the entries of a directory in disk order. For 0x43, 0x02, 0x01 the awaited number goes 2,
// 1, 0, and the next entry gets the name if its checksum agrees.
bool gatherLongName(LongNameGatherer& g, const uint8_t* slot, LongName& name) {
    name.length = 0;
    bool longSlot = slot[0x0B] == attrLongName && slot[0] != deletedMark && slot[0] != 0;
    if (longSlot) {
        int sequence = slot[0] & 0x1F;
        bool first = (slot[0] & lastSlotFlag) != 0;
        // A flagged slot begins a new name even in the middle of another, whose parts are dropped.
        // Other slots must carry the awaited number and the same checksum, or gathering starts
        // over.
        if (first && sequence >= 1 && sequence <= maxLongNameSlots) {
            g.checksum = slot[0x0D];
            g.slots = 0;
        } else if (g.next == 0 || sequence != g.next || slot[0x0D] != g.checksum) {
            startGathering(g);
            return false;
        }
        for (int i = 0; i < longNameSlotChars; ++i) {
            g.parts[sequence - 1][i] = le16(slot + slotCharOffsets[i]);
        }
        ++g.slots;
        g.next = sequence - 1;
        return false;
    }
    // A record: its name when the sequence came down to part 1 with its checksum.
    bool complete = g.slots > 0 && g.next == 0 && slot[0] != 0 && slot[0] != deletedMark &&
                    longNameChecksum(slot) == g.checksum;
    // Saved before the reset, which clears the counters but leaves the gathered characters in
    // place.
    int slots = g.slots;
    startGathering(g);
    if (!complete) {
        return false;
    }
    for (int s = 0; s < slots; ++s) {
        for (int i = 0; i < longNameSlotChars; ++i) {
            if (g.parts[s][i] == 0x0000) {
                return name.length > 0;
            }
            name.chars[name.length++] = g.parts[s][i];
        }
    }
    return name.length > 0;
}

// Expects the slots in disk order, directly before the record. Deletion overwrote their sequence
// bytes, so a slot's part number follows from its position alone.
bool deletedLongName(const uint8_t* slots, int count, const uint8_t* record, LongName& name) {
    name.length = 0;
    if (count < 1 || count > maxLongNameSlots) {
        return false;
    }
    const uint8_t checksum = slots[0x0D];
    for (int s = 0; s < count; ++s) {
        const uint8_t* slot = slots + s * dirEntryBytes;
        if (slot[0] != deletedMark || slot[0x0B] != attrLongName || slot[0x0D] != checksum) {
            return false;
        }
    }
    // The checksum's first step adds the first byte alone, and every later step is one to one,
    // so exactly one first byte gives each checksum: the name is the record's when that byte
    // may stand first in an 8.3 name.
    uint8_t original[11];
    for (int i = 0; i < 11; ++i) {
        original[i] = record[i];
    }
    bool matched = false;
    // Tries each possible first byte, since deletion overwrote the record's own. The byte found
    // only proves the match; it is not handed back.
    for (int b = 0x21; b < 0x100 && !matched; ++b) {
        original[0] = uint8_t(b);
        matched = isNameByte(uint8_t(b)) && longNameChecksum(original) == checksum;
    }
    if (!matched) {
        return false;
    }
    // Part 1 stands next to the record; only the last part (the first slot) holds the
    // terminator, and after it nothing but padding.
    for (int part = 1; part <= count; ++part) {
        // With three slots, part 1 is at byte 64 and part 3 at byte 0.
        const uint8_t* slot = slots + (count - part) * dirEntryBytes;
        bool ended = false;
        for (int i = 0; i < longNameSlotChars; ++i) {
            uint16_t c = le16(slot + slotCharOffsets[i]);
            if (ended) {
                if (c != 0xFFFF) {
                    // Characters may already have been added, so the length is reset to keep a
                    // refused name empty.
                    name.length = 0;
                    return false;
                }
            } else if (c == 0x0000) {
                // A terminator in an earlier part means that the slots do not form one name of
                // this length.
                if (part != count) {
                    name.length = 0;
                    return false;
                }
                ended = true;
            } else {
                name.chars[name.length++] = c;
            }
        }
    }
    return name.length > 0;
}
