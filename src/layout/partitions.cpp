/*
 * Turns a disk's partition tables into one ordered list of partitions and problem lines. Sector 0
 * decides the route: with a GPT protective entry only the GPT's partitions are listed, otherwise
 * the primary partitions come first and each extended partition's chain is followed after them.
 * Both routes append to the same result through a shared Walk, so a problem found late leaves the
 * earlier steps in place.
 */
#include "layout/partitions.h"

#include <algorithm>

#include "layout/gpt.h"

namespace {

// Only the low eight bits are shown, always as two digits: 0x0C gives 15 & 0 = '0', then 'C'.
std::string hex2(uint32_t v) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
}

// Types whose partitions are meant to be reached by logical sector, wherever they start.
bool isLbaType(uint8_t type) {
    return type == 0x0C || type == 0x0E || type == 0x0F;
}

// `read` and `out` are references, so a Walk must not outlive the caller's reader and result.
// `sector` is overwritten by each readSector call.
struct Walk {
    const LbaReader& read;
    uint64_t diskSectors;
    uint32_t sectorSize;
    DiskPartitions& out;
    std::vector<uint8_t> sector;
};

void note(Walk& w, const std::string& where, const std::string& problem) {
    w.out.steps.push_back(DiskPartition{where, problem, 0, 0, 0, 0, false});
}

std::string beyondEnd(uint64_t sector, uint64_t diskSectors) {
    return "it starts at sector " + std::to_string(sector) + ", beyond the end of the disk (" +
           std::to_string(diskSectors) + " sectors)";
}

void partition(Walk& w, const std::string& where, uint64_t start, uint32_t table, uint32_t relative,
               uint8_t type, bool lba) {
    // Only the start is tested: on a disk of 1000 sectors 999 passes and 1000 becomes a note.
    if (start >= w.diskSectors) {
        note(w, where, beyondEnd(start, w.diskSectors));
        return;
    }
    w.out.steps.push_back(DiskPartition{where, "", uint32_t(start), table, relative, type, lba});
}

// False means either past the end or a failed read; a caller that words the two differently tests
// the bound first.
bool readSector(Walk& w, uint64_t lba) {
    return lba < w.diskSectors && w.read(lba, w.sector.data());
}

void walkGpt(Walk& w) {
    GptScan gpt = scanGpt(
        [&w](uint64_t lba, uint8_t* out) { return lba < w.diskSectors && w.read(lba, out); },
        w.diskSectors, w.sectorSize);
    if (!gpt.found) {
        note(w, "", "both GPT headers are damaged (" + gpt.damage + ")");
        return;
    }
    if (gpt.usedBackup) {
        note(w, "",
             "the primary GPT header is damaged (" + gpt.damage +
                 "): the backup in the last sector is used");
    }
    for (const GptPartition& p : gpt.partitions) {
        std::string where = "GPT partition " + std::to_string(p.number);
        if (p.firstLba > p.lastLba || p.lastLba > 0xFFFFFFFFu) {
            note(w, where,
                 "sectors " + std::to_string(p.firstLba) + " to " + std::to_string(p.lastLba) +
                     " lie beyond sector 4294967295, out of reach");
            continue;
        }
        // Here firstLba <= lastLba <= 0xFFFFFFFF, so narrowing the start to 32 bits loses nothing.
        partition(w, where, p.firstLba, 0, uint32_t(p.firstLba), 0, true);
    }
}

