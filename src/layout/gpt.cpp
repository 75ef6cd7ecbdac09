/*
 * Finds the partitions of a GPT disk through the caller's sector reader. scanGpt takes the header
 * in LBA 1 with its entry array and turns to the header in the last sector when either fails a
 * check. readHeader bounds the sizes that readEntries then relies on, and both leave the reason of
 * a failure in the string they are given. Entries are listed only from a copy that passed as a
 * whole.
 */
#include "layout/gpt.h"

#include <zlib.h>

#include <cstring>

#include "layout/layout.h"

namespace {

constexpr uint32_t headerCrcOffset = 16;
constexpr uint32_t minHeaderBytes = 92;

struct GptHeader {
    uint64_t currentLba;
    uint64_t entriesLba;
    uint32_t entryCount;
    uint32_t entryBytes;
    uint32_t entriesCrc;
};

uint32_t crcOf(const uint8_t* bytes, size_t length) {
    return uint32_t(crc32(0L, bytes, uInt(length)));
}

// Reads and checks the header at `lba`; the reason of a refusal says what failed.
bool readHeader(const LbaReader& read, uint32_t lbaBytes, uint64_t lba, GptHeader& header,
                std::string& why) {
    uint8_t s[maxSectorBytes];
    if (!read(lba, s)) {
        why = "read error in sector " + std::to_string(lba);
        return false;
    }
    if (std::memcmp(s, "EFI PART", 8) != 0) {
        why = "no \"EFI PART\" signature in sector " + std::to_string(lba);
        return false;
    }
    uint32_t size = le32(s + 12);
    // The size comes from the disk and sets how many bytes the CRC covers, so it is bounded first:
    // 92 bytes hold every field read below, and one sector is all that was read.
    if (size < minHeaderBytes || size > lbaBytes) {
        why = "header size " + std::to_string(size);
        return false;
    }
    uint32_t stored = le32(s + headerCrcOffset);
    // The header's CRC is computed with its own field taken as zero, so the stored value is saved
    // before this.
    std::memset(s + headerCrcOffset, 0, 4);
    if (crcOf(s, size) != stored) {
        why = "header CRC32 mismatch in sector " + std::to_string(lba);
        return false;
    }
    header = GptHeader{le64(s + 24), le64(s + 72), le32(s + 80), le32(s + 84), le32(s + 88)};
    if (header.currentLba != lba) {
        why = "header in sector " + std::to_string(lba) + " names itself at " +
              std::to_string(header.currentLba);
        return false;
    }
    // The product is taken in 64 bits: 0x02000000 entries of 128 bytes would wrap to 0 in 32. Once
    // it is within the limit, readEntries can multiply in 32 bits.
    if (header.entryBytes < 128 || header.entryBytes % 128 != 0 ||
        uint64_t(header.entryCount) * header.entryBytes > gptEntryArrayLimit) {
        why = "entry array of " + std::to_string(header.entryCount) + " entries of " +
              std::to_string(header.entryBytes) + " bytes";
        return false;
    }
    return true;
}

bool readEntries(const LbaReader& read, uint32_t lbaBytes, const GptHeader& header,
                 std::vector<uint8_t>& entries, std::string& why) {
    uint32_t bytes = header.entryCount * header.entryBytes;
    // Rounded up to whole sectors, since `read` fills whole ones: 128 entries of 128 bytes are
    // 16384 bytes, 32 sectors of 512 or 4 of 4096. The CRC below covers only the entries' own
    // bytes.
    uint32_t sectors = (bytes + lbaBytes - 1) / lbaBytes;
    entries.assign(size_t(sectors) * lbaBytes, 0);
    for (uint32_t i = 0; i < sectors; ++i) {
        if (!read(header.entriesLba + i, entries.data() + size_t(i) * lbaBytes)) {
            why = "read error in sector " + std::to_string(header.entriesLba + i) +
                  " of the entry array";
            return false;
        }
    }
    if (crcOf(entries.data(), bytes) != header.entriesCrc) {
        why = "entry array CRC32 mismatch";
        return false;
    }
    return true;
}

bool isZero(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool hasGptProtectiveEntry(const uint8_t* mbr) {
    for (int i = 0; i < partitionEntries; ++i) {
        if (partitionEntryUsed(mbr, i) && decodePartitionEntry(mbr, i).type == gptProtectiveType) {
            return true;
        }
    }
    return false;
}

GptScan scanGpt(const LbaReader& read, uint64_t diskSectors, uint32_t lbaBytes) {
    GptScan scan = {};
    if (!isSectorSize(lbaBytes)) {
        scan.damage = "sectors of " + std::to_string(lbaBytes) + " bytes";
        return scan;
    }
    GptHeader header = {};
    std::vector<uint8_t> entries;
    std::string primaryWhy;
    bool ok = readHeader(read, lbaBytes, 1, header, primaryWhy) &&
              readEntries(read, lbaBytes, header, entries, primaryWhy);
    if (!ok) {
        std::string backupWhy = "no last sector";
        // On a disk of two sectors the last one is LBA 1 again, and with a size of 0 the
        // subtraction would wrap.
        ok = diskSectors > 2 && readHeader(read, lbaBytes, diskSectors - 1, header, backupWhy) &&
             readEntries(read, lbaBytes, header, entries, backupWhy);
        scan.usedBackup = ok;
        scan.damage =
            ok ? "primary: " + primaryWhy : "primary: " + primaryWhy + "; backup: " + backupWhy;
    }
    if (!ok) {
        return scan;
    }
    scan.found = true;
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const uint8_t* e = entries.data() + size_t(i) * header.entryBytes;
        if (isZero(e, 16)) {
            continue;
        }
        // Unused entries are skipped but still counted: with the first and third in use, the
        // numbers are 1 and 3.
        scan.partitions.push_back(GptPartition{i + 1, le64(e + 32), le64(e + 40)});
    }
    return scan;
}
