// Probing: what an image holds, read from its bytes before it is attached.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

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

bool probeWith(const ByteReader& readBytes, uint64_t imageBytes, ImageKind& kind) {
    uint8_t head[sectorSizeProbeBytes] = {};
    if (imageBytes < sectorBytes || !readBytes(0, sectorBytes, head)) {
        kind = ImageKind::None;
        return true;
    }
    kind = classifyImage(head, imageBytes);
    if (kind != ImageKind::PartitionedDisk) {
        return true;
    }
    uint32_t headBytes = uint32_t(std::min<uint64_t>(imageBytes, sectorSizeProbeBytes));
    if (!readBytes(0, headBytes, head)) {
        headBytes = sectorBytes;
    }
    uint32_t bytesPerSector = hardDiskSectorBytes(head, headBytes);
    uint64_t diskSectors = std::min<uint64_t>(imageBytes / bytesPerSector, 0xFFFFFFFFu);
    SectorReader read = [&](uint32_t sector, uint8_t* out) {
        return sector < diskSectors &&
               readBytes(uint64_t(sector) * bytesPerSector, bytesPerSector, out);
    };
    std::vector<PresentedTable> tables;
    std::vector<uint32_t> bootSectors;
    walkPartitionTables(read, uint32_t(diskSectors), bytesPerSector, tables, bootSectors);
    for (uint32_t where : bootSectors) {
        uint8_t boot[maxSectorBytes];
        if (read(where, boot) && isFatBootSector(boot)) {
            return true;
        }
    }
    kind = ImageKind::None;
    return true;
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
                    int* sector0FatBits, bool* sector0Floppy, OpenMode attachMode) {
    int fd = -1;
    uint64_t size = 0;
    VirtualDisk virtualDisk = noVirtualDisk;
    if (!openImageSource(path, OpenMode::ReadOnly, attachMode, false, fd, virtualDisk, size,
                         error)) {
        return false;
    }
    if (sector0FatBits != nullptr || sector0Floppy != nullptr) {
        uint8_t sector0[sectorBytes] = {};
        bool read =
            size >= sectorBytes && readSourceBytes(fd, virtualDisk, 0, sectorBytes, sector0);
        if (sector0FatBits != nullptr) {
            *sector0FatBits = read ? bootSectorFatBits(sector0) : 0;
        }
        if (sector0Floppy != nullptr) {
            *sector0Floppy = read && floppyVolume(sector0);
        }
    }
    probeWith(
        [fd, &virtualDisk, size](uint64_t offset, uint32_t length, uint8_t* out) {
            return offset + length <= size && readSourceBytes(fd, virtualDisk, offset, length, out);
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
