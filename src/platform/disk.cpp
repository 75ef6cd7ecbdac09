// Disk service on images: one image per drive number, addressed by cylinder/head/sector under
// the drive's geometry or by logical sector, with hard disks presented as translating firmware
// would present them, fault injection and per-sector attempt counters.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "layout/layout.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace {

// Status bytes as the firmware reports them.
constexpr uint8_t statusOk = 0x00;
// statusWriteProtected and statusWriteFault are not interchangeable in this code. A write to a
// read-only image ends in statusWriteFault, while statusWriteProtected is what a write gets when
// it touches a sector whose read copy is altered.
constexpr uint8_t statusBadCommand = 0x01;
constexpr uint8_t statusSectorNotFound = 0x04;
constexpr uint8_t statusWriteProtected = 0x03;
constexpr uint8_t statusDmaBoundary = 0x09;
constexpr uint8_t statusReadError = 0x10;
constexpr uint8_t statusNotReady = 0x80;
constexpr uint8_t statusWriteFault = 0xCC;

// Every hard disk gets this geometry, whatever its boot sector says. A cylinder is then 255 * 63 =
// 16,065 sectors, so cylinders 0 to 1023 cover sectors 0 to 16,450,559; later sectors have no
// exact packed address.
constexpr uint16_t hardDiskHeads = 255;
constexpr uint16_t hardDiskSectorsPerTrack = 63;

// A partition table sector the walk found, with what its entries count from.
struct PresentedTable {
    // Logical sector of the table itself, which is also the base for the non-link entries of an
    // EBR.
    uint32_t sector;
    uint32_t extendedStart; // EBR link entries count from here
    // Entries of the MBR count from sector 0, so the other two fields play no part as a base
    // there.
    bool isMbr;
};

// One drive slot. Test attached before trusting any other field: a slot that was never used is
// zero-filled, so its fd reads 0, a real descriptor number, and its geometry is 0 by 0.
struct DiskImage {
    bool attached;
    bool inMemory;
    bool readOnly;
    int fd;
    std::string path;
    // Holds the data when inMemory is set; otherwise it stays empty and the data is reached
    // through fd.
    std::vector<uint8_t> bytes;
    // Whole sectors only, capped at 0xFFFFFFFF. A partial sector at the end of the image is not
    // addressable.
    uint32_t sectors;
    uint16_t heads;
    uint16_t sectorsPerTrack;
    // Set when a hard disk image has a FAT boot sector at sector 0 instead of a partition table.
    // The tables and bootSectors lists are then empty, because the walk is skipped.
    bool superfloppy;
    uint8_t superfloppyType;
    std::vector<PresentedTable> tables;
    std::vector<uint32_t> bootSectors;
    // Attempts keyed by logical sector. They include transfers that failed later on, but not CHS
    // calls whose address could not be unpacked.
    std::unordered_map<uint32_t, uint32_t> readAttempts;
    std::unordered_map<uint32_t, uint32_t> writeAttempts;
    uint32_t resets;
};

// Both ends are inclusive, so a single sector has first equal to last.
struct FaultRange {
    bool write;
    uint8_t drive;
    uint32_t first;
    uint32_t last;
};

// Replaced as a whole by setFaults and clearFaults, which also restarts the sectorsWritten count.
struct FaultState {
    std::vector<FaultRange> ranges;
    uint64_t stopAfterWrites; // 0: never
    // Sectors written successfully on all drives together, not per drive.
    uint64_t sectorsWritten;
};

// Slots in the order driveIndex gives: 0x00, 0x01, 0x80, 0x81.
DiskImage disks[4] = {};
FaultState faults = {};
uint32_t flushes = 0;

// Returns -1 for an unknown drive number, so callers must test the result before they index disks.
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

// Reads whole sectors of an image as it lies on disk, without presentation.
using SectorReader = std::function<bool(uint32_t sector, uint8_t* out)>;

