// One pass over the current volume's FAT: how its clusters are taken (free, used, bad,
// reserved) and whether the FAT copies agree, for the volume report.
#pragma once

#include <cstdint>
#include <functional>

struct ClusterCensus {
    uint32_t free;
    uint32_t used;      // in a chain: a next cluster or an end-of-chain value
    uint32_t bad;       // the bad-cluster mark
    uint32_t reserved;  // the values reserved below it, and 1
    uint32_t firstFree; // lowest free data cluster; 0 when none is free
    uint32_t unread; // entries in FAT sectors that could not be read, counted in none of the above
    // Every further copy against the first over the entries the volume uses (0 and 1 included):
    // equal, or the first entry whose value differs and in which copy (2, 3, ...).
    bool copiesEqual;
    uint32_t firstDifference;
    uint16_t differingCopy;
    bool copyUnread; // a sector of a further copy could not be read
};

// Counts entries 2 to clusterCount + 1 of the first copy and compares the copies, reading them
// a run of sectors at a time into the 64 KB block at `segment` (FatBuffer is left alone, so a
// FAT12 table there stays loaded). `progress` is told the entries done of all there are after
// each run.
void countClusters(ClusterCensus& census, uint32_t segment,
                   const std::function<void(uint32_t done, uint32_t total)>& progress);

// Bytes of one FAT copy that hold entries 0 to clusterCount + 1.
uint32_t fatBytesInUse();
