// The partition walk of a hard disk and the presentation of its tables and boot sectors under
// geometry G, as translating firmware would present them.
#include <algorithm>
#include <cstring>

#include "layout/layout.h"
#include "layout/partitions.h"
#include "platform/disk_internal.h"
#include "platform/platform.h"

namespace {

// With 255 heads and 63 sectors a cylinder holds 16,065 sectors, so the 1024 cylinders a table
// address can name reach 16,450,560 sectors. The probe keeps its own copy of both numbers; if they
// differed, it would judge boot sectors under another geometry than the presented one.
constexpr uint16_t hardDiskHeads = 255;
constexpr uint16_t hardDiskSectorsPerTrack = 63;

// The partition type a superfloppy's presented entry carries, chosen as partitioning tools
// do: FAT16 below 65,536 sectors is the small-volume type 0x04, from there on 0x06.
uint8_t partitionTypeFor(const uint8_t* bootSector, uint32_t imageSectors) {
    // prepareImage calls this after isFatBootSector has accepted the sector, so what is left after
    // the tests for 32 and 12 is FAT16.
    int bits = bootSectorFatBits(bootSector);
    if (bits == 32) {
        return 0x0C;
    }
    if (bits == 12) {
        return 0x01;
    }
    return imageSectors < 65536 ? 0x04 : 0x06;
}

} // namespace

// Changes the caller's copy and never the image. isPresented repeats the same three conditions
// without having the bytes, so a new kind of presented sector has to be added to both.
void presentSector(const DiskImage& disk, uint32_t sector, uint8_t* copy) {
    if (disk.superfloppy && sector == 0) {
        // A boot sector can have code where a partition table would lie, so all four entries are
        // cleared, 0x1BE to 0x1FD; the signature at 0x1FE stays.
        std::memset(copy + 0x1BE, 0, 64);
        uint8_t* entry = copy + 0x1BE;
        entry[0] = 0x80;
        entry[1] = 0;
        entry[2] = 1;
        entry[3] = 0;
        entry[4] = disk.superfloppyType;
        packChsAddress(disk.sectors == 0 ? 0 : disk.sectors - 1, disk.heads, disk.sectorsPerTrack,
                       entry + 5);
        if (entry[5] == 0xFF && entry[6] == 0xFF && entry[7] == 0xFF) {
            entry[5] = 0xFE; // the usual "end beyond cylinder 1023" marker: last head, sector 63
        }
        putLe32(entry + 8, 0);
        putLe32(entry + 12, disk.sectors);
        putLe16(copy + 0x18, disk.sectorsPerTrack);
        putLe16(copy + 0x1A, disk.heads);
        return;
    }
    for (const PartitionTableSector& table : disk.tables) {
        if (table.sector != sector) {
            continue;
        }
        for (int i = 0; i < partitionEntries; ++i) {
            uint8_t* entry = copy + partitionTableOffset + i * partitionEntryBytes;
            if (!partitionEntryUsed(copy, i)) {
                continue;
            }
            // A start counts from sector 0 in the MBR; in an EBR a link counts from the extended
            // partition and a volume from the EBR itself. With the extended partition at 1000 and
            // an EBR at 1500, a link of 500 means sector 1500 and a volume start of 20 means
            // sector 1520.
            uint64_t base = table.isMbr            ? 0
                            : isLinkType(entry[4]) ? table.extendedStart
                                                   : table.sector;
            packChsAddress(base + le32(entry + 8), disk.heads, disk.sectorsPerTrack, entry + 1);
        }
    }
    if (std::find(disk.bootSectors.begin(), disk.bootSectors.end(), sector) !=
        disk.bootSectors.end()) {
        putLe16(copy + 0x18, disk.sectorsPerTrack);
        putLe16(copy + 0x1A, disk.heads);
    }
}

bool isPresented(const DiskImage& disk, uint32_t sector) {
    if (disk.superfloppy && sector == 0) {
        return true;
    }
    for (const PartitionTableSector& table : disk.tables) {
        if (table.sector == sector) {
            return true;
        }
    }
    return std::find(disk.bootSectors.begin(), disk.bootSectors.end(), sector) !=
           disk.bootSectors.end();
}

