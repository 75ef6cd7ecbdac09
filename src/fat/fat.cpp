#include "fat/fat.h"

#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/platform.h"

uint32_t fatBufferSegment = 0;
uint32_t clustersFreed = 0;

namespace {

// Which volume's FAT12 table FatBuffer holds: valid only after a load without a failed read.
struct Fat12Owner {
    bool valid;
    uint8_t biosDrive;
    uint32_t fatStart;
    uint32_t fatSectors;
};
Fat12Owner fat12Owner = {};

uint32_t entriesPerSector() {
    return currentVolume.fatType == fat16 ? 256 : 128;
}

// FAT12 packs two 12-bit entries into three bytes:
//   byte b:     entry n (even) bits 0-7
//   byte b + 1: entry n bits 8-11 (low nibble), entry n + 1 bits 0-3 (high nibble)
//   byte b + 2: entry n + 1 bits 4-11
// with b = (n div 2) x 3; read as a 16-bit word at b (even n) or b + 1 (odd n).
uint32_t fat12Get(uint32_t n) {
    uint32_t at = n / 2 * 3 + (n & 1);
    if (at + 1 >= currentVolume.sectorsPerFat * sectorBytes) {
        return 0;
    }
    uint16_t word = peek16(fatBufferSegment, at);
    return (n & 1) ? word >> 4 : word & 0xFFF;
}

void fat12Set(uint32_t n, uint32_t value) {
    uint32_t b = n / 2 * 3;
    uint32_t copyBytes = currentVolume.sectorsPerFat * sectorBytes;
    if (((n & 1) ? b + 2 : b + 1) >= copyBytes) {
        return;
    }
    for (uint32_t k = 0; k < currentVolume.numberOfFats; ++k) {
        uint32_t base = k * copyBytes;
        if ((n & 1) == 0) {
            poke8(fatBufferSegment, base + b, uint8_t(value));
            uint8_t high = peek8(fatBufferSegment, base + b + 1);
            poke8(fatBufferSegment, base + b + 1, uint8_t((high & 0xF0) | ((value >> 8) & 0x0F)));
        } else {
            uint8_t low = peek8(fatBufferSegment, base + b + 1);
            poke8(fatBufferSegment, base + b + 1, uint8_t((low & 0x0F) | ((value & 0x0F) << 4)));
            poke8(fatBufferSegment, base + b + 2, uint8_t(value >> 4));
        }
    }
}

// FAT16/FAT32: the entry of n in the buffered sector.
uint32_t bufferedEntry(uint32_t n) {
    uint32_t i = n % entriesPerSector();
    if (currentVolume.fatType == fat16) {
        return peek16(fatBufferSegment, i * 2);
    }
    return peek32(fatBufferSegment, i * 4) & 0x0FFFFFFF;
}

void setBufferedEntry(uint32_t n, uint32_t value) {
    uint32_t i = n % entriesPerSector();
    if (currentVolume.fatType == fat16) {
        poke16(fatBufferSegment, i * 2, uint16_t(value));
    } else {
        poke32(fatBufferSegment, i * 4, value);
    }
}

// Relative FAT sector of entry n; false when it lies outside one FAT copy.
bool fatSectorOf(uint32_t n, uint32_t& relative) {
    relative = n / entriesPerSector();
    return relative < currentVolume.sectorsPerFat;
}

// Writes the buffered FAT sector to every copy.
void writeBufferedSector(uint32_t relative) {
    for (uint32_t k = 0; k < currentVolume.numberOfFats; ++k) {
        writeSectors(currentVolume.fatStart + k * currentVolume.sectorsPerFat + relative, 1,
                     fatBufferSegment, 0);
    }
}

bool readFatSector(uint32_t relative) {
    return readSectors(currentVolume.fatStart + relative, 1, fatBufferSegment, 0);
}

bool ownsFat12Table() {
    const VolumeRecord& v = currentVolume;
    return fat12Owner.valid && fat12Owner.biosDrive == v.biosDrive &&
           fat12Owner.fatStart == v.fatStart && fat12Owner.fatSectors == v.fatSectors;
}

} // namespace

bool isDataCluster(uint32_t value) {
    return value >= 2 && value - 2 < currentVolume.clusterCount;
}

