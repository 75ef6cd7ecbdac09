// Probing: what an image holds, read from its bytes before it is attached.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "layout/layout.h"
#include "layout/partitions.h"
#include "platform/disk_internal.h"
#include "platform/host.h"
#include "platform/platform.h"

BpbLayout hardDiskBpb(const uint8_t* sector) {
    BpbFields fields = decodeBpb(sector);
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

uint32_t hardDiskSectorBytes(const uint8_t* head, size_t length) {
    if (length < sectorBytes) {
        return sectorBytes;
    }
    BpbLayout layout = hardDiskBpb(head);
    if (layout.valid) {
        return le16(head + 0x0B);
    }
    for (uint32_t size : {512u, 4096u, 2048u, 1024u}) {
        if (length >= size + 8 && std::memcmp(head + size, "EFI PART", 8) == 0) {
            return size;
        }
    }
    return sectorBytes;
}

namespace {

// Reads `length` bytes of an image from byte `offset`; false when they cannot all be read.
using ByteReader = std::function<bool(uint64_t offset, uint32_t length, uint8_t* out)>;

// The geometry a hard disk's boot sectors are presented with (G), so that the probe judges a
// partition's boot sector as discovery will receive it.
constexpr uint16_t presentedHeads = 255;
constexpr uint16_t presentedSectorsPerTrack = 63;

std::string lineOf(const DiskPartition& step) {
    return step.where.empty() ? step.problem : step.where + ": " + step.problem;
}

// Whether sector 0 is meant as a boot sector (its sector size and cluster size fields hold
// values a FAT volume could have), so that its refusal is told by the BPB rather than by bytes
// that only happen to look like a partition table.
bool looksLikeBpb(const uint8_t* sector0) {
    BpbFields f = decodeBpb(sector0);
    return isSectorSize(f.bytesPerSector) && f.sectorsPerCluster != 0 &&
           (f.sectorsPerCluster & (f.sectorsPerCluster - 1)) == 0;
}

// Why a partitioned disk of `sectors` logical sectors of `lbaBytes` holds no volume the FAT
// layer can read, one line per partition and per problem of its tables, as discovery would note
// them; empty when one partition holds a volume.
std::vector<std::string> partitionsRefused(const LbaReader& read, uint64_t sectors,
                                           uint32_t lbaBytes) {
    std::vector<std::string> reasons;
    DiskPartitions found = walkPartitions(read, sectors, lbaBytes);
    for (const DiskPartition& step : found.steps) {
        if (!step.problem.empty()) {
            reasons.push_back(lineOf(step));
            continue;
        }
        uint8_t boot[maxSectorBytes];
        if (!read(step.start, boot)) {
            reasons.push_back(step.where +
                              ": the boot sector could not be read: " + readErrorIn(step.start));
            continue;
        }
        if (hasJumpByte(decodeBpb(boot))) {
            putLe16(boot + 0x18, presentedSectorsPerTrack);
            putLe16(boot + 0x1A, presentedHeads);
        }
        uint32_t start = step.start;
        std::string problem = bootSectorProblem(
            boot, BpbReading::HardDisk,
            [&read, start](uint64_t lba, uint8_t* out) { return read(start + lba, out); },
            lbaBytes);
        if (problem.empty()) {
            return {};
        }
        reasons.push_back(step.where + ": " + problem);
    }
    if (found.steps.empty()) {
        reasons.push_back(found.gpt ? "the GPT lists no partition"
                                    : "the partition table lists no partition");
    }
    return reasons;
}

// Reads logical sectors of `lbaBytes` through `readBytes`, none past `sectors`.
LbaReader sectorReader(const ByteReader& readBytes, uint64_t sectors, uint32_t lbaBytes) {
    return [&readBytes, sectors, lbaBytes](uint64_t sector, uint8_t* out) {
        return sector < sectors && readBytes(sector * lbaBytes, lbaBytes, out);
    };
}

// What an image holds, and when no FAT volume can be found in it, why: one line each.
std::vector<std::string> probeWith(const ByteReader& readBytes, uint64_t imageBytes,
                                   ImageKind& kind) {
    kind = ImageKind::None;
    uint8_t head[sectorSizeProbeBytes] = {};
    if (imageBytes < sectorBytes) {
        return {"the image holds no whole sector"};
    }
    if (!readBytes(0, sectorBytes, head)) {
        return {readErrorIn(0) + ", the first of the image"};
    }
    const uint8_t* sector0 = head;
    kind = classifyImage(sector0, imageBytes);
    if (kind == ImageKind::Floppy || kind == ImageKind::Superfloppy) {
        return {};
    }
    LbaReader read512 = sectorReader(readBytes, imageBytes / sectorBytes, sectorBytes);
    std::vector<std::string> reasons;
    bool partitioned = kind == ImageKind::PartitionedDisk;
    if (partitioned) {
        uint32_t headBytes = uint32_t(std::min<uint64_t>(imageBytes, sectorSizeProbeBytes));
        if (!readBytes(0, headBytes, head)) {
            headBytes = sectorBytes;
        }
        uint32_t lbaBytes = hardDiskSectorBytes(head, headBytes);
        uint64_t diskSectors = std::min<uint64_t>(imageBytes / lbaBytes, 0xFFFFFFFFu);
        reasons = partitionsRefused(sectorReader(readBytes, diskSectors, lbaBytes), diskSectors,
                                    lbaBytes);
        if (reasons.empty()) {
            return {};
        }
        kind = ImageKind::None;
    }
    // A boot sector at sector 0 that fails a check: its reason, not what its boot code would
    // give as partition entries.
    if (looksLikeBpb(sector0) && (!partitioned || hasJumpByte(decodeBpb(sector0)))) {
        return {"sector 0: " +
                bootSectorProblem(sector0, BpbReading::HardDisk, read512, sectorBytes)};
    }
    if (reasons.empty()) {
        std::string known = knownContents(sector0, read512, sectorBytes);
        reasons.push_back("no FAT boot sector and no partition table in sector 0" +
                          (known.empty() ? std::string() : " (" + known + ")"));
    }
    return reasons;
}

// Floppies are read with the 16-bit total only, so a FAT12 volume needs it there; floppy drives
// move 512-byte sectors.
bool floppyVolume(const uint8_t* sector0) {
    BpbLayout layout = hardDiskBpb(sector0);
    return layout.valid && layout.fatBits == 12 && le16(sector0 + 0x13) != 0 &&
           le16(sector0 + 0x0B) == sectorBytes;
}

} // namespace

ImageKind classifyImage(const uint8_t* sector0, uint64_t imageBytes) {
    if (isFatBootSector(sector0)) {
        if (floppyVolume(sector0) && imageBytes <= 2949120) {
            return ImageKind::Floppy;
        }
        return ImageKind::Superfloppy;
    }
    if (hasBootSignature(sector0)) {
        for (int i = 0; i < partitionEntries; ++i) {
            if (partitionEntryUsed(sector0, i)) {
                return ImageKind::PartitionedDisk;
            }
        }
    }
    return ImageKind::None;
}

int bootSectorFatBits(const uint8_t* sector) {
    BpbLayout layout = hardDiskBpb(sector);
    return layout.valid ? layout.fatBits : 0;
}

bool probeImageFile(const std::string& path, ImageKind& kind, std::string& error,
                    int* sector0FatBits, bool* sector0Floppy, OpenMode attachMode,
                    std::vector<std::string>* refusal) {
    int fd = -1;
    uint64_t size = 0;
    VirtualDisk virtualDisk = noVirtualDisk;
    if (!openImageSource(path, OpenMode::ReadOnly, attachMode, false, fd, virtualDisk, size,
                         error)) {
        return false;
    }
    ByteReader read = [fd, &virtualDisk, size](uint64_t offset, uint32_t length, uint8_t* out) {
        for (int attempt = 0; attempt < transferAttempts; ++attempt) {
            if (offset + length <= size && readSourceBytes(fd, virtualDisk, offset, length, out)) {
                return true;
            }
        }
        return false;
    };
    if (sector0FatBits != nullptr || sector0Floppy != nullptr) {
        uint8_t sector0[sectorBytes] = {};
        bool read0 = size >= sectorBytes && read(0, sectorBytes, sector0);
        if (sector0FatBits != nullptr) {
            *sector0FatBits = read0 ? bootSectorFatBits(sector0) : 0;
        }
        if (sector0Floppy != nullptr) {
            *sector0Floppy = read0 && floppyVolume(sector0);
        }
    }
    std::vector<std::string> reasons = probeWith(read, size, kind);
    std::string trouble = virtualDiskTrouble(virtualDisk);
    if (kind == ImageKind::None && !trouble.empty()) {
        reasons.push_back(trouble);
    }
    if (refusal != nullptr) {
        *refusal = reasons;
    }
    if (fd >= 0) {
        close(fd);
    }
    // The drive takes this connection over when the image is attached next.
    closeVirtual(virtualDisk, Park::ForReuse);
    return true;
}

ImageKind probeImageMemory(const std::vector<uint8_t>& bytes) {
    ImageKind kind = ImageKind::None;
    probeWith(
        [&bytes](uint64_t offset, uint32_t length, uint8_t* out) {
            if (offset + length > bytes.size()) {
                return false;
            }
            std::memcpy(out, bytes.data() + offset, length);
            return true;
        },
        bytes.size(), kind);
    return kind;
}

ImageKind probeSparseImage(uint32_t sectors, const SparseSectors& held) {
    ImageKind kind = ImageKind::None;
    uint64_t bytes = uint64_t(sectors) * sectorBytes;
    probeWith(
        [&held, bytes](uint64_t offset, uint32_t length, uint8_t* out) {
            if (offset + length > bytes) {
                return false;
            }
            readHeldBytes(held, offset, length, out);
            return true;
        },
        bytes, kind);
    return kind;
}
