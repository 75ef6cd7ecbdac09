#include "fat/discovery.h"

#include <string>

#include "fat/bootsector.h"
#include "fat/directory.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "layout/gpt.h"
#include "layout/layout.h"
#include "platform/platform.h"

namespace {

// Running total of sectors after which a disk's lookup ends.
constexpr uint32_t diskSectorLimit = 0xFFFF00;
// EBRs one lookup may visit before the chain is taken for a loop.
constexpr int maxChainTables = 64;

// Whether entry `index` of the partition table at DirectoryBuffer offset 0 is used.
bool entryUsed(int index) {
    uint8_t table[sectorBytes];
    copyFromFar(table, directoryBufferSegment, 0, sectorBytes);
    return partitionEntryUsed(table, index);
}

uint32_t chsKey(uint8_t head, uint8_t sector, uint8_t cylinder) {
    return uint32_t(head) << 16 | uint32_t(sector) << 8 | cylinder;
}

// FF FF FF: the start address a table gives a sector beyond cylinder 1023, which no
// cylinder/head/sector address reaches.
bool beyondChsReach(const PartitionEntry& entry) {
    return entry.head == 0xFF && entry.sector == 0xFF && entry.cylinder == 0xFF;
}

const char* const beyondChsNote = ": it starts beyond cylinder 1023, out of reach";

void note(const std::string& text) {
    discoveryNotes.push_back(DiscoveryNote{currentVolume.biosDrive, text});
}

// Reads the BPB at DirectoryBuffer offset 0 into currentVolume (biosDrive, letter, tableSector
// and relativeStart set); what refuses it, or a volume past the end of its image, is noted
// under `where`.
bool parseBootSector(bool floppy, const std::string& where) {
    BootSectorCheck check = setUpVolumeRecord(floppy);
    if (!check.accepted) {
        note(where + ": " + check.reason);
        return false;
    }
    if (check.sectorsPastEnd != 0) {
        note(where + ": the volume runs " + std::to_string(check.sectorsPastEnd) +
             (check.sectorsPastEnd == 1 ? " sector" : " sectors") + " past the end of the image");
    }
    return true;
}

void appendRecord(int index) {
    copyToFar(driveTableSegment, uint32_t(index) * sizeof(VolumeRecord), &currentVolume,
              sizeof(VolumeRecord));
}

std::string hex2(uint32_t v) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
}

// The volumes one hard disk contributes, lettered from C: in the order found.
struct DiskWalk {
    int records;       // records in the DriveTable so far
    int volumesBefore; // hard-disk volumes of the disks before this one
    int onDisk;        // volumes found on this disk
    uint32_t running;  // their total sectors
    bool full;         // no more letters or room, or the running total reached the limit
    uint32_t visited[maxChainTables + 1];
    int visitedCount;
};

bool hasRoom(const DiskWalk& walk) {
    return !walk.full && walk.records < driveTableRecords && walk.onDisk < volumesPerDisk &&
           walk.volumesBefore + walk.onDisk < volumesPerDisk;
}

// How a partition's sectors are reached: MBR and EBR entries by the firmware address they hold
// (as the platform presents it), GPT partitions by logical sector.
enum class Reach { Chs, Lba };

// The volume whose boot sector starts at `entry`, listed in partition table `tableChs` (the
// MBR or an EBR), becomes the disk's next drive when the FAT layer can read it.
void takePartition(DiskWalk& walk, uint8_t drive, const uint8_t* tableChs,
                   const PartitionEntry& entry, const std::string& where,
                   Reach reach = Reach::Chs) {
    if (!hasRoom(walk)) {
        note(where + (walk.full ? ": the disk's volumes already reach 16776960 sectors"
                                : ": no drive letter left"));
        return;
    }
    currentVolume = VolumeRecord{};
    currentVolume.biosDrive = drive;
    currentVolume.letter = uint8_t('C' + walk.onDisk);
    currentVolume.tableChs[0] = tableChs[0];
    currentVolume.tableChs[1] = tableChs[1];
    currentVolume.tableChs[2] = tableChs[2];
    currentVolume.relativeStart = entry.start;
    currentVolume.byLogicalSector = reach == Reach::Lba;
    bool read = reach == Reach::Lba ? readLogicalSector(drive, entry.start, directoryBufferSegment)
                                    : readChsSector(drive, entry.head, entry.sector, entry.cylinder,
                                                    directoryBufferSegment);
    if (!read) {
        note(where + (reach == Reach::Chs && beyondChsReach(entry)
                          ? beyondChsNote
                          : ": the boot sector could not be read"));
        return;
    }
    // The table's own sector under the geometry of the boot sector just read.
    VolumeRecord& v = currentVolume;
    uint8_t b[0x1C];
    copyFromFar(b, directoryBufferSegment, 0, sizeof b);
    uint32_t sectorsPerTrack = le16(b + 0x18);
    uint32_t heads = le16(b + 0x1A);
    uint32_t sector = v.tableChs[1] & 0x3F;
    uint32_t cylinder = v.tableChs[2] + (uint32_t(v.tableChs[1] & 0xC0) << 2);
    if (sectorsPerTrack == 0 || heads == 0 || sector == 0) {
        note(where + ": not a FAT boot sector the system can read (" +
             (sectorsPerTrack == 0 ? "sectors per track 0" : "heads 0") + ")");
        return;
    }
    v.tableSector = (cylinder * heads + v.tableChs[0]) * sectorsPerTrack + sector - 1;
    if (!parseBootSector(false, where)) {
        return;
    }
    appendRecord(walk.records++);
    ++walk.onDisk;
    walk.running += v.totalSectors;
    if (walk.running >= diskSectorLimit || walk.running < v.totalSectors) {
        walk.full = true;
    }
}

