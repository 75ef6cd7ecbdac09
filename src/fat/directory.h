// Directory entries, directory loading, name lookup and path resolution on the current volume.
#pragma once

#include <cstdint>

// The 32-byte directory entry as stored on disk (little-endian). Decode slots with
// decodeDirEntry; never cast a sector buffer to it.
struct DirEntry {
    uint8_t name[8];     // 0x00 first byte 0xE5: deleted; ".": the "." and ".." entries
    uint8_t ext[3];      // 0x08
    uint8_t attr;        // 0x0B 0x10: directory
    uint8_t reserved[2]; // 0x0C
    uint16_t createTime; // 0x0E
    uint16_t createDate; // 0x10
    uint16_t unused;     // 0x12
    uint16_t clusterHi;  // 0x14
    uint16_t accessTime; // 0x16 (the write time on disk; shown as the access time)
    uint16_t accessDate; // 0x18
    uint16_t clusterLo;  // 0x1A
    uint32_t size;       // 0x1C
};
static_assert(sizeof(DirEntry) == 32);

constexpr uint32_t dirEntryBytes = 32;
constexpr uint8_t attrDirectory = 0x10;
constexpr uint8_t attrVolumeLabel = 0x08;
constexpr uint8_t attrLongName = 0x0F;
constexpr uint8_t deletedMark = 0xE5;

DirEntry decodeDirEntry(const uint8_t* slot);
void encodeDirEntry(const DirEntry& entry, uint8_t* slot);
uint32_t startCluster(const DirEntry& entry); // clusterHi x 65536 + clusterLo
// The same, straight from a slot's bytes, for scans that need nothing else of the entry.
uint32_t slotStartCluster(const uint8_t* slot);

// The 11-byte, space-padded compare form of a name, and its CR.
struct DirName {
    uint8_t bytes[12];
};
// DirName of a CrString (the name as shown, with or without a dot).
DirName dirNameOf(const uint8_t* text);

extern uint32_t directoryBufferSegment; // DirectoryBuffer, a 64 KB block taken at start-up
constexpr uint32_t directoryBufferBytes = 65536;
constexpr uint32_t directorySlots = 2048; // what DirectoryBuffer holds at once

// currentPath: drive, ":", "\" and each directory name followed by "\", then a CR.
constexpr uint32_t currentPathBytes = 288;
extern uint8_t currentPath[currentPathBytes];
extern uint32_t currentDirCluster; // start cluster of the listed directory, 0 for the root
extern uint32_t entrySector;       // window of the last entry resolvePath found
extern uint32_t entryOffset;       // its offset in that window
extern uint32_t entryPartStart;    // where in that window the part left in DirectoryBuffer starts
extern DirName lastFileName;       // the last file component resolvePath met

// A directory holds at most 65,536 slots (2 MiB): a chain or root area that goes on past that
// holds no more of it.
constexpr uint32_t directoryMaxSlots = 65536;
constexpr uint32_t directoryMaxBytes = directoryMaxSlots * dirEntryBytes;

// The clusters a chain walk remembers in a plain list before it hashes them, and the size of
// its hash table: twice the most clusters a directory can have (2 MiB of 512-byte clusters).
constexpr uint32_t chainWalkListed = 32;
constexpr uint32_t chainWalkTableBits = 13;
constexpr uint32_t chainWalkTableSize = 1u << chainWalkTableBits;

// A walk along a directory's cluster chain. It ends at the chain's end, at a cluster it has
// already passed (a chain that loops is walked once round) and where the directory would grow
// past its longest length, so that no directory is ever listed or searched without end.
struct ChainWalk {
    uint32_t cluster;                   // the cluster the walk stands on; 0 once it has ended
    uint32_t count;                     // clusters passed, this one included
    uint32_t limit;                     // the most clusters a directory has on this volume
    uint32_t listed[chainWalkListed];   // the clusters passed, while they are few
    uint32_t table[chainWalkTableSize]; // then all of them, hashed (0: an empty place)
};
// Starts at `start`; false, the walk ended, when it is no data cluster.
bool startChainWalk(ChainWalk& walk, uint32_t start);
// On to the next cluster of the chain; false once the walk has ended.
bool stepChainWalk(ChainWalk& walk);

