// Sector I/O: runs of sectors of the current volume (of its bytes per sector, numbered in them
// from the start of the disk) moved between a block and the volume's drive by logical sector
// number, split at track ends, each piece tried up to five times.
#pragma once

#include <cstdint>

#include "layout/layout.h"

// What a read leaves in the part of the block a failed piece was meant for: what it held, or
// zeroes (a directory window that cannot be read then holds no entries, without the whole
// window being cleared before every read).
enum class OnFailure { Keep, Clear };

// Fills count x the volume's bytes per sector of the block at `segment` from `offset` on. A piece
// that fails all attempts leaves its part of the block unchanged (or zeroed, with
// OnFailure::Clear) and raises the sticky read failure. True when no piece failed.
bool readSectors(uint32_t sector, uint16_t count, uint32_t segment, uint32_t offset,
                 OnFailure failed = OnFailure::Keep);
// Reads a run that is only likely to be needed (sectors after the one asked for): one attempt
// per piece, and a piece that fails ends the run quietly, raising no failure, since the sectors
// needed are then read on their own. True when the whole run was read.
bool readSectorsAhead(uint32_t sector, uint16_t count, uint32_t segment, uint32_t offset);
// A hint that these sectors of the current volume are read soon: a disk that takes it (a virtual
// disk, a round trip away) is asked for them now. Nothing is transferred into any block.
void readSectorsSoon(uint32_t sector, uint16_t count);
// Raises the sticky write failure (and breaks a disk change that runs) for a write whose
// refusal came late: a flush that failed, or a write answered only then.
void raiseWriteFailure();
// Writes count sectors of the block from `offset` on. A piece that fails all attempts raises
// the sticky write failure. Inside a disk change whose reads failed, nothing is written. True
// when every piece was written.
bool writeSectors(uint32_t sector, uint16_t count, uint32_t segment, uint32_t offset);
// One sector at a firmware address given as a PartitionEntry holds it, into the block at offset
// 0: a reset, then up to transferAttempts attempts, as every transfer gets (a disk that fails
// once at start-up still shows its volumes). The sticky failure flags are not touched: the
// caller notes what it could not read. True when an attempt succeeded.
bool readChsSector(uint8_t drive, uint8_t headByte, uint8_t sectorByte, uint8_t cylinderByte,
                   uint32_t segment);

// One sector by logical sector number (the extended read: a sector of the disk's own size, in its
// numbering), into the block at offset 0, with a reset and the attempts as above. True when an
// attempt succeeded.
bool readLogicalSector(uint8_t drive, uint32_t sector, uint32_t segment);

// Firmware address of logical `sector` under a geometry; false when cylinder/head/sector cannot
// reach it (cylinder above 4095, or above 1023 with more than 64 heads): such pieces go through
// the extended services instead.
struct ChsAddress {
    uint8_t cylinderByte;
    uint8_t sectorByte;
    uint8_t headByte;
};
bool chsAddress(uint32_t sector, uint16_t sectorsPerTrack, uint16_t heads, ChsAddress& address);

// Sticky failure flags: set by any read or write that failed all its attempts, kept until taken.
struct DiskFailures {
    bool readFailed;
    bool writeFailed;
};
// Returns the flags and clears them (the shell reports them after each command).
DiskFailures takeDiskFailures();
// Returns the flags without clearing them.
DiskFailures peekDiskFailures();

// A disk change (a FAT change or a deletion) runs between begin and end. Once a read or a write
// has failed inside it, writeSectors writes nothing more until the outermost end: no sector is
// written back from a buffer that could not be read, and no cluster is freed while the directory
// entry that owns it could not be marked deleted (it would point at free clusters). Calls nest.
void beginDiskChange();
void endDiskChange();
// True when a read or a write failed since the outermost beginDiskChange.
bool diskChangeBroken();
