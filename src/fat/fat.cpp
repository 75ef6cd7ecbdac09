#include "fat/fat.h"

#include <algorithm>
#include <vector>

#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/platform.h"

uint32_t fatBufferSegment = 0;
uint32_t clustersFreed = 0;

namespace {

// Which volume's FAT12 table FatBuffer holds: valid only after a load without a failed read.
struct Fat12Owner {
    bool valid;
    uint8_t biosDrive;
    uint32_t fatStart;
    uint32_t fatSectors;
};
Fat12Owner fat12Owner = {};

uint32_t bytesPerSector() {
    return volumeSectorBytes(currentVolume);
}

// FAT sectors held while a FAT change runs. FAT16/FAT32: each read or changed sector has a
// sector-sized slot of FatBuffer, so the change reads it once and writes it once; outside a
// change nothing is kept between calls. FAT12: the table is in FatBuffer anyway; only which of
// the first copy's sectors changed is noted (a table has at most 128 sectors).
constexpr uint32_t heldSlots = fatBufferBytes / sectorBytes; // room for the smallest sectors
// Slots of FatBuffer for sectors of the current volume's size.
uint32_t slotCount() {
    return fatBufferBytes / bytesPerSector();
}
struct HeldSector {
    bool used;
    bool dirty;
    uint32_t relative; // FAT sector counted from the first copy's start
    uint32_t lastUse;
};
HeldSector held[heldSlots] = {};
uint32_t useClock = 0;
// Which slot holds each FAT sector of the current volume, so that a chain of a million clusters
// finds its sector without a search. FAT32 cluster numbers have 28 bits, so no entry lies past
// sector 2^21 of a copy: the map never needs more than 2 MB.
constexpr uint8_t notHeld = 0xFF;
constexpr uint32_t maxMappedSectors = uint32_t(1) << 21;
static_assert(heldSlots < notHeld);
std::vector<uint8_t> slotOfSector;
// The FAT sector looked up last: a lookup of the one after it is a chain going on through the
// FAT, which the next sectors are read ahead for.
uint32_t lastRelative = 0xFFFFFFFF;
constexpr uint32_t fat12MaxSectors = fatBufferBytes / sectorBytes;
bool fat12Changed[fat12MaxSectors] = {};
int fatChangeDepth = 0;
int fatWalkDepth = 0;
// Whether the change has flushed what was written before its first FAT sector.
bool fatChangeFlushed = false;

uint32_t entriesPerSector() {
    return bytesPerSector() / (currentVolume.fatType == fat16 ? 2 : 4);
}

// FAT12 packs two 12-bit entries into three bytes:
//   byte b:     entry n (even) bits 0-7
//   byte b + 1: entry n bits 8-11 (low nibble), entry n + 1 bits 0-3 (high nibble)
//   byte b + 2: entry n + 1 bits 4-11
// with b = (n div 2) x 3; read as a 16-bit word at b (even n) or b + 1 (odd n).
uint32_t fat12Get(uint32_t n) {
    uint32_t at = n / 2 * 3 + (n & 1);
    if (at + 1 >= currentVolume.sectorsPerFat * bytesPerSector()) {
        return 0;
    }
    uint16_t word = peek16(fatBufferSegment, at);
    return (n & 1) ? word >> 4 : word & 0xFFF;
}

void fat12Set(uint32_t n, uint32_t value) {
    uint32_t b = n / 2 * 3;
    uint32_t copyBytes = currentVolume.sectorsPerFat * bytesPerSector();
    if (((n & 1) ? b + 2 : b + 1) >= copyBytes) {
        return;
    }
    // An entry may straddle two sectors of the table.
    fat12Changed[b / bytesPerSector()] = true;
    fat12Changed[((n & 1) ? b + 2 : b + 1) / bytesPerSector()] = true;
    for (uint32_t k = 0; k < currentVolume.numberOfFats; ++k) {
        uint32_t base = k * copyBytes;
        if ((n & 1) == 0) {
            poke8(fatBufferSegment, base + b, uint8_t(value));
            uint8_t high = peek8(fatBufferSegment, base + b + 1);
            poke8(fatBufferSegment, base + b + 1, uint8_t((high & 0xF0) | ((value >> 8) & 0x0F)));
        } else {
            uint8_t low = peek8(fatBufferSegment, base + b + 1);
            poke8(fatBufferSegment, base + b + 1, uint8_t((low & 0x0F) | ((value & 0x0F) << 4)));
            poke8(fatBufferSegment, base + b + 2, uint8_t(value >> 4));
        }
    }
}

// FAT16/FAT32: the entry of n in the sector held in `slot`.
uint32_t heldEntry(int slot, uint32_t n) {
    uint32_t at = uint32_t(slot) * bytesPerSector();
    uint32_t i = n % entriesPerSector();
    if (currentVolume.fatType == fat16) {
        return peek16(fatBufferSegment, at + i * 2);
    }
    return peek32(fatBufferSegment, at + i * 4) & 0x0FFFFFFF;
}

// FAT32 entries keep their four reserved high bits; only the low 28 bits are the value.
void setHeldEntry(int slot, uint32_t n, uint32_t value) {
    uint32_t at = uint32_t(slot) * bytesPerSector();
    uint32_t i = n % entriesPerSector();
    if (currentVolume.fatType == fat16) {
        poke16(fatBufferSegment, at + i * 2, uint16_t(value));
    } else {
        uint32_t reserved = peek32(fatBufferSegment, at + i * 4) & 0xF0000000;
        poke32(fatBufferSegment, at + i * 4, reserved | (value & 0x0FFFFFFF));
    }
    held[slot].dirty = true;
}

// Relative FAT sector of entry n; false when it lies outside one FAT copy.
bool fatSectorOf(uint32_t n, uint32_t& relative) {
    relative = n / entriesPerSector();
    return relative < currentVolume.sectorsPerFat && relative < maxMappedSectors;
}

bool ownsFat12Table() {
    const VolumeRecord& v = currentVolume;
    return fat12Owner.valid && fat12Owner.biosDrive == v.biosDrive &&
           fat12Owner.fatStart == v.fatStart && fat12Owner.fatSectors == v.fatSectors;
}

// The first FAT write of a change comes after a flush, so that the directory entries written
// before it (the deleted marks) are on stable storage before any cluster they owned is free.
bool readyToWriteFat() {
    if (diskChangeBroken()) {
        return false;
    }
    if (!fatChangeFlushed) {
        fatChangeFlushed = true;
        // An entry whose write was refused late (a virtual disk answers after the fact) still
        // owns its clusters on the disk: no FAT sector may follow it.
        if (!flushDisks()) {
            raiseWriteFailure();
            return false;
        }
    }
    return true;
}

// Writes every changed held sector, in ascending order, to the first copy, then to each further
// copy; runs of neighbouring sectors in neighbouring slots go as one transfer.
void writeHeldSectors() {
    int order[heldSlots];
    uint32_t count = 0;
    for (uint32_t i = 0; i < slotCount(); ++i) {
        if (held[i].used && held[i].dirty) {
            order[count++] = int(i);
        }
    }
    if (count == 0 || !readyToWriteFat()) {
        return;
    }
    std::sort(order, order + count,
              [](int a, int b) { return held[a].relative < held[b].relative; });
    const VolumeRecord& v = currentVolume;
    for (uint32_t k = 0; k < v.numberOfFats; ++k) {
        for (uint32_t i = 0; i < count;) {
            uint32_t run = 1;
            while (i + run < count &&
                   held[order[i + run]].relative == held[order[i]].relative + run &&
                   order[i + run] == order[i] + int(run)) {
                ++run;
            }
            writeSectors(v.fatStart + k * v.sectorsPerFat + held[order[i]].relative, uint16_t(run),
                         fatBufferSegment, uint32_t(order[i]) * bytesPerSector());
            i += run;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        held[order[i]].dirty = false;
    }
}

// FAT12: writes the table's changed sectors, ascending, copy after copy.
void writeChangedFat12Sectors() {
    const VolumeRecord& v = currentVolume;
    uint32_t sectors = v.sectorsPerFat < fat12MaxSectors ? v.sectorsPerFat : fat12MaxSectors;
    bool any = false;
    for (uint32_t r = 0; r < sectors; ++r) {
        any = any || fat12Changed[r];
    }
    // Never write a table that is not this volume's, or one whose reading failed.
    if (!any || v.fatType != fat12 || !ownsFat12Table() || !readyToWriteFat()) {
        return;
    }
    for (uint32_t k = 0; k < v.numberOfFats; ++k) {
        for (uint32_t r = 0; r < sectors;) {
            if (!fat12Changed[r]) {
                ++r;
                continue;
            }
            uint32_t run = 1;
            while (r + run < sectors && fat12Changed[r + run]) {
                ++run;
            }
            uint32_t at = k * v.sectorsPerFat + r;
            writeSectors(v.fatStart + at, uint16_t(run), fatBufferSegment, at * bytesPerSector());
            r += run;
        }
    }
    std::fill(fat12Changed, fat12Changed + fat12MaxSectors, false);
}

void releaseSlot(uint32_t slot) {
    if (held[slot].used && held[slot].relative < slotOfSector.size()) {
        slotOfSector[held[slot].relative] = notHeld;
    }
    held[slot] = HeldSector{};
}

void dropHeldSectors() {
    for (uint32_t i = 0; i < heldSlots; ++i) {
        releaseSlot(i);
    }
}

int leastRecentlyUsedUnchanged() {
    int slot = -1;
    for (uint32_t i = 0; i < slotCount(); ++i) {
        if (!held[i].dirty && (slot < 0 || held[i].lastUse < held[slot].lastUse)) {
            slot = int(i);
        }
    }
    return slot;
}

// A free slot for a sector not held yet: the first unused one; else, in a walk outside a FAT
// change, the whole hold starts again empty; else, when every sector held has changed, all of
// them are written and the hold starts again empty (a long chain streams through it); else the
// least recently used unchanged one. -1 when none can be had.
int slotToFill() {
    for (uint32_t i = 0; i < slotCount(); ++i) {
        if (!held[i].used) {
            return int(i);
        }
    }
    // A walk that changes nothing streams through the hold, so that the sectors after the one
    // asked for are read ahead in one transfer.
    if (fatChangeDepth == 0) {
        dropHeldSectors();
        return 0;
    }
    int slot = leastRecentlyUsedUnchanged();
    if (slot >= 0) {
        releaseSlot(uint32_t(slot));
        return slot;
    }
    writeHeldSectors();
    if (diskChangeBroken()) {
        // The change has failed, so nothing more reaches the disk: a changed sector may go.
        slot = int(useClock % slotCount());
        releaseSlot(uint32_t(slot));
        return slot;
    }
    dropHeldSectors();
    return 0;
}

// Reads FAT sector `relative` into `slot` and, when the walk came from the sector before it, in
// the same transfer the sectors after it that are not held, as far as the free slots after
// `slot` and the FAT copy reach: a long chain goes on into them. False when the sector itself
// cannot be read.
bool fillSlots(int slot, uint32_t relative, bool ahead) {
    const VolumeRecord& v = currentVolume;
    uint32_t run = 1;
    uint32_t end = std::min<uint32_t>(v.sectorsPerFat, uint32_t(slotOfSector.size()));
    while (ahead && uint32_t(slot) + run < slotCount() && !held[slot + run].used &&
           relative + run < end && slotOfSector[relative + run] == notHeld) {
        ++run;
    }
    uint32_t offset = uint32_t(slot) * bytesPerSector();
    if (run == 1 ||
        !readSectorsAhead(v.fatStart + relative, uint16_t(run), fatBufferSegment, offset)) {
        run = 1;
        if (!readSectors(v.fatStart + relative, 1, fatBufferSegment, offset)) {
            return false;
        }
    }
    for (uint32_t k = 0; k < run; ++k) {
        held[slot + k] = HeldSector{true, false, relative + k, ++useClock};
        slotOfSector[relative + k] = uint8_t(slot + k);
    }
    return true;
}

// The slot that holds FAT sector `relative`, read from the first copy when it is not held yet;
// -1 when it cannot be read.
int holdSector(uint32_t relative) {
    uint32_t mapped = std::min(currentVolume.sectorsPerFat, maxMappedSectors);
    if ((fatChangeDepth == 0 && fatWalkDepth == 0) || slotOfSector.size() != mapped) {
        dropHeldSectors();
        if (slotOfSector.size() != mapped) {
            slotOfSector.assign(mapped, notHeld);
        }
    }
    bool ahead = relative == lastRelative + 1;
    lastRelative = relative;
    uint8_t at = slotOfSector[relative];
    if (at != notHeld) {
        held[at].lastUse = ++useClock;
        return at;
    }
    int slot = slotToFill();
    return fillSlots(slot, relative, ahead) ? slot : -1;
}

} // namespace

bool isDataCluster(uint32_t value) {
    return value >= 2 && value - 2 < currentVolume.clusterCount;
}

bool isEndOfChain(uint32_t value) {
    // The eight values up to the type's end-of-chain value all end a chain.
    uint32_t eoc = currentVolume.eocValue;
    return value >= eoc - 7 && value <= eoc;
}

bool fat12TableLoaded() {
    return currentVolume.fatType == fat12 && ownsFat12Table();
}

uint32_t getFatEntry(uint32_t cluster) {
    if (currentVolume.fatType == fat12) {
        return fat12Get(cluster);
    }
    uint32_t relative;
    if (!fatSectorOf(cluster, relative)) {
        return 0;
    }
    // A sector that cannot be read gives a free entry, which ends every walk.
    int slot = holdSector(relative);
    return slot < 0 ? 0 : heldEntry(slot, cluster);
}

bool isBadCluster(uint32_t value) {
    return value == currentVolume.eocValue - 8;
}

bool readFatEntry(uint32_t cluster, uint32_t& value) {
    value = 0;
    if (currentVolume.fatType == fat12) {
        if (!fat12TableLoaded()) {
            return false;
        }
        value = fat12Get(cluster);
        return true;
    }
    uint32_t relative;
    if (!fatSectorOf(cluster, relative)) {
        return true;
    }
    int slot = holdSector(relative);
    if (slot < 0) {
        return false;
    }
    value = heldEntry(slot, cluster);
    return true;
}

void beginFatWalk() {
    if (fatWalkDepth++ == 0 && fatChangeDepth == 0) {
        dropHeldSectors();
    }
}

void endFatWalk() {
    if (fatWalkDepth > 0 && --fatWalkDepth == 0 && fatChangeDepth == 0) {
        dropHeldSectors();
    }
}

bool setFatEntry(uint32_t cluster, uint32_t value) {
    if (currentVolume.fatType == fat12) {
        if (value > 0xFFF) {
            return false;
        }
        uint32_t old = fat12Get(cluster);
        fat12Set(cluster, value);
        if (value == 0 && old != 0) {
            ++clustersFreed;
        }
        return true;
    }
    uint32_t relative;
    if (!fatSectorOf(cluster, relative)) {
        return false;
    }
    beginFatChange();
    bool changed = false;
    int slot = holdSector(relative);
    if (slot >= 0) {
        uint32_t old = heldEntry(slot, cluster);
        setHeldEntry(slot, cluster, value);
        if (value == 0 && old != 0) {
            ++clustersFreed;
        }
        changed = true;
    }
    endFatChange();
    return changed;
}

void freeChain(uint32_t start) {
    if (!isDataCluster(start)) {
        return;
    }
    const uint32_t bound = currentVolume.clusterCount + 1;
    beginFatChange();
    uint32_t c = start;
    uint32_t step = 0;
    bool done = false;
    while (!done && step < bound) {
        uint32_t v = 0;
        if (currentVolume.fatType == fat12) {
            v = fat12Get(c);
        } else {
            // The entries of one FAT sector are freed in one pass while the chain stays in it.
            uint32_t relative;
            int slot = fatSectorOf(c, relative) ? holdSector(relative) : -1;
            if (slot < 0) {
                break;
            }
            const uint32_t perSector = entriesPerSector();
            const uint32_t first = relative * perSector;
            uint8_t* sector =
                farPointer(fatBufferSegment, uint32_t(slot) * bytesPerSector(), bytesPerSector());
            bool fat16Entries = currentVolume.fatType == fat16;
            for (;;) {
                uint8_t* entry = sector + (c - first) * (fat16Entries ? 2 : 4);
                v = fat16Entries ? le16(entry) : le32(entry) & 0x0FFFFFFF;
                bool end = isEndOfChain(v);
                // A free entry is also where a cyclic chain comes back to a cluster freed
                // already, and what a FAT sector that cannot be read gives.
                if (!end && !isDataCluster(v)) {
                    done = true;
                    break;
                }
                if (fat16Entries) {
                    putLe16(entry, 0);
                } else {
                    putLe32(entry, le32(entry) & 0xF0000000);
                }
                held[slot].dirty = true;
                ++clustersFreed;
                ++step;
                c = v;
                if (end || step >= bound) {
                    done = true;
                    break;
                }
                if (c - first >= perSector) {
                    break;
                }
            }
            continue;
        }
        bool end = isEndOfChain(v);
        if (!end && !isDataCluster(v)) {
            break;
        }
        fat12Set(c, 0);
        ++clustersFreed;
        ++step;
        if (end) {
            break;
        }
        c = v;
    }
    endFatChange();
}

void readFatEntrySoon(uint32_t cluster) {
    uint32_t relative;
    if (currentVolume.fatType == fat12 || !fatSectorOf(cluster, relative)) {
        return;
    }
    // Neighbouring chains mostly start in one FAT sector, and the chains of a whole tree often
    // in a few hundred neighbouring ones: a run of them (64 KB of 512-byte sectors, what one
    // fill of the held sectors reads) is asked for at once, and not again while the chains
    // asked about stay inside it. One request then answers the FAT lookups of many
    // directories, instead of each directory's lookups waiting behind the reads ahead of it.
    constexpr uint32_t runSectors = 128;
    static uint32_t askedFrom = 0xFFFFFFFF;
    if (relative - askedFrom < runSectors) { // unsigned: false below askedFrom
        return;
    }
    bool held =
        fatChangeDepth > 0 && relative < slotOfSector.size() && slotOfSector[relative] != notHeld;
    if (held) {
        return;
    }
    askedFrom = relative;
    uint32_t run = std::min(runSectors, currentVolume.sectorsPerFat - relative);
    readSectorsSoon(currentVolume.fatStart + relative, uint16_t(run));
}

void beginFatChange() {
    beginDiskChange();
    if (fatChangeDepth++ == 0) {
        fatChangeFlushed = false;
        dropHeldSectors();
    }
}

void endFatChange() {
    if (fatChangeDepth > 0 && --fatChangeDepth == 0) {
        if (currentVolume.fatType == fat12) {
            writeChangedFat12Sectors();
        } else {
            writeHeldSectors();
        }
        dropHeldSectors();
    }
    endDiskChange();
}

uint32_t clusterToSector(uint32_t cluster) {
    const VolumeRecord& v = currentVolume;
    if (cluster == 0) {
        return v.rootStart;
    }
    return v.dataStart + (cluster - 2) * v.sectorsPerCluster;
}

void loadFat12Table() {
    const VolumeRecord& v = currentVolume;
    if (v.fatType != fat12 || v.fatSectors * bytesPerSector() > fatBufferBytes) {
        return;
    }
    bool loaded = readSectors(v.fatStart, uint16_t(v.fatSectors), fatBufferSegment, 0);
    fat12Owner = Fat12Owner{loaded, v.biosDrive, v.fatStart, v.fatSectors};
    std::fill(fat12Changed, fat12Changed + fat12MaxSectors, false);
}

void writeFat12Table() {
    const VolumeRecord& v = currentVolume;
    // Never write a table that is not this volume's, or one whose reading failed.
    if (v.fatType != fat12 || !ownsFat12Table()) {
        return;
    }
    writeSectors(v.fatStart, uint16_t(v.fatSectors), fatBufferSegment, 0);
    std::fill(fat12Changed, fat12Changed + fat12MaxSectors, false);
}
