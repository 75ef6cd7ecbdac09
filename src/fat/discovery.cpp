#include "fat/discovery.h"

#include <string>

#include "fat/bootsector.h"
#include "fat/directory.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "layout/layout.h"
#include "layout/partitions.h"
#include "platform/platform.h"

DiskPartitions partitionsOfDisk(uint8_t drive, uint32_t segment, uint32_t& diskSectors) {
    uint16_t heads = 0;
    uint16_t sectorsPerTrack = 0;
    diskSectors = 0;
    driveGeometry(drive, heads, sectorsPerTrack, diskSectors);
    const uint32_t lbaBytes = driveSectorBytes(drive);
    return walkPartitions(
        [drive, lbaBytes, segment](uint64_t lba, uint8_t* out) {
            if (lba > 0xFFFFFFFFu || !readLogicalSector(drive, uint32_t(lba), segment)) {
                return false;
            }
            copyFromFar(out, segment, 0, lbaBytes);
            return true;
        },
        diskSectors, lbaBytes);
}

namespace {

// Whether entry `index` of the partition table at DirectoryBuffer offset 0 is used.
bool entryUsed(int index) {
    uint8_t table[sectorBytes];
    copyFromFar(table, directoryBufferSegment, 0, sectorBytes);
    return partitionEntryUsed(table, index);
}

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

// The volumes one hard disk contributes, lettered from C: in the order found.
struct DiskWalk {
    int records;       // records in the DriveTable so far
    int volumesBefore; // hard-disk volumes of the disks before this one
    int onDisk;        // volumes found on this disk
};

bool hasRoom(const DiskWalk& walk) {
    return walk.records < driveTableRecords && walk.onDisk < volumesPerDisk &&
           walk.volumesBefore + walk.onDisk < volumesPerDisk;
}

// The partition the walk found becomes the disk's next drive when the FAT layer can read its
// boot sector. Its boot sector is read by logical sector; the volume's own transfers go by
// cylinder/head/sector under G unless its type is an LBA one or it starts beyond cylinder
// 1023, where no such address reaches.
void takePartition(DiskWalk& walk, uint8_t drive, const DiskPartition& partition) {
    if (!hasRoom(walk)) {
        note(partition.where + ": no drive letter left");
        return;
    }
    uint16_t heads = 0;
    uint16_t sectorsPerTrack = 0;
    uint32_t diskSectors = 0;
    driveGeometry(drive, heads, sectorsPerTrack, diskSectors);
    currentVolume = VolumeRecord{};
    currentVolume.biosDrive = drive;
    currentVolume.letter = uint8_t('C' + walk.onDisk);
    packChsAddress(partition.tableSector, heads, sectorsPerTrack, currentVolume.tableChs);
    currentVolume.tableSector = partition.tableSector;
    currentVolume.relativeStart = partition.relativeStart;
    uint8_t startChs[3];
    bool inReach = packChsAddress(partition.start, heads, sectorsPerTrack, startChs);
    currentVolume.byLogicalSector = partition.lbaType || !inReach;
    if (!readLogicalSector(drive, partition.start, directoryBufferSegment)) {
        note(partition.where +
             ": the boot sector could not be read: " + readErrorIn(partition.start));
        return;
    }
    if (!parseBootSector(false, partition.where)) {
        return;
    }
    appendRecord(walk.records++);
    ++walk.onDisk;
}

// One hard disk's volumes, as the partition walk lists them: the primary partitions in table
// order, then the logical drives of each extended partition; on a GPT disk (a protective or
// hybrid MBR) the GPT's partitions. Every table is read by logical sector.
void discoverDisk(DiskWalk& walk, uint8_t drive) {
    currentVolume = VolumeRecord{};
    currentVolume.biosDrive = drive;
    uint32_t diskSectors = 0;
    DiskPartitions found = partitionsOfDisk(drive, directoryBufferSegment, diskSectors);
    for (const DiskPartition& step : found.steps) {
        if (step.problem.empty()) {
            takePartition(walk, drive, step);
            continue;
        }
        currentVolume = VolumeRecord{};
        currentVolume.biosDrive = drive;
        note(step.where.empty() ? step.problem : step.where + ": " + step.problem);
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
        // An empty drive is no news; an image whose first sector cannot be read is.
        if (!driveGeometry(floppies[f], heads, sectorsPerTrack, sectors)) {
            continue;
        }
        if (!readChsSector(floppies[f], 0, 1, 0, directoryBufferSegment)) {
            note("the boot sector could not be read: " + readErrorIn(0));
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
