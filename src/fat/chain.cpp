/*
 * Follows a chain of FAT entries from a start cluster and stores it as runs of consecutive
 * clusters, which later serve to find and read the chain's data. A chain must be opened before
 * anything else; opening walks nothing, and the FAT is read only as far as a caller asks. Each
 * value read is either classed as a reason to stop or appended to the runs, and a later request
 * resumes from the last run's end. Once a stop is recorded, the chain grows no further until it is
 * opened again.
 */
#include "fat/chain.h"

#include <algorithm>

#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"

namespace {

// The cluster number itself is the bit index: cluster 130 is bit 2 of word 2. The number must be
// below clusterCount + 2, or the index leaves the vector.
bool seenBefore(const ClusterChain& chain, uint32_t cluster) {
    return (chain.seen[cluster / 64] >> (cluster % 64) & 1) != 0;
}

void markSeen(ClusterChain& chain, uint32_t cluster) {
    chain.seen[cluster / 64] |= uint64_t(1) << (cluster % 64);
}

void stopAt(ClusterChain& chain, ChainStop stop, uint32_t cluster, uint32_t value) {
    chain.stop = stop;
    chain.stopCluster = cluster;
    chain.stopValue = value;
}

// Appends a data cluster not in the chain yet; false (the walk stopped) when a new run would pass
// the limit.
bool append(ClusterChain& chain, uint32_t cluster) {
    if (!chain.runs.empty()) {
        ChainRun& last = chain.runs.back();
        // Only the next higher number extends a run: first 5, count 3 covers 5 to 7, so 8 joins it
        // and 4 starts a new run.
        if (cluster == last.first + last.count) {
            ++last.count;
            ++chain.clusters;
            markSeen(chain, cluster);
            return true;
        }
    }
    // Tested only when a new run is needed, so a chain at the limit can still lengthen its last
    // run.
    if (chain.runs.size() >= chainRunLimit) {
        uint32_t last = chain.runs.back().first + chain.runs.back().count - 1;
        stopAt(chain, ChainStop::TooFragmented, last, cluster);
        return false;
    }
    chain.runs.push_back(ChainRun{cluster, 1, chain.clusters});
    ++chain.clusters;
    markSeen(chain, cluster);
    return true;
}

// What a FAT value after a cluster of the chain means for the walk; None: go on to it.
ChainStop stopFor(const ClusterChain& chain, uint32_t value) {
    if (isEndOfChain(value)) {
        return ChainStop::End;
    }
    if (value == 0) {
        return ChainStop::Free;
    }
    if (isBadCluster(value)) {
        return ChainStop::Bad;
    }
    // The range test must precede the loop test, because only data clusters have a bit in `seen`.
    if (!isDataCluster(value)) {
        return ChainStop::OutOfRange;
    }
    return seenBefore(chain, value) ? ChainStop::Loop : ChainStop::None;
}

// The run holding chain cluster `index`, which the runs hold.
const ChainRun& runOf(const ClusterChain& chain, uint32_t index) {
    // Finds the first run that begins past `index`; the one before it holds the cluster. With runs
    // beginning at 0, 3 and 7, index 5 finds 7 and steps back to 3.
    auto after = std::upper_bound(chain.runs.begin(), chain.runs.end(), index,
                                  [](uint32_t i, const ChainRun& run) { return i < run.index; });
    return *(after - 1);
}

} // namespace

void openChain(ClusterChain& chain, uint32_t start) {
    chain.start = start;
    chain.runs.clear();
    chain.clusters = 0;
    chain.stop = ChainStop::None;
    chain.stopCluster = 0;
    chain.stopValue = 0;
    chain.seen.clear();
    if (start == 0) {
        stopAt(chain, ChainStop::End, 0, 0);
    } else if (!isDataCluster(start)) {
        stopAt(chain, ChainStop::OutOfRange, 0, start);
    }
}

void closeChain(ClusterChain& chain) {
    openChain(chain, 0);
    chain.runs.shrink_to_fit();
    chain.seen.shrink_to_fit();
}

