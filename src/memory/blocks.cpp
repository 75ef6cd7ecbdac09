// The block table: 512 entries of 8 bytes at 0x3000:0000, handing out runs of paragraphs
// upward from the table's own end. Nothing is kept inside the blocks.
#include "memory/blocks.h"

#include <string>

#include "platform/platform.h"

uint16_t blockCount = 0;

namespace {

constexpr uint32_t entryBytes = 8;
// Conventional memory ends where the video adapters' memory begins.
constexpr uint64_t memoryEndSegment = 0xA000;
// A gap is only reused when this many paragraphs stay free behind the new block.
constexpr uint32_t gapReserve = 17;

uint32_t entrySegment(uint16_t index) {
    return peek32(blockTableSegment, index * entryBytes);
}

uint32_t entrySize(uint16_t index) {
    return peek32(blockTableSegment, index * entryBytes + 4);
}

void setEntry(uint16_t index, uint32_t segment, uint32_t size) {
    poke32(blockTableSegment, index * entryBytes, segment);
    poke32(blockTableSegment, index * entryBytes + 4, size);
}

uint32_t endSegment(uint16_t index) {
    return entrySegment(index) + entrySize(index) / 16;
}

std::string hex(uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

// Moves the used entries from `first` through `last` one place up and frees `first`, so that
// the rest of a gap stays marked.
void shiftUp(uint16_t first, uint16_t last) {
    for (uint16_t index = last + 1; index > first; --index) {
        setEntry(index, entrySegment(index - 1), entrySize(index - 1));
    }
    setEntry(first, 0, 0);
}

Block place(uint16_t index, uint32_t segment, uint32_t size) {
    claimMemory(segment, size / 16);
    setEntry(index, segment, size);
    ++blockCount;
    fillFar(segment, 0, 0, (size / 16) * 16);
    return Block{segment, size};
}

} // namespace

void initBlockTable() {
    startMemoryClaims();
    claimMemory(blockTableSegment, blockTableBytes / 16);
    fillFar(blockTableSegment, 0, 0, blockTableBytes);
    setEntry(0, blockTableSegment, blockTableBytes);
    blockCount = 1;
}

Block allocBlock(uint16_t count, uint16_t unit, uint16_t factor) {
    if (blockCount == 0 || entrySegment(0) != blockTableSegment) {
        fatalError("allocBlock: the block table has not been started");
    }
    if (blockCount >= blockTableEntries) {
        fatalError("allocBlock: all " + std::to_string(blockTableEntries) +
                   " entries of the block table are in use");
    }
    // Worked out wide: a product that does not fit 32 bits must not wrap into a small block.
    uint64_t wideSize = uint64_t(count) * unit * factor + 16;
    uint64_t need = wideSize / 16;

    uint16_t used = 0;
    uint16_t index = 0;
    while (index < blockTableEntries) {
        if (entrySegment(index) != 0) {
            ++used;
            if (used == blockCount) {
                break; // the last used entry: append behind it
            }
            ++index;
            continue;
        }
        // A free entry between used ones: the gap runs from the end of the block before it to
        // the next used entry.
        uint16_t free = index;
        uint32_t start = endSegment(free - 1);
        uint64_t limit = start + need + gapReserve;
        uint16_t next = free + 1;
        while (next < blockTableEntries && entrySegment(next) == 0) {
            ++next;
        }
        if (next >= blockTableEntries) {
            fatalError("allocBlock: block table inconsistent with blockCount " +
                       std::to_string(blockCount));
        }
        uint32_t nextSegment = entrySegment(next);
        if (nextSegment >= limit) {
            if (nextSegment > limit && entrySegment(free + 1) != 0) {
                // Find the last used entry; the run from free + 1 through it moves up, as long
                // as the table has an entry left for it. Otherwise the rest of the gap simply
                // goes unmarked.
                uint16_t last = free + 1;
                uint16_t seen = used;
                for (uint16_t probe = free + 1; probe < blockTableEntries; ++probe) {
                    if (entrySegment(probe) != 0) {
                        last = probe;
                        if (++seen == blockCount) {
                            break;
                        }
                    }
                }
                if (last + 1 < blockTableEntries) {
                    shiftUp(free + 1, last);
                }
            }
            return place(free, start, uint32_t(wideSize));
        }
        index = next; // too small: go on at the next used entry, which counts as passed
    }

    uint16_t last = index;
    if (last + 1 >= blockTableEntries) {
        fatalError("allocBlock: no entry of the block table is left behind the last block");
    }
    uint64_t segment = endSegment(last);
    if (segment + need > memoryEndSegment) {
        fatalError("allocBlock: a block of " + std::to_string(wideSize) + " bytes at segment " +
                   hex(segment) + " would reach segment 0xA000");
    }
    return place(last + 1, uint32_t(segment), uint32_t(wideSize));
}

int freeBlock(uint32_t segment, uint32_t /*size*/) {
    // Entry 0 is the table itself and is never a block to give back.
    if (segment == 0 || segment == blockTableSegment) {
        return 0;
    }
    for (uint16_t index = 1; index < blockTableEntries; ++index) {
        if (entrySegment(index) == segment) {
            setEntry(index, 0, 0);
            --blockCount;
            releaseMemory(segment);
            return 1;
        }
    }
    return 0;
}

BlockEntry blockEntry(uint16_t index) {
    if (index >= blockTableEntries) {
        fatalError("blockEntry: entry " + std::to_string(index) + " is outside the table");
    }
    return BlockEntry{entrySegment(index), entrySize(index)};
}

uint32_t blockSize(uint32_t segment) {
    if (segment == 0) {
        return 0;
    }
    for (uint16_t index = 0; index < blockTableEntries; ++index) {
        if (entrySegment(index) == segment) {
            return entrySize(index);
        }
    }
    return 0;
}
