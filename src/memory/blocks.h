// The block table at 0x3000:0000: every large buffer of the program is a block from it.
#pragma once

#include <cstdint>

constexpr uint16_t blockTableEntries = 512;
constexpr uint32_t blockTableBytes = 4096;

struct BlockEntry { // as stored in the table, 8 bytes
    uint32_t segment; // +0 paragraph of the first byte; 0 marks a free entry
    uint32_t size;    // +4 bytes, as computed at allocation
};

struct Block {
    uint32_t segment;
    uint32_t size;
};

extern uint16_t blockCount; // used entries, the table's own included

// Clears the table; entry 0 describes the table itself.
void initBlockTable();
// count * unit * factor + 16 bytes, zero-filled. Fatal when the table is full or the block
// would reach segment 0xA000.
Block allocBlock(uint16_t count, uint16_t unit, uint16_t factor);
// 1 when a used entry with that segment was found and cleared, 0 otherwise.
int freeBlock(uint32_t segment, uint32_t size = 0);
// Reads entry `index` of the table (tests, diagnostics).
BlockEntry blockEntry(uint16_t index);
// Size of the used block that starts at `segment`, 0 when none does.
uint32_t blockSize(uint32_t segment);
