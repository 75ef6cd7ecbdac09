#include "fat/directory.h"

#include <algorithm>
#include <cstring>

#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/platform.h"
#include "screen/strings.h"

uint32_t directoryBufferSegment = 0;
uint8_t currentPath[currentPathBytes] = {};
uint32_t currentDirCluster = 0;
uint32_t entrySector = 0;
uint32_t entryOffset = 0;
uint32_t entryPartStart = 0;
DirName lastFileName = {};
uint32_t previousWindowSector = 0;
bool firstClusterRead = true;

namespace {

// Room for a path being resolved; longer text is cut here.
constexpr uint32_t pathRoom = 512;

// Bytes no listable name or extension holds: the control characters, the deleted mark, 0xA8 to
// 0xCF and twelve punctuation marks. A table, because every slot of every directory read passes
// its eleven name bytes through it.
struct ForbiddenNameBytes {
    bool byte[256];
};
constexpr ForbiddenNameBytes forbiddenNameBytes = [] {
    ForbiddenNameBytes t{};
    for (int c = 0; c < 256; ++c) {
        t.byte[c] = c < 0x20 || c == 0xE5 || (c >= 0xA8 && c <= 0xCF);
    }
    for (int c : {0x22, 0x27, 0x2A, 0x2C, 0x2F, 0x3A, 0x3C, 0x3E, 0x3F, 0x5C, 0x60, 0x7C}) {
        t.byte[c] = true;
    }
    return t;
}();

void makeDirName(const uint8_t* text, uint8_t* out) {
    std::memset(out, ' ', 11);
    out[11] = cr;
    uint32_t i = 0;
    bool hasDot = false;
    for (uint32_t k = 0; text[k] != cr; ++k) {
        if (text[k] == '.') {
            hasDot = true;
            break;
        }
    }
    if (!hasDot) {
        for (uint32_t n = 0; n < 11 && text[i] != cr; ++n) {
            out[n] = text[i++];
        }
        return;
    }
    uint32_t n = 0;
    while (n < 8 && text[i] != '.' && text[i] != cr) {
        out[n++] = text[i++];
    }
    // Past a full name part, the next character stands where the dot would be.
    if (text[i] != cr) {
        ++i;
    }
    for (uint32_t m = 0; m < 3 && text[i] != '.' && text[i] != cr; ++m) {
        out[8 + m] = text[i++];
    }
}

// Only the window's sectors that belong to the directory are compared: the last root window may
// reach into the data area, where a subdirectory's slots or a file's bytes would otherwise be
// taken for a root entry.
// `wanted` is the first `wantedBytes` of the slot looked for: the 11 name bytes, or all 32.
bool windowHas(const uint8_t* wanted, uint32_t wantedBytes, LabelSlots labels, uint32_t bytes,
               uint32_t& offset) {
    const uint8_t* window = farPointer(directoryBufferSegment, 0, bytes);
    for (uint32_t o = 0; o < bytes; o += dirEntryBytes) {
        const uint8_t* slot = window + o;
        if (labels != LabelSlots::Match &&
            isVolumeLabel(slot[0x0B]) != (labels == LabelSlots::Only)) {
            continue;
        }
        if (std::memcmp(slot, wanted, wantedBytes) == 0) {
            offset = o;
            return true;
        }
    }
    return false;
}

uint32_t bytesPerSector() {
    return volumeSectorBytes(currentVolume);
}

// Reads one window part from `sector` to DirectoryBuffer offset 0; what cannot be read is
// cleared, so that it holds no entries.
void readWindowPart(uint32_t sector) {
    uint32_t bytes = windowPartBytes();
    readSectors(sector, uint16_t(bytes / bytesPerSector()), directoryBufferSegment, 0,
                OnFailure::Clear);
}

// Looks the slot up in the window at `sector` of `bytes` that belong to the directory, part by
// part.
FoundEntry searchWindow(uint32_t sector, uint32_t bytes, const uint8_t* wanted,
                        uint32_t wantedBytes, LabelSlots labels) {
    const uint32_t partBytes = windowPartBytes();
    for (uint32_t part = 0; part < bytes; part += partBytes) {
        uint32_t partSector = sector + part / bytesPerSector();
        readWindowPart(partSector);
        uint32_t offset = 0;
        if (windowHas(wanted, wantedBytes, labels, std::min(partBytes, bytes - part), offset)) {
            return FoundEntry{true, sector, part + offset, part};
        }
        previousWindowSector = partSector;
    }
    return FoundEntry{false, 0, 0};
}

// More bytes than all the volume's clusters hold: no file of this volume has that size. Any
// 32-bit size (up to 4 GiB - 1) is possible on a volume that large.
bool isImpossibleSize(uint32_t size) {
    const VolumeRecord& v = currentVolume;
    return uint64_t(size) > uint64_t(v.clusterCount) * v.sectorsPerCluster * bytesPerSector();
}

bool hasFixedRoot() {
    return currentVolume.fatType != fat32;
}

// An empty record (no volume was found) has no windows: every lookup finds nothing at once.
bool hasVolume() {
    return currentVolume.sectorsPerCluster != 0;
}

// The path as walked, into `out` (pathRoom bytes): cut short when it has no terminator in reach,
// trailing separators removed.
void walkCopy(const uint8_t* path, uint8_t* out) {
    uint32_t i = 0;
    while (i + 2 < pathRoom && path[i] != cr) {
        out[i] = path[i];
        ++i;
    }
    out[i] = cr;
    out[i + 1] = 0;
    while (i > 0 && (out[i - 1] == '\\' || out[i - 1] == '/')) {
        out[--i] = cr;
    }
}

bool isDriveComponent(uint16_t n, const uint8_t* component) {
    return n == 1 && component[1] == ':';
}

// How a directory entry whose start cluster is 0 is taken: as the root (what ".." records hold)
// or as no directory at all.
enum class ZeroStart { Root, NoDirectory };

// Enters the directory `component` names in currentDirCluster; false, leaving currentDirCluster
// as it was, when there is none of that name or the entry is no directory to enter.
bool enterDirectory(const uint8_t* component, ZeroStart zero, FoundEntry& found) {
    found = findEntry(currentDirCluster, dirNameOf(component));
    if (!found.found) {
        return false;
    }
    uint8_t slot[dirEntryBytes];
    copyFromFar(slot, directoryBufferSegment, slotInBuffer(found), dirEntryBytes);
    DirEntry e = decodeDirEntry(slot);
    uint32_t start = startCluster(e);
    // Only a directory leads on; a file or label of that name, or a directory entry pointing
    // nowhere, is no directory of the path.
    bool enterable = start == 0 ? zero == ZeroStart::Root : isDataCluster(start);
    if (!(e.attr & attrDirectory) || !enterable) {
        return false;
    }
    currentDirCluster = start;
    return true;
}

} // namespace