// A directory being loaded into DirectoryBuffer part by part.
struct DirectoryLoad {
    uint32_t rootSector;  // a fixed root area: its next sector to load,
    uint32_t rootLeft;    // and how many of its sectors are left
    ChainWalk chain;      // otherwise the chain, standing on the next cluster to load,
    uint32_t clusterDone; // and the bytes of it loaded (a cluster may outgrow the buffer)
    // Where the part loaded last came from, so that a slot in it can be placed on the disk: the
    // first root sector, or the clusters it holds and the bytes of the first already loaded
    // before it.
    uint32_t partRootSector;
    uint32_t partClusterCount;
    uint32_t partClusterDone;
    uint32_t partClusters[directoryBufferBytes / 512];
};
// Starts loading the directory from `cluster` (0: the root; FAT32: the root's chain).
void startDirectoryLoad(DirectoryLoad& load, uint32_t cluster);
// Loads the directory's next part (root sectors or whole clusters, at most 64 KB; a cluster larger
// than that in 64 KB pieces) into DirectoryBuffer from offset 0, a piece that cannot be read left
// cleared; returns its bytes, 0 once the whole directory has been loaded.
uint32_t loadDirectoryPart(DirectoryLoad& load);
// The sector of the disk (of the volume's bytes per sector) that holds byte `offset` of the part
// loaded last.
uint32_t partSector(const DirectoryLoad& load, uint32_t offset);
// The directory's first part: the whole directory when it fits DirectoryBuffer.
uint32_t loadDirectory(uint32_t cluster);
// False when the directory load started last could not read the first cluster of its chain,
// where a subdirectory's "." and ".." records stand; true otherwise (a root area included).
extern bool firstClusterRead;

// A window (a cluster, or a run of root sectors as long as a cluster) is held in DirectoryBuffer
// whole when it fits, else in parts of 64 KB (a cluster of 32 sectors of 4096 bytes is 128 KB):
// the bytes of one part.
uint32_t windowPartBytes();
// Volume-label slot: attribute 0x08, but not a long-name slot (0x0F).
bool isVolumeLabel(uint8_t attr);
// Which slots a lookup may take for a name: any (a path component); all but label slots, for a
// listed file or directory whose 11 bytes repeat the label's (an EFI system partition labelled
// EFI holding \EFI) and that must not be taken for the label before it; or label slots only, for
// the listed label, which must not be taken for such a file before it.
enum class LabelSlots { Match, PassOver, Only };
// How a listed record is found again: among the slots of its own kind, label or not.
LabelSlots labelSlotsFor(const DirEntry& entry);

struct FoundEntry {
    bool found;
    uint32_t sector;        // first sector of the window that holds the entry (0 when not found)
    uint32_t offset;        // byte offset of the entry in that window (0 when not found)
    uint32_t partStart = 0; // byte offset in the window of the part left in DirectoryBuffer
};
// Where the entry's slot lies in DirectoryBuffer.
inline uint32_t slotInBuffer(const FoundEntry& found) {
    return found.offset - found.partStart;
}
// Looks `name` up in directory `cluster`, window by window; the part of the window with the entry
// is left at DirectoryBuffer offset 0. `labels` says which slots may match.
FoundEntry findEntry(uint32_t cluster, const DirName& name, LabelSlots labels = LabelSlots::Match);
// As findEntry, for the slot whose 32 bytes are all `record`'s: a deleted record has lost its
// first name byte, so its other 10 alone may be any number of deleted records'. Byte-identical
// slots are one as good as another: the first is found.
FoundEntry findRecord(uint32_t cluster, const DirEntry& record);
// First sector of the window part before the one findEntry found its entry in (0 when none), a
// whole part of windowPartBytes: long-name slots of an entry may begin there.
extern uint32_t previousWindowSector;
// Sectors of the window at `sector` that belong to its directory (a root-area window may reach
// past the root area).
uint16_t windowSectors(uint32_t sector, uint32_t cluster);
// Whether a 32-byte slot is a listable entry (its size no more than the current volume holds).
bool isValidEntry(const uint8_t* slot);
// Whether a slot is a deleted record (first byte 0xE5, no long-name slot) that would be listable
// with its first character back.
bool isValidDeletedEntry(const uint8_t* slot);
// Whether a byte may stand in an 8.3 name (space aside).
bool isNameByte(uint8_t c);
// Turns a CrString into its DirName in place (the buffer must hold 12 bytes).
void toDirName(uint8_t* text);
// Resolves a full path (changed in place: spaces and tabs removed, upper-cased) from the root of
// its drive; sets currentDirCluster, entrySector, entryOffset, lastFileName. True when every
// component looked up was found; false otherwise, with currentDirCluster at the last directory
// the path reached.
bool resolvePath(uint8_t* path);
// Walks all components of a path but the last from the root of the current volume, each a
// directory; leaves currentDirCluster at the directory reached and the last component's DirName
// in `name`. False when the path does not lead there or names no entry below a drive.
bool walkToParent(const uint8_t* path, DirName& name);
// Makes the volume with that letter current (a-z taken as A-Z) and resets currentPath to its
// root, unless currentPath already starts with that letter. An unknown letter still resets
// currentPath and leaves the current volume as it was.
void selectDrive(uint8_t letter);
