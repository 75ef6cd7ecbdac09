/*
 * Walks a directory part by part through the shared DirectoryBuffer and turns its 32-byte slots
 * into entries, pairing each with the long name held in the slots before it. Live names build up
 * in a gatherer, deleted ones in a small window of raw slots; both outlive a part, so a name may
 * straddle two loads. A separate step turns the stored UTF-16 units into UTF-8.
 */
#include "fat/entries.h"

#include <cstring>

#include "fat/fat.h"
#include "fat/longname.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "layout/cp437.h"
#include "platform/platform.h"

bool listEntries(uint32_t cluster, std::vector<NamedEntry>& entries, DeletedRecords deleted) {
    entries.clear();
    // Drops failures left by earlier reads, so the result at the end speaks for this listing
    // alone.
    takeDiskFailures();
    DirectoryLoad load;
    startDirectoryLoad(load, cluster);
    LongNameGatherer gatherer;
    startGathering(gatherer);
    LongName name;
    // The deleted long-name slots met since the last other slot, as they stand.
    uint8_t deletedSlots[maxLongNameSlots * dirEntryBytes];
    int deletedCount = 0;
    uint32_t slots = 0;
    for (uint32_t bytes = loadDirectoryPart(load); bytes > 0; bytes = loadDirectoryPart(load)) {
        const uint8_t* part = farPointer(directoryBufferSegment, 0, bytes);
        for (uint32_t o = 0; o < bytes && slots < directoryMaxSlots; o += dirEntryBytes, ++slots) {
            const uint8_t* slot = part + o;
            uint32_t sector = partSector(load, o);
            uint32_t inSector = o % volumeSectorBytes(currentVolume);
            bool named = gatherLongName(gatherer, slot, name);
            if (slot[0x0B] == attrLongName && slot[0] == deletedMark) {
                if (deletedCount == maxLongNameSlots) {
                    // A full window drops its oldest slot, keeping those nearest the record that
                    // may follow.
                    std::memmove(deletedSlots, deletedSlots + dirEntryBytes,
                                 (maxLongNameSlots - 1) * dirEntryBytes);
                    --deletedCount;
                }
                std::memcpy(deletedSlots + deletedCount++ * dirEntryBytes, slot, dirEntryBytes);
                continue;
            }
            if (isValidEntry(slot)) {
                entries.push_back({decodeDirEntry(slot), {}, sector, inSector});
                if (named) {
                    entries.back().longName.assign(name.chars, name.chars + name.length);
                }
            } else if (deleted == DeletedRecords::Include && isValidDeletedEntry(slot)) {
                entries.push_back({decodeDirEntry(slot), {}, sector, inSector, true});
                if (deletedLongName(deletedSlots, deletedCount, slot, name)) {
                    entries.back().longName.assign(name.chars, name.chars + name.length);
                }
            }
            // Any other slot ends the run, so deleted name slots serve only the record directly
            // after them.
            deletedCount = 0;
        }
    }
    return !takeDiskFailures().readFailed;
}

std::string utf8OfLongName(const std::u16string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char32_t code = name[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra increment
            // skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        appendUtf8(out, code);
    }
    return out;
}
