// A volume record from a boot sector: the BPB decoded and checked by layout/, the layout placed
// where the partition starts.
#pragma once

#include <cstdint>
#include <string>

#include "fat/volume.h"

struct BootSectorCheck {
    bool accepted;
    std::string reason;      // why not: the field and its value, or where the volume lies
    uint32_t sectorsPastEnd; // of the image, for a volume listed all the same
};

// Fills currentVolume from the boot sector at DirectoryBuffer offset 0. The caller has set
// biosDrive, letter, tableSector and relativeStart. `floppy`: read as floppy drives read it,
// always FAT12 from the 16-bit total. A sector without a jump instruction is no boot sector. On
// a refusal the buffer may hold other sectors of the volume, read to name what it holds.
BootSectorCheck setUpVolumeRecord(bool floppy);
