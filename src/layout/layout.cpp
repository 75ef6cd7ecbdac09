/*
 * Decodes partition entries and boot sectors from raw bytes and decides whether a BPB describes a
 * usable FAT volume. decodeBpb only copies fields out; checkBpb then rejects unusable values,
 * derives the areas in sectors and picks the FAT type from the cluster count. bootSectorProblem
 * joins the two and, when they find no volume, looks for a better explanation in the sector itself
 * and, through knownContents, in other sectors of the partition. Refusals are returned as text
 * rather than thrown.
 */
#include "layout/layout.h"

#include <cstring>
#include <vector>

namespace {

bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// All numbers of a refused layout stay 0, so callers must look at `valid` before they use any.
BpbLayout refused(std::string reason) {
    BpbLayout layout = {};
    layout.valid = false;
    layout.reason = std::move(reason);
    return layout;
}

std::string field(const char* name, uint64_t value) {
    return std::string(name) + " " + std::to_string(value);
}

} // namespace

// The values fill PartitionEntry by position, so their order here must follow the order of its
// members.
PartitionEntry decodePartitionEntry(const uint8_t* sector, int index) {
    const uint8_t* e = sector + partitionTableOffset + index * partitionEntryBytes;
    return PartitionEntry{e[0],        e[1],        e[2], e[3], e[4], {e[5], e[6], e[7]},
                          le32(e + 8), le32(e + 12)};
}

bool partitionEntryUsed(const uint8_t* sector, int index) {
    const uint8_t* e = sector + partitionTableOffset + index * partitionEntryBytes;
    // The type byte is left out: an entry with a type but zeros in its first four bytes counts as
    // unused.
    return (e[0] | e[1] | e[2] | e[3]) != 0;
}

