// FAT entries and cluster chains of the current volume. A FAT12 table lives whole in FatBuffer
// (all copies, as on the disk); FAT16 and FAT32 entries are read and written a sector at a time,
// and held in FatBuffer while a FAT change runs.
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

// A bad-cluster mark of the current type (FAT12 0xFF7, FAT16 0xFFF7, FAT32 0x0FFFFFF7).
bool isBadCluster(uint32_t value);

// Entry `cluster` of the first FAT copy (FAT32: top four bits cleared). A cluster whose entry lies
// outside the FAT reads as 0 and touches nothing.
uint32_t getFatEntry(uint32_t cluster);
// The same for a walk that must tell a free entry from one it could not read: false when the
// entry's FAT sector cannot be read, or on FAT12 when the table in FatBuffer is not this
// volume's whole table.
bool readFatEntry(uint32_t cluster, uint32_t& value);
// A walk through a chain runs between begin and end: the FAT16/FAT32 sectors it reads stay held
// in FatBuffer until the end, and a walk going on into the next sector reads the sectors after
// it in the same transfer, so that a long chain reads each FAT sector once. Nothing is written.
// Inside a FAT change the walk shares its hold. Calls nest.
void beginFatWalk();
void endFatWalk();
// Sets the entry in every FAT copy (FAT32: the low 28 bits; the reserved high four stay as they
// were): FAT12 in memory only (returns false and changes nothing for a value above 0xFFF),
// FAT16/FAT32 on the disk when the FAT change it runs in ends (a call outside one is a change of
// its own). True when it was changed; false when its FAT sector could not be read.
bool setFatEntry(uint32_t cluster, uint32_t value);
// Frees the chain from `start`: every cluster up to and including the one holding an end-of-
// chain value. A free, reserved, bad or out-of-range value, or a FAT sector that cannot be read,
// stops the walk and leaves the current cluster alone; a cyclic chain is freed once. Runs as a
// FAT change: what it freed is on the disk when the outermost change ends (FAT12 too).
void freeChain(uint32_t start);

// A hint that the entry of `cluster` is read soon (FAT16/FAT32): its FAT sector, when not held,
// is asked for ahead on a disk that takes such hints (see readSectorsSoon).
void readFatEntrySoon(uint32_t cluster);

// A FAT change (a deletion) runs between begin and end, inside a disk change of its own. While it
// runs, every FAT16/FAT32 sector it reads or changes is held in FatBuffer, so that each is read
// once and written once; on FAT12 the table in memory is changed and its changed sectors noted.
// The outermost end writes each changed sector once: first a flush of what was written before
// (the directory entries marked deleted, so that no freed cluster is still owned by an entry on
// stable storage), then the changed sectors in ascending order, the first copy whole, then each
// further copy. A hold of FAT16/FAT32 sectors that fills up (FatBuffer has room for 64 KB of
// them: 128 sectors of 512 bytes, 16 of 4096) is
// written the same way before it takes more. Once a read or a write of the disk change has
// failed, nothing more is written: changes still held are dropped, never written from a sector
// that could not be read. Calls nest.
void beginFatChange();
void endFatChange();
// Absolute sector of the cluster's first sector; 0 is the root (FAT32: its first cluster).
uint32_t clusterToSector(uint32_t cluster);
// FAT12: reads the whole table (all copies) into FatBuffer / writes it back whole.
void loadFat12Table();
void writeFat12Table();

// True when FatBuffer holds the FAT12 table of the current volume, read without a failure.
bool fat12TableLoaded();

// Clusters freed since the counter was last cleared (for the FAT32 free-cluster count).
extern uint32_t clustersFreed;
