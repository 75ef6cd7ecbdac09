// The on-disk layout both the image classification and the FAT layer read: the boot sector's
// BPB, partition table entries and the FAT-type thresholds. Pure decoding of bytes already in
// memory; nothing here touches a disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "layout/le.h"

// The 512-byte sector: what partition tables, the CHS services and floppies count in, and the
// first part of every boot sector, where the BPB lies.
constexpr uint32_t sectorBytes = 512;
// Logical sectors of disks and volumes may also be 1024, 2048 or 4096 bytes (4Kn disks, optical
// and some embedded media); larger ones are no sectors the system reads.
constexpr uint32_t maxSectorBytes = 4096;
bool isSectorSize(uint32_t bytes); // 512, 1024, 2048 or 4096
// Attempts a sector transfer gets before it is given up, at start-up as at every later one.
constexpr int transferAttempts = 5;

// Reads logical sector `lba` (of the disk's own sector size) into `out`; false when it cannot be
// read. The walks below and the checks of a partition's contents take one.
using LbaReader = std::function<bool(uint64_t lba, uint8_t* out)>;

// FAT-type thresholds by cluster count, from Microsoft's "FAT: General Overview of On-Disk
// Format" (fatgen103), which dosfstools and every other implementation follow: fewer than 4085
// clusters is FAT12, fewer than 65525 FAT16.
constexpr uint32_t fat12ClusterLimit = 4085;
constexpr uint32_t fat16ClusterLimit = 65525;
// The system holds a FAT12 volume's table (all copies) whole in one 64 KB buffer.
constexpr uint32_t fat12TableBytes = 65536;
// Highest data cluster count a FAT32 entry can number below its reserved values.
constexpr uint32_t fat32ClusterLimit = 0x0FFFFFF5;

// ---------------------------------------------------------------------------------------------
// Partition tables (MBR and EBR): four 16-byte entries at 0x1BE, signature 0x55AA at 0x1FE.
constexpr uint32_t partitionTableOffset = 0x1BE;
constexpr uint32_t partitionEntryBytes = 16;
constexpr int partitionEntries = 4;

struct PartitionEntry {
    uint8_t status;   // 0x00 0x80: active
    uint8_t head;     // 0x01 start address as the firmware takes it
    uint8_t sector;   // 0x02 bits 6-7: cylinder bits 8-9
    uint8_t cylinder; // 0x03
    uint8_t type;     // 0x04
    uint8_t endChs[3];
    uint32_t start; // 0x08 first sector, relative to what the table counts from
    uint32_t count; // 0x0C sectors
};

// Entry `index` (0-3) of the table in `sector` (512 bytes).
PartitionEntry decodePartitionEntry(const uint8_t* sector, int index);
// An entry is in use when its status and start address are not all zero.
bool partitionEntryUsed(const uint8_t* sector, int index);
// Link entries lead to the next EBR of an extended partition.
bool isLinkType(uint8_t type);
bool hasBootSignature(const uint8_t* sector);
// The start address of logical `sector` under a geometry, packed as a partition entry holds it
// (head; sector number with cylinder bits 8-9; cylinder bits 0-7). Beyond cylinder 1023 no
// address reaches it: false, and the address FF FF FF that tables give such a sector.
bool packChsAddress(uint64_t sector, uint16_t heads, uint16_t sectorsPerTrack, uint8_t* address);

// ---------------------------------------------------------------------------------------------
// Boot sector: the BPB fields the system reads.
struct BpbFields {
    uint8_t jump;               // 0x00 0xEB or 0xE9 on a boot sector
    uint16_t bytesPerSector;    // 0x0B
    uint8_t sectorsPerCluster;  // 0x0D
    uint16_t reservedSectors;   // 0x0E
    uint8_t numberOfFats;       // 0x10
    uint16_t rootEntries;       // 0x11
    uint16_t smallTotalSectors; // 0x13
    uint16_t sectorsPerFat16;   // 0x16 0: FAT32
    uint16_t sectorsPerTrack;   // 0x18
    uint16_t heads;             // 0x1A
    uint32_t largeTotalSectors; // 0x20
    uint32_t sectorsPerFat32;   // 0x24
    uint32_t rootCluster;       // 0x2C FAT32
    uint16_t fsInfoSector;      // 0x30 FAT32, relative to the boot sector
};

BpbFields decodeBpb(const uint8_t* sector);
bool hasJumpByte(const BpbFields& fields);

// How a drive reads the BPB: floppy drives take the 16-bit total only, move 512-byte sectors and
// read every volume as FAT12; hard disks tell FAT32 by a 16-bit FAT size of 0 and FAT12 from FAT16
// by cluster count, and take any sector size isSectorSize allows.
enum class BpbReading { HardDisk, Floppy };

// What a BPB lays out, in sectors of its own size relative to the boot sector.
struct BpbLayout {
    bool valid;
    std::string reason; // why not valid: the field and its value
    int fatBits;        // 12, 16 or 32
    uint32_t totalSectors;
    uint32_t sectorsPerFat;
    uint32_t fatSectors;  // all copies
    uint32_t rootSectors; // fixed root area; FAT32: one cluster
    uint32_t metaSectors; // reserved, FATs and the fixed root area
    uint32_t clusters;    // data clusters the sectors hold
    // Data clusters in use: never past what the FAT holds or into the type's reserved values.
    uint32_t usableClusters;
};

// Whether the BPB describes a volume the system can read, and its layout. The reason of a
// refusal names the field and its value. The jump byte is not looked at.
BpbLayout checkBpb(const BpbFields& fields, BpbReading reading);

// Well-known contents of a partition (or a whole image) that is not FAT, named by their
// signatures: "NTFS", "exFAT" (the OEM name of their boot sector), "ext2/3/4" (the superblock
// magic at byte 1080), "ISO 9660" ("CD001" at byte 32769), "swap" (the signature at the end of
// the first 4 KiB page). Empty when none matches. `first` is the partition's first sector;
// `read` reads its sectors of `sectorSize` bytes, counted from the partition's start.
std::string knownContents(const uint8_t* first, const LbaReader& read, uint32_t sectorSize);

// Why the sector a volume should start with is no FAT boot sector the system can read; empty
// when it is one (a jump instruction and a BPB that checkBpb accepts). A sector that is plainly
// not FAT (no jump instruction, no 0x55AA signature, all zeros, or well-known contents) reads
// "no FAT boot sector (...)"; one that looks like FAT and fails a check keeps the field and its
// value. `read` as for knownContents.
std::string bootSectorProblem(const uint8_t* sector, BpbReading reading, const LbaReader& read,
                              uint32_t sectorSize);
