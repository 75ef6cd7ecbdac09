// State and helpers shared by the disk service's files (image files, partition walk and
// presentation, transfers, faults, probing, counters); nothing outside platform/ includes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout/layout.h"
#include "layout/partitions.h"
#include "platform/host.h"
#include "platform/nbd/nbd.h"

struct DiskImage {
    bool attached;
    bool inMemory; // `bytes`, or `held` when sparse; never a file
    bool sparse;
    bool readOnly;
    int fd;               // also what holds the flock of a virtual disk file; -1 for an NBD export
    bool fileHoles;       // a regular file with fewer blocks than its size: a sparse image
    uint32_t hintsCached; // read-ahead hints in a row whose sectors were in the cache already
    uint32_t hintsPassed; // asks whether to give hints, answered no since the image was cached
    VirtualDisk virtualDisk; // reads and writes go here when it is open
    std::string path;
    std::vector<uint8_t> bytes;
    SparseSectors held; // a sparse image's sectors that are not all zero (or were written)
    uint64_t byteSize;
    // Bytes per logical sector, what the extended services move and every sector number counts:
    // 512 unless a superfloppy's BPB or a GPT in the second 1024-, 2048- or 4096-byte sector says
    // otherwise (hard disks only; floppies and sparse images are always 512).
    uint32_t bytesPerSector;
    uint32_t sectors; // logical sectors
    uint16_t heads;
    uint16_t sectorsPerTrack;
    bool superfloppy;
    uint8_t superfloppyType;
    std::vector<PartitionTableSector> tables; // as the partition walk found them
    std::vector<uint32_t> bootSectors;
    std::unordered_map<uint32_t, uint32_t> readAttempts;
    std::unordered_map<uint32_t, uint32_t> writeAttempts;
    uint32_t resets;
};

struct FaultRange {
    bool write;
    uint8_t drive;
    uint32_t first;
    uint32_t last;
};

struct FaultState {
    std::vector<FaultRange> ranges;
    uint64_t stopAfterWrites; // 0: never
    uint64_t sectorsWritten;
};

// The images of drives 0x00, 0x01, 0x80 and 0x81, the faults in force and flushDisks calls.
extern DiskImage disks[4];
extern FaultState faults;
extern uint32_t flushes;
// Whether transfers count their attempts per sector (tests turn it on; a run never does).
extern bool countingTransfers;

// Appends one transfer attempt to the journal when it is on.
void recordTransfer(uint8_t drive, bool write, uint64_t sector, uint32_t count, bool ok);
void recordFlush();

// Index of a drive number in `disks`, -1 for no drive.
int driveIndex(uint8_t drive);
bool isHardDisk(uint8_t drive);

// Bytes [offset, offset + length) of a sparse image: its held 512-byte units, zeros elsewhere;
// and the same written, every unit it covers held from then on.
void readHeldBytes(const SparseSectors& held, uint64_t offset, uint64_t length, uint8_t* out);
void writeHeldBytes(SparseSectors& held, uint64_t offset, uint64_t length, const uint8_t* in);
// How many of the `length` bytes of an image file from `offset` are data before its next hole;
// all of them where the file system cannot tell.
uint64_t dataBytesAt(int fd, uint64_t offset, uint64_t length);
// Whole sectors as they lie in the image; false past its end or on an OS error.
bool readImageSectors(const DiskImage& disk, uint64_t sector, uint32_t count, uint8_t* out);
bool writeImageSectors(DiskImage& disk, uint64_t sector, uint32_t count, const uint8_t* in);

// Sectors as they lie in the image, with the attempts every transfer gets: what the attach reads
// through it (the sector size, the partition walk) survives a read that fails once.
bool readImageRetrying(const DiskImage& disk, uint64_t sector, uint32_t count, uint8_t* out);
// The first sectors of the partitions `found` lists that hold a jump instruction: the boot
// sectors whose geometry is presented as G.
std::vector<uint32_t> presentedBootSectors(const DiskPartitions& found, const LbaReader& read);
// The first bytes of a disk that tell its logical sector size.
constexpr uint32_t sectorSizeProbeBytes = 2 * maxSectorBytes;
// Bytes per logical sector of a hard disk whose first `length` bytes are `head`: the BPB's value
// when sector 0 is a FAT boot sector (a superfloppy), else the size whose second sector holds a
// GPT header's "EFI PART" (512 first, then 4096, 2048, 1024), else 512.
uint32_t hardDiskSectorBytes(const uint8_t* head, size_t length);
// Geometry and presentation worked out once, when the image is attached.
void prepareImage(uint8_t drive, DiskImage& disk);
// The copy of one sector the system receives, and whether a sector is presented at all.
void presentSector(const DiskImage& disk, uint32_t sector, uint8_t* copy);
bool isPresented(const DiskImage& disk, uint32_t sector);

// A FAT boot sector: the jump byte and a BPB the FAT layer accepts as a hard disk reads it.
BpbLayout hardDiskBpb(const uint8_t* sector);
bool isFatBootSector(const uint8_t* sector);

// Whether a transfer touches a faulted sector.
bool faulted(uint8_t drive, bool write, uint64_t first, uint32_t count);

// Opens a file or block device, flock'ed unless `lock` is false; else `error` names it and why.
bool openImage(const std::string& path, OpenMode mode, bool lock, int& fd, uint64_t& size,
               std::string& error);
// Opens an image argument: an NBD URI through its server (fd -1); a file as openImage does and,
// when its bytes make it a virtual disk, through qemu-nbd as well (the file stays open for its
// lock), in `serverMode`. `size` is then what the server reports. Failures as openImage,
// naming the image.
bool openImageSource(const std::string& path, OpenMode mode, OpenMode serverMode, bool lock,
                     int& fd, VirtualDisk& virtualDisk, uint64_t& size, std::string& error);
// `length` bytes from `offset` of an image opened by openImageSource; false when they cannot all
// be read.
bool readSourceBytes(int fd, const VirtualDisk& virtualDisk, uint64_t offset, uint32_t length,
                     uint8_t* out);
std::string describeOsError(const std::string& path, const std::string& what);
