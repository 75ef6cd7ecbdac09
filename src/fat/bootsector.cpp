#include "fat/bootsector.h"

#include "fat/directory.h"
#include "fat/fat.h"
#include "fat/sectors.h"
#include "layout/layout.h"
#include "platform/platform.h"

namespace {

static_assert(fat12TableBytes <= fatBufferBytes);

// Sectors (of the volume's size) the volume reaches past the end of its image, whose sectors
// number `scale` to one of the volume's: such a volume is still a volume, whose sectors that
// exist read as usual.
uint32_t sectorsPastEnd(uint64_t end, uint32_t scale) {
    uint16_t imageHeads = 0;
    uint16_t imageSectorsPerTrack = 0;
    uint32_t imageSectors = 0;
    if (!driveGeometry(currentVolume.biosDrive, imageHeads, imageSectorsPerTrack, imageSectors) ||
        end * scale <= imageSectors) {
        return 0;
    }
    return uint32_t((end * scale - imageSectors + scale - 1) / scale);
}

FatType fatTypeOf(int bits) {
    return bits == 12 ? fat12 : bits == 16 ? fat16 : fat32;
}

struct ChainValues {
    uint32_t eoc;
    uint32_t stop1;
    uint32_t stop2;
};

ChainValues chainValuesOf(FatType type) {
    switch (type) {
    case fat12:
        return {0xFFF, 0xFF0, 0xFF8};
    case fat16:
        return {0xFFFF, 0xFFF8, 0xFFF0};
    default:
        return {0x0FFFFFFF, 0x0FFFFFF8, 0x07FFFFFF};
    }
}

// Fills currentVolume's geometry and layout from a BPB that passed the checks.
void fillVolumeRecord(const BpbFields& f, const BpbLayout& layout, uint32_t volumeStart) {
    VolumeRecord& v = currentVolume;
    v.bytesPerSector = f.bytesPerSector;
    // CHS addresses count 512-byte sectors; any other size goes by the extended services.
    v.byLogicalSector = v.byLogicalSector || f.bytesPerSector != sectorBytes;
    v.totalSectors = layout.totalSectors;
    v.sectorsPerCluster = f.sectorsPerCluster;
    v.reservedSectors = f.reservedSectors;
    v.sectorsPerTrack = f.sectorsPerTrack;
    v.heads = f.heads;
    v.numberOfFats = f.numberOfFats;
    v.sectorsPerFat = layout.sectorsPerFat;
    v.fatSectors = layout.fatSectors;
    v.rootSectors = uint16_t(layout.rootSectors);
    v.clusterCount = layout.usableClusters;
    v.fatType = fatTypeOf(layout.fatBits);
    ChainValues chain = chainValuesOf(FatType(v.fatType));
    v.eocValue = chain.eoc;
    v.stopValue1 = chain.stop1;
    v.stopValue2 = chain.stop2;
    v.freeValue = 0;
    v.volumeStart = volumeStart;
    v.fatStart = v.volumeStart + v.reservedSectors;
    if (v.fatType == fat32) {
        v.rootCluster = f.rootCluster & 0x0FFFFFFF;
        v.dataStart = v.fatStart + v.fatSectors;
        v.rootStart = v.dataStart + (v.rootCluster - 2) * v.sectorsPerCluster;
        uint32_t info = f.fsInfoSector;
        v.fsInfoSector = info != 0 && info < f.reservedSectors ? v.volumeStart + info : 0;
    } else {
        v.rootCluster = 0;
        v.rootStart = v.fatStart + v.fatSectors;
        v.dataStart = v.rootStart + v.rootSectors;
        v.fsInfoSector = 0;
    }
    v.rootEnd = v.rootStart + v.rootSectors - 1;
}

} // namespace

BootSectorCheck setUpVolumeRecord(bool floppy) {
    uint8_t b[sectorBytes];
    copyFromFar(b, directoryBufferSegment, 0, sectorBytes);
    BpbFields fields = decodeBpb(b);
    BpbReading reading = floppy ? BpbReading::Floppy : BpbReading::HardDisk;
    BpbLayout layout = checkBpb(fields, reading);
    // Partition tables count in the disk's sectors; the volume's own sectors may be a multiple
    // of them (a 4096-byte volume on a disk of 512-byte sectors), never a fraction.
    uint32_t diskBytes = driveSectorBytes(currentVolume.biosDrive);
    if (diskBytes == 0) {
        diskBytes = sectorBytes;
    }
    uint64_t diskStart = uint64_t(currentVolume.tableSector) + currentVolume.relativeStart;
    if (!layout.valid || !hasJumpByte(fields)) {
        // What else the partition holds is read through the buffer: the boot sector is in `b`.
        uint8_t drive = currentVolume.biosDrive;
        LbaReader read = [drive, diskStart, diskBytes](uint64_t lba, uint8_t* out) {
            uint64_t sector = diskStart + lba;
            if (sector > 0xFFFFFFFFu ||
                !readLogicalSector(drive, uint32_t(sector), directoryBufferSegment)) {
                return false;
            }
            copyFromFar(out, directoryBufferSegment, 0, diskBytes);
            return true;
        };
        return {false, bootSectorProblem(b, reading, read, diskBytes), 0};
    }
    if (fields.bytesPerSector < diskBytes) {
        return {false,
                "not a FAT boot sector the system can read (bytes per sector " +
                    std::to_string(fields.bytesPerSector) + ", smaller than the disk's " +
                    std::to_string(diskBytes) + "-byte sectors)",
                0};
    }
    uint32_t scale = fields.bytesPerSector / diskBytes;
    if (diskStart % scale != 0) {
        return {false,
                "the volume starts at sector " + std::to_string(diskStart) +
                    ", not on a boundary of its " + std::to_string(fields.bytesPerSector) +
                    "-byte sectors",
                0};
    }
    uint64_t volumeStart = diskStart / scale;
    uint64_t end = volumeStart + layout.totalSectors;
    if (end * scale > 0xFFFFFFFFu) {
        return {false, "the volume ends beyond sector 4294967295, out of reach", 0};
    }
    fillVolumeRecord(fields, layout, uint32_t(volumeStart));
    return {true, "", sectorsPastEnd(end, scale)};
}
