// Probing: what an image holds, read from its bytes before it is attached.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "layout/layout.h"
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

namespace {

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

// Floppies are read with the 16-bit total only, so a FAT12 volume needs it there.
bool floppyVolume(const uint8_t* sector0) {
    BpbLayout layout = hardDiskBpb(sector0);
    return layout.valid && layout.fatBits == 12 && le16(sector0 + 0x13) != 0;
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
                    int* sector0FatBits, bool* sector0Floppy, OpenMode attachMode) {
    int fd = -1;
    uint64_t size = 0;
    VirtualDisk virtualDisk = noVirtualDisk;
    if (!openImageSource(path, OpenMode::ReadOnly, attachMode, false, fd, virtualDisk, size,
                         error)) {
        return false;
    }
    uint64_t sectors = size / sectorBytes;
    if (sector0FatBits != nullptr || sector0Floppy != nullptr) {
        uint8_t sector0[sectorBytes] = {};
        bool read = size >= sectorBytes && readSourceSector(fd, virtualDisk, 0, sector0);
        if (sector0FatBits != nullptr) {
            *sector0FatBits = read ? bootSectorFatBits(sector0) : 0;
        }
        if (sector0Floppy != nullptr) {
            *sector0Floppy = read && floppyVolume(sector0);
        }
    }
    probeWith(
        [fd, &virtualDisk, sectors](uint32_t sector, uint8_t* out) {
            return sector < sectors && readSourceSector(fd, virtualDisk, sector, out);
        },
        size, kind);
    if (fd >= 0) {
        close(fd);
    }
    // The drive takes this connection over when the image is attached next.
    closeVirtual(virtualDisk, Park::ForReuse);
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

ImageKind probeSparseImage(uint32_t sectors, const SparseSectors& held) {
    ImageKind kind = ImageKind::None;
    probeWith(
        [&held, sectors](uint32_t sector, uint8_t* out) {
            if (sector >= sectors) {
                return false;
            }
            readHeldSector(held, sector, out);
            return true;
        },
        uint64_t(sectors) * sectorBytes, kind);
    return kind;
}
