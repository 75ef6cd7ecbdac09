// FAT entries and cluster chains of the current volume. A FAT12 table lives whole in FatBuffer
// (all copies, as on the disk); FAT16 and FAT32 entries are read and written a sector at a time.
#pragma once

#include <cstdint>

extern uint32_t fatBufferSegment; // FatBuffer, a 64 KB block taken by the shell at start-up
constexpr uint32_t fatBufferBytes = 65536;

// Chain value tests on the current volume, shared by every walk.
// A data cluster: 2 to clusterCount + 1.
bool isDataCluster(uint32_t value);
// An end-of-chain value of the current type (FAT12 0xFF8-0xFFF, FAT16 0xFFF8-0xFFFF, FAT32
// 0x0FFFFFF8-0x0FFFFFFF).
bool isEndOfChain(uint32_t value);

// Entry `cluster` of the first FAT copy (FAT32: top four bits cleared). A cluster whose entry lies
// outside the FAT reads as 0 and touches nothing.
uint32_t getFatEntry(uint32_t cluster);
// Sets the entry in every FAT copy: FAT12 in memory only (returns false and changes nothing for
// a value above 0xFFF), FAT16/FAT32 on the disk at once. True when it was changed.
bool setFatEntry(uint32_t cluster, uint32_t value);
// Frees the chain from `start`: every cluster up to and including the one holding an end-of-
// chain value. A free, reserved, bad or out-of-range value stops the walk and leaves the current
// cluster alone; a cyclic chain is freed once. FAT12: the table is written when the chain ended.
void freeChain(uint32_t start);
// Absolute sector of the cluster's first sector; 0 is the root (FAT32: its first cluster).
uint32_t clusterToSector(uint32_t cluster);
// FAT12: reads the whole table (all copies) into FatBuffer / writes it back.
void loadFat12Table();
void writeFat12Table();

// True when FatBuffer holds the FAT12 table of the current volume, read without a failure.
bool fat12TableLoaded();

// Clusters freed since the counter was last cleared (for the FAT32 free-cluster count).
extern uint32_t clustersFreed;