// Fills out completely or returns false; after a failure out may be partly filled. The range is
// tested in 64 bits, so a sector near the 32-bit limit plus a count cannot wrap round to a small
// number.
bool readImageSectors(const DiskImage& disk, uint64_t sector, uint32_t count, uint8_t* out) {
    if (sector + count > disk.sectors) {
        return false;
    }
    uint64_t offset = sector * sectorBytes;
    uint64_t length = uint64_t(count) * sectorBytes;
    if (disk.inMemory) {
        std::memcpy(out, disk.bytes.data() + offset, length);
        return true;
    }
    uint64_t done = 0;
    while (done < length) {
        ssize_t got = pread(disk.fd, out + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the end of the file, for example when it has shrunk since it was attached.
        // Treating it as failure keeps the loop from running forever.
        if (got <= 0) {
            return false;
        }
        done += uint64_t(got);
    }
    return true;
}

// Unlike the read side this does no range test. The caller must have checked that the sectors lie
// inside the image, or the memory copy would run past bytes and a file would grow.
bool writeImageSectors(DiskImage& disk, uint64_t sector, uint32_t count, const uint8_t* in) {
    uint64_t offset = sector * sectorBytes;
    uint64_t length = uint64_t(count) * sectorBytes;
    if (disk.inMemory) {
        std::memcpy(disk.bytes.data() + offset, in, length);
        return true;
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

// The walk of a disk's partition tables by logical sector: the MBR, the primary volumes' boot
// sectors, and the EBR chain of each extended partition. It is bounded (each EBR once, no
// address outside the disk), since the tables come from the image and may be anything.
void walkPartitionTables(const SectorReader& read, uint32_t diskSectors,
                         std::vector<PresentedTable>& tables, std::vector<uint32_t>& bootSectors) {
    // Upper bound on the list, with the MBR counted in. It limits the work a very long chain of
    // distinct EBRs can cause.
    constexpr size_t maxTables = 256;
    uint8_t sector[sectorBytes];
    if (diskSectors == 0 || !read(0, sector) || !hasBootSignature(sector)) {
        return;
    }
    tables.push_back({0, 0, true});
    // The entries are decoded from this copy because noteBootSector reads into the sector buffer
    // and would overwrite the table halfway through the loop.
    uint8_t mbr[sectorBytes];
    std::memcpy(mbr, sector, sectorBytes);
    // Shared by all extended partitions of the disk, so a link to an EBR that was already walked
    // ends the chain, even when it came from another primary entry.
    std::unordered_set<uint32_t> visited = {0};
    // Records a volume start if it is on the disk, readable and begins with a jump opcode. No FAT
    // check is made here, so users of the list that need a FAT volume have to test for one
    // themselves. The 64-bit argument keeps base plus offset from wrapping.
    auto noteBootSector = [&](uint64_t where) {
        if (where >= diskSectors || !read(uint32_t(where), sector)) {
            return;
        }
        if (sector[0] == 0xEB || sector[0] == 0xE9) {
            bootSectors.push_back(uint32_t(where));
        }
    };
    for (int i = 0; i < partitionEntries; ++i) {
        PartitionEntry entry = decodePartitionEntry(mbr, i);
        uint8_t type = entry.type;
        uint32_t start = entry.start;
        // A start of 0 would point back at the MBR, so such an entry is treated as unused.
        if (type == 0 || start == 0) {
            continue;
        }
        if (!isLinkType(type)) {
            noteBootSector(start);
            continue;
        }
        // This base stays fixed along the chain while ebr moves. With an extended partition at
        // 10,000, a link of 5,000 leads to the EBR at 15,000, and a link of 9,000 found there
        // leads to 19,000, not 24,000.
        uint32_t extendedStart = start;
        uint64_t ebr = start;
        while (ebr < diskSectors && !visited.count(uint32_t(ebr)) && tables.size() < maxTables) {
            visited.insert(uint32_t(ebr));
            uint8_t table[sectorBytes];
            if (!read(uint32_t(ebr), table) || !hasBootSignature(table)) {
                break;
            }
            // The table is listed even if it turns out to have no usable entries; a sector without
            // the boot signature is not.
            tables.push_back({uint32_t(ebr), extendedStart, false});
            uint64_t next = 0;
            bool haveNext = false;
            for (int k = 0; k < partitionEntries; ++k) {
                PartitionEntry e = decodePartitionEntry(table, k);
                uint32_t relative = e.start;
                if (e.type == 0 || relative == 0) {
                    continue;
                }
                if (isLinkType(e.type)) {
                    // The first link entry in slot order decides the next EBR; further links in
                    // the same table are ignored.
                    if (!haveNext) {
                        next = uint64_t(extendedStart) + relative;
                        haveNext = true;
                    }
                } else {
                    // A logical volume counts from its own EBR: an entry with start 63 in the EBR
                    // at 15,000 puts the boot sector at 15,063.
                    noteBootSector(ebr + relative);
                }
            }
            if (!haveNext) {
                break;
            }
            ebr = next;
        }
    }
}

// A FAT boot sector: the jump byte and a BPB the FAT layer accepts as a hard disk reads it.
BpbLayout hardDiskBpb(const uint8_t* sector) {
    BpbFields fields = decodeBpb(sector);
    // The jump byte is tested before the BPB, so a sector with plausible BPB numbers but no jump
    // is turned down with its own reason.
    if (!hasJumpByte(fields)) {
        BpbLayout none = {};
        none.reason = "no jump instruction at byte 0";
        return none;
    }
    return checkBpb(fields, BpbReading::HardDisk);
}

bool isFatBootSector(const uint8_t* s) {
    return hardDiskBpb(s).valid;
}

// The partition type a superfloppy's presented entry carries, chosen as partitioning tools
// do: FAT16 below 65,536 sectors is the small-volume type 0x04, from there on 0x06.
uint8_t partitionTypeFor(const uint8_t* bootSector, uint32_t imageSectors) {
    // Call this only for a sector that isFatBootSector accepts. For another sector bits is 0 and
    // the result would be one of the FAT16 types.
    int bits = bootSectorFatBits(bootSector);
    if (bits == 32) {
        return 0x0C;
    }
    if (bits == 12) {
        return 0x01;
    }
    // An image of 65,535 sectors gets 0x04 and one of 65,536 gets 0x06.
    return imageSectors < 65536 ? 0x04 : 0x06;
}

// Start address of a sector under geometry G, packed as a partition entry holds it; FF FF FF
// when the sector lies beyond cylinder 1023.
void packStartAddress(uint64_t sector, uint16_t heads, uint16_t spt, uint8_t* address) {
    // The bytes are head, then sector number with cylinder bits 8 and 9 on top, then the low
    // cylinder byte. With 255 heads and 63 sectors, sector 5,000,000 is cylinder 311, head 60,
    // sector 6, packed as 3C 46 37. Neither heads nor spt may be 0, since both divide.
    uint64_t cylinder = sector / (uint64_t(heads) * spt);
    if (cylinder > 1023) {
        address[0] = 0xFF;
        address[1] = 0xFF;
        address[2] = 0xFF;
        return;
    }
    uint32_t head = uint32_t(sector / spt % heads);
    uint32_t sectorNumber = uint32_t(sector % spt + 1);
    address[0] = uint8_t(head);
    address[1] = uint8_t(sectorNumber | ((cylinder >> 8) & 3) << 6);
    address[2] = uint8_t(cylinder);
}

// The copy of one sector the system receives.
void presentSector(const DiskImage& disk, uint32_t sector, uint8_t* copy) {
    // Only the caller's buffer is changed; the image keeps its own bytes. For a superfloppy the
    // table area is cleared and one active entry is built that starts at sector 0 and spans the
    // whole image, so the volume's boot sector doubles as its partition table.
    if (disk.superfloppy && sector == 0) {
        std::memset(copy + 0x1BE, 0, 64);
        uint8_t* entry = copy + 0x1BE;
        entry[0] = 0x80;
        entry[1] = 0;
        entry[2] = 1;
        entry[3] = 0;
        entry[4] = disk.superfloppyType;
        packStartAddress(disk.sectors == 0 ? 0 : disk.sectors - 1, disk.heads, disk.sectorsPerTrack,
                         entry + 5);
        if (entry[5] == 0xFF && entry[6] == 0xFF && entry[7] == 0xFF) {
            entry[5] = 0xFE; // the usual "end beyond cylinder 1023" marker: last head, sector 63
        }
        putLe32(entry + 8, 0);
        putLe32(entry + 12, disk.sectors);
        // The BPB must name the same geometry the drive answers with. Code that computes CHS
        // addresses from the BPB would otherwise reach the wrong sectors.
        putLe16(copy + 0x18, disk.sectorsPerTrack);
        putLe16(copy + 0x1A, disk.heads);
        return;
    }
    for (const PresentedTable& table : disk.tables) {
        if (table.sector != sector) {
            continue;
        }
        for (int i = 0; i < partitionEntries; ++i) {
            uint8_t* entry = copy + partitionTableOffset + i * partitionEntryBytes;
            if (!partitionEntryUsed(copy, i)) {
                continue;
            }
            // The base depends on the kind of entry. In an EBR at 15,000 of an extended partition
            // at 10,000, a volume entry with start 63 becomes sector 15,063, and a link entry with
            // start 9,000 becomes sector 19,000.
            uint64_t base = table.isMbr            ? 0
                            : isLinkType(entry[4]) ? table.extendedStart
                                                   : table.sector;
            // Only the three start address bytes are rewritten. The type, the end address and the
            // logical start and length stay as the image has them.
            packStartAddress(base + le32(entry + 8), disk.heads, disk.sectorsPerTrack, entry + 1);
        }
    }
    if (std::find(disk.bootSectors.begin(), disk.bootSectors.end(), sector) !=
        disk.bootSectors.end()) {
        // Partition boot sectors get the same geometry fix as a superfloppy, since their BPB may
        // have been written under another geometry.
        putLe16(copy + 0x18, disk.sectorsPerTrack);
        putLe16(copy + 0x1A, disk.heads);
    }
}

// Must name exactly the sectors presentSector alters. A caller that reads such a sector, changes
// it and writes it back would otherwise store the presented bytes in the image, so transfer
// refuses the write.
bool isPresented(const DiskImage& disk, uint32_t sector) {
    if (disk.superfloppy && sector == 0) {
        return true;
    }
    for (const PresentedTable& table : disk.tables) {
        if (table.sector == sector) {
            return true;
        }
    }
    return std::find(disk.bootSectors.begin(), disk.bootSectors.end(), sector) !=
           disk.bootSectors.end();
}

// Needs a count of at least 1, which transfer ensures, or last would fall below first. One shared
// sector is enough: a range of 10 to 12 hits a transfer of 4 sectors from 12, as 10 <= 15 and 12
// >= 12.
bool faulted(uint8_t drive, bool write, uint64_t first, uint32_t count) {
    uint64_t last = first + count - 1;
    for (const FaultRange& range : faults.ranges) {
        if (range.drive == drive && range.write == write && range.first <= last &&
            range.last >= first) {
            return true;
        }
    }
    return false;
}

// Geometry and presentation worked out once, when the image is attached.
void prepareImage(uint8_t drive, DiskImage& disk) {
    // Call this after the slot's data source and sectors are set, because it reads the image
    // through them. The lists are cleared first so that nothing from an earlier image is
    // presented.
    disk.tables.clear();
    disk.bootSectors.clear();
    disk.superfloppy = false;
    disk.superfloppyType = 0;
    uint8_t sector0[sectorBytes] = {};
    bool haveSector0 = readImageSectors(disk, 0, 1, sector0);
    if (!isHardDisk(drive)) {
        uint16_t spt = le16(sector0 + 0x18);
        uint16_t heads = le16(sector0 + 0x1A);
        // The limits are what a CHS call can express: a sector number has six bits and starts at
        // 1, and a head byte has 256 values. Refusing 0 also protects the later arithmetic with
        // these fields.
        bool usable = haveSector0 && spt >= 1 && spt <= 63 && heads >= 1 && heads <= 256;
        // Without a usable boot sector the drive still answers as a 1.44 MB floppy would.
        disk.sectorsPerTrack = usable ? spt : 18;
        disk.heads = usable ? heads : 2;
        return;
    }
    // Set before sector 0 is examined, so even a hard disk image smaller than one sector has a
    // geometry.
    disk.heads = hardDiskHeads;
    disk.sectorsPerTrack = hardDiskSectorsPerTrack;
    if (!haveSector0) {
        return;
    }
    // The FAT test comes before the table walk because a volume boot sector normally ends in the
    // same signature as an MBR, and its boot code would then be read as partition entries.
    if (isFatBootSector(sector0)) {
        disk.superfloppy = true;
        disk.superfloppyType = partitionTypeFor(sector0, disk.sectors);
        return;
    }
    walkPartitionTables(
        [&disk](uint32_t sector, uint8_t* out) { return readImageSectors(disk, sector, 1, out); },
        disk.sectors, disk.tables, disk.bootSectors);
}

// Harmless on an empty slot. The whole slot is reset, so attempt counters and the reset count of
// the drive go with the image.
void closeImage(DiskImage& disk) {
    if (disk.attached && !disk.inMemory && disk.fd >= 0) {
        close(disk.fd); // also drops the flock
    }
    disk = DiskImage{};
    disk.fd = -1;
}

// The end may coincide with realMemorySize but not pass it. The sum is made in 64 bits, so a large
// offset cannot wrap into range.
bool memoryExists(uint32_t segment, uint32_t offset, uint64_t length) {
    return segment <= 0xFFFF && uint64_t(segment) * 16 + offset + length <= realMemorySize;
}

// One transfer by logical sector, whole or not at all.
uint8_t transfer(uint8_t drive, bool write, uint64_t sector, uint32_t count, uint32_t segment,
                 uint32_t offset) {
    // The order of the tests decides which status a call with several problems gets: drive number,
    // image, count, sector range, memory range, injected fault, and for writes read-only and
    // presented sectors. No guest memory or image data is touched until all of them have passed.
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
    // Counted before the range, memory and fault tests, so a refused or faulted try is still an
    // attempt. Retries by the caller can be observed this way.
    auto& attempts = write ? disk.writeAttempts : disk.readAttempts;
    // Sector numbers beyond 32 bits have no key in the maps and are left out.
    for (uint64_t s = sector; s < sector + count && s <= 0xFFFFFFFFu; ++s) {
        ++attempts[uint32_t(s)];
    }
    if (sector + count > disk.sectors) {
        return statusSectorNotFound;
    }
    uint64_t length = uint64_t(count) * sectorBytes;
    if (!memoryExists(segment, offset, length)) {
        return statusDmaBoundary;
    }
    if (faulted(drive, write, sector, count)) {
        return write ? statusWriteFault : statusReadError;
    }
    // The transfer goes through a host buffer, so a failed read leaves the caller's memory
    // unchanged and the presentation edits stay out of the image.
    std::vector<uint8_t> buffer(length);
    if (!write) {
        if (!readImageSectors(disk, sector, count, buffer.data())) {
            return statusReadError;
        }
        for (uint32_t i = 0; i < count; ++i) {
            presentSector(disk, uint32_t(sector + i), buffer.data() + i * sectorBytes);
        }
        copyToFar(segment, offset, buffer.data(), uint32_t(length));
        return statusOk;
    }
    if (disk.readOnly) {
        return statusWriteFault;
    }
    // One presented sector anywhere in the range refuses the whole write, including the ordinary
    // sectors before it.
    for (uint32_t i = 0; i < count; ++i) {
        if (isPresented(disk, uint32_t(sector + i))) {
            return statusWriteProtected;
        }
    }
    copyFromFar(buffer.data(), segment, offset, uint32_t(length));
    uint32_t now = count;
    bool stopAfter = false;
    // The last write before the stop is cut short. With a stop after 10 and 8 sectors already
    // written, a write of 4 stores 2 and the process exits with status 4. The subtraction cannot
    // go below 1, because reaching the limit ends the process. _exit skips exit handlers and
    // buffered output.
    if (faults.stopAfterWrites != 0 && faults.sectorsWritten + count >= faults.stopAfterWrites) {
        now = uint32_t(faults.stopAfterWrites - faults.sectorsWritten);
        stopAfter = true;
    }
    bool written = writeImageSectors(disk, sector, now, buffer.data());
    if (stopAfter && written) {
        // A power loss: the process ends right after the N-th sector, nothing flushed.
        _exit(4);
    }
    if (!written) {
        return statusWriteFault;
    }
    // Failed writes do not bring the stop any closer.
    faults.sectorsWritten += now;
    return statusOk;
}

// Logical sector of a CHS address under the drive's geometry; false when no sector of G has
// that address.
bool unpackAddress(const DiskImage& disk, uint8_t cylinderByte, uint8_t sectorByte,
                   uint8_t headByte, uint64_t& sector) {
    // The low six bits of the sector byte are the sector number, its top two bits are cylinder
    // bits 8 and 9. This reverses packStartAddress: head 3C, sector byte 46 and cylinder byte 37
    // under 255 heads and 63 sectors give 5,000,000 again.
    uint32_t sectorNumber = sectorByte & 0x3F;
    uint32_t cylinder = cylinderByte + uint32_t(sectorByte >> 6) * 256;
    uint32_t head = headByte;
    // With at most 64 heads the top two bits of the head byte are free and serve as cylinder bits
    // 10 and 11. Hard disks here have 255 heads and do not take this path.
    if (disk.heads <= 64) {
        cylinder += uint32_t(headByte / 64) * 1024;
        head = headByte % 64;
    }
    // The cylinder has no test of its own; one past the end yields a sector number that transfer
    // then rejects.
    if (sectorNumber == 0 || sectorNumber > disk.sectorsPerTrack || head >= disk.heads) {
        return false;
    }
    // Sectors count from 1, hence the subtraction. On a floppy with 2 heads and 18 sectors,
    // cylinder 5, head 1, sector 3 is (5 * 2 + 1) * 18 + 2 = 200.
    sector = (uint64_t(cylinder) * disk.heads + head) * disk.sectorsPerTrack + sectorNumber - 1;
    return true;
}

uint8_t chsTransfer(uint8_t drive, bool write, uint8_t cylinderByte, uint8_t sectorByte,
                    uint8_t headByte, uint8_t count, uint32_t segment, uint32_t offset) {
    // Drive and image are tested here as well as in transfer, because unpacking needs the geometry
    // of an attached image.
    int index = driveIndex(drive);
    if (index < 0) {
        return statusBadCommand;
    }
    if (!disks[index].attached) {
        return statusNotReady;
    }
    uint64_t sector = 0;
    if (!unpackAddress(disks[index], cylinderByte, sectorByte, headByte, sector)) {
        return statusSectorNotFound;
    }
    return transfer(drive, write, sector, count, segment, offset);
}

std::string describeOsError(const std::string& path, const std::string& what) {
    return path + ": " + what;
}

// Accepts plain digits only, without sign or spaces. The limit is tested after each digit, so with
// the 32-bit limits used here the 64-bit value cannot overflow. On failure value may hold a
// partial result.
bool parseDecimal(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + uint64_t(c - '0');
        if (value > limit) {
            return false;
        }
    }
    return true;
}

// Adds one entry to state, or sets why and returns false with state unchanged.
bool parseFaultEntry(const std::string& entry, FaultState& state, std::string& why) {
    const std::string stopPrefix = "stop-after-writes:";
    if (entry.rfind(stopPrefix, 0) == 0) {
        uint64_t n = 0;
        // Zero is refused because it stands for "never" in FaultState, and the duplicate test
        // below relies on that meaning too.
        if (!parseDecimal(entry.substr(stopPrefix.size()), 0xFFFFFFFFu, n) || n == 0) {
            why = "N must be a decimal number of sectors, at least 1";
            return false;
        }
        if (state.stopAfterWrites != 0) {
            why = "stop-after-writes is given twice";
            return false;
        }
        state.stopAfterWrites = n;
        return true;
    }
    FaultRange range = {};
    std::string rest;
    if (entry.rfind("read:", 0) == 0) {
        range.write = false;
        rest = entry.substr(5);
    } else if (entry.rfind("write:", 0) == 0) {
        range.write = true;
        rest = entry.substr(6);
    } else {
        why = "expected read:DRIVE:SECTORS, write:DRIVE:SECTORS or stop-after-writes:N";
        return false;
    }
    size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        why = "expected DRIVE:SECTORS after the operation";
        return false;
    }
    std::string drive = rest.substr(0, colon);
    std::string sectors = rest.substr(colon + 1);
    // Exactly 0x and two hex digits. Checking the digits first means std::stoul cannot throw on
    // bad text.
    bool hexDrive = drive.size() == 4 && drive[0] == '0' && (drive[1] == 'x' || drive[1] == 'X') &&
                    std::isxdigit(static_cast<unsigned char>(drive[2])) &&
                    std::isxdigit(static_cast<unsigned char>(drive[3]));
    unsigned long driveNumber = hexDrive ? std::stoul(drive.substr(2), nullptr, 16) : 0x100;
    if (!hexDrive || driveIndex(uint8_t(driveNumber)) < 0 || driveNumber > 0xFF) {
        why = "DRIVE must be 0x00, 0x01, 0x80 or 0x81";
        return false;
    }
    range.drive = uint8_t(driveNumber);
    // As an example, read:0x80:100-199 fails reads that touch any of those 100 sectors, and
    // write:0x00:7 fails writes that touch sector 7 alone.
    size_t dash = sectors.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    bool ok = dash == std::string::npos
                  ? parseDecimal(sectors, 0xFFFFFFFFu, first)
                  : parseDecimal(sectors.substr(0, dash), 0xFFFFFFFFu, first) &&
                        parseDecimal(sectors.substr(dash + 1), 0xFFFFFFFFu, last);
    if (dash == std::string::npos) {
        last = first;
    }
    if (!ok || first > last) {
        why = "SECTORS must be a decimal sector number N or a range N-M with N <= M";
        return false;
    }
    range.first = uint32_t(first);
    range.last = uint32_t(last);
    state.ranges.push_back(range);
    return true;
}

// The answer is in kind; the return value is true on every path. An image too small or unreadable
// at sector 0 is reported as ImageKind::None, not as an error.
bool probeWith(const SectorReader& read, uint64_t imageBytes, ImageKind& kind) {
    uint8_t sector0[sectorBytes] = {};
    if (imageBytes < sectorBytes || !read(0, sector0)) {
        kind = ImageKind::None;
        return true;
    }
    kind = classifyImage(sector0, imageBytes);
    if (kind != ImageKind::PartitionedDisk) {
        return true;
    }
    // A partition table alone is not enough: at least one listed volume must have a valid FAT boot
    // sector, otherwise the kind falls back to None. The second check is needed because the walk
    // looks at the jump byte only.
    std::vector<PresentedTable> tables;
    std::vector<uint32_t> bootSectors;
    walkPartitionTables(read, uint32_t(std::min<uint64_t>(imageBytes / sectorBytes, 0xFFFFFFFFu)),
                        tables, bootSectors);
    for (uint32_t where : bootSectors) {
        uint8_t boot[sectorBytes];
        if (read(where, boot) && isFatBootSector(boot)) {
            return true;
        }
    }
    kind = ImageKind::None;
    return true;
}

// Opens a file or block device for inspection or attachment, as host.md's rules ask.
bool openImage(const std::string& path, OpenMode mode, bool lock, int& fd, uint64_t& size,
               std::string& error) {
    // On success the caller owns fd and must close it. Every failure after the open closes it here
    // and fills in error.
    bool readOnly = mode == OpenMode::ReadOnly;
    fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once because the access call below may overwrite errno.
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
    // Readers share the lock and a writer needs it alone. LOCK_NB makes a conflict fail at once
    // instead of waiting. The lock belongs to this open file, so it lasts until the descriptor is
    // closed.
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
        // st_size does not give the capacity of a block device, so the end is found by seeking.
        // The moved file position does no harm, as later reads and writes pass their own offset.
        off_t end = lseek(fd, 0, SEEK_END);
        size = end < 0 ? 0 : uint64_t(end);
    }
    if (size == 0) {
        error = describeOsError(path, S_ISREG(info.st_mode) ? "empty file" : "empty device");
        close(fd);
        return false;
    }
    // A trial read, so that an unreadable medium is reported when it is opened and not at the
    // first transfer. Images shorter than a sector skip it.
    uint8_t probe[sectorBytes];
    if (size >= sectorBytes && pread(fd, probe, sectorBytes, 0) != ssize_t(sectorBytes)) {
        error = describeOsError(path, std::string("cannot read: ") + std::strerror(errno));
        close(fd);
        return false;
    }
    return true;
}

} // namespace

