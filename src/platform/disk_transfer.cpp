// Transfers: the CHS and extended services on images, whole or not at all, with the status
// bytes the firmware reports.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/disk_internal.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// Status bytes as the firmware reports them.
constexpr uint8_t statusOk = 0x00;
constexpr uint8_t statusBadCommand = 0x01;
constexpr uint8_t statusSectorNotFound = 0x04;
constexpr uint8_t statusWriteProtected = 0x03;
constexpr uint8_t statusDmaBoundary = 0x09;
constexpr uint8_t statusReadError = 0x10;
constexpr uint8_t statusNotReady = 0x80;
constexpr uint8_t statusWriteFault = 0xCC;

bool memoryExists(uint32_t segment, uint32_t offset, uint64_t length) {
    return segment <= 0xFFFF && uint64_t(segment) * 16 + offset + length <= realMemorySize;
}

// One transfer by logical sector, whole or not at all.
uint8_t attemptTransfer(uint8_t drive, bool write, uint64_t sector, uint32_t count,
                        uint32_t segment, uint32_t offset) {
    int index = driveIndex(drive);
    if (index < 0) {
        return statusBadCommand;
    }
    DiskImage& disk = disks[index];
    if (!disk.attached) {
        return statusNotReady;
    }
    if (count == 0) {
        return statusBadCommand;
    }
    if (countingTransfers) {
        auto& attempts = write ? disk.writeAttempts : disk.readAttempts;
        for (uint64_t s = sector; s < sector + count && s <= 0xFFFFFFFFu; ++s) {
            ++attempts[uint32_t(s)];
        }
    }
    if (sector + count > disk.sectors) {
        return statusSectorNotFound;
    }
    uint64_t length = uint64_t(count) * disk.bytesPerSector;
    if (!memoryExists(segment, offset, length)) {
        return statusDmaBoundary;
    }
    if (faulted(drive, write, sector, count)) {
        return write ? statusWriteFault : statusReadError;
    }
    uint8_t* memory = farPointer(segment, offset, uint32_t(length));
    if (!write) {
        // Straight into memory: every refusal that can be known beforehand (no drive, past the
        // end, a fault) has been answered above, so only a host error cut short while reading
        // leaves part of the piece changed, and that piece fails.
        if (!readImageSectors(disk, sector, count, memory)) {
            return statusReadError;
        }
        for (uint32_t i = 0; i < count; ++i) {
            presentSector(disk, uint32_t(sector + i), memory + i * disk.bytesPerSector);
        }
        return statusOk;
    }
    if (disk.readOnly) {
        return statusWriteFault;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (isPresented(disk, uint32_t(sector + i))) {
            return statusWriteProtected;
        }
    }
    uint32_t now = count;
    bool stopAfter = false;
    if (faults.stopAfterWrites != 0 && faults.sectorsWritten + count >= faults.stopAfterWrites) {
        now = uint32_t(faults.stopAfterWrites - faults.sectorsWritten);
        stopAfter = true;
    }
    bool written = writeImageSectors(disk, sector, now, memory);
    if (stopAfter && written) {
        // A power loss: the process ends right after the N-th sector, nothing flushed; a
        // virtual disk's connection is dropped as it stands.
        settleVirtualDisks();
        dropVirtualDisks();
        _exit(4);
    }
    if (!written) {
        return statusWriteFault;
    }
    faults.sectorsWritten += now;
    return statusOk;
}

uint8_t transfer(uint8_t drive, bool write, uint64_t sector, uint32_t count, uint32_t segment,
                 uint32_t offset) {
    // A slow disk must not hide what the program drew before it asked for the sectors.
    backendWorking();
    uint8_t status = attemptTransfer(drive, write, sector, count, segment, offset);
    recordTransfer(drive, write, sector, count, status == statusOk);
    return status;
}

// Logical sector of a CHS address under the drive's geometry; false when no sector of G has
// that address.
bool unpackAddress(const DiskImage& disk, uint8_t cylinderByte, uint8_t sectorByte,
                   uint8_t headByte, uint64_t& sector) {
    uint32_t sectorNumber = sectorByte & 0x3F;
    uint32_t cylinder = cylinderByte + uint32_t(sectorByte >> 6) * 256;
    uint32_t head = headByte;
    if (disk.heads <= 64) {
        cylinder += uint32_t(headByte / 64) * 1024;
        head = headByte % 64;
    }
    if (sectorNumber == 0 || sectorNumber > disk.sectorsPerTrack || head >= disk.heads) {
        return false;
    }
    sector = (uint64_t(cylinder) * disk.heads + head) * disk.sectorsPerTrack + sectorNumber - 1;
    return true;
}