uint32_t extendChain(ClusterChain& chain, uint32_t clusters) {
    // Also keeps a chain stopped at opening, which has no runs, from being walked.
    if (chain.stop != ChainStop::None || chain.clusters >= clusters) {
        return chain.clusters;
    }
    if (chain.runs.empty()) {
        // One bit per number from 0 to clusterCount + 1, rounded up to whole words: 127 clusters
        // need 129 bits, so 3 words.
        chain.seen.assign((uint64_t(currentVolume.clusterCount) + 2 + 63) / 64, 0);
        append(chain, chain.start);
    }
    beginFatWalk();
    uint32_t tail = chain.runs.back().first + chain.runs.back().count - 1;
    while (chain.stop == ChainStop::None && chain.clusters < clusters) {
        uint32_t value = 0;
        if (!readFatEntry(tail, value)) {
            stopAt(chain, ChainStop::ReadError, tail, 0);
            break;
        }
        ChainStop stop = stopFor(chain, value);
        if (stop != ChainStop::None) {
            stopAt(chain, stop, tail, value);
            break;
        }
        if (!append(chain, value)) {
            break;
        }
        tail = value;
    }
    // Each way out of the loop is a break, so the walk begun above is ended on failures too.
    endFatWalk();
    return chain.clusters;
}

void walkWholeChain(ClusterChain& chain) {
    // Every data cluster at most once: a walk that has not stopped by then has looped.
    extendChain(chain, UINT32_MAX);
}

bool chainCluster(ClusterChain& chain, uint32_t index, uint32_t& cluster) {
    if (index >= chain.clusters && extendChain(chain, index + 1) <= index) {
        return false;
    }
    const ChainRun& run = runOf(chain, index);
    cluster = run.first + (index - run.index);
    return true;
}

uint32_t clusterBytes() {
    return uint32_t(currentVolume.sectorsPerCluster) * volumeSectorBytes(currentVolume);
}

uint32_t clustersForSize(uint64_t size) {
    // Rounds up: with 4096-byte clusters, 4097 bytes take 2 and 0 bytes take none.
    return uint32_t((size + clusterBytes() - 1) / clusterBytes());
}

uint32_t readChainData(ClusterChain& chain, uint64_t offset, uint32_t bytes, uint32_t segment,
                       uint32_t at, ChainStop& why) {
    const uint32_t sectorSize = volumeSectorBytes(currentVolume);
    const uint32_t perCluster = currentVolume.sectorsPerCluster;
    const uint64_t first = offset / sectorSize;
    const uint32_t wanted = (bytes + sectorSize - 1) / sectorSize;
    why = ChainStop::None;
    // Walking ahead lets the runs reach their full length before stretches are measured; cluster
    // by cluster, transfers would be cut short. A chain that ends early is noticed in the loop.
    extendChain(chain, clustersForSize(offset + bytes));
    uint32_t done = 0;
    while (done < wanted) {
        uint64_t sectorIndex = first + done;
        uint32_t cluster = 0;
        if (sectorIndex / perCluster >= UINT32_MAX ||
            !chainCluster(chain, uint32_t(sectorIndex / perCluster), cluster)) {
            why = chain.stop;
            break;
        }
        uint32_t index = uint32_t(sectorIndex / perCluster);
        uint32_t within = uint32_t(sectorIndex % perCluster);
        const ChainRun& run = runOf(chain, index);
        // Sectors left in the run from here: index 5 in a run of 4 clusters beginning at 3, with 8
        // sectors per cluster and 2 already passed, leaves 2 * 8 - 2 = 14. The stretch is capped
        // at 0xFFFF because the count is passed as 16 bits.
        uint64_t inRun = uint64_t(run.index + run.count - index) * perCluster - within;
        uint32_t stretch =
            uint32_t(std::min<uint64_t>({inRun, uint64_t(wanted - done), uint64_t(0xFFFF)}));
        uint32_t sector = clusterToSector(cluster) + within;
        uint32_t to = at + done * sectorSize;
        if (!readSectors(sector, uint16_t(stretch), segment, to)) {
            // Which sector failed: the bytes before it are good.
            uint32_t good = 0;
            while (good < stretch &&
                   readSectors(sector + good, 1, segment, to + good * sectorSize)) {
                ++good;
            }
            // If every sector reads singly, the stretch counts as done and the loop goes on.
            if (good < stretch) {
                done += good;
                why = ChainStop::ReadError;
                break;
            }
        }
        done += stretch;
    }
    // Caps the rounding to whole sectors: 1000 bytes asked in 512-byte sectors read 1024 but
    // return 1000.
    return uint32_t(std::min(uint64_t(done) * sectorSize, uint64_t(bytes)));
}
