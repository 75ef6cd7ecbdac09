// Reading a file's bytes from its cluster chain, a run of contiguous clusters per transfer.
#pragma once

#include <cstdint>
#include <map>

// Why a file's read ended.
enum class ReadEnd : uint8_t {
    Whole,       // every byte of its size was read
    ChainEnded,  // the chain ended before the size
    FreeCluster, // the chain leads to a free cluster
    BadCluster,  // the chain leads to a value that is no data cluster (reserved, bad, too large)
    Loop,        // the chain comes back to a cluster of the file it has passed
    ReadFailed,  // a sector of it could not be read
};

// A file being read: where its next byte stands and how many are left. The walk never takes more
// clusters than the size needs, and it remembers the runs of clusters it has passed, so a chain
// that comes back to one of them stops there instead of handing out the same bytes again.
struct FileRead {
    uint32_t cluster;                  // the cluster of the next byte; 0 once none is left
    uint32_t clusterDone;              // bytes of that cluster already read
    uint32_t left;                     // bytes of the file not yet read
    ReadEnd end;                       // Whole until the read stops early
    uint32_t runStart;                 // first cluster of the run `cluster` is in
    std::map<uint32_t, uint32_t> runs; // first cluster -> last cluster of each run passed
};

// Starts reading a file of `size` bytes from cluster `start` of the current volume.
void startFileRead(FileRead& read, uint32_t start, uint32_t size);
// Reads the file's next piece into the block at `segment` from offset 0: the clusters that follow
// one another on the disk in one transfer, at most `room` bytes (at least one sector). Returns
// the bytes of the file it placed there (the last sector read may hold more); 0 once the file is
// whole or its read stopped, `end` then saying why. A piece that cannot be read places nothing.
uint32_t readFilePiece(FileRead& read, uint32_t segment, uint32_t room);