namespace {

// Floppies are read with the 16-bit total only, so a FAT12 volume needs it there.
bool floppyVolume(const uint8_t* sector0) {
    BpbLayout layout = hardDiskBpb(sector0);
    return layout.valid && layout.fatBits == 12 && le16(sector0 + 0x13) != 0;
}

} // namespace

ImageKind classifyImage(const uint8_t* sector0, uint64_t imageBytes) {
    // The BPB is tested first for the same reason as on attaching: a FAT boot sector usually has
    // the partition table signature as well.
    if (isFatBootSector(sector0)) {
        // Both conditions are needed. A FAT12 volume in an image of more than 2,949,120 bytes, or
        // one with only the 32-bit total, counts as a superfloppy.
        if (floppyVolume(sector0) && imageBytes <= 2949120) {
            return ImageKind::Floppy;
        }
        return ImageKind::Superfloppy;
    }
    // A signature with four unused entries does not make a partitioned disk.
    if (hasBootSignature(sector0)) {
        for (int i = 0; i < partitionEntries; ++i) {
            if (partitionEntryUsed(sector0, i)) {
                return ImageKind::PartitionedDisk;
            }
        }
    }
    return ImageKind::None;
}

// Returns 0 when the sector is not a valid FAT boot sector.
int bootSectorFatBits(const uint8_t* sector) {
    BpbLayout layout = hardDiskBpb(sector);
    return layout.valid ? layout.fatBits : 0;
}