// The order matters: sector numbers count in disk.bytesPerSector, so it is 512 for the first
// reads, and its final value and the new sector count must stand before the partition walk reads
// through the same disk.
void prepareImage(uint8_t drive, DiskImage& disk) {
    disk.tables.clear();
    disk.bootSectors.clear();
    disk.superfloppy = false;
    disk.superfloppyType = 0;
    // The first sectors are read as 512-byte ones until they have told the disk's sector size.
    disk.bytesPerSector = sectorBytes;
    disk.sectors = uint32_t(std::min<uint64_t>(disk.byteSize / sectorBytes, 0xFFFFFFFFu));
    uint8_t head[sectorSizeProbeBytes] = {};
    uint32_t headSectors = std::min<uint32_t>(disk.sectors, sectorSizeProbeBytes / sectorBytes);
    bool haveSector0 = headSectors > 0 && readImageRetrying(disk, 0, 1, head);
    const uint8_t* sector0 = head;
    if (!isHardDisk(drive)) {
        uint16_t spt = le16(sector0 + 0x18);
        uint16_t heads = le16(sector0 + 0x1A);
        // A sector number has six bits in a CHS address, hence the limit of 63.
        bool usable = haveSector0 && spt >= 1 && spt <= 63 && heads >= 1 && heads <= 256;
        // Without a usable boot sector the drive still answers as a 1.44 MB floppy would.
        disk.sectorsPerTrack = usable ? spt : 18;
        disk.heads = usable ? heads : 2;
        return;
    }
    disk.heads = hardDiskHeads;
    disk.sectorsPerTrack = hardDiskSectorsPerTrack;
    if (!haveSector0) {
        return;
    }
    readImageRetrying(disk, 1, headSectors - 1, head + sectorBytes);
    disk.bytesPerSector = hardDiskSectorBytes(head, size_t(headSectors) * sectorBytes);
    // Counted again in the size just found: 48 MB are 98,304 sectors of 512 bytes but 12,288 of
    // 4096.
    disk.sectors = uint32_t(std::min<uint64_t>(disk.byteSize / disk.bytesPerSector, 0xFFFFFFFFu));
    if (isFatBootSector(sector0)) {
        disk.superfloppy = true;
        disk.superfloppyType = partitionTypeFor(sector0, disk.sectors);
        return;
    }
    DiskPartitions found = walkPartitions(
        [&disk](uint64_t sector, uint8_t* out) { return readImageRetrying(disk, sector, 1, out); },
        disk.sectors, disk.bytesPerSector);
    disk.tables = found.tables;
    disk.bootSectors = presentedBootSectors(found, [&disk](uint64_t sector, uint8_t* out) {
        return readImageRetrying(disk, sector, 1, out);
    });
}

// Leaves out a partition with a problem, one whose start is itself a table sector, and one whose
// first sector cannot be read or has no jump byte. Writing a geometry into those would change
// bytes that are not a BPB.
std::vector<uint32_t> presentedBootSectors(const DiskPartitions& found, const LbaReader& read) {
    std::vector<uint32_t> bootSectors;
    uint8_t sector[maxSectorBytes];
    for (const DiskPartition& p : found.steps) {
        bool isTable =
            std::any_of(found.tables.begin(), found.tables.end(),
                        [&p](const PartitionTableSector& t) { return t.sector == p.start; });
        if (p.problem.empty() && !isTable && read(p.start, sector) &&
            hasJumpByte(decodeBpb(sector))) {
            bootSectors.push_back(p.start);
        }
    }
    return bootSectors;
}

bool readImageRetrying(const DiskImage& disk, uint64_t sector, uint32_t count, uint8_t* out) {
    for (int attempt = 0; attempt < transferAttempts; ++attempt) {
        if (readImageSectors(disk, sector, count, out)) {
            return true;
        }
    }
    return false;
}
