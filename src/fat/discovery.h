// Drive discovery: the floppies, then the MBR and EBR chains of the two hard disks, each volume's
// boot sector turned into a VolumeRecord in the DriveTable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/volume.h"
#include "layout/partitions.h"

// Fills the DriveTable: A:, B:, then the volumes of hard disks 0x80 and 0x81 in the order the
// partition walk (layout/partitions.h) lists them: on each disk the primary partitions in table
// order, then the logical drives of its extended partitions in chain order, or a GPT's
// partitions. Entries that hold no FAT volume get no letter and do not stop the walk; nor does
// the size of the volumes before. Every read gets the attempts of a transfer. Uses
// DirectoryBuffer as its sector buffer; leaves the last volume it listed current (an empty
// record when it listed none). Needs driveTableSegment, directoryBufferSegment and
// fatBufferSegment set.
void discoverDrives();
// What discovery passed over (a boot sector that could not be read, naming the sector, or is not
// FAT, saying why; a damaged partition table; a volume that runs past the end of its image; a
// partition out of reach), one line each, naming the partition; the host prefixes the image.
// Cleared by discoverDrives.
struct DiscoveryNote {
    uint8_t biosDrive;
    std::string text;
};
extern std::vector<DiscoveryNote> discoveryNotes;

// Floppy step of discovery, for tests: the boot sector at DirectoryBuffer offset 0; biosDrive and
// letter set by the caller. Fails on a boot sector that describes no usable volume (sector size,
// cluster size, FAT copies, geometry, a layout that does not fit the volume, a FAT12 table larger
// than FatBuffer).
bool setUpFloppyVolume();

struct TableEntryResult {
    bool found;
    int entry;      // index 0-3 of the entry found
    uint8_t letter; // the letter as counted down
    int lastUsed;   // index of the last used entry seen, -1 when none
    int usedCount;  // used entries passed, counted up to 2
};
// Looks `letter` up in the partition table at DirectoryBuffer offset 0.
TableEntryResult findTableEntry(uint8_t letter);

// The partition walk of hard disk `drive` (its tables read by logical sector into the block at
// `segment`, offset 0), as discovery takes it; `diskSectors` is the disk's size in its sectors.
DiskPartitions partitionsOfDisk(uint8_t drive, uint32_t segment, uint32_t& diskSectors);