// Reads the EBR that `link` points to into the buffer. One already read (a loop), or past the
// most tables a disk may chain, ends the chain; so does a sector without the 0x55AA signature
// of a partition table, whose bytes are no addresses to follow.
bool followLink(DiskWalk& walk, uint8_t drive, const PartitionEntry& link,
                const std::string& where) {
    uint32_t key = chsKey(link.head, link.sector, link.cylinder);
    for (int i = 0; i < walk.visitedCount; ++i) {
        if (walk.visited[i] == key) {
            return false;
        }
    }
    if (walk.visitedCount >= maxChainTables) {
        return false;
    }
    walk.visited[walk.visitedCount++] = key;
    if (!readChsSector(drive, link.head, link.sector, link.cylinder, directoryBufferSegment)) {
        note(where + (beyondChsReach(link)
                          ? std::string(" (its extended boot record)") + beyondChsNote
                          : ": the extended boot record could not be read"));
        return false;
    }
    uint8_t table[sectorBytes];
    copyFromFar(table, directoryBufferSegment, 0, sectorBytes);
    if (!hasBootSignature(table)) {
        note(where + ": no partition table where the extended boot record should be");
        return false;
    }
    return true;
}

// The logical drives of the extended partition `link` starts, in chain order: in each EBR the
// used entries that are not links, then the first link to the next EBR.
void walkExtended(DiskWalk& walk, uint8_t drive, PartitionEntry link, int& logicalNumber) {
    for (;;) {
        std::string where = "logical drive " + std::to_string(logicalNumber + 1);
        if (!followLink(walk, drive, link, where)) {
            return;
        }
        uint8_t ebr[sectorBytes];
        copyFromFar(ebr, directoryBufferSegment, 0, sectorBytes);
        const uint8_t ebrChs[3] = {link.head, link.sector, link.cylinder};
        bool haveNext = false;
        PartitionEntry next = {};
        for (int i = 0; i < partitionEntries; ++i) {
            if (!partitionEntryUsed(ebr, i)) {
                continue;
            }
            PartitionEntry e = decodePartitionEntry(ebr, i);
            if (isLinkType(e.type)) {
                if (!haveNext) {
                    next = e;
                    haveNext = true;
                }
                continue;
            }
            ++logicalNumber;
            takePartition(walk, drive, ebrChs, e,
                          "logical drive " + std::to_string(logicalNumber) + " (type " +
                              hex2(e.type) + ")");
        }
        if (!haveNext) {
            return;
        }
        link = next;
    }
}

// The partitions of a GPT disk in entry order, each reached by logical sector; one beyond what
// 32-bit sector numbers reach is named and passed over.
void discoverGpt(DiskWalk& walk, uint8_t drive) {
    uint16_t heads = 0;
    uint16_t sectorsPerTrack = 0;
    uint32_t diskSectors = 0;
    driveGeometry(drive, heads, sectorsPerTrack, diskSectors);
    uint32_t lbaBytes = driveSectorBytes(drive);
    GptScan gpt = scanGpt(
        [drive, lbaBytes](uint64_t lba, uint8_t* out) {
            if (lba > 0xFFFFFFFFu ||
                !readLogicalSector(drive, uint32_t(lba), directoryBufferSegment)) {
                return false;
            }
            copyFromFar(out, directoryBufferSegment, 0, lbaBytes);
            return true;
        },
        diskSectors, lbaBytes);
    if (!gpt.found) {
        note("both GPT headers are damaged (" + gpt.damage + ")");
        return;
    }
    if (gpt.usedBackup) {
        note("the primary GPT header is damaged (" + gpt.damage +
             "): the backup in the last sector is used");
    }
    const uint8_t mbrChs[3] = {0, 1, 0};
    for (const GptPartition& p : gpt.partitions) {
        std::string where = "GPT partition " + std::to_string(p.number);
        if (p.firstLba > p.lastLba || p.lastLba > 0xFFFFFFFFu) {
            note(where + ": sectors " + std::to_string(p.firstLba) + " to " +
                 std::to_string(p.lastLba) + " lie beyond sector 4294967295, out of reach");
            continue;
        }
        PartitionEntry entry = {};
        entry.start = uint32_t(p.firstLba);
        takePartition(walk, drive, mbrChs, entry, where, Reach::Lba);
    }
}

