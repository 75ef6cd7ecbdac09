// Drive discovery: the floppies, then the MBR and EBR chains of the two hard disks, each volume's
// boot sector turned into a VolumeRecord in the DriveTable.
#pragma once

#include <cstdint>

#include "fat/volume.h"

// Fills the DriveTable: A:, B:, then the volumes of hard disks 0x80 and 0x81. Uses
// DirectoryBuffer as its sector buffer; leaves the last volume parsed current. Needs
// driveTableSegment, directoryBufferSegment and fatBufferSegment set.
void discoverDrives();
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