DirEntry decodeDirEntry(const uint8_t* slot) {
    DirEntry e;
    std::memcpy(e.name, slot, 8);
    std::memcpy(e.ext, slot + 8, 3);
    e.attr = slot[0x0B];
    e.reserved[0] = slot[0x0C];
    e.reserved[1] = slot[0x0D];
    e.createTime = le16(slot + 0x0E);
    e.createDate = le16(slot + 0x10);
    e.unused = le16(slot + 0x12);
    e.clusterHi = le16(slot + 0x14);
    e.accessTime = le16(slot + 0x16);
    e.accessDate = le16(slot + 0x18);
    e.clusterLo = le16(slot + 0x1A);
    e.size = le32(slot + 0x1C);
    return e;
}

void encodeDirEntry(const DirEntry& e, uint8_t* slot) {
    std::memcpy(slot, e.name, 8);
    std::memcpy(slot + 8, e.ext, 3);
    slot[0x0B] = e.attr;
    slot[0x0C] = e.reserved[0];
    slot[0x0D] = e.reserved[1];
    putLe16(slot + 0x0E, e.createTime);
    putLe16(slot + 0x10, e.createDate);
    putLe16(slot + 0x12, e.unused);
    putLe16(slot + 0x14, e.clusterHi);
    putLe16(slot + 0x16, e.accessTime);
    putLe16(slot + 0x18, e.accessDate);
    putLe16(slot + 0x1A, e.clusterLo);
    putLe32(slot + 0x1C, e.size);
}