// Takes no lock, so an image that is attached somewhere can still be probed. False means the file
// could not be opened or read; an unrecognised image returns true with ImageKind::None. The last
// two results are optional and may be null.
bool probeImageFile(const std::string& path, ImageKind& kind, std::string& error,
                    int* sector0FatBits, bool* sector0Floppy) {
    int fd = -1;
    uint64_t size = 0;
    if (!openImage(path, OpenMode::ReadOnly, false, fd, size, error)) {
        return false;
    }
    uint64_t sectors = size / sectorBytes;
    if (sector0FatBits != nullptr || sector0Floppy != nullptr) {
        uint8_t sector0[sectorBytes] = {};
        bool read =
            size >= sectorBytes && pread(fd, sector0, sectorBytes, 0) == ssize_t(sectorBytes);
        if (sector0FatBits != nullptr) {
            *sector0FatBits = read ? bootSectorFatBits(sector0) : 0;
        }
        if (sector0Floppy != nullptr) {
            *sector0Floppy = read && floppyVolume(sector0);
        }
    }
    probeWith(
        [fd, sectors](uint32_t sector, uint8_t* out) {
            // The bound keeps partial sectors out, and the sector is widened to 64 bits before the
            // multiplication so that offsets past 4 GiB do not wrap.
            return sector < sectors &&
                   pread(fd, out, sectorBytes, off_t(uint64_t(sector) * sectorBytes)) ==
                       ssize_t(sectorBytes);
        },
        size, kind);
    close(fd);
    return true;
}

