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

// Long names gathered slot by slot while a directory is read in order, for walks that read
// every slot once (a search) and cannot go back for the slots before a record.
struct LongNameGatherer {
    int next;         // sequence number the next slot must carry; 0: no name under way
    uint8_t checksum; // the one all its slots carry
    uint16_t parts[maxLongNameSlots][longNameSlotChars];
    int slots; // parts filled, from the last part down
};
void startGathering(LongNameGatherer& gatherer);
// Takes the next slot of the directory. For a record (no long-name slot) the result says whether
// the slots right before it formed its complete long name, which is then in `name`; every record,
// deleted slot or broken sequence starts the gathering afresh.
bool gatherLongName(LongNameGatherer& gatherer, const uint8_t* slot, LongName& name);

// The long name of a deleted record, rebuilt from the deleted slots that stood right before it
// (`slots` of them, in the order they stand, 32 bytes each): their sequence numbers are lost, so
// they are taken as parts counted down to 1 next to the record. Every slot must carry the same
// checksum, and that checksum must be the one of the record's name with some first byte an 8.3
// name may hold (the byte itself is lost), the name's terminator where its last part needs one.
// False, with `name` empty, otherwise.
bool deletedLongName(const uint8_t* slots, int count, const uint8_t* record, LongName& name);