bool isVolumeLabel(uint8_t attr) {
    return (attr & attrVolumeLabel) != 0 && attr != attrLongName;
}

LabelSlots labelSlotsFor(const DirEntry& entry) {
    return isVolumeLabel(entry.attr) ? LabelSlots::Only : LabelSlots::PassOver;
}

uint32_t startCluster(const DirEntry& e) {
    return uint32_t(e.clusterHi) << 16 | e.clusterLo;
}

uint32_t slotStartCluster(const uint8_t* slot) {
    return uint32_t(le16(slot + 0x14)) << 16 | le16(slot + 0x1A);
}

DirName dirNameOf(const uint8_t* text) {
    DirName d;
    makeDirName(text, d.bytes);
    return d;
}

void toDirName(uint8_t* text) {
    if (text[0] == cr) {
        return;
    }
    uint8_t out[12];
    makeDirName(text, out);
    std::memcpy(text, out, 12);
}

bool isValidEntry(const uint8_t* slot) {
    if (slot[0] == ' ') {
        return false;
    }
    for (int i = 0; i < 11; ++i) {
        if (forbiddenNameBytes.byte[slot[i]]) {
            return false;
        }
    }
    if (slot[0x0B] > 0x40) {
        return false;
    }
    uint16_t time = le16(slot + 0x16);
    if ((time >> 11) > 24 || ((time >> 5) & 0x3F) > 60 || (time & 0x1F) * 2 > 60) {
        return false;
    }
    uint16_t date = le16(slot + 0x18);
    if (((date >> 5) & 0x0F) > 12 || (date & 0x1F) > 32) {
        return false;
    }
    return !isImpossibleSize(le32(slot + 0x1C));
}

bool isValidDeletedEntry(const uint8_t* slot) {
    if (slot[0] != deletedMark || slot[0x0B] == attrLongName) {
        return false;
    }
    uint8_t copy[dirEntryBytes];
    std::memcpy(copy, slot, dirEntryBytes);
    copy[0] = '_';
    return isValidEntry(copy);
}

bool isNameByte(uint8_t c) {
    return !forbiddenNameBytes.byte[c];
}

namespace {

uint32_t clusterBytes() {
    return uint32_t(currentVolume.sectorsPerCluster) * bytesPerSector();
}

// Remembers `cluster` as passed; false when the walk has passed it before. The first clusters
// are kept in a list, searched whole; a longer chain moves them into the hash table, which is
// cleared only then, so that the many short walks cost no more than their list.
bool rememberCluster(ChainWalk& walk, uint32_t cluster) {
    if (walk.count < chainWalkListed) {
        for (uint32_t i = 0; i < walk.count; ++i) {
            if (walk.listed[i] == cluster) {
                return false;
            }
        }
        walk.listed[walk.count++] = cluster;
        return true;
    }
    if (walk.count == chainWalkListed) {
        std::memset(walk.table, 0, sizeof walk.table);
        for (uint32_t i = 0; i < chainWalkListed; ++i) {
            uint32_t place = (walk.listed[i] * 2654435761u) >> (32 - chainWalkTableBits);
            while (walk.table[place] != 0) {
                place = (place + 1) % chainWalkTableSize;
            }
            walk.table[place] = walk.listed[i];
        }
    }
    // The walk's limit keeps the table at most half full, so a free place is always found.
    uint32_t place = (cluster * 2654435761u) >> (32 - chainWalkTableBits);
    while (walk.table[place] != 0) {
        if (walk.table[place] == cluster) {
            return false;
        }
        place = (place + 1) % chainWalkTableSize;
    }
    walk.table[place] = cluster;
    ++walk.count;
    return true;
}

static_assert(2 * (directoryMaxBytes / sectorBytes) <= chainWalkTableSize,
              "a directory's clusters fill at most half the walk's table");

} // namespace

bool startChainWalk(ChainWalk& walk, uint32_t start) {
    walk.cluster = 0;
    walk.count = 0;
    walk.limit = hasVolume() ? directoryMaxBytes / clusterBytes() : 0;
    if (walk.limit == 0 || !isDataCluster(start)) {
        return false;
    }
    rememberCluster(walk, start);
    walk.cluster = start;
    return true;
}

