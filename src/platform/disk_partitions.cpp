// The partition walk of a hard disk and the presentation of its tables and boot sectors under
// geometry G, as translating firmware would present them.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "layout/gpt.h"
#include "layout/layout.h"
#include "platform/disk_internal.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t hardDiskHeads = 255;
constexpr uint16_t hardDiskSectorsPerTrack = 63;

// The partition type a superfloppy's presented entry carries, chosen as partitioning tools
// do: FAT16 below 65,536 sectors is the small-volume type 0x04, from there on 0x06.
uint8_t partitionTypeFor(const uint8_t* bootSector, uint32_t imageSectors) {
    int bits = bootSectorFatBits(bootSector);
    if (bits == 32) {
        return 0x0C;
    }
    if (bits == 12) {
        return 0x01;
    }
    return imageSectors < 65536 ? 0x04 : 0x06;
}

// Start address of a sector under geometry G, packed as a partition entry holds it; FF FF FF
// when the sector lies beyond cylinder 1023.
void packStartAddress(uint64_t sector, uint16_t heads, uint16_t spt, uint8_t* address) {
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

} // namespace

void walkPartitionTables(const SectorReader& read, uint32_t diskSectors, uint32_t bytesPerSector,
                         std::vector<PresentedTable>& tables, std::vector<uint32_t>& bootSectors) {
    constexpr size_t maxTables = 256;
    uint8_t sector[maxSectorBytes];
    if (diskSectors == 0 || !read(0, sector) || !hasBootSignature(sector)) {
        return;
    }
    tables.push_back({0, 0, true});
    uint8_t mbr[sectorBytes];
    std::memcpy(mbr, sector, sectorBytes);
    std::unordered_set<uint32_t> visited = {0};
    auto noteBootSector = [&](uint64_t where) {
        if (where >= diskSectors || !read(uint32_t(where), sector)) {
            return;
        }
        if (sector[0] == 0xEB || sector[0] == 0xE9) {
            bootSectors.push_back(uint32_t(where));
        }
    };
    if (hasGptProtectiveEntry(mbr)) {
        // A GPT disk, its MBR protective or hybrid: the volumes are the GPT's partitions.
        GptScan gpt = scanGpt(
            [&read, diskSectors](uint64_t lba, uint8_t* out) {
                return lba < diskSectors && read(uint32_t(lba), out);
            },
            diskSectors, bytesPerSector);
        for (const GptPartition& p : gpt.partitions) {
            if (p.firstLba <= p.lastLba && p.lastLba <= 0xFFFFFFFFu) {
                noteBootSector(p.firstLba);
            }
        }
        return;
    }
    for (int i = 0; i < partitionEntries; ++i) {
        PartitionEntry entry = decodePartitionEntry(mbr, i);
        uint8_t type = entry.type;
        uint32_t start = entry.start;
        // Used as discovery judges it (type 0 included), so that every boot sector it reads
        // is presented under G.
        if (!partitionEntryUsed(mbr, i) || start == 0) {
            continue;
        }
        if (!isLinkType(type)) {
            noteBootSector(start);
            continue;
        }
        uint32_t extendedStart = start;
        uint64_t ebr = start;
        while (ebr < diskSectors && !visited.count(uint32_t(ebr)) && tables.size() < maxTables) {
            visited.insert(uint32_t(ebr));
            uint8_t table[maxSectorBytes];
            if (!read(uint32_t(ebr), table) || !hasBootSignature(table)) {
                break;
            }
            tables.push_back({uint32_t(ebr), extendedStart, false});
            uint64_t next = 0;
            bool haveNext = false;
            for (int k = 0; k < partitionEntries; ++k) {
                PartitionEntry e = decodePartitionEntry(table, k);
                uint32_t relative = e.start;
                if (!partitionEntryUsed(table, k) || relative == 0) {
                    continue;
                }
                if (isLinkType(e.type)) {
                    if (!haveNext) {
                        next = uint64_t(extendedStart) + relative;
                        haveNext = true;
                    }
                } else {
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

void presentSector(const DiskImage& disk, uint32_t sector, uint8_t* copy) {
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
            uint64_t base = table.isMbr            ? 0
                            : isLinkType(entry[4]) ? table.extendedStart
                                                   : table.sector;
            packStartAddress(base + le32(entry + 8), disk.heads, disk.sectorsPerTrack, entry + 1);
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
    for (const PresentedTable& table : disk.tables) {
        if (table.sector == sector) {
            return true;
        }
    }
    return std::find(disk.bootSectors.begin(), disk.bootSectors.end(), sector) !=
           disk.bootSectors.end();
}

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
    bool haveSector0 = headSectors > 0 && readImageSectors(disk, 0, 1, head);
    const uint8_t* sector0 = head;
    if (!isHardDisk(drive)) {
        uint16_t spt = le16(sector0 + 0x18);
        uint16_t heads = le16(sector0 + 0x1A);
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
    if (!disk.sparse) {
        readImageSectors(disk, 1, headSectors - 1, head + sectorBytes);
        disk.bytesPerSector = hardDiskSectorBytes(head, size_t(headSectors) * sectorBytes);
        disk.sectors =
            uint32_t(std::min<uint64_t>(disk.byteSize / disk.bytesPerSector, 0xFFFFFFFFu));
    }
    if (isFatBootSector(sector0)) {
        disk.superfloppy = true;
        disk.superfloppyType = partitionTypeFor(sector0, disk.sectors);
        return;
    }
    walkPartitionTables(
        [&disk](uint32_t sector, uint8_t* out) { return readImageSectors(disk, sector, 1, out); },
        disk.sectors, disk.bytesPerSector, disk.tables, disk.bootSectors);
}
