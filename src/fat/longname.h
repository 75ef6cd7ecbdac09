// Long file names: the slots of attribute 0x0F that stand right before an entry's record, from
// its last part down to part 1, each carrying the checksum of the record's 11-byte name.
#pragma once

#include <cstdint>

#include "fat/directory.h"

constexpr int maxLongNameSlots = 20;
constexpr int longNameSlotChars = 13;
constexpr int maxLongNameChars = maxLongNameSlots * longNameSlotChars;

// The checksum every slot of a long name carries: of the record's 11 name bytes.
uint8_t longNameChecksum(const uint8_t* name);
// Whether the 32-byte `slot` is part `sequence` (1 is next to the record) of the long name of
// the record whose name has `checksum`.
bool isLongNameSlot(const uint8_t* slot, int sequence, uint8_t checksum);

struct LongName {
    int length;                       // UCS-2 characters
    uint16_t chars[maxLongNameChars]; // without the terminator and padding
};

// The long name of the record findEntry found (its window at DirectoryBuffer offset 0; the window
// before is read when the name begins there, as deleting the record would). False, with `name`
// empty, when the slots before the record form no complete long name for it.
bool readLongName(const FoundEntry& found, LongName& name);