bool stepChainWalk(ChainWalk& walk) {
    if (walk.cluster == 0) {
        return false;
    }
    uint32_t next = walk.count < walk.limit ? getFatEntry(walk.cluster) : 0;
    walk.cluster = isDataCluster(next) && rememberCluster(walk, next) ? next : 0;
    return walk.cluster != 0;
}

void startDirectoryLoad(DirectoryLoad& load, uint32_t cluster) {
    const VolumeRecord& v = currentVolume;
    load.rootSector = 0;
    load.rootLeft = 0;
    load.clusterDone = 0;
    load.chain.cluster = 0;
    firstClusterRead = true;
    if (!hasVolume()) {
        return;
    }
    if (cluster == 0 && hasFixedRoot()) {
        load.rootSector = v.rootStart;
        load.rootLeft = v.rootSectors;
        return;
    }
    startChainWalk(load.chain, cluster == 0 ? v.rootCluster : cluster);
}

uint32_t loadDirectoryPart(DirectoryLoad& load) {
    const uint32_t bytes = bytesPerSector();
    load.partRootSector = 0;
    load.partClusterCount = 0;
    load.partClusterDone = load.clusterDone;
    if (load.rootLeft > 0) {
        load.partRootSector = load.rootSector;
        uint32_t sectors = std::min(load.rootLeft, directoryBufferBytes / bytes);
        readSectors(load.rootSector, uint16_t(sectors), directoryBufferSegment, 0,
                    OnFailure::Clear);
        load.rootSector += sectors;
        load.rootLeft -= sectors;
        return sectors * bytes;
    }
    // Whole clusters while they fit; a cluster larger than the buffer, one buffer's worth of it
    // per part.
    uint32_t offset = 0;
    while (load.chain.cluster != 0) {
        uint32_t left = clusterBytes() - load.clusterDone;
        uint32_t part = std::min(left, directoryBufferBytes - offset);
        if (part == 0 || (part < left && offset > 0)) {
            break;
        }
        load.partClusters[load.partClusterCount++] = load.chain.cluster;
        bool read =
            readSectors(clusterToSector(load.chain.cluster) + load.clusterDone / bytes,
                        uint16_t(part / bytes), directoryBufferSegment, offset, OnFailure::Clear);
        if (load.chain.count == 1 && load.clusterDone == 0) {
            firstClusterRead = read;
        }
        offset += part;
        load.clusterDone += part;
        if (load.clusterDone == clusterBytes()) {
            load.clusterDone = 0;
            stepChainWalk(load.chain);
        }
    }
    return offset;
}

uint32_t partSector(const DirectoryLoad& load, uint32_t offset) {
    if (load.partClusterCount == 0) {
        return load.partRootSector + offset / bytesPerSector();
    }
    uint32_t at = load.partClusterDone + offset;
    uint32_t index = std::min(at / clusterBytes(), load.partClusterCount - 1);
    return clusterToSector(load.partClusters[index]) +
           (at - index * clusterBytes()) / bytesPerSector();
}

uint32_t loadDirectory(uint32_t cluster) {
    DirectoryLoad load;
    startDirectoryLoad(load, cluster);
    return loadDirectoryPart(load);
}

uint32_t windowPartBytes() {
    return std::min(uint32_t(currentVolume.sectorsPerCluster) * bytesPerSector(),
                    directoryBufferBytes);
}

uint16_t windowSectors(uint32_t sector, uint32_t cluster) {
    const VolumeRecord& v = currentVolume;
    if (cluster == 0 && hasFixedRoot() && sector >= v.rootStart && sector <= v.rootEnd &&
        v.rootEnd - sector + 1 < v.sectorsPerCluster) {
        return uint16_t(v.rootEnd - sector + 1);
    }
    return v.sectorsPerCluster;
}

