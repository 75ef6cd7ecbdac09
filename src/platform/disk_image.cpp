// Image files: opening, locking and closing them, whole-sector access by the image's own sector
// numbers, attaching them to drive numbers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/disk_internal.h"
#include "platform/host.h"
#include "platform/platform.h"

DiskImage disks[4] = {};

int driveIndex(uint8_t drive) {
    switch (drive) {
    case 0x00:
        return 0;
    case 0x01:
        return 1;
    case 0x80:
        return 2;
    case 0x81:
        return 3;
    default:
        return -1;
    }
}

bool isHardDisk(uint8_t drive) {
    return drive >= 0x80;
}

namespace {

// One file under two names: the same inode, or the same block device through two nodes.
bool sameFile(const struct stat& a, const struct stat& b) {
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) {
        return a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void readHeldBytes(const SparseSectors& held, uint64_t offset, uint64_t length, uint8_t* out) {
    while (length != 0) {
        uint64_t at = offset % sectorBytes;
        uint64_t piece = std::min<uint64_t>(length, sectorBytes - at);
        auto found = held.find(uint32_t(offset / sectorBytes));
        if (found == held.end()) {
            std::memset(out, 0, piece);
        } else {
            std::memcpy(out, found->second.data() + at, piece);
        }
        offset += piece;
        length -= piece;
        out += piece;
    }
}

void writeHeldBytes(SparseSectors& held, uint64_t offset, uint64_t length, const uint8_t* in) {
    while (length != 0) {
        uint64_t at = offset % sectorBytes;
        uint64_t piece = std::min<uint64_t>(length, sectorBytes - at);
        // A unit not held yet is zeros until now (operator[] gives it so).
        std::memcpy(held[uint32_t(offset / sectorBytes)].data() + at, in, piece);
        offset += piece;
        length -= piece;
        in += piece;
    }
}

namespace {

// The unit a file system allocates a file in (and so its holes): 4 KB on ext4, XFS and btrfs.
constexpr uint64_t holeUnit = 4096;

// How many of the `length` bytes from `offset` lie in a hole of the file; 0 where data starts
// there, or where the file system cannot tell.
uint64_t holeBytesAt(int fd, uint64_t offset, uint64_t length) {
    off_t data = lseek(fd, off_t(offset), SEEK_DATA);
    if (data < 0) {
        // No data from there to the end of the file, or the file ends before `offset` (it was
        // cut short under us): then pread is left to find that out.
        struct stat info = {};
        bool inside =
            errno == ENXIO && fstat(fd, &info) == 0 && offset + length <= uint64_t(info.st_size);
        return inside ? length : 0;
    }
    return std::min<uint64_t>(uint64_t(data) - offset, length);
}

} // namespace

uint64_t dataBytesAt(int fd, uint64_t offset, uint64_t length) {
    off_t end = lseek(fd, off_t(offset), SEEK_HOLE);
    return end > off_t(offset) ? std::min<uint64_t>(length, uint64_t(end) - offset) : length;
}

bool readImageSectors(const DiskImage& disk, uint64_t sector, uint32_t count, uint8_t* out) {
    if (sector + count > disk.sectors) {
        return false;
    }
    uint64_t offset = sector * disk.bytesPerSector;
    uint64_t length = uint64_t(count) * disk.bytesPerSector;
    if (disk.sparse) {
        readHeldBytes(disk.held, offset, length, out);
        return true;
    }
    if (disk.inMemory) {
        std::memcpy(out, disk.bytes.data() + offset, length);
        return true;
    }
    if (disk.virtualDisk.slot >= 0) {
        return readVirtual(disk.virtualDisk, offset, uint32_t(length), out);
    }
    uint64_t done = 0;
    // A sparse image (truncated to its size, then filled by mkfs.fat) leaves the unused part
    // of many a directory cluster a hole: read through pread, each of its pages would be a
    // zeroed page added to the cache and charged to us, at every read. Finding the holes
    // costs two calls, which only a read of several pages gains from.
    bool skipHoles = disk.fileHoles && length >= 2 * holeUnit;
    while (done < length) {
        uint64_t want = length - done;
        if (skipHoles) {
            uint64_t at = offset + done;
            uint64_t hole = holeBytesAt(disk.fd, at, want);
            if (hole != 0) {
                std::memset(out + done, 0, hole);
                done += hole;
                continue;
            }
            want = dataBytesAt(disk.fd, at, want);
        }
        ssize_t got = pread(disk.fd, out + done, want, off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += uint64_t(got);
    }
    return true;
}

bool writeImageSectors(DiskImage& disk, uint64_t sector, uint32_t count, const uint8_t* in) {
    uint64_t offset = sector * disk.bytesPerSector;
    uint64_t length = uint64_t(count) * disk.bytesPerSector;
    if (disk.sparse) {
        writeHeldBytes(disk.held, offset, length, in);
        return true;
    }
    if (disk.inMemory) {
        std::memcpy(disk.bytes.data() + offset, in, length);
        return true;
    }
    if (disk.virtualDisk.slot >= 0) {
        return writeVirtual(disk.virtualDisk, offset, uint32_t(length), in);
    }
    uint64_t done = 0;
    while (done < length) {
        ssize_t put = pwrite(disk.fd, in + done, length - done, off_t(offset + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += uint64_t(put);
    }
    return true;
}

std::string describeOsError(const std::string& path, const std::string& what) {
    return path + ": " + what;
}

bool openImage(const std::string& path, OpenMode mode, bool lock, int& fd, uint64_t& size,
               std::string& error) {
    bool readOnly = mode == OpenMode::ReadOnly;
    fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int cause = errno;
        // Refused for writing only: reading would work.
        bool writeRefused = !readOnly && (cause == EACCES || cause == EROFS || cause == EPERM) &&
                            access(path.c_str(), R_OK) == 0;
        error = describeOsError(path, std::string(std::strerror(cause)) +
                                          (writeRefused ? " (use -r to open it read-only)" : ""));
        return false;
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0) {
        error = describeOsError(path, std::strerror(errno));
        close(fd);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = describeOsError(path, "is a directory");
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        error = describeOsError(path, "not a regular file or block device");
        close(fd);
        return false;
    }
    if (lock && flock(fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        error = describeOsError(path, errno == EWOULDBLOCK
                                          ? "in use: locked by another process"
                                          : std::string("cannot lock: ") + std::strerror(errno));
        close(fd);
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        size = uint64_t(info.st_size);
    } else {
        off_t end = lseek(fd, 0, SEEK_END);
        size = end < 0 ? 0 : uint64_t(end);
    }
    if (size == 0) {
        error = describeOsError(path, S_ISREG(info.st_mode) ? "empty file" : "empty device");
        close(fd);
        return false;
    }
    // The file system is read sector runs here and there (a directory cluster, a FAT run), each
    // asked for whole: the kernel's read-ahead around them would only fill the page cache with
    // pages nobody reads (on a sparse image, zeroed pages for its holes).
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    uint8_t probe[sectorBytes];
    if (size >= sectorBytes && pread(fd, probe, sectorBytes, 0) != ssize_t(sectorBytes)) {
        error = describeOsError(path, std::string("cannot read: ") + std::strerror(errno));
        close(fd);
        return false;
    }
    return true;
}

bool openImageSource(const std::string& path, OpenMode mode, OpenMode serverMode, bool lock,
                     int& fd, VirtualDisk& virtualDisk, uint64_t& size, std::string& error) {
    fd = -1;
    virtualDisk = noVirtualDisk;
    if (looksLikeNbdUri(path)) {
        if (!openNbdExport(path, serverMode, virtualDisk, error)) {
            return false;
        }
    } else {
        if (!openImage(path, mode, lock, fd, size, error)) {
            return false;
        }
        uint8_t first[sectorBytes] = {};
        uint8_t last[sectorBytes] = {};
        bool haveLast =
            size >= 2 * sectorBytes &&
            pread(fd, last, sectorBytes, off_t(size - sectorBytes)) == ssize_t(sectorBytes);
        // A file shorter than a sector may still be a VMDK descriptor (qemu-img writes one of
        // 342 bytes); the rest of the sector reads as zeros.
        VirtualFormat format = VirtualFormat::None;
        size_t head = size_t(std::min<uint64_t>(size, sectorBytes));
        if (pread(fd, first, head, 0) == ssize_t(head)) {
            format = virtualFormatOf(first, haveLast ? last : nullptr);
        }
        if (format == VirtualFormat::None) {
            return true;
        }
        if (!openVirtualFile(path, format, serverMode, virtualDisk, error)) {
            close(fd);
            fd = -1;
            return false;
        }
    }
    size = virtualDisk.bytes;
    if (size < sectorBytes) {
        error = describeOsError(path, "the disk holds no sector");
        closeVirtual(virtualDisk);
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        return false;
    }
    return true;
}

bool readSourceBytes(int fd, const VirtualDisk& virtualDisk, uint64_t offset, uint32_t length,
                     uint8_t* out) {
    if (virtualDisk.slot >= 0) {
        return readVirtual(virtualDisk, offset, length, out);
    }
    return pread(fd, out, length, off_t(offset)) == ssize_t(length);
}

namespace {

void closeImage(DiskImage& disk) {
    closeVirtual(disk.virtualDisk);
    if (disk.attached && !disk.inMemory && disk.fd >= 0) {
        close(disk.fd); // also drops the flock
    }
    disk = DiskImage{};
    disk.fd = -1;
}

} // namespace

bool sameImageAttached(const std::string& path, OpenMode mode, std::string& error) {
    // The same file as two drives would trip over our own lock and be reported as held by
    // another process; only two read-only views of it can share it. The same NBD URI twice
    // would wait for a server that serves one client at a time.
    struct stat wanted = {};
    bool uri = looksLikeNbdUri(path);
    if (uri || stat(path.c_str(), &wanted) == 0) {
        for (int other = 0; other < 4; ++other) {
            const DiskImage& open = disks[other];
            struct stat held = {};
            bool same = uri ? open.attached && open.path == path
                            : open.attached && !open.inMemory && fstat(open.fd, &held) == 0 &&
                                  sameFile(held, wanted);
            if (!same) {
                continue;
            }
            if (uri || mode != OpenMode::ReadOnly || !open.readOnly) {
                static const char* const names[4] = {"A:", "B:", "hard disk 0x80",
                                                     "hard disk 0x81"};
                error = describeOsError(path, std::string("already open as ") + names[other] +
                                                  (uri ? " (one export, one drive)"
                                                       : " (one image, one drive, unless "
                                                         "read-only)"));
                return true;
            }
        }
    }
    return false;
}

bool attachImageFile(uint8_t drive, const std::string& path, OpenMode mode, std::string& error) {
    int index = driveIndex(drive);
    if (index < 0) {
        error = describeOsError(path, "no such drive number");
        return false;
    }
    // The drive's previous image goes first, so that naming the same file again for the same
    // drive does not trip over its own lock.
    closeImage(disks[index]);
    if (sameImageAttached(path, mode, error)) {
        return false;
    }
    int fd = -1;
    uint64_t size = 0;
    VirtualDisk virtualDisk = noVirtualDisk;
    if (!openImageSource(path, mode, mode, true, fd, virtualDisk, size, error)) {
        return false;
    }
    DiskImage& disk = disks[index];
    disk.attached = true;
    disk.inMemory = false;
    disk.readOnly = mode == OpenMode::ReadOnly;
    disk.fd = fd;
    struct stat info = {};
    disk.fileHoles = virtualDisk.slot < 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                     uint64_t(info.st_blocks) * 512 < uint64_t(info.st_size);
    disk.virtualDisk = virtualDisk;
    disk.path = path;
    disk.byteSize = size;
    prepareImage(drive, disk);
    return true;
}

namespace {

// The drive's record, emptied, for an image held in memory.
DiskImage& memoryDisk(uint8_t drive, OpenMode mode) {
    int index = driveIndex(drive);
    if (index < 0) {
        fatalError("in-memory image for no drive " + std::to_string(drive));
    }
    closeImage(disks[index]);
    DiskImage& disk = disks[index];
    disk.attached = true;
    disk.inMemory = true;
    disk.readOnly = mode == OpenMode::ReadOnly;
    return disk;
}

} // namespace

void attachImageMemory(uint8_t drive, std::vector<uint8_t> bytes, OpenMode mode) {
    DiskImage& disk = memoryDisk(drive, mode);
    disk.bytes = std::move(bytes);
    disk.byteSize = disk.bytes.size();
    prepareImage(drive, disk);
}

void attachSparseImage(uint8_t drive, uint32_t sectors, SparseSectors held, OpenMode mode) {
    DiskImage& disk = memoryDisk(drive, mode);
    disk.sparse = true;
    disk.held = std::move(held);
    disk.byteSize = uint64_t(sectors) * sectorBytes;
    prepareImage(drive, disk);
}

bool fileOfAnImage(const std::string& path, std::string& image) {
    struct stat wanted = {};
    if (stat(path.c_str(), &wanted) != 0) {
        return false; // nothing there yet, or nothing reachable: no image either
    }
    for (const DiskImage& disk : disks) {
        if (!disk.attached || disk.inMemory) {
            continue;
        }
        struct stat held = {};
        bool same = disk.fd >= 0 && fstat(disk.fd, &held) == 0 && sameFile(held, wanted);
        for (const std::string& part : virtualDiskFiles(disk.virtualDisk)) {
            same = same || (stat(part.c_str(), &held) == 0 && sameFile(held, wanted));
        }
        if (same) {
            image = disk.path;
            return true;
        }
    }
    return false;
}

void detachAllImages() {
    for (DiskImage& disk : disks) {
        closeImage(disk);
    }
    closeAllVirtual(); // probes kept for an attach that never came
    clearFaults();
    flushes = 0;
}

const std::vector<uint8_t>& memoryImage(uint8_t drive) {
    static const std::vector<uint8_t> none;
    int index = driveIndex(drive);
    if (index < 0 || !disks[index].attached || !disks[index].inMemory) {
        return none;
    }
    return disks[index].bytes;
}

const SparseSectors& sparseImage(uint8_t drive) {
    static const SparseSectors none;
    int index = driveIndex(drive);
    if (index < 0 || !disks[index].attached || !disks[index].sparse) {
        return none;
    }
    return disks[index].held;
}

bool driveAttached(uint8_t drive) {
    int index = driveIndex(drive);
    return index >= 0 && disks[index].attached;
}

std::string driveTrouble(uint8_t drive) {
    int index = driveIndex(drive);
    if (index < 0 || !disks[index].attached) {
        return "";
    }
    return virtualDiskTrouble(disks[index].virtualDisk);
}

bool driveGeometry(uint8_t drive, uint16_t& heads, uint16_t& sectorsPerTrack,
                   uint32_t& totalSectors) {
    int index = driveIndex(drive);
    if (index < 0 || !disks[index].attached) {
        return false;
    }
    heads = disks[index].heads;
    sectorsPerTrack = disks[index].sectorsPerTrack;
    totalSectors = disks[index].sectors;
    return true;
}

uint16_t driveSectorBytes(uint8_t drive) {
    int index = driveIndex(drive);
    if (index < 0 || !disks[index].attached) {
        return 0;
    }
    return uint16_t(disks[index].bytesPerSector);
}
