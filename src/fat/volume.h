// Volumes: one VolumeRecord per discovered FAT volume, kept in the DriveTable block, and the
// discovery that fills it (floppies, then the MBR and EBR chains of the two hard disks).
#pragma once

#include <cstdint>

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
};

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

// Fills the DriveTable: A:, B:, then the volumes of hard disks 0x80 and 0x81. Uses
// DirectoryBuffer as its sector buffer; leaves the last volume parsed current. Needs
// driveTableSegment, directoryBufferSegment and fatBufferSegment set.
void discoverDrives();
// Makes the volume with that letter current (a-z taken as A-Z) and resets currentPath to its
// root, unless currentPath already starts with that letter. An unknown letter still resets
// currentPath and leaves the current volume as it was.
void selectDrive(uint8_t letter);

// The steps of discovery, for tests. Each checks the boot sector it reads and fails on one that
// describes no usable volume (sector size, cluster size, FAT copies, geometry, a layout that does
// not fit the volume or the image, a FAT12 table larger than FatBuffer).
// Floppy: the boot sector at DirectoryBuffer offset 0; biosDrive and letter set by the caller.
bool setUpFloppyVolume();
// Hard-disk volume `letter` of disk `biosDrive` (both set in currentVolume by the caller).
bool setUpDiskVolume();
// Finds the PartitionEntry of currentVolume.letter; sets tableChs and relativeStart and leaves the
// volume's boot sector at DirectoryBuffer offset 0.
bool locatePartition();

struct TableEntryResult {
    bool found;
    int entry;      // index 0-3 of the entry found
    uint8_t letter; // the letter as counted down
    int lastUsed;   // index of the last used entry seen, -1 when none
    int usedCount;  // used entries passed, counted up to 2
};
// Looks `letter` up in the partition table at DirectoryBuffer offset 0.
TableEntryResult findTableEntry(uint8_t letter);