uint8_t chsTransfer(uint8_t drive, bool write, uint8_t cylinderByte, uint8_t sectorByte,
                    uint8_t headByte, uint8_t count, uint32_t segment, uint32_t offset) {
    int index = driveIndex(drive);
    if (index < 0) {
        return statusBadCommand;
    }
    if (!disks[index].attached) {
        return statusNotReady;
    }
    // Cylinder, head and sector address 512-byte sectors, which a disk of larger logical sectors
    // does not have: it is reached by the extended services alone.
    if (disks[index].bytesPerSector != sectorBytes) {
        return statusBadCommand;
    }
    uint64_t sector = 0;
    if (!unpackAddress(disks[index], cylinderByte, sectorByte, headByte, sector)) {
        return statusSectorNotFound;
    }
    return transfer(drive, write, sector, count, segment, offset);
}

} // namespace

void resetDisk(uint8_t drive) {
    int index = driveIndex(drive);
    if (index >= 0) {
        ++disks[index].resets;
    }
}

uint8_t readDiskSectors(uint8_t drive, uint8_t cylinderByte, uint8_t sectorByte, uint8_t headByte,
                        uint8_t count, uint32_t segment, uint32_t offset) {
    return chsTransfer(drive, false, cylinderByte, sectorByte, headByte, count, segment, offset);
}

uint8_t writeDiskSectors(uint8_t drive, uint8_t cylinderByte, uint8_t sectorByte, uint8_t headByte,
                         uint8_t count, uint32_t segment, uint32_t offset) {
    return chsTransfer(drive, true, cylinderByte, sectorByte, headByte, count, segment, offset);
}

uint8_t extendedReadSectors(uint8_t drive, uint32_t sector, uint16_t count, uint32_t segment,
                            uint32_t offset) {
    return transfer(drive, false, sector, count, segment, offset);
}

uint8_t extendedWriteSectors(uint8_t drive, uint32_t sector, uint16_t count, uint32_t segment,
                             uint32_t offset) {
    return transfer(drive, true, sector, count, segment, offset);
}

bool flushDisks() {
    backendWorking();
    ++flushes;
    recordFlush();
    bool flushed = true;
    for (DiskImage& disk : disks) {
        if (!disk.attached || disk.inMemory || disk.readOnly) {
            continue;
        }
        if (disk.virtualDisk.slot >= 0) {
            flushed = flushVirtual(disk.virtualDisk) && flushed;
        } else {
            // The data and what reading it back needs; not the image's times, whose journal
            // commit would cost as much as the sectors themselves.
            flushed = fdatasync(disk.fd) == 0 && flushed;
        }
    }
    return flushed;
}

namespace {

// Hints in a row that found their sectors cached already, after which an image file is taken
// as cached: reading it ahead gains nothing, and even asking costs a call per hint.
constexpr uint32_t cachedToTrust = 16;

bool takesHints(const DiskImage& disk) {
    return disk.attached && !disk.inMemory && (disk.virtualDisk.slot >= 0 || disk.fd >= 0);
}

} // namespace

void readDiskSectorsAhead(uint8_t drive, uint32_t sector, uint16_t count) {
    int index = driveIndex(drive);
    if (index < 0 || !takesHints(disks[index]) || count == 0 ||
        uint64_t(sector) + count > disks[index].sectors) {
        return;
    }
    DiskImage& disk = disks[index];
    uint64_t offset = uint64_t(sector) * disk.bytesPerSector;
    uint32_t length = uint32_t(count) * disk.bytesPerSector;
    if (disk.virtualDisk.slot >= 0) {
        readVirtualAhead(disk.virtualDisk, offset, length);
        return;
    }
    // The file is opened for random reads (no read-ahead around each one); what the walk will
    // read next is asked of the kernel here, so that the reads of a cold image overlap. Asking
    // for what is cached already costs as much as reading it, so a byte is read first, from
    // the cache only.
    if (disk.hintsCached >= cachedToTrust) {
        return;
    }
    uint8_t probe = 0;
    iovec one = {&probe, 1};
    if (preadv2(disk.fd, &one, 1, off_t(offset), RWF_NOWAIT) == 1) {
        ++disk.hintsCached;
        return;
    }
    disk.hintsCached = 0;
    // Holes are never read (see readImageSectors): only the data they leave is asked for.
    if (disk.fileHoles) {
        length = uint32_t(dataBytesAt(disk.fd, offset, length));
    }
    posix_fadvise(disk.fd, off_t(offset), off_t(length), POSIX_FADV_WILLNEED);
}

bool driveTakesReadAhead(uint8_t drive) {
    int index = driveIndex(drive);
    if (index < 0 || !takesHints(disks[index])) {
        return false;
    }
    DiskImage& disk = disks[index];
    if (disk.virtualDisk.slot >= 0 || disk.hintsCached < cachedToTrust) {
        return true;
    }
    // Taken as cached: one ask in 64 still says yes, and its first hint is tried again, so
    // that a part that is not cached is noticed.
    if (++disk.hintsPassed % 64 != 0) {
        return false;
    }
    disk.hintsCached = cachedToTrust - 1;
    return true;
}
