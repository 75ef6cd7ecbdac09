#include "fat/volume.h"

#include <cstring>
#include <type_traits>

#include "fat/directory.h"
#include "fat/fat.h"
#include "fat/sectors.h"
#include "platform/platform.h"
#include "screen/strings.h"

VolumeRecord currentVolume = {};
uint32_t driveTableSegment = 0;

static_assert(std::is_trivially_copyable_v<VolumeRecord>);
static_assert(sizeof(VolumeRecord) * driveTableRecords <= driveTableBytes);

namespace {

constexpr uint32_t partitionTableOffset = 0x1BE;
constexpr uint32_t partitionEntryBytes = 16;
// Running total of sectors after which a disk's lookup ends.
constexpr uint32_t diskSectorLimit = 0xFFFF00;
// EBRs one lookup may visit before the chain is taken for a loop.
constexpr int maxChainTables = 64;

struct PartitionEntry {
    uint8_t head;
    uint8_t sector; // bits 6-7: cylinder bits 8-9
    uint8_t cylinder;
    uint8_t type;
    uint32_t start;
};

PartitionEntry tableEntry(int index) {
    uint8_t raw[partitionEntryBytes];
    copyFromFar(raw, directoryBufferSegment, partitionTableOffset + index * partitionEntryBytes,
                partitionEntryBytes);
    return PartitionEntry{raw[1], raw[2], raw[3], raw[4], le32(raw + 8)};
}

bool entryUsed(int index) {
    uint8_t raw[4];
    copyFromFar(raw, directoryBufferSegment, partitionTableOffset + index * partitionEntryBytes, 4);
    return (raw[0] | raw[1] | raw[2] | raw[3]) != 0;
}

bool isLinkType(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

uint32_t chsKey(uint8_t head, uint8_t sector, uint8_t cylinder) {
    return uint32_t(head) << 16 | uint32_t(sector) << 8 | cylinder;
}

bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Reads the BPB at DirectoryBuffer offset 0 into currentVolume. The caller has set biosDrive,
// letter, tableSector and relativeStart. `floppy`: always FAT12 from the small total field.
bool parseBootSector(bool floppy) {
    uint8_t b[sectorBytes];
    copyFromFar(b, directoryBufferSegment, 0, sectorBytes);
    VolumeRecord& v = currentVolume;
    uint32_t bytesPerSector = le16(b + 0x0B);
    uint32_t sectorsPerCluster = b[0x0D];
    uint32_t reserved = le16(b + 0x0E);
    uint32_t fats = b[0x10];
    uint32_t rootEntries = le16(b + 0x11);
    uint32_t smallTotal = le16(b + 0x13);
    uint32_t fat16Length = le16(b + 0x16);
    uint32_t sectorsPerTrack = le16(b + 0x18);
    uint32_t heads = le16(b + 0x1A);
    uint32_t largeTotal = le32(b + 0x20);

    // Transfers are always 512 bytes a sector, so a volume of other sectors cannot be read right.
    if (bytesPerSector != sectorBytes || !isPowerOfTwo(sectorsPerCluster) || fats == 0 ||
        reserved == 0 || sectorsPerTrack == 0 || heads == 0) {
        return false;
    }

    bool isFat32 = !floppy && fat16Length == 0;
    uint64_t sectorsPerFat = isFat32 ? le32(b + 0x24) : fat16Length;
    uint64_t total = floppy ? smallTotal : (isFat32 || smallTotal == 0 ? largeTotal : smallTotal);
    if (sectorsPerFat == 0) {
        return false;
    }
    uint64_t fatSectors = sectorsPerFat * fats;
    uint64_t rootSectors = isFat32
                               ? sectorsPerCluster
                               : (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    uint64_t meta = reserved + fatSectors + (isFat32 ? 0 : rootSectors);
    if (meta >= total || fatSectors > 0xFFFFFFFFu) {
        return false;
    }
    uint64_t clusters = (total - meta) / sectorsPerCluster;
    if (clusters == 0) {
        return false;
    }

    uint16_t type = isFat32 ? fat32 : (floppy || clusters < 4085 ? fat12 : fat16);
    // Cluster numbers past what the FAT holds, or into the type's reserved values, are no data
    // clusters: such a volume is used up to where its FAT reaches.
    uint64_t fatEntries = type == fat12   ? sectorsPerFat * sectorBytes * 2 / 3
                          : type == fat16 ? sectorsPerFat * 256
                                          : sectorsPerFat * 128;
    uint64_t typeLimit = type == fat12 ? 4084 : type == fat16 ? 65524 : 0x0FFFFFF5;
    if (fatEntries < 3) {
        return false;
    }
    if (clusters > fatEntries - 2) {
        clusters = fatEntries - 2;
    }
    if (clusters > typeLimit) {
        clusters = typeLimit;
    }
    // The FAT12 table lives whole in FatBuffer.
    if (type == fat12 && fatSectors * sectorBytes > fatBufferBytes) {
        return false;
    }

    uint64_t volumeStart = uint64_t(v.tableSector) + v.relativeStart;
    if (volumeStart + total > 0xFFFFFFFFu) {
        return false;
    }
    uint16_t imageHeads = 0, imageSectorsPerTrack = 0;
    uint32_t imageSectors = 0;
    if (!driveGeometry(v.biosDrive, imageHeads, imageSectorsPerTrack, imageSectors) ||
        volumeStart + total > imageSectors) {
        return false;
    }

    uint32_t rootCluster = 0;
    if (isFat32) {
        rootCluster = le32(b + 0x2C) & 0x0FFFFFFF;
        if (rootCluster < 2 || rootCluster > clusters + 1) {
            return false;
        }
    }

    v.totalSectors = uint32_t(total);
    v.sectorsPerCluster = uint16_t(sectorsPerCluster);
    v.reservedSectors = uint16_t(reserved);
    v.sectorsPerTrack = uint16_t(sectorsPerTrack);
    v.heads = uint16_t(heads);
    v.numberOfFats = uint16_t(fats);
    v.sectorsPerFat = uint32_t(sectorsPerFat);
    v.fatSectors = uint32_t(fatSectors);
    v.rootSectors = uint16_t(rootSectors);
    v.clusterCount = uint32_t(clusters);
    v.fatType = type;
    v.freeValue = 0;
    switch (type) {
    case fat12:
        v.eocValue = 0xFFF;
        v.stopValue1 = 0xFF0;
        v.stopValue2 = 0xFF8;
        break;
    case fat16:
        v.eocValue = 0xFFFF;
        v.stopValue1 = 0xFFF8;
        v.stopValue2 = 0xFFF0;
        break;
    default:
        v.eocValue = 0x0FFFFFFF;
        v.stopValue1 = 0x0FFFFFF8;
        v.stopValue2 = 0x07FFFFFF;
        break;
    }
    v.volumeStart = uint32_t(volumeStart);
    v.fatStart = v.volumeStart + v.reservedSectors;
    v.rootCluster = rootCluster;
    if (isFat32) {
        v.dataStart = v.fatStart + v.fatSectors;
        v.rootStart = v.dataStart + (rootCluster - 2) * v.sectorsPerCluster;
        uint32_t info = le16(b + 0x30);
        v.fsInfoSector = info != 0 && info < reserved ? v.volumeStart + info : 0;
    } else {
        v.rootStart = v.fatStart + v.fatSectors;
        v.dataStart = v.rootStart + v.rootSectors;
        v.fsInfoSector = 0;
    }
    v.rootEnd = v.rootStart + v.rootSectors - 1;
    return true;
}

void appendRecord(int index) {
    copyToFar(driveTableSegment, uint32_t(index) * sizeof(VolumeRecord), &currentVolume,
              sizeof(VolumeRecord));
}

// Reads the boot sector that `entry` starts at and takes the volume from it.
bool readBootSector(const PartitionEntry& entry) {
    return readChsSector(currentVolume.biosDrive, entry.head, entry.sector, entry.cylinder,
                         directoryBufferSegment) == 0;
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
                         directoryBufferSegment) == 0;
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

bool driveRecord(int index, VolumeRecord& record) {
    if (index < 0 || index >= driveTableRecords || driveTableSegment == 0) {
        return false;
    }
    VolumeRecord r;
    copyFromFar(&r, driveTableSegment, uint32_t(index) * sizeof(VolumeRecord), sizeof r);
    if (r.letter == 0) {
        return false;
    }
    record = r;
    return true;
}

int driveCount() {
    VolumeRecord r;
    int n = 0;
    while (driveRecord(n, r)) {
        ++n;
    }
    return n;
}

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
    if (readChsSector(v.biosDrive, 0, 1, 0, directoryBufferSegment) != 0) {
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
        if (readChsSector(floppies[f], 0, 1, 0, directoryBufferSegment) != 0) {
            continue;
        }
        if (setUpFloppyVolume()) {
            appendRecord(records++);
        }
    }
    const uint8_t disks[2] = {0x80, 0x81};
    int hardDiskVolumes = 0;
    for (int d = 0; d < 2; ++d) {
        if (readChsSector(disks[d], 0, 1, 0, directoryBufferSegment) != 0) {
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

void selectDrive(uint8_t letter) {
    letter = upperChar(letter);
    if (currentPath[0] == letter) {
        return;
    }
    currentPath[0] = letter;
    currentPath[1] = ':';
    currentPath[2] = '\\';
    currentPath[3] = cr;
    VolumeRecord r;
    for (int i = 0; driveRecord(i, r); ++i) {
        if (r.letter == letter) {
            currentVolume = r;
            return;
        }
    }
}