// One hard disk's volumes: the primary partitions in table order, then the logical drives of
// each extended partition; on a GPT disk (a protective or hybrid MBR) the GPT's partitions.
void discoverDisk(DiskWalk& walk, uint8_t drive) {
    currentVolume = VolumeRecord{};
    currentVolume.biosDrive = drive;
    // A disk of sectors larger than 512 bytes has no cylinder/head/sector addresses: all of it is
    // read by logical sector.
    Reach reach = driveSectorBytes(drive) == sectorBytes ? Reach::Chs : Reach::Lba;
    bool read = reach == Reach::Chs ? readChsSector(drive, 0, 1, 0, directoryBufferSegment)
                                    : readLogicalSector(drive, 0, directoryBufferSegment);
    if (!read) {
        note("the master boot record could not be read");
        return;
    }
    uint8_t mbr[sectorBytes];
    copyFromFar(mbr, directoryBufferSegment, 0, sectorBytes);
    if (hasGptProtectiveEntry(mbr)) {
        discoverGpt(walk, drive);
        return;
    }
    const uint8_t mbrChs[3] = {0, 1, 0};
    walk.visited[walk.visitedCount++] = chsKey(0, 1, 0);
    for (int i = 0; i < partitionEntries; ++i) {
        PartitionEntry e = decodePartitionEntry(mbr, i);
        if (partitionEntryUsed(mbr, i) && !isLinkType(e.type)) {
            takePartition(walk, drive, mbrChs, e,
                          "primary partition " + std::to_string(i + 1) + " (type " + hex2(e.type) +
                              ")",
                          reach);
        }
    }
    int logicalNumber = 0;
    for (int i = 0; i < partitionEntries; ++i) {
        PartitionEntry e = decodePartitionEntry(mbr, i);
        if (partitionEntryUsed(mbr, i) && isLinkType(e.type)) {
            walkExtended(walk, drive, e, logicalNumber);
        }
    }
}

} // namespace

std::vector<DiscoveryNote> discoveryNotes;

TableEntryResult findTableEntry(uint8_t letter) {
    TableEntryResult r{false, -1, letter, -1, 0};
    for (int i = 0; i < 4; ++i) {
        if (!entryUsed(i)) {
            continue;
        }
        r.lastUsed = i;
        if (r.letter == 'C') {
            r.found = true;
            r.entry = i;
            return r;
        }
        r.letter = uint8_t(r.letter - 1);
        if (r.usedCount < 2) {
            ++r.usedCount;
        }
    }
    return r;
}

bool setUpFloppyVolume() {
    currentVolume.tableSector = 0;
    currentVolume.relativeStart = 0;
    currentVolume.tableChs[0] = 0;
    currentVolume.tableChs[1] = 0;
    currentVolume.tableChs[2] = 0;
    return parseBootSector(true, "the floppy");
}

void discoverDrives() {
    fillFar(driveTableSegment, 0, 0, driveTableBytes);
    discoveryNotes.clear();
    int records = 0;
    const uint8_t floppies[2] = {0x00, 0x01};
    for (int f = 0; f < 2; ++f) {
        currentVolume = VolumeRecord{};
        currentVolume.biosDrive = floppies[f];
        currentVolume.letter = uint8_t('A' + f);
        uint16_t heads = 0;
        uint16_t sectorsPerTrack = 0;
        uint32_t sectors = 0;
        bool attached = driveGeometry(floppies[f], heads, sectorsPerTrack, sectors);
        if (!readChsSector(floppies[f], 0, 1, 0, directoryBufferSegment)) {
            // An empty drive is no news; an image whose first sector cannot be read is.
            if (attached) {
                note("the boot sector could not be read");
            }
            continue;
        }
        if (setUpFloppyVolume()) {
            appendRecord(records++);
        }
    }
    const uint8_t disks[2] = {0x80, 0x81};
    int hardDiskVolumes = 0;
    for (int d = 0; d < 2; ++d) {
        uint16_t heads = 0;
        uint16_t sectorsPerTrack = 0;
        uint32_t sectors = 0;
        if (!driveGeometry(disks[d], heads, sectorsPerTrack, sectors)) {
            continue;
        }
        // Each disk letters its volumes from C:; the second disk is shifted behind the first
        // below, so both together stay within C: to Z:.
        DiskWalk walk = {};
        walk.records = records;
        walk.volumesBefore = hardDiskVolumes;
        discoverDisk(walk, disks[d]);
        records = walk.records;
        int onDisk = walk.onDisk;
        if (d == 1) {
            // The second disk follows the first disk's last letter; from C: when it has none.
            for (int i = records - onDisk; i < records; ++i) {
                VolumeRecord r;
                copyFromFar(&r, driveTableSegment, uint32_t(i) * sizeof r, sizeof r);
                r.letter = uint8_t(r.letter + hardDiskVolumes);
                copyToFar(driveTableSegment, uint32_t(i) * sizeof r, &r, sizeof r);
            }
        }
        hardDiskVolumes += onDisk;
    }
    // The last volume taken stays current, never a boot sector that was refused half-read.
    if (!driveRecord(records - 1, currentVolume)) {
        currentVolume = VolumeRecord{};
    }
}
