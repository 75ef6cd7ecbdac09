#include "fat/census.h"

#include <algorithm>

#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t halfBlock = 32768;

uint32_t entryBits() {
    switch (currentVolume.fatType) {
    case fat12:
        return 12;
    case fat16:
        return 16;
    default:
        return 32;
    }
}

// Entry `index` of a run that begins at an even entry (FAT12 packs two entries in three bytes:
// entry 2n takes byte 3n and the low nibble of 3n + 1, entry 2n + 1 the high nibble of 3n + 1
// and byte 3n + 2). FAT32 entries are raw, the reserved top four bits included.
uint32_t entryIn(const uint8_t* run, uint32_t index) {
    switch (currentVolume.fatType) {
    case fat12: {
        uint16_t pair = le16(run + index * 3 / 2);
        return (index & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
    }
    case fat16:
        return le16(run + index * 2);
    default:
        return le32(run + index * 4);
    }
}

void countEntry(ClusterCensus& census, uint32_t cluster, uint32_t value) {
    uint32_t bad = 0;
    switch (currentVolume.fatType) {
    case fat12:
        bad = 0xFF7;
        break;
    case fat16:
        bad = 0xFFF7;
        break;
    default:
        value &= 0x0FFFFFFF;
        bad = 0x0FFFFFF7;
        break;
    }
    if (value == 0) {
        ++census.free;
        if (census.firstFree == 0) {
            census.firstFree = cluster;
        }
    } else if (value == bad) {
        ++census.bad;
    } else if (value == 1 || (value < bad && value >= bad - 7)) {
        ++census.reserved;
    } else {
        ++census.used;
    }
}

} // namespace

uint32_t fatBytesInUse() {
    uint64_t bits = (uint64_t(currentVolume.clusterCount) + 2) * entryBits();
    return uint32_t((bits + 7) / 8);
}

void countClusters(ClusterCensus& census, uint32_t segment,
                   const std::function<void(uint32_t done, uint32_t total)>& progress) {
    census = ClusterCensus{};
    census.copiesEqual = true;
    const VolumeRecord& v = currentVolume;
    const uint32_t bytes = volumeSectorBytes(v);
    // Runs of whole entries: on FAT12 a multiple of three sectors, so that each run starts at an
    // even entry.
    uint32_t runSectors = halfBlock / bytes;
    if (v.fatType == fat12) {
        runSectors -= runSectors % 3;
    }
    const uint32_t entries = v.clusterCount + 2;
    const uint32_t sectorsInUse = std::min(v.sectorsPerFat, (fatBytesInUse() + bytes - 1) / bytes);
    const uint32_t entriesPerRun = runSectors * bytes * 8 / entryBits();

    uint32_t first = 0; // entry index of the run's first entry
    for (uint32_t sector = 0; sector < sectorsInUse; sector += runSectors) {
        uint16_t count = uint16_t(std::min(runSectors, sectorsInUse - sector));
        uint32_t inRun = std::min(entriesPerRun, entries - first);
        if (!readSectors(v.fatStart + sector, count, segment, 0, OnFailure::Clear)) {
            uint32_t lost = inRun - (first < 2 ? std::min(inRun, 2 - first) : 0);
            census.unread += lost;
        } else {
            const uint8_t* run = farPointer(segment, 0, halfBlock);
            for (uint32_t i = first < 2 ? 2 - first : 0; i < inRun; ++i) {
                countEntry(census, first + i, entryIn(run, i));
            }
            for (uint16_t copy = 1; copy < v.numberOfFats && census.copiesEqual; ++copy) {
                if (!readSectors(v.fatStart + copy * v.sectorsPerFat + sector, count, segment,
                                 halfBlock, OnFailure::Clear)) {
                    census.copyUnread = true;
                    continue;
                }
                const uint8_t* other = farPointer(segment, halfBlock, halfBlock);
                for (uint32_t i = 0; i < inRun; ++i) {
                    if (entryIn(run, i) != entryIn(other, i)) {
                        census.copiesEqual = false;
                        census.firstDifference = first + i;
                        census.differingCopy = uint16_t(copy + 1);
                        break;
                    }
                }
            }
        }
        first += inRun;
        if (progress) {
            progress(first, entries);
        }
    }
}
