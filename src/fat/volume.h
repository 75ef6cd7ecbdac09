// Volumes: one VolumeRecord per discovered FAT volume, kept in the DriveTable block. Discovery
// (fat/discovery.h) fills it; everything else reads it.
#pragma once

#include <cstdint>

#include "layout/layout.h"

enum FatType : uint16_t { fat12 = 0x0C, fat16 = 0x10, fat32 = 0x20 };

struct VolumeRecord {
    uint8_t biosDrive;
    uint8_t letter;
    uint32_t tableSector;
    uint32_t totalSectors;
    uint32_t fatStart;
    uint32_t rootStart; // FAT32: first sector of the root cluster (after the FATs when it is 2)
    uint32_t rootEnd;
    uint32_t fatSectors;
    uint16_t rootSectors;
    uint32_t clusterCount;
    uint32_t eocValue;
    uint32_t stopValue1;
    uint32_t stopValue2;
    uint32_t freeValue;
    uint16_t sectorsPerCluster;
    uint16_t reservedSectors;
    uint16_t sectorsPerTrack;
    uint16_t heads;
    uint16_t fatType;
    uint8_t tableChs[3]; // head, sector (with cylinder bits 8-9), cylinder bits 0-7
    uint32_t relativeStart;
    // Beyond the classic record: what the FAT copies, the FAT32 root and FSInfo need.
    uint16_t numberOfFats;
    uint32_t sectorsPerFat;
    uint32_t volumeStart;  // absolute sector of the boot sector
    uint32_t rootCluster;  // FAT32: the root directory's first cluster; 0 otherwise
    uint32_t dataStart;    // absolute sector of cluster 2
    uint32_t fsInfoSector; // FAT32: absolute sector of FSInfo; 0 when none
    bool byLogicalSector;  // every transfer by the extended services (GPT volumes, sectors
                           // other than 512 bytes)
    // Bytes per sector (BPB): 512, 1024, 2048 or 4096. Every sector number of this record, and
    // every one the system shows for the volume, counts in sectors of this size from the start
    // of the disk.
    uint16_t bytesPerSector;
};

// Bytes per sector of a record; an empty one (no volume) counts 512.
inline uint32_t volumeSectorBytes(const VolumeRecord& v) {
    return v.bytesPerSector != 0 ? v.bytesPerSector : sectorBytes;
}

constexpr int driveTableRecords = 27;
constexpr uint32_t driveTableBytes = 4096;
// Volumes one hard disk may contribute: the letters C: to Z:.
constexpr int volumesPerDisk = 24;

extern VolumeRecord currentVolume;
extern uint32_t driveTableSegment; // the DriveTable block, 0 before start-up takes it

// Record `index` of the DriveTable (letter 0 ends the table); false past the end.
bool driveRecord(int index, VolumeRecord& record);
// Number of records in the DriveTable.
int driveCount();

// Finds the record with `letter` (upper case) in the DriveTable; false when no drive has it.
bool findDrive(uint8_t letter, VolumeRecord& record);