ImageKind probeImageMemory(const std::vector<uint8_t>& bytes) {
    ImageKind kind = ImageKind::None;
    uint64_t sectors = bytes.size() / sectorBytes;
    probeWith(
        [&bytes, sectors](uint32_t sector, uint8_t* out) {
            if (sector >= sectors) {
                return false;
            }
            std::memcpy(out, bytes.data() + uint64_t(sector) * sectorBytes, sectorBytes);
            return true;
        },
        bytes.size(), kind);
    return kind;
}

// Once the drive number is accepted the old image is gone, so a failed attach leaves the drive
// empty and does not restore the previous one.
bool attachImageFile(uint8_t drive, const std::string& path, OpenMode mode, std::string& error) {
    int index = driveIndex(drive);
    if (index < 0) {
        error = describeOsError(path, "no such drive number");
        return false;
    }
    // The drive's previous image goes first, so that naming the same file again for the same
    // drive does not trip over its own lock.
    closeImage(disks[index]);
    // The same file as two drives would trip over our own lock and be reported as held by
    // another process; only two read-only views of it can share it.
    struct stat wanted = {};
    // If stat fails the search is skipped and openImage reports the cause. Device and inode are
    // compared instead of the path, so links and different spellings of one file are recognised.
    if (stat(path.c_str(), &wanted) == 0) {
        for (int other = 0; other < 4; ++other) {
            const DiskImage& open = disks[other];
            struct stat held = {};
            if (!open.attached || open.inMemory || fstat(open.fd, &held) != 0 ||
                held.st_dev != wanted.st_dev || held.st_ino != wanted.st_ino) {
                continue;
            }
            // Both views must be read-only, matching the shared lock each of them takes.
            if (mode != OpenMode::ReadOnly || !open.readOnly) {
                static const char* const names[4] = {"A:", "B:", "hard disk 0x80",
                                                     "hard disk 0x81"};
                error = describeOsError(path, std::string("already open as ") + names[other] +
                                                  " (one image, one drive, unless read-only)");
                return false;
            }
        }
    }
    int fd = -1;
    uint64_t size = 0;
    if (!openImage(path, mode, true, fd, size, error)) {
        return false;
    }
    DiskImage& disk = disks[index];
    disk.attached = true;
    disk.inMemory = false;
    disk.readOnly = mode == OpenMode::ReadOnly;
    disk.fd = fd;
    disk.path = path;
    disk.sectors = uint32_t(std::min<uint64_t>(size / sectorBytes, 0xFFFFFFFFu));
    // Has to come last, since it reads through the fd and sectors set just above.
    prepareImage(drive, disk);
    return true;
}