namespace {

FoundEntry findSlot(uint32_t cluster, const uint8_t* wanted, uint32_t wantedBytes,
                    LabelSlots labels) {
    const VolumeRecord& v = currentVolume;
    previousWindowSector = 0;
    if (!hasVolume()) {
        return FoundEntry{false, 0, 0};
    }
    if (cluster == 0 && hasFixedRoot()) {
        for (uint32_t s = v.rootStart; s <= v.rootEnd && s >= v.rootStart;
             s += v.sectorsPerCluster) {
            FoundEntry f = searchWindow(s, uint32_t(windowSectors(s, 0)) * bytesPerSector(), wanted,
                                        wantedBytes, labels);
            if (f.found) {
                return f;
            }
        }
        previousWindowSector = 0;
        return FoundEntry{false, 0, 0};
    }
    ChainWalk walk;
    for (bool more = startChainWalk(walk, cluster == 0 ? v.rootCluster : cluster); more;
         more = stepChainWalk(walk)) {
        FoundEntry f = searchWindow(clusterToSector(walk.cluster),
                                    uint32_t(v.sectorsPerCluster) * bytesPerSector(), wanted,
                                    wantedBytes, labels);
        if (f.found) {
            return f;
        }
    }
    previousWindowSector = 0;
    return FoundEntry{false, 0, 0};
}

} // namespace

FoundEntry findEntry(uint32_t cluster, const DirName& name, LabelSlots labels) {
    return findSlot(cluster, name.bytes, 11, labels);
}

FoundEntry findRecord(uint32_t cluster, const DirEntry& record) {
    uint8_t slot[dirEntryBytes];
    encodeDirEntry(record, slot);
    return findSlot(cluster, slot, dirEntryBytes, LabelSlots::Match);
}

bool resolvePath(uint8_t* path) {
    currentDirCluster = 0;
    removeChar(path, ' ');
    removeChar(path, '\t');
    upperCaseText(path);
    selectDrive(path[0]);
    if (currentVolume.fatType == fat12) {
        loadFat12Table();
    }
    uint8_t work[pathRoom];
    walkCopy(path, work);
    uint8_t component[pathRoom];
    for (uint16_t n = 1; n < pathRoom; ++n) {
        bool more = pathComponent(work, n, component);
        if (component[0] == cr) {
            return true;
        }
        uint32_t dot;
        if (findChar(component, '.', dot)) {
            lastFileName = dirNameOf(component);
            FoundEntry f = findEntry(currentDirCluster, lastFileName);
            if (!f.found) {
                return false;
            }
            entrySector = f.sector;
            entryOffset = f.offset;
            entryPartStart = f.partStart;
            return true;
        }
        if (!isDriveComponent(n, component)) {
            FoundEntry f;
            if (!enterDirectory(component, ZeroStart::Root, f)) {
                return false;
            }
            entrySector = f.sector;
            entryOffset = f.offset;
            entryPartStart = f.partStart;
        }
        if (!more) {
            return true;
        }
    }
    return true;
}

void selectDrive(uint8_t letter) {
    letter = upperChar(letter);
    if (currentPath[0] == letter) {
        return;
    }
    currentPath[0] = letter;
    currentPath[1] = ':';
    currentPath[2] = '\\';
    currentPath[3] = cr;
    VolumeRecord r;
    if (findDrive(letter, r)) {
        currentVolume = r;
    }
}

bool walkToParent(const uint8_t* path, DirName& name) {
    currentDirCluster = 0;
    uint8_t work[pathRoom];
    walkCopy(path, work);
    uint8_t component[pathRoom];
    uint16_t count = 0;
    for (uint16_t n = 1; n < pathRoom; ++n) {
        pathComponent(work, n, component);
        if (component[0] == cr) {
            break;
        }
        count = n;
    }
    if (count == 0) {
        return false;
    }
    for (uint16_t n = 1; n < count; ++n) {
        pathComponent(work, n, component);
        FoundEntry f;
        // The path leads only through directories with clusters of their own: a deletion never
        // takes an entry pointing at cluster 0 for the root.
        if (!isDriveComponent(n, component) &&
            !enterDirectory(component, ZeroStart::NoDirectory, f)) {
            return false;
        }
    }
    pathComponent(work, count, component);
    if (isDriveComponent(count, component)) {
        return false;
    }
    name = dirNameOf(component);
    return true;
}