bool isLinkType(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool hasBootSignature(const uint8_t* sector) {
    return sector[0x1FE] == 0x55 && sector[0x1FF] == 0xAA;
}

bool packChsAddress(uint64_t sector, uint16_t heads, uint16_t sectorsPerTrack, uint8_t* address) {
    // A geometry with a zero gets a cylinder past the limit, so it leaves by the branch below
    // before the divisions by `sectorsPerTrack` and `heads` are reached.
    uint64_t cylinder = heads == 0 || sectorsPerTrack == 0
                            ? UINT64_MAX
                            : sector / (uint64_t(heads) * sectorsPerTrack);
    if (cylinder > 1023) {
        address[0] = 0xFF;
        address[1] = 0xFF;
        address[2] = 0xFF;
        return false;
    }
    // With 255 heads and 63 sectors per track, sector 2048 is head 32 (2048 / 63), sector number
    // 33 (remainder 32, counted from 1), cylinder 0. Cylinder 700 would put 2 in the top two bits
    // of the second byte and 0xBC in the third.
    address[0] = uint8_t(sector / sectorsPerTrack % heads);
    address[1] = uint8_t((sector % sectorsPerTrack + 1) | ((cylinder >> 8) & 3) << 6);
    address[2] = uint8_t(cylinder);
    return true;
}

BpbFields decodeBpb(const uint8_t* s) {
    // Filled by position as well: a field added to BpbFields needs its offset at the same place in
    // this list.
    return BpbFields{s[0x00],        le16(s + 0x0B), s[0x0D],        le16(s + 0x0E), s[0x10],
                     le16(s + 0x11), le16(s + 0x13), le16(s + 0x16), le16(s + 0x18), le16(s + 0x1A),
                     le32(s + 0x20), le32(s + 0x24), le32(s + 0x2C), le16(s + 0x30)};
}

bool isSectorSize(uint32_t bytes) {
    return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

bool hasJumpByte(const BpbFields& fields) {
    return fields.jump == 0xEB || fields.jump == 0xE9;
}

namespace {

// The fields that must hold usable values whatever the layout; empty when they all do.
std::string fieldProblem(const BpbFields& f, BpbReading reading) {
    // The first problem found is the one reported. checkBpb divides by the sector and cluster
    // sizes, so these checks have to come before its arithmetic.
    if (reading == BpbReading::Floppy && f.bytesPerSector != sectorBytes) {
        return field("bytes per sector", f.bytesPerSector) + ", not 512";
    }
    if (!isSectorSize(f.bytesPerSector)) {
        return field("bytes per sector", f.bytesPerSector) + ", not 512, 1024, 2048 or 4096";
    }
    if (!isPowerOfTwo(f.sectorsPerCluster)) {
        return field("sectors per cluster", f.sectorsPerCluster) + ", not a power of two";
    }
    if (f.numberOfFats == 0) {
        return "number of FATs 0";
    }
    if (f.reservedSectors == 0) {
        return "reserved sectors 0";
    }
    if (f.sectorsPerTrack == 0) {
        return "sectors per track 0";
    }
    if (f.heads == 0) {
        return "heads 0";
    }
    return "";
}

} // namespace

BpbLayout checkBpb(const BpbFields& f, BpbReading reading) {
    std::string problem = fieldProblem(f, reading);
    if (!problem.empty()) {
        return refused(problem);
    }

    bool floppy = reading == BpbReading::Floppy;
    bool isFat32 = !floppy && f.sectorsPerFat16 == 0;
    uint64_t sectorsPerFat = isFat32 ? f.sectorsPerFat32 : f.sectorsPerFat16;
    // The condition groups as floppy, or not FAT32 with a 16-bit total. A FAT32 volume goes by the
    // 32-bit total even when the 16-bit one is set; a floppy with a 16-bit total of 0 is refused
    // below for lack of room.
    uint64_t total = floppy || (!isFat32 && f.smallTotalSectors != 0) ? f.smallTotalSectors
                                                                      : f.largeTotalSectors;
    if (sectorsPerFat == 0) {
        return refused("sectors per FAT 0");
    }
    uint64_t fatSectors = sectorsPerFat * f.numberOfFats;
    const uint64_t bytes = f.bytesPerSector;
    // Root entries take 32 bytes each, rounded up to whole sectors: 224 entries fill 14 sectors of
    // 512. The FAT32 root is an ordinary cluster in the data area, so it is kept out of `meta`.
    uint64_t rootSectors =
        isFat32 ? f.sectorsPerCluster : (uint64_t(f.rootEntries) * 32 + bytes - 1) / bytes;
    uint64_t meta = f.reservedSectors + fatSectors + (isFat32 ? 0 : rootSectors);
    if (meta >= total || fatSectors > 0xFFFFFFFFu) {
        return refused("total sectors " + std::to_string(total) + " leave no room after " +
                       std::to_string(meta) + " sectors of reserved area, FATs and root directory");
    }
    // For a 1.44 MB floppy: 1 reserved + 2 x 9 FAT + 14 root sectors make 33, and the other 2847
    // of its 2880 sectors are as many clusters. A remainder smaller than a cluster is dropped.
    uint64_t clusters = (total - meta) / f.sectorsPerCluster;
    if (clusters == 0) {
        return refused("total sectors " + std::to_string(total) + " hold no cluster of " +
                       std::to_string(f.sectorsPerCluster) + " sectors after " +
                       std::to_string(meta) + " sectors of reserved area, FATs and root directory");
    }

    int bits = isFat32 ? 32 : (floppy || clusters < fat12ClusterLimit ? 12 : 16);
    // Cluster numbers past what the FAT holds, or into the type's reserved values, are no data
    // clusters: such a volume is used up to where its FAT reaches.
    uint64_t fatEntries = bits == 12   ? sectorsPerFat * bytes * 2 / 3
                          : bits == 16 ? sectorsPerFat * bytes / 2
                                       : sectorsPerFat * bytes / 4;
    uint64_t typeLimit = bits == 12   ? fat12ClusterLimit - 1
                         : bits == 16 ? fat16ClusterLimit - 1
                                      : fat32ClusterLimit;
    uint64_t usable = clusters;
    // The first two FAT entries stand for no cluster. Even a FAT of one 512-byte sector has 128
    // entries or more, so the subtraction cannot wrap; 9 such sectors of FAT12 give 3072 entries,
    // for 3070 clusters.
    if (usable > fatEntries - 2) {
        usable = fatEntries - 2;
    }
    if (usable > typeLimit) {
        usable = typeLimit;
    }
    if (bits == 12 && fatSectors * bytes > fat12TableBytes) {
        return refused(field("sectors per FAT", sectorsPerFat) + " x " +
                       field("FATs", f.numberOfFats) + ": a FAT12 table larger than " +
                       std::to_string(fat12TableBytes) + " bytes");
    }
    if (isFat32) {
        uint32_t root = f.rootCluster & 0x0FFFFFFF;
        // Clusters are numbered from 2, so the last usable one is `usable` + 1. The top four bits
        // of a FAT32 cluster number are not part of it and were masked off.
        if (root < 2 || root > usable + 1) {
            return refused(field("root cluster", root) + ", not one of the " +
                           std::to_string(usable) + " data clusters");
        }
    }

    BpbLayout layout = {};
    layout.valid = true;
    layout.fatBits = bits;
    // The total comes from a 16-bit or 32-bit field and `meta` is below it, so none of these casts
    // loses bits.
    layout.totalSectors = uint32_t(total);
    layout.sectorsPerFat = uint32_t(sectorsPerFat);
    layout.fatSectors = uint32_t(fatSectors);
    layout.rootSectors = uint32_t(rootSectors);
    layout.metaSectors = uint32_t(meta);
    layout.clusters = uint32_t(clusters);
    layout.usableClusters = uint32_t(usable);
    return layout;
}

namespace {

// `length` bytes from byte `offset` of a partition, through its sector reader.
bool bytesAt(const LbaReader& read, uint32_t sectorSize, uint64_t offset, uint32_t length,
             uint8_t* out) {
    std::vector<uint8_t> sector(sectorSize, 0);
    uint8_t* s = sector.data();
    uint64_t lba = offset / sectorSize;
    uint32_t at = uint32_t(offset % sectorSize);
    // A range that crosses a sector boundary is refused rather than pieced together. The offsets
    // used here fit every allowed size: the swap signature at byte 4086 ends exactly at the end of
    // a sector, at 502 in sector 7 of 512 bytes.
    if (at + length > sectorSize || !read(lba, s)) {
        return false;
    }
    std::memcpy(out, s + at, length);
    return true;
}

bool bytesAre(const uint8_t* bytes, const char* text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

bool allZero(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Where the signatures of other file systems lie, from the partition's first byte.
constexpr uint64_t extMagicOffset = 1024 + 0x38;    // s_magic in the superblock at byte 1024
constexpr uint64_t isoIdentifierOffset = 32768 + 1; // "CD001" in the first volume descriptor
constexpr uint64_t swapSignatureOffset = 4096 - 10; // at the end of the first 4 KiB page

} // namespace

std::string knownContents(const uint8_t* first, const LbaReader& read, uint32_t sectorSize) {
    // The two names in the first sector need no read, so they come first. A failed read below
    // counts as no match, so a partition too short for an offset goes on to the next signature.
    if (bytesAre(first + 3, "NTFS    ")) {
        return "NTFS";
    }
    if (bytesAre(first + 3, "EXFAT   ")) {
        return "exFAT";
    }
    uint8_t bytes[10];
    if (bytesAt(read, sectorSize, extMagicOffset, 2, bytes) && le16(bytes) == 0xEF53) {
        return "ext2/3/4";
    }
    if (bytesAt(read, sectorSize, isoIdentifierOffset, 5, bytes) && bytesAre(bytes, "CD001")) {
        return "ISO 9660";
    }
    if (bytesAt(read, sectorSize, swapSignatureOffset, 10, bytes) &&
        (bytesAre(bytes, "SWAPSPACE2") || bytesAre(bytes, "SWAP-SPACE"))) {
        return "swap";
    }
    return "";
}

std::string bootSectorProblem(const uint8_t* sector, BpbReading reading, const LbaReader& read,
                              uint32_t sectorSize) {
    BpbFields fields = decodeBpb(sector);
    BpbLayout layout = checkBpb(fields, reading);
    // A sector that passes here is accepted without a look at its 0x55AA signature, which only
    // helps to word a refusal further down.
    if (layout.valid && hasJumpByte(fields)) {
        return "";
    }
    // Known contents go before the general reasons, because an NTFS boot sector also starts with a
    // jump and would otherwise be reported by some BPB field.
    std::string known = knownContents(sector, read, sectorSize);
    if (!known.empty()) {
        return "no FAT boot sector (" + known + ")";
    }
    if (allZero(sector, sectorBytes)) {
        return "no FAT boot sector (the sector is all zeros)";
    }
    if (!hasJumpByte(fields)) {
        return "no FAT boot sector (no jump instruction at byte 0)";
    }
    if (!hasBootSignature(sector)) {
        return "no FAT boot sector (no 0x55AA signature)";
    }
    // The jump byte is present at this point, so it was checkBpb that refused and `reason` is
    // filled.
    return "not a FAT boot sector the system can read (" + layout.reason + ")";
}