// Takes over the vector and involves no file or lock. An empty vector still counts as attached,
// but every transfer that names at least one sector is then refused.
void attachImageMemory(uint8_t drive, std::vector<uint8_t> bytes, OpenMode mode) {
    int index = driveIndex(drive);
    if (index < 0) {
        fatalError("attachImageMemory: no drive " + std::to_string(drive));
    }
    closeImage(disks[index]);
    DiskImage& disk = disks[index];
    disk.attached = true;
    disk.inMemory = true;
    disk.readOnly = mode == OpenMode::ReadOnly;
    disk.bytes = std::move(bytes);
    disk.sectors = uint32_t(std::min<uint64_t>(disk.bytes.size() / sectorBytes, 0xFFFFFFFFu));
    prepareImage(drive, disk);
}

// Restores the initial state for the next user of the service: slots, counters, faults and the
// flush count.
void detachAllImages() {
    for (DiskImage& disk : disks) {
        closeImage(disk);
    }
    clearFaults();
    flushes = 0;
}

// A reference to the live data, so later writes show through it, and detaching or replacing the
// image changes what it holds. Drives without a memory image share one empty vector.
const std::vector<uint8_t>& memoryImage(uint8_t drive) {
    static const std::vector<uint8_t> none;
    int index = driveIndex(drive);
    if (index < 0 || !disks[index].attached || !disks[index].inMemory) {
        return none;
    }
    return disks[index].bytes;
}

