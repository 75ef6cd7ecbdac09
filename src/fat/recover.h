// Bringing back a deleted file the way recovery tools do: its chain is gone from the FAT, so its
// clusters are taken to follow one another from its start cluster, as many as its size needs,
// while each is still free. Nothing is written to the volume.
#pragma once

#include <cstdint>

#include "fat/chain.h"
#include "fat/directory.h"

struct Recovery {
    uint32_t start;    // the record's start cluster (FAT32: with the high word it keeps)
    uint32_t clusters; // free clusters from `start` on, at most as many as the size needs
    uint32_t bytes;    // the bytes they give back: the size, or less where a cluster is in use
    uint32_t size;     // the record's size
};

// What can be taken back of the deleted record `entry` on the current volume (FAT12: its table
// loaded). A start cluster that is no data cluster, or is in use by another file, gives 0 bytes;
// so does a cluster whose FAT entry cannot be read, and every one after it.
Recovery planRecovery(const DirEntry& entry);

// The clusters `recovery` gives back as a whole chain of one run, for readChainData (which then
// never walks the FAT); its reader stops at recovery.bytes. No clusters: a whole empty chain.
void openRecoveredChain(ClusterChain& chain, const Recovery& recovery);
