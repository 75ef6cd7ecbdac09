#include "fat/sectors.h"

#include "fat/volume.h"
#include "memory/blocks.h"
#include "platform/platform.h"

namespace {

bool readFailed = false;
bool writeFailed = false;
int changeDepth = 0;
// A read or a write failed since the outermost beginDiskChange.
bool changeFailed = false;

// Bytes of the block at `segment` that a transfer may use: transfer blocks are 64 KB (plus the
// allocator's 16 spare bytes, which are never a sector's room).
uint32_t transferLimit(uint32_t segment) {
    uint32_t size = blockSize(segment);
    if (size == 0 || size > 65536) {
        return 65536;
    }
    return size;
}

// The disk's sectors that make one of the volume's (a 4096-byte volume on a disk of 512-byte
// sectors); the extended services count in the disk's.
uint32_t diskSectorsPerSector(const VolumeRecord& v) {
    uint32_t bytes = volumeSectorBytes(v);
    uint32_t diskBytes = driveSectorBytes(v.biosDrive);
    return diskBytes != 0 && bytes > diskBytes ? bytes / diskBytes : 1;
}

enum class Direction { Read, Write, ReadAhead };

bool transferRun(Direction direction, uint32_t sector, uint16_t count, uint32_t segment,
                 uint32_t offset, OnFailure failed = OnFailure::Keep) {
    const VolumeRecord& v = currentVolume;
    // A run never leaves its block: whatever would pass the end is not transferred.
    uint32_t limit = transferLimit(segment);
    if (offset >= limit) {
        return true;
    }
    const uint32_t bytes = volumeSectorBytes(v);
    uint32_t room = (limit - offset) / bytes;
    if (count > room) {
        count = uint16_t(room);
    }
    uint32_t scale = diskSectorsPerSector(v);
    uint16_t sectorsPerTrack = v.sectorsPerTrack;
    bool allDone = true;
    while (count > 0) {
        ChsAddress a{};
        bool chs = !v.byLogicalSector && chsAddress(sector, v.sectorsPerTrack, v.heads, a);
        // A CHS transfer stays on one track; the extended service takes the whole rest of the run
        // (a 32 KB cluster in one transfer, not cut at every 63rd sector).
        uint16_t piece = count;
        if (chs && sectorsPerTrack != 0) {
            uint32_t left = sectorsPerTrack - sector % sectorsPerTrack;
            if (left < piece) {
                piece = uint16_t(left);
            }
        }
        if (direction == Direction::Write && changeDepth > 0 && changeFailed) {
            return false;
        }
        resetDisk(v.biosDrive);
        bool done = false;
        int attempts = direction == Direction::ReadAhead ? 1 : transferAttempts;
        for (int attempt = 0; attempt < attempts && !done; ++attempt) {
            uint8_t status;
            if (direction != Direction::Write) {
                status = chs ? readDiskSectors(v.biosDrive, a.cylinderByte, a.sectorByte,
                                               a.headByte, uint8_t(piece), segment, offset)
                             : extendedReadSectors(v.biosDrive, sector * scale,
                                                   uint16_t(piece * scale), segment, offset);
            } else {
                status = chs ? writeDiskSectors(v.biosDrive, a.cylinderByte, a.sectorByte,
                                                a.headByte, uint8_t(piece), segment, offset)
                             : extendedWriteSectors(v.biosDrive, sector * scale,
                                                    uint16_t(piece * scale), segment, offset);
            }
            done = status == 0;
        }
        if (!done && direction == Direction::ReadAhead) {
            return false;
        }
        if (!done) {
            allDone = false;
            if (direction == Direction::Read) {
                readFailed = true;
                if (failed == OnFailure::Clear) {
                    fillFar(segment, offset, 0, uint32_t(piece) * bytes);
                }
            } else {
                writeFailed = true;
            }
            if (changeDepth > 0) {
                changeFailed = true;
            }
        }
        offset += uint32_t(piece) * bytes;
        sector += piece;
        count = uint16_t(count - piece);
    }
    return allDone;
}

} // namespace

bool chsAddress(uint32_t sector, uint16_t sectorsPerTrack, uint16_t heads, ChsAddress& address) {
    // A geometry without tracks or heads addresses nothing by cylinder/head/sector; neither does
    // one whose pieces would not fit the firmware's one-byte count.
    if (sectorsPerTrack == 0 || sectorsPerTrack > 63 || heads == 0 || heads > 256) {
        return false;
    }
    uint32_t track = sector / sectorsPerTrack;
    uint32_t head = track % heads;
    uint32_t cylinder = track / heads;
    // Bits 10-11 of the cylinder ride in the head byte's top bits; above 64 heads they would
    // collide with real head numbers.
    uint32_t maxCylinder = heads > 64 ? 1023 : 4095;
    if (cylinder > maxCylinder) {
        return false;
    }
    address.cylinderByte = uint8_t(cylinder & 0xFF);
    address.sectorByte = uint8_t((sector % sectorsPerTrack + 1) | ((cylinder >> 2) & 0xC0));
    address.headByte = uint8_t(head + ((cylinder >> 10) & 3) * 64);
    return true;
}

bool readSectors(uint32_t sector, uint16_t count, uint32_t segment, uint32_t offset,
                 OnFailure failed) {
    return transferRun(Direction::Read, sector, count, segment, offset, failed);
}

bool readSectorsAhead(uint32_t sector, uint16_t count, uint32_t segment, uint32_t offset) {
    return transferRun(Direction::ReadAhead, sector, count, segment, offset);
}

void readSectorsSoon(uint32_t sector, uint16_t count) {
    const VolumeRecord& v = currentVolume;
    uint32_t scale = diskSectorsPerSector(v);
    readDiskSectorsAhead(v.biosDrive, sector * scale, uint16_t(count * scale));
}

void raiseWriteFailure() {
    writeFailed = true;
    if (changeDepth > 0) {
        changeFailed = true;
    }
}

bool writeSectors(uint32_t sector, uint16_t count, uint32_t segment, uint32_t offset) {
    return transferRun(Direction::Write, sector, count, segment, offset);
}

namespace {

// One sector read at start-up: a reset, then the attempts every transfer gets. Its failure is
// the caller's to note, so the sticky flags stay as they are.
template <typename Attempt> bool readOneSector(uint8_t drive, Attempt attempt) {
    resetDisk(drive);
    for (int i = 0; i < transferAttempts; ++i) {
        if (attempt() == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool readChsSector(uint8_t drive, uint8_t headByte, uint8_t sectorByte, uint8_t cylinderByte,
                   uint32_t segment) {
    return readOneSector(drive, [=] {
        return readDiskSectors(drive, cylinderByte, sectorByte, headByte, 1, segment, 0);
    });
}

bool readLogicalSector(uint8_t drive, uint32_t sector, uint32_t segment) {
    return readOneSector(drive, [=] { return extendedReadSectors(drive, sector, 1, segment, 0); });
}

DiskFailures takeDiskFailures() {
    DiskFailures f{readFailed, writeFailed};
    readFailed = false;
    writeFailed = false;
    return f;
}

DiskFailures peekDiskFailures() {
    return DiskFailures{readFailed, writeFailed};
}

void beginDiskChange() {
    if (changeDepth++ == 0) {
        changeFailed = false;
    }
}

void endDiskChange() {
    if (changeDepth > 0 && --changeDepth == 0) {
        changeFailed = false;
    }
}

bool diskChangeBroken() {
    return changeDepth > 0 && changeFailed;
}