bool driveAttached(uint8_t drive) {
    int index = driveIndex(drive);
    return index >= 0 && disks[index].attached;
}

uint32_t readAttempts(uint8_t drive, uint32_t sector) {
    int index = driveIndex(drive);
    if (index < 0) {
        return 0;
    }
    // Looked up with find so that asking about an untouched sector does not add an entry.
    auto found = disks[index].readAttempts.find(sector);
    return found == disks[index].readAttempts.end() ? 0 : found->second;
}

// Refused writes count too, so a nonzero result does not mean that the sector was changed.
uint32_t writeAttempts(uint8_t drive, uint32_t sector) {
    int index = driveIndex(drive);
    if (index < 0) {
        return 0;
    }
    auto found = disks[index].writeAttempts.find(sector);
    return found == disks[index].writeAttempts.end() ? 0 : found->second;
}

uint32_t resetCount(uint8_t drive) {
    int index = driveIndex(drive);
    return index < 0 ? 0 : disks[index].resets;
}

// Leaves the flush count and the fault state alone, including the sectors counted towards a stop.
void clearTransferCounters() {
    for (DiskImage& disk : disks) {
        disk.readAttempts.clear();
        disk.writeAttempts.clear();
        disk.resets = 0;
    }
}

uint32_t flushCount() {
    return flushes;
}

