// The walk of a hard disk's partition tables: the MBR's primary partitions in table order, then
// the logical drives of each extended partition in chain order, or a GPT's partitions in entry
// order. One walk for the platform, which presents the tables it finds, and for discovery, which
// letters the volumes: both read the same sectors and so cannot disagree about what a disk holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout/layout.h"

// Tables one disk may chain (the MBR and its EBRs); a longer chain is taken for a loop.
constexpr size_t partitionTableLimit = 256;

// A partition table sector the walk read, with what its entries count from: MBR entries from
// sector 0; in an EBR, link entries from the extended partition's start and others from the
// EBR itself.
struct PartitionTableSector {
    uint32_t sector;
    uint32_t extendedStart;
    bool isMbr;
};

// One step of the walk: a partition whose first sector is to be judged, or, when `problem` is
// set, only a line to say what was passed over (under `where` when it names a partition).
struct DiskPartition {
    std::string where;      // "primary partition 2 (type 0x0C)", "logical drive 1 (type 0x06)",
                            // "GPT partition 3"; empty for what concerns the whole disk
    std::string problem;    // why nothing is read here; empty for a partition
    uint32_t start;         // absolute first sector
    uint32_t tableSector;   // the MBR or EBR holding its entry; 0 on GPT
    uint32_t relativeStart; // its entry's start field (GPT: the first sector)
    uint8_t type;           // the entry's type byte; 0 on GPT
    // An LBA partition type (0x0C, 0x0E), a logical drive of an LBA extended partition (0x0F),
    // or a GPT partition: reached by logical sector wherever it starts.
    bool lbaType;
};

struct DiskPartitions {
    bool gpt;                                 // a protective or hybrid MBR: the GPT's partitions
    std::vector<PartitionTableSector> tables; // the MBR first, then each EBR as read
    std::vector<DiskPartition> steps;         // in letter order, the lines where they arise
};

// Walks the tables of a disk of `diskSectors` logical sectors of `sectorSize` bytes (partition
// tables use the first 512 bytes of theirs); `read` reads one sector. Each EBR is read once;
// a sector past the end of the disk is never read. The MBR's signature is not tested; an EBR
// needs its 0x55AA. What cannot be read is a step whose problem names the sector.
DiskPartitions walkPartitions(const LbaReader& read, uint64_t diskSectors, uint32_t sectorSize);

// The text that names a read that failed for good.
std::string readErrorIn(uint64_t sector);
