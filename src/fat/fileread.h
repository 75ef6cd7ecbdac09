// Reading a file's bytes from its cluster chain, a run of contiguous clusters per transfer.
#pragma once

#include <cstdint>

// Why a file's read ended.
enum class ReadEnd : uint8_t {
    Whole,       // every byte of its size was read
    ChainEnded,  // the chain ended before the size
    FreeCluster, // the chain leads to a free cluster
    BadCluster,  // the chain leads to a value that is no data cluster (reserved, bad, too large)
    ReadFailed,  // a sector of it could not be read
};

// A file being read: where its next byte stands and how many are left. The walk never takes more
// clusters than the size needs, so a chain that loops ends all the same.
struct FileRead {
    uint32_t cluster;     // the cluster of the next byte; 0 once none is left
    uint32_t clusterDone; // bytes of that cluster already read
    uint32_t left;        // bytes of the file not yet read
    ReadEnd end;          // Whole until the read stops early
    // The clusters follow one another on the disk instead of the FAT's chain (a deleted file
    // brought back, fat/recover.h).
    bool contiguous;
};

// Starts reading a file of `size` bytes from cluster `start` of the current volume.
void startFileRead(FileRead& read, uint32_t start, uint32_t size);
// Reads the file's next piece into the block at `segment` from offset 0: the clusters that follow
// one another on the disk in one transfer, at most `room` bytes (at least one sector). Returns
// the bytes of the file it placed there (the last sector read may hold more); 0 once the file is
// whole or its read stopped, `end` then saying why. A piece that cannot be read places nothing.
uint32_t readFilePiece(FileRead& read, uint32_t segment, uint32_t room);
