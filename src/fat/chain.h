// Cluster chains of the current volume read as runs: a file's or a directory's chain walked
// through the FAT as far as a reader needs it and kept as runs of consecutive clusters, so that
// any byte of its data is found without walking the FAT again, and read a run of sectors at a
// time. Nothing here writes to the disk.
#pragma once

#include <cstdint>
#include <vector>

// Why a walk went no further.
enum class ChainStop : uint8_t {
    None,          // not walked to its end yet: more may follow
    End,           // an end-of-chain value: the chain is whole
    Free,          // a free entry inside the chain
    OutOfRange,    // a value that is no data cluster of the volume and no end (a reserved one)
    Bad,           // a cluster marked bad
    Loop,          // the chain comes back to a cluster it holds already
    ReadError,     // a FAT sector could not be read (or the FAT12 table could not)
    TooFragmented, // more runs than a walk keeps (chainRunLimit)
};

// `count` consecutive clusters from `first` on, which begin at cluster `index` of the chain.
struct ChainRun {
    uint32_t first;
    uint32_t count;
    uint32_t index;
};

// A walk keeps at most this many runs (12 bytes each): a chain broken into more pieces than a
// volume of that size plausibly holds is given up rather than allowed to take the memory.
constexpr uint32_t chainRunLimit = uint32_t(1) << 22;

struct ClusterChain {
    uint32_t start;             // the start cluster the entry names
    std::vector<ChainRun> runs; // the clusters walked so far, in chain order
    uint32_t clusters;          // clusters in the runs
    ChainStop stop;             // why the walk ended; None while it can go on
    uint32_t stopCluster;       // the last cluster of the chain when it stopped (0: none)
    uint32_t stopValue;         // the FAT value that stopped it (Loop: the cluster returned to)
    std::vector<uint64_t> seen; // one bit per cluster of the volume: those in the runs
};

// A chain from `start` on the current volume, nothing walked yet. Start 0 (an entry that owns no
// cluster) is a whole chain of no clusters; any other start that is no data cluster stops the
// chain at once as OutOfRange, stopCluster 0 and stopValue the start.
void openChain(ClusterChain& chain, uint32_t start);
// Forgets the chain and gives back the memory its runs took.
void closeChain(ClusterChain& chain);
// Walks on through the FAT until the chain holds at least `clusters` clusters or stops; each
// FAT sector is read once for the whole walk. Returns the clusters held (fewer than asked only
// when the chain stopped).
uint32_t extendChain(ClusterChain& chain, uint32_t clusters);
// Walks to the chain's end, however long it is: a loop is found the moment it closes.
void walkWholeChain(ClusterChain& chain);
// Cluster `index` (0-based) of the chain, walking on as needed; false when the chain stops
// before it.
bool chainCluster(ClusterChain& chain, uint32_t index, uint32_t& cluster);

// Bytes per cluster of the current volume.
uint32_t clusterBytes();
// Clusters that `size` bytes take.
uint32_t clustersForSize(uint64_t size);

// Reads the chain's data from byte `offset` on, `bytes` of it rounded up to whole sectors (the
// block must have room for them), into the block at segment:at. `offset` is a multiple of the
// volume's bytes per sector. Each stretch of neighbouring sectors is one transfer. Returns the
// bytes read in full before the first that could not be: all of them, or fewer when the chain
// stops first (`why` is its stop) or a sector cannot be read (`why` is ReadError, the sticky
// read failure raised). Sectors that could not be read leave the block as it was.
uint32_t readChainData(ClusterChain& chain, uint64_t offset, uint32_t bytes, uint32_t segment,
                       uint32_t at, ChainStop& why);