bool isEndOfChain(uint32_t value) {
    // The eight values up to the type's end-of-chain value all end a chain.
    uint32_t eoc = currentVolume.eocValue;
    return value >= eoc - 7 && value <= eoc;
}

bool fat12TableLoaded() {
    return currentVolume.fatType == fat12 && ownsFat12Table();
}

uint32_t getFatEntry(uint32_t cluster) {
    if (currentVolume.fatType == fat12) {
        return fat12Get(cluster);
    }
    uint32_t relative;
    if (!fatSectorOf(cluster, relative)) {
        return 0;
    }
    // A sector that cannot be read gives a free entry, which ends every walk.
    if (!readFatSector(relative)) {
        return 0;
    }
    return bufferedEntry(cluster);
}

bool setFatEntry(uint32_t cluster, uint32_t value) {
    if (currentVolume.fatType == fat12) {
        if (value > 0xFFF) {
            return false;
        }
        uint32_t old = fat12Get(cluster);
        fat12Set(cluster, value);
        if (value == 0 && old != 0) {
            ++clustersFreed;
        }
        return true;
    }
    uint32_t relative;
    if (!fatSectorOf(cluster, relative)) {
        return false;
    }
    beginDiskChange();
    bool changed = false;
    if (readFatSector(relative)) {
        uint32_t old = bufferedEntry(cluster);
        setBufferedEntry(cluster, value);
        writeBufferedSector(relative);
        if (value == 0 && old != 0) {
            ++clustersFreed;
        }
        changed = true;
    }
    endDiskChange();
    return changed;
}

void freeChain(uint32_t start) {
    if (!isDataCluster(start)) {
        return;
    }
    const uint32_t bound = currentVolume.clusterCount + 1;
    beginDiskChange();
    if (currentVolume.fatType == fat12) {
        uint32_t c = start;
        for (uint32_t step = 0; step < bound; ++step) {
            uint32_t v = fat12Get(c);
            bool end = isEndOfChain(v);
            // A free entry is also where a cyclic chain comes back to a cluster freed already.
            if (!end && !isDataCluster(v)) {
                break;
            }
            fat12Set(c, 0);
            ++clustersFreed;
            if (end) {
                writeFat12Table();
                break;
            }
            c = v;
        }
        endDiskChange();
        return;
    }
    // FAT16/FAT32: one FAT sector buffered while the chain stays in it.
    uint32_t c = start;
    uint32_t relative;
    fatSectorOf(c, relative);
    if (!readFatSector(relative)) {
        endDiskChange();
        return;
    }
    bool dirty = false;
    for (uint32_t step = 0; step < bound; ++step) {
        uint32_t v = bufferedEntry(c);
        bool end = isEndOfChain(v);
        if (!end && !isDataCluster(v)) {
            break;
        }
        setBufferedEntry(c, 0);
        dirty = true;
        ++clustersFreed;
        if (end) {
            break;
        }
        uint32_t next;
        if (!fatSectorOf(v, next)) {
            break;
        }
        if (next != relative) {
            writeBufferedSector(relative);
            dirty = false;
            relative = next;
            if (!readFatSector(relative)) {
                break;
            }
        }
        c = v;
    }
    if (dirty) {
        writeBufferedSector(relative);
    }
    endDiskChange();
}

uint32_t clusterToSector(uint32_t cluster) {
    const VolumeRecord& v = currentVolume;
    if (cluster == 0) {
        return v.rootStart;
    }
    return v.dataStart + (cluster - 2) * v.sectorsPerCluster;
}

void loadFat12Table() {
    const VolumeRecord& v = currentVolume;
    if (v.fatType != fat12 || v.fatSectors * sectorBytes > fatBufferBytes) {
        return;
    }
    bool loaded = readSectors(v.fatStart, uint16_t(v.fatSectors), fatBufferSegment, 0);
    fat12Owner = Fat12Owner{loaded, v.biosDrive, v.fatStart, v.fatSectors};
}

void writeFat12Table() {
    const VolumeRecord& v = currentVolume;
    // Never write a table that is not this volume's, or one whose reading failed.
    if (v.fatType != fat12 || !ownsFat12Table()) {
        return;
    }
    writeSectors(v.fatStart, uint16_t(v.fatSectors), fatBufferSegment, 0);
}
