#include "fat/delete.h"

#include <algorithm>
#include <cstring>

#include "fat/fat.h"
#include "fat/longname.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/platform.h"
#include "screen/strings.h"

TreeFrame treeStack[treeStackFrames] = {};
int treeDepth = 0;

namespace {

uint32_t bytesPerSector() {
    return volumeSectorBytes(currentVolume);
}

// What DirectoryBuffer holds of a window at once: the whole cluster, or 64 KB of a larger one.
uint32_t windowBytes() {
    return windowPartBytes();
}

uint16_t windowPartSectors() {
    return uint16_t(windowPartBytes() / bytesPerSector());
}

// Marks the long-name slots that belong to the entry with `checksum`, walking back from `from`
// (exclusive) in the window at DirectoryBuffer offset 0. Returns true when the walk reached the
// window's start still expecting slots; `sequence` carries the next slot number expected and
// `lowest` comes down to the offset of the last slot marked.
bool markLongNameSlots(uint32_t from, uint8_t checksum, int& sequence, uint32_t& lowest) {
    uint8_t slot[dirEntryBytes];
    for (uint32_t o = from; o > 0 && sequence <= maxLongNameSlots;) {
        o -= dirEntryBytes;
        copyFromFar(slot, directoryBufferSegment, o, dirEntryBytes);
        if (!isLongNameSlot(slot, sequence, checksum)) {
            return false;
        }
        poke8(directoryBufferSegment, o, deletedMark);
        lowest = o;
        if (slot[0] & 0x40) {
            return false;
        }
        ++sequence;
    }
    return sequence <= maxLongNameSlots;
}

// Writes back the sectors of the window part at `sector` (at DirectoryBuffer offset 0) from the
// one holding byte `first` to the one holding byte `last`: the sectors of the part that changed.
void writeWindowPart(uint32_t sector, uint32_t first, uint32_t last) {
    uint32_t from = first / bytesPerSector();
    writeSectors(sector + from, uint16_t(last / bytesPerSector() - from + 1),
                 directoryBufferSegment, from * bytesPerSector());
}

// Marks the entry found at `found` (its window part at DirectoryBuffer offset 0) and its
// long-name slots deleted, and writes back the sectors they lie in.
void markEntryDeleted(const FoundEntry& found) {
    uint32_t at = slotInBuffer(found);
    uint8_t name[11];
    copyFromFar(name, directoryBufferSegment, at, 11);
    uint8_t checksum = longNameChecksum(name);
    uint32_t previous = previousWindowSector;
    poke8(directoryBufferSegment, at, deletedMark);
    int sequence = 1;
    uint32_t lowest = at;
    bool more = markLongNameSlots(at, checksum, sequence, lowest);
    writeWindowPart(found.sector + found.partStart / bytesPerSector(), lowest, at);
    if (!more || previous == 0) {
        return;
    }
    // The name began in the window part before.
    readSectors(previous, windowPartSectors(), directoryBufferSegment, 0, OnFailure::Clear);
    lowest = windowBytes();
    markLongNameSlots(windowBytes(), checksum, sequence, lowest);
    if (lowest < windowBytes()) {
        writeWindowPart(previous, lowest, windowBytes() - 1);
    }
}

DirEntry slotAt(uint32_t offset) {
    uint8_t slot[dirEntryBytes];
    copyFromFar(slot, directoryBufferSegment, offset, dirEntryBytes);
    return decodeDirEntry(slot);
}

// FAT32: the FSInfo free-cluster count grows by what this deletion freed, when it was valid.
void updateFreeCount() {
    const VolumeRecord& v = currentVolume;
    if (v.fatType != fat32 || v.fsInfoSector == 0 || clustersFreed == 0 || diskChangeBroken()) {
        return;
    }
    if (!readSectors(v.fsInfoSector, 1, fatBufferSegment, 0)) {
        return;
    }
    if (peek32(fatBufferSegment, 0) != 0x41615252 || peek32(fatBufferSegment, 484) != 0x61417272 ||
        peek32(fatBufferSegment, 508) != 0xAA550000) {
        return;
    }
    uint32_t count = peek32(fatBufferSegment, 488);
    if (count == 0xFFFFFFFF || count > v.clusterCount) {
        return;
    }
    uint64_t grown = uint64_t(count) + clustersFreed;
    if (grown > v.clusterCount) {
        grown = v.clusterCount;
    }
    poke32(fatBufferSegment, 488, uint32_t(grown));
    writeSectors(v.fsInfoSector, 1, fatBufferSegment, 0);
}

// Every deletion runs as one FAT change on a FAT12 table read from the disk within it, so that
// nothing is written back from a table or sector that could not be read, and each FAT sector it
// changes is written once, after the directory sectors.
void beginDeletion() {
    beginDiskChange();
    beginFatChange();
    clustersFreed = 0;
    if (currentVolume.fatType == fat12) {
        loadFat12Table();
    }
}

void endDeletion(bool changed) {
    endFatChange();
    bool broken = diskChangeBroken();
    if (changed) {
        updateFreeCount();
    }
    endDiskChange();
    // A deletion cut short left the FAT12 table in memory ahead of the disk; listings follow
    // chains in it, so it is read again.
    if (broken && currentVolume.fatType == fat12) {
        loadFat12Table();
    }
}

bool deleteEntryHere(uint32_t cluster, const DirName& name, LabelSlots labels) {
    FoundEntry found = findEntry(cluster, name, labels);
    if (!found.found) {
        return false;
    }
    uint32_t start = startCluster(slotAt(slotInBuffer(found)));
    markEntryDeleted(found);
    // An entry still on the disk keeps its clusters, even in the FAT12 table held in memory.
    if (!diskChangeBroken()) {
        freeChain(start);
    }
    return true;
}

bool isActive(uint32_t cluster, uint32_t current) {
    if (cluster == current) {
        return true;
    }
    for (int i = 0; i < treeDepth; ++i) {
        if (treeStack[i].cluster == cluster) {
            return true;
        }
    }
    return false;
}

// A directory cluster worth scanning: a data cluster still allocated (every directory cluster is
// freed once scanned, so one met again is passed over) and not one being scanned above.
bool canEnter(uint32_t cluster, uint32_t current) {
    return isDataCluster(cluster) && getFatEntry(cluster) != 0 && !isActive(cluster, current);
}

// The walk keeps one window per level of the tree in DirectoryBuffer, as many levels as fit, so
// that coming back from a subdirectory finds the parent's cluster still there; the levels below
// those share the last window and read their parent's cluster again.
int heldLevels() {
    return int(directoryBufferBytes / windowBytes());
}

uint32_t levelWindow(int depth) {
    return uint32_t(std::min(depth, heldLevels() - 1)) * windowBytes();
}

bool ownsClusters(const uint8_t* slot);

// What the walk of the window just read will read is asked for at once (a disk a round trip
// away pipelines it, the kernel reads a cold image's clusters together): the first window of
// each subdirectory and the FAT sectors of the chains' starts. Only a hint: the slots after an
// end marker, which the walk still examines, are left out of it.
void readAheadOfWindow(uint32_t at) {
    if (!driveTakesReadAhead(currentVolume.biosDrive)) {
        return;
    }
    const uint32_t bytes = windowBytes();
    const uint16_t firstPart = windowPartSectors();
    const uint8_t* window = farPointer(directoryBufferSegment, at, bytes);
    for (uint32_t o = 0; o < bytes; o += dirEntryBytes) {
        const uint8_t* slot = window + o;
        if (slot[0] == 0) {
            break;
        }
        if (!ownsClusters(slot)) {
            continue;
        }
        uint32_t start = slotStartCluster(slot);
        if (!isDataCluster(start)) {
            continue;
        }
        if (slot[0x0B] & attrDirectory) {
            readSectorsSoon(clusterToSector(start), firstPart);
        }
        readFatEntrySoon(start);
    }
}

// Reads the part of directory cluster `cluster` that starts `part` bytes into it into the window
// of level `depth`.
bool readDirectoryPart(uint32_t cluster, uint32_t part, int depth) {
    uint32_t at = levelWindow(depth);
    readSectors(clusterToSector(cluster) + part / bytesPerSector(), windowPartSectors(),
                directoryBufferSegment, at, OnFailure::Clear);
    if (diskChangeBroken()) {
        return false;
    }
    readAheadOfWindow(at);
    return true;
}

bool readDirectoryCluster(uint32_t cluster, int depth) {
    return readDirectoryPart(cluster, 0, depth);
}

// A slot inside a deleted tree whose chain goes with the tree: every used record, listed or not
// (a size or a name the listing refuses still owns its clusters, and leaving them would lose
// them), but not an end marker, a deleted record, a long-name slot, or a directory record named
// with a leading dot: "." and "..", which point at the directory itself and at its parent.
bool ownsClusters(const uint8_t* slot) {
    if (slot[0] == 0 || slot[0] == deletedMark || slot[0x0B] == attrLongName) {
        return false;
    }
    return !(slot[0] == '.' && (slot[0x0B] & attrDirectory) != 0);
}

// Where the tree's first cluster is when the walk starts.
enum class FirstCluster { ToRead, InSecondWindow };

// Frees everything below the directory that starts at `start`, and its own clusters.
void freeTree(uint32_t start, FirstCluster first) {
    treeDepth = 0;
    uint32_t budget = currentVolume.clusterCount + 1;
    uint32_t c = start;
    if (first == FirstCluster::InSecondWindow) {
        std::memmove(farPointer(directoryBufferSegment, 0, 2 * windowBytes()),
                     farPointer(directoryBufferSegment, windowBytes(), windowBytes()),
                     windowBytes());
    } else if (!readDirectoryCluster(c, 0)) {
        return;
    }
    uint32_t o = 0;
    // A cluster larger than DirectoryBuffer is scanned part by part; `part` is where the part
    // held for this level starts in the cluster.
    uint32_t part = 0;
    const uint32_t bytes = windowBytes();
    const uint32_t clusterBytes = uint32_t(currentVolume.sectorsPerCluster) * bytesPerSector();
    for (;;) {
        bool entered = false;
        // Nothing below writes to DirectoryBuffer while this cluster is scanned, so its slots are
        // read in place; most of a large cluster is unused slots, passed over by their first byte.
        const uint8_t* window = farPointer(directoryBufferSegment, levelWindow(treeDepth), bytes);
        while (o < clusterBytes) {
            if (o - part >= bytes) {
                part = o / bytes * bytes;
                if (!readDirectoryPart(c, part, treeDepth)) {
                    break;
                }
            }
            const uint8_t* slot = window + (o - part);
            if (ownsClusters(slot)) {
                DirEntry e = decodeDirEntry(slot);
                uint32_t sub = startCluster(e);
                if (e.attr & attrDirectory) {
                    if (canEnter(sub, c)) {
                        if (treeDepth < treeStackFrames) {
                            treeStack[treeDepth++] = TreeFrame{c, o};
                            c = sub;
                            o = 0;
                            part = 0;
                            entered = true;
                            break;
                        }
                        // Too deep to scan: its clusters are freed, its contents left for fsck.
                        freeChain(sub);
                    }
                } else if (!isActive(sub, c)) {
                    // A file whose chain starts in a directory being scanned is that directory's
                    // own chain (a damaged "." record): the walk frees it as it leaves it.
                    freeChain(sub);
                }
            }
            o += dirEntryBytes;
        }
        if (diskChangeBroken()) {
            break;
        }
        if (entered) {
            if (--budget == 0 || !readDirectoryCluster(c, treeDepth)) {
                break;
            }
            continue;
        }
        // The cluster is done: follow the directory's chain, then free the cluster.
        uint32_t next = getFatEntry(c);
        setFatEntry(c, 0);
        if (diskChangeBroken() || --budget == 0) {
            break;
        }
        if (canEnter(next, c)) {
            c = next;
            o = 0;
            part = 0;
            if (!readDirectoryCluster(c, treeDepth)) {
                break;
            }
            continue;
        }
        if (treeDepth == 0) {
            break;
        }
        TreeFrame frame = treeStack[--treeDepth];
        c = frame.cluster;
        o = frame.offset + dirEntryBytes;
        // A held level still has the part it was left at; a shared one reads it again.
        part = frame.offset / bytes * bytes;
        if (treeDepth >= heldLevels() - 1 && !readDirectoryPart(c, part, treeDepth)) {
            break;
        }
    }
    treeDepth = 0;
}

bool deleteTreeHere(uint32_t cluster, const DirName& name, LabelSlots labels) {
    FoundEntry found = findEntry(cluster, name, labels);
    if (!found.found) {
        return false;
    }
    DirEntry e = slotAt(slotInBuffer(found));
    // Only a directory has a tree; a file named here is not what was asked for.
    if (!(e.attr & attrDirectory)) {
        return false;
    }
    uint32_t start = startCluster(e);
    bool hasTree = canEnter(start, 0xFFFFFFFF);
    // A tree whose directory cannot be read (a sector past the end of a cut image) is left whole:
    // the failed read keeps every write of this deletion from reaching the disk. Where two
    // windows fit, the tree's first cluster is read once, into the second, beside the entry's.
    FirstCluster first = heldLevels() > 1 ? FirstCluster::InSecondWindow : FirstCluster::ToRead;
    if (hasTree) {
        if (!readDirectoryCluster(start, 1)) {
            return false;
        }
        if (first == FirstCluster::ToRead) {
            found = findEntry(cluster, name, labels);
            if (!found.found) {
                return false;
            }
        }
    }
    markEntryDeleted(found);
    if (hasTree) {
        freeTree(start, first);
    }
    return true;
}

// The path as every lookup takes it: blanks removed, upper case; its drive made current.
void normalizePath(uint8_t* path) {
    removeChar(path, ' ');
    removeChar(path, '\t');
    upperCaseText(path);
    selectDrive(path[0]);
}

} // namespace

bool deleteEntry(uint32_t cluster, const DirName& name, LabelSlots labels) {
    beginDeletion();
    bool found = deleteEntryHere(cluster, name, labels);
    endDeletion(found);
    return found;
}

bool deleteTreeEntry(uint32_t cluster, const DirName& name, LabelSlots labels) {
    beginDeletion();
    bool found = deleteTreeHere(cluster, name, labels);
    endDeletion(found);
    return found;
}

void deleteFile(uint8_t* path) {
    normalizePath(path);
    beginDeletion();
    DirName name;
    bool found =
        walkToParent(path, name) && deleteEntryHere(currentDirCluster, name, LabelSlots::Match);
    endDeletion(found);
}

void deleteTree(uint8_t* path) {
    normalizePath(path);
    beginDeletion();
    DirName name;
    bool found =
        walkToParent(path, name) && deleteTreeHere(currentDirCluster, name, LabelSlots::Match);
    endDeletion(found);
}
