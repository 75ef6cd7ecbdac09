#include "fat/discovery.h"

#include "fat/directory.h"
#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "layout/layout.h"
#include "platform/platform.h"

namespace {

// Running total of sectors after which a disk's lookup ends.
constexpr uint32_t diskSectorLimit = 0xFFFF00;
// EBRs one lookup may visit before the chain is taken for a loop.
constexpr int maxChainTables = 64;

// Entry `index` of the partition table at DirectoryBuffer offset 0.
PartitionEntry tableEntry(int index) {
    uint8_t table[sectorBytes];
    copyFromFar(table, directoryBufferSegment, 0, sectorBytes);
    return decodePartitionEntry(table, index);
}

bool entryUsed(int index) {
    uint8_t table[sectorBytes];
    copyFromFar(table, directoryBufferSegment, 0, sectorBytes);
    return partitionEntryUsed(table, index);
}

uint32_t chsKey(uint8_t head, uint8_t sector, uint8_t cylinder) {
    return uint32_t(head) << 16 | uint32_t(sector) << 8 | cylinder;
}

// Whether the volume the BPB lays out can be used where it lies: its sectors numbered in 32
// bits and inside the image, a FAT12 table that fits FatBuffer, a FAT32 root in the data area.
bool volumeFits(const BpbFields& f, const BpbLayout& layout, uint64_t volumeStart) {
    if (layout.fatBits == 32) {
        uint32_t root = f.rootCluster & 0x0FFFFFFF;
        if (root < 2 || root > layout.usableClusters + 1) {
            return false;
        }
    }
    if (layout.fatBits == 12 && uint64_t(layout.fatSectors) * sectorBytes > fatBufferBytes) {
        return false;
    }
    if (volumeStart + layout.totalSectors > 0xFFFFFFFFu) {
        return false;
    }
    uint16_t imageHeads = 0;
    uint16_t imageSectorsPerTrack = 0;
    uint32_t imageSectors = 0;
    return driveGeometry(currentVolume.biosDrive, imageHeads, imageSectorsPerTrack, imageSectors) &&
           volumeStart + layout.totalSectors <= imageSectors;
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

// Reads the BPB at DirectoryBuffer offset 0 into currentVolume. The caller has set biosDrive,
// letter, tableSector and relativeStart. `floppy`: always FAT12 from the small total field.
bool parseBootSector(bool floppy) {
    uint8_t b[sectorBytes];
    copyFromFar(b, directoryBufferSegment, 0, sectorBytes);
    BpbFields fields = decodeBpb(b);
    BpbLayout layout = checkBpb(fields, floppy ? BpbReading::Floppy : BpbReading::HardDisk);
    if (!layout.valid) {
        return false;
    }
    uint64_t volumeStart = uint64_t(currentVolume.tableSector) + currentVolume.relativeStart;
    if (!volumeFits(fields, layout, volumeStart)) {
        return false;
    }
    fillVolumeRecord(fields, layout, uint32_t(volumeStart));
    return true;
}

void appendRecord(int index) {
    copyToFar(driveTableSegment, uint32_t(index) * sizeof(VolumeRecord), &currentVolume,
              sizeof(VolumeRecord));
}

// Reads the boot sector that `entry` starts at and takes the volume from it.
bool readBootSector(const PartitionEntry& entry) {
    return readChsSector(currentVolume.biosDrive, entry.head, entry.sector, entry.cylinder,
                         directoryBufferSegment);
}

// Reads the EBR that `link` points to into the buffer. A link of another type, one to a table
// already read (a loop) or past the most tables a disk may chain, ends the lookup.
bool followLink(const PartitionEntry& link, uint32_t* visited, int& visitedCount) {
    if (!isLinkType(link.type)) {
        return false;
    }
    uint32_t key = chsKey(link.head, link.sector, link.cylinder);
    for (int i = 0; i < visitedCount; ++i) {
        if (visited[i] == key) {
            return false;
        }
    }
    if (visitedCount >= maxChainTables) {
        return false;
    }
    visited[visitedCount++] = key;
    return readChsSector(currentVolume.biosDrive, link.head, link.sector, link.cylinder,
                         directoryBufferSegment);
}

// `link` points to an EBR whose first used entry is the volume.
bool takeLogicalDrive(const PartitionEntry& link, uint32_t* visited, int& visitedCount) {
    if (!followLink(link, visited, visitedCount)) {
        return false;
    }
    currentVolume.tableChs[0] = link.head;
    currentVolume.tableChs[1] = link.sector;
    currentVolume.tableChs[2] = link.cylinder;
    for (int i = 0; i < 4; ++i) {
        if (!entryUsed(i)) {
            continue;
        }
        PartitionEntry volume = tableEntry(i);
        if (isLinkType(volume.type)) {
            return false;
        }
        currentVolume.relativeStart = volume.start;
        return readBootSector(volume);
    }
    return false;
}

} // namespace

TableEntryResult findTableEntry(uint8_t letter) {
    TableEntryResult r{false, -1, letter, -1, 0};
    for (int i = 0; i < 4; ++i) {
        if (!entryUsed(i)) {
            continue;
        }
        r.lastUsed = i;
        if (r.letter == 'C') {
            r.found = true;
            r.entry = i;
            return r;
        }
        r.letter = uint8_t(r.letter - 1);
        if (r.usedCount < 2) {
            ++r.usedCount;
        }
    }
    return r;
}

bool locatePartition() {
    VolumeRecord& v = currentVolume;
    uint8_t letter = v.letter;
    uint32_t visited[maxChainTables];
    int visitedCount = 0;
    visited[visitedCount++] = chsKey(0, 1, 0);
    if (!readChsSector(v.biosDrive, 0, 1, 0, directoryBufferSegment)) {
        return false;
    }
    TableEntryResult r = findTableEntry(letter);
    if (r.found) {
        PartitionEntry e = tableEntry(r.entry);
        if (letter == 'C') {
            v.tableChs[0] = 0;
            v.tableChs[1] = 1;
            v.tableChs[2] = 0;
            v.relativeStart = e.start;
            return readBootSector(e);
        }
        return takeLogicalDrive(e, visited, visitedCount);
    }
    for (;;) {
        if (r.usedCount < 2 || r.lastUsed < 0) {
            return false;
        }
        uint8_t next = uint8_t(r.letter + 1);
        if (!followLink(tableEntry(r.lastUsed), visited, visitedCount)) {
            return false;
        }
        r = findTableEntry(next);
        if (r.found) {
            return takeLogicalDrive(tableEntry(r.entry), visited, visitedCount);
        }
    }
}

bool setUpFloppyVolume() {
    currentVolume.tableSector = 0;
    currentVolume.relativeStart = 0;
    currentVolume.tableChs[0] = 0;
    currentVolume.tableChs[1] = 0;
    currentVolume.tableChs[2] = 0;
    return parseBootSector(true);
}

bool setUpDiskVolume() {
    if (!locatePartition()) {
        return false;
    }
    VolumeRecord& v = currentVolume;
    uint8_t b[0x1C];
    copyFromFar(b, directoryBufferSegment, 0, sizeof b);
    uint32_t sectorsPerTrack = le16(b + 0x18);
    uint32_t heads = le16(b + 0x1A);
    uint32_t sector = v.tableChs[1] & 0x3F;
    uint32_t cylinder = v.tableChs[2] + (uint32_t(v.tableChs[1] & 0xC0) << 2);
    if (sectorsPerTrack == 0 || heads == 0 || sector == 0) {
        return false;
    }
    v.tableSector = (cylinder * heads + v.tableChs[0]) * sectorsPerTrack + sector - 1;
    return parseBootSector(false);
}

void discoverDrives() {
    fillFar(driveTableSegment, 0, 0, driveTableBytes);
    int records = 0;
    const uint8_t floppies[2] = {0x00, 0x01};
    for (int f = 0; f < 2; ++f) {
        currentVolume = VolumeRecord{};
        currentVolume.biosDrive = floppies[f];
        currentVolume.letter = uint8_t('A' + f);
        if (!readChsSector(floppies[f], 0, 1, 0, directoryBufferSegment)) {
            continue;
        }
        if (setUpFloppyVolume()) {
            appendRecord(records++);
        }
    }
    const uint8_t disks[2] = {0x80, 0x81};
    int hardDiskVolumes = 0;
    for (int d = 0; d < 2; ++d) {
        if (!readChsSector(disks[d], 0, 1, 0, directoryBufferSegment)) {
            continue;
        }
        uint32_t running = 0;
        int onDisk = 0;
        // Each disk letters its volumes from C:; the second disk is shifted behind the first
        // below, so both together stay within C: to Z:.
        while (records < driveTableRecords && onDisk < volumesPerDisk &&
               hardDiskVolumes + onDisk < volumesPerDisk) {
            currentVolume = VolumeRecord{};
            currentVolume.biosDrive = disks[d];
            currentVolume.letter = uint8_t('C' + onDisk);
            if (!setUpDiskVolume()) {
                break;
            }
            appendRecord(records++);
            ++onDisk;
            running += currentVolume.totalSectors;
            if (running >= diskSectorLimit || running < currentVolume.totalSectors) {
                break;
            }
        }
        if (d == 1) {
            // The second disk follows the first disk's last letter; from C: when it has none.
            for (int i = records - onDisk; i < records; ++i) {
                VolumeRecord r;
                copyFromFar(&r, driveTableSegment, uint32_t(i) * sizeof r, sizeof r);
                r.letter = uint8_t(r.letter + hardDiskVolumes);
                copyToFar(driveTableSegment, uint32_t(i) * sizeof r, &r, sizeof r);
            }
        }
        hardDiskVolumes += onDisk;
    }
}
