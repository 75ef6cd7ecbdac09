// GUID partition tables: the header at LBA 1 (its backup in the disk's last sector), the array
// of partition entries it points to, both checked by their CRC32 as UEFI lays them out, in
// logical sectors of the disk's own size. The partition walk (layout/partitions.h) reads it for
// the image classification and for discovery alike; each passes its own way of reading a sector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout/layout.h"

// The MBR entry type that marks a disk as partitioned by GPT (a protective or hybrid MBR).
constexpr uint8_t gptProtectiveType = 0xEE;
// Largest entry array read: 128 entries of 128 bytes is what every tool writes.
constexpr uint32_t gptEntryArrayLimit = 65536;

// Whether an MBR sector holds a used entry of type 0xEE.
bool hasGptProtectiveEntry(const uint8_t* mbr);

struct GptPartition {
    uint32_t number; // 1-based position in the entry array
    uint64_t firstLba;
    uint64_t lastLba;
};

struct GptScan {
    bool found;         // a header and its entry array passed their checks
    bool usedBackup;    // the primary did not; the backup in the last sector did
    std::string damage; // why the primary (and, when nothing was found, the backup) failed
    std::vector<GptPartition> partitions; // entries with a type GUID, in array order
};

// The partitions of a GPT disk of `diskSectors` logical sectors of `lbaBytes` (512, 1024,
// 2048 or 4096: the header is in LBA 1 of that size, the LBAs count in it); `read` reads one
// such sector.
GptScan scanGpt(const LbaReader& read, uint64_t diskSectors, uint32_t lbaBytes = sectorBytes);
