/*
 * Counts the free clusters that follow a deleted file's start, then turns that count into a
 * one-run chain without looking at the FAT again.
 */
#include "fat/recover.h"

#include <algorithm>

#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"

Recovery planRecovery(const DirEntry& entry) {
    Recovery r{startCluster(entry), 0, 0, entry.size};
    const uint64_t clusterBytes =
        uint64_t(currentVolume.sectorsPerCluster) * volumeSectorBytes(currentVolume);
    if (clusterBytes == 0 || entry.size == 0) {
        return r;
    }
    // Rounds up in 64 bits, so a size near 4 GB cannot wrap: 7000 bytes in 2048-byte clusters need
    // 4.
    const uint64_t needed = (uint64_t(entry.size) + clusterBytes - 1) / clusterBytes;
    // Clears failures left by earlier transfers, which would otherwise end the count at its first
    // cluster.
    takeDiskFailures();
    for (uint64_t c = r.start; r.clusters < needed && isDataCluster(uint32_t(c)); ++c) {
        // A FAT sector that cannot be read says nothing of the cluster: it is not taken.
        if (getFatEntry(uint32_t(c)) != 0 || takeDiskFailures().readFailed) {
            break;
        }
        ++r.clusters;
    }
    r.bytes = uint32_t(std::min<uint64_t>(entry.size, r.clusters * clusterBytes));
    return r;
}

void openRecoveredChain(ClusterChain& chain, const Recovery& recovery) {
    openChain(chain, 0);
    if (recovery.clusters == 0) {
        return;
    }
    chain.start = recovery.start;
    chain.runs.push_back({recovery.start, recovery.clusters, 0});
    chain.clusters = recovery.clusters;
    // Inclusive: 3 clusters from 5 stop at 7.
    chain.stopCluster = recovery.start + recovery.clusters - 1;
}