// The logical drives of the extended partition starting at `extendedStart`: in each EBR the used
// entries that are not links, then the first link to the next EBR.
void walkExtended(Walk& w, uint32_t extendedStart, bool lba, int& logicalNumber) {
    uint64_t ebr = extendedStart;
    for (;;) {
        std::string where = "logical drive " + std::to_string(logicalNumber + 1);
        // The tables already include the MBR and the EBRs of earlier extended partitions, so a
        // link back to any of them ends this chain, without a note. The limit is shared by all
        // chains too.
        bool seen = std::any_of(w.out.tables.begin(), w.out.tables.end(),
                                [ebr](const PartitionTableSector& t) { return t.sector == ebr; });
        if (seen || w.out.tables.size() >= partitionTableLimit) {
            return;
        }
        if (ebr >= w.diskSectors) {
            note(w, where + " (its extended boot record)", beyondEnd(ebr, w.diskSectors));
            return;
        }
        if (!readSector(w, ebr)) {
            note(w, where, "the extended boot record could not be read: " + readErrorIn(ebr));
            return;
        }
        if (!hasBootSignature(w.sector.data())) {
            note(w, where,
                 "no partition table where the extended boot record should be (sector " +
                     std::to_string(ebr) + ")");
            return;
        }
        w.out.tables.push_back(PartitionTableSector{uint32_t(ebr), extendedStart, false});
        std::vector<uint8_t> table(w.sector.begin(), w.sector.begin() + sectorBytes);
        bool haveNext = false;
        uint64_t next = 0;
        for (int i = 0; i < partitionEntries; ++i) {
            if (!partitionEntryUsed(table.data(), i)) {
                continue;
            }
            PartitionEntry e = decodePartitionEntry(table.data(), i);
            if (isLinkType(e.type)) {
                if (!haveNext) {
                    // Links count from the extended partition, not from the current EBR: with the
                    // extended partition at 1000, a link of 500 leads to 1500 from whichever EBR
                    // holds it. The sum is 64-bit so that it cannot wrap to a low sector.
                    next = uint64_t(extendedStart) + e.start;
                    haveNext = true;
                }
                continue;
            }
            // The number is used up even if the partition then proves to start past the end, so
            // later drives keep their numbers.
            ++logicalNumber;
            // Drives count from their own EBR: an entry of 63 in the EBR at 1500 starts at 1563. A
            // type 0x06 drive still gets the LBA flag when its extended partition is 0x0F.
            partition(w,
                      "logical drive " + std::to_string(logicalNumber) + " (type " + hex2(e.type) +
                          ")",
                      ebr + e.start, uint32_t(ebr), e.start, e.type, lba || isLbaType(e.type));
        }
        if (!haveNext) {
            return;
        }
        ebr = next;
    }
}

} // namespace

std::string readErrorIn(uint64_t sector) {
    return "read error in sector " + std::to_string(sector);
}

DiskPartitions walkPartitions(const LbaReader& read, uint64_t diskSectors, uint32_t sectorSize) {
    DiskPartitions out = {};
    // The buffer holds a whole logical sector; sectorSize must be at least sectorBytes, as the
    // table copies take that many bytes from it.
    Walk w{read, diskSectors, sectorSize, out, std::vector<uint8_t>(sectorSize, 0)};
    if (!readSector(w, 0)) {
        note(w, "", "the master boot record could not be read: " + readErrorIn(0));
        return out;
    }
    out.tables.push_back(PartitionTableSector{0, 0, true});
    // Copied because walkExtended reads EBRs into w.sector; without the copy, the second loop
    // below would decode an EBR's bytes as MBR entries.
    std::vector<uint8_t> mbr(w.sector.begin(), w.sector.begin() + sectorBytes);
    if (hasGptProtectiveEntry(mbr.data())) {
        out.gpt = true;
        walkGpt(w);
        return out;
    }
    for (int i = 0; i < partitionEntries; ++i) {
        PartitionEntry e = decodePartitionEntry(mbr.data(), i);
        if (partitionEntryUsed(mbr.data(), i) && !isLinkType(e.type)) {
            partition(w,
                      "primary partition " + std::to_string(i + 1) + " (type " + hex2(e.type) + ")",
                      e.start, 0, e.start, e.type, isLbaType(e.type));
        }
    }
    // Declared outside the loop so that numbering runs on: after an extended partition with two
    // logical drives, the next one begins at 3.
    int logicalNumber = 0;
    for (int i = 0; i < partitionEntries; ++i) {
        PartitionEntry e = decodePartitionEntry(mbr.data(), i);
        if (partitionEntryUsed(mbr.data(), i) && isLinkType(e.type)) {
            walkExtended(w, e.start, isLbaType(e.type), logicalNumber);
        }
    }
    return out;
}