// Entries are collected in a local state that replaces the active one only after the whole list
// has parsed, so a bad list leaves the current faults in force. An empty list is valid and removes
// all faults.
bool setFaults(const std::string& list, std::string& error) {
    FaultState state = {};
    size_t start = 0;
    // The test allows start to equal the length, so a trailing comma yields an empty entry and is
    // reported as an error.
    while (start <= list.size() && !list.empty()) {
        size_t comma = list.find(',', start);
        std::string entry =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string why;
        if (entry.empty()) {
            error = "bad fault list '" + list + "': empty entry";
            return false;
        }
        if (!parseFaultEntry(entry, state, why)) {
            error = "bad fault entry '" + entry + "': " + why;
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    faults = state;
    return true;
}

void clearFaults() {
    faults = {};
}

// Only counts the call. The drive needs no image for it, and an unknown drive number is ignored.
void resetDisk(uint8_t drive) {
    int index = driveIndex(drive);
    if (index >= 0) {
        ++disks[index].resets;
    }
}

// The status is returned directly; the caller's memory at segment:offset is filled only when it is
// statusOk.
uint8_t readDiskSectors(uint8_t drive, uint8_t cylinderByte, uint8_t sectorByte, uint8_t headByte,
                        uint8_t count, uint32_t segment, uint32_t offset) {
    return chsTransfer(drive, false, cylinderByte, sectorByte, headByte, count, segment, offset);
}

uint8_t writeDiskSectors(uint8_t drive, uint8_t cylinderByte, uint8_t sectorByte, uint8_t headByte,
                         uint8_t count, uint32_t segment, uint32_t offset) {
    return chsTransfer(drive, true, cylinderByte, sectorByte, headByte, count, segment, offset);
}

// Takes a logical sector and skips the geometry, so it also reaches sectors beyond cylinder 1023
// that readDiskSectors cannot address on a hard disk.
uint8_t extendedReadSectors(uint8_t drive, uint32_t sector, uint16_t count, uint32_t segment,
                            uint32_t offset) {
    return transfer(drive, false, sector, count, segment, offset);
}

// Subject to the same refusals as the CHS write, so presented sectors are protected on this path
// too.
uint8_t extendedWriteSectors(uint8_t drive, uint32_t sector, uint16_t count, uint32_t segment,
                             uint32_t offset) {
    return transfer(drive, true, sector, count, segment, offset);
}

// Counts once per call, however many drives are attached. Memory images and read-only files have
// nothing to sync.
void flushDisks() {
    ++flushes;
    for (DiskImage& disk : disks) {
        if (disk.attached && !disk.inMemory && !disk.readOnly) {
            fsync(disk.fd);
        }
    }
}

// Gives the geometry that CHS transfers use, which for a hard disk is the fixed one and not what
// the image's BPB says. On false the three outputs are left untouched.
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
