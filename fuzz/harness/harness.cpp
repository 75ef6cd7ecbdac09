#include "harness.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "demo/demo.h"
#include "fat/delete.h"
#include "fat/directory.h"
#include "fat/discovery.h"
#include "fat/fat.h"
#include "fat/fat_testing.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "ui/control.h"

namespace fuzzing {

namespace {

constexpr size_t headerBytes = 10;
constexpr size_t recordBytes = 4 + sectorBytes;

// Bounds that keep one input's work small whatever the image claims.
constexpr size_t maxDirectories = 64;
constexpr size_t maxEntries = 2048;
constexpr int maxDepth = 24;
constexpr size_t maxChainSteps = 512;
// Entries per directory whose properties, lookup and path are worked out (each lookup reads the
// directory again).
constexpr size_t maxLookupsPerDirectory = 40;
constexpr size_t maxKeys = 96;

// ---- the image as the harness reads it, apart from the code under test -------------------------

struct Image {
    const SparseSectors* held; // 512-byte units, as the input names them
    uint32_t units;            // the image's size in them
    VolumeRecord volume;
    // A volume sector assembled from its units, when they are more than one.
    mutable std::array<uint8_t, maxSectorBytes> assembled{};

    // The volume's own sectors, in which every sector number of its record counts.
    uint64_t sectorSize() const { return volumeSectorBytes(volume); }

    bool sectorInImage(uint64_t s) const {
        return (s + 1) * sectorSize() <= uint64_t(units) * sectorBytes;
    }
    // Volume sector `s`; valid until the next call (for a sector of several units).
    const uint8_t* sector(uint64_t s) const {
        static const SectorBytes zeros{};
        if (sectorSize() == sectorBytes) {
            auto found = held->find(uint32_t(s));
            return found == held->end() ? zeros.data() : found->second.data();
        }
        for (uint32_t i = 0; i < sectorSize() / sectorBytes; ++i) {
            auto found = held->find(uint32_t(s * (sectorSize() / sectorBytes) + i));
            std::memcpy(assembled.data() + i * sectorBytes,
                        found == held->end() ? zeros.data() : found->second.data(), sectorBytes);
        }
        return assembled.data();
    }
    uint8_t byte(uint64_t at) const {
        auto found = held->find(uint32_t(at / sectorBytes));
        return found == held->end() ? 0 : found->second[at % sectorBytes];
    }

    // FAT entry `cluster` of copy `copy`, 0 where the copy or the image ends before it.
    uint32_t fatEntry(uint32_t copy, uint32_t cluster) const {
        const VolumeRecord& v = volume;
        uint64_t base = (uint64_t(v.fatStart) + uint64_t(copy) * v.sectorsPerFat) * sectorSize();
        uint64_t limit = base + uint64_t(v.sectorsPerFat) * sectorSize();
        uint64_t at;
        uint32_t width;
        switch (v.fatType) {
        case fat12:
            at = base + uint64_t(cluster) * 3 / 2;
            width = 2;
            break;
        case fat16:
            at = base + uint64_t(cluster) * 2;
            width = 2;
            break;
        default:
            at = base + uint64_t(cluster) * 4;
            width = 4;
            break;
        }
        if (at + width > limit || at + width > uint64_t(units) * sectorBytes)
            return 0;
        // The entry may straddle two sectors (FAT12), so byte by byte.
        uint8_t p[4];
        for (uint32_t i = 0; i < width; ++i)
            p[i] = byte(at + i);
        if (v.fatType == fat12) {
            // Two entries share three bytes: an even cluster takes the low 12 bits of the word at
            // its offset, an odd one the high 12.
            uint16_t w = le16(p);
            return (cluster & 1) ? uint32_t(w >> 4) : uint32_t(w & 0x0FFF);
        }
        return width == 2 ? le16(p) : (le32(p) & 0x0FFFFFFF);
    }

    bool dataCluster(uint32_t c) const { return c >= 2 && c <= volume.clusterCount + 1; }

    // The chain from `start` by the first FAT copy, each cluster once, bounded.
    std::vector<uint32_t> chain(uint32_t start) const {
        std::vector<uint32_t> out;
        std::set<uint32_t> seen;
        for (uint32_t c = start; dataCluster(c) && !seen.count(c) && out.size() < maxChainSteps * 8;
             c = fatEntry(0, c)) {
            seen.insert(c);
            out.push_back(c);
        }
        return out;
    }

    uint64_t firstSector(uint32_t cluster) const {
        return uint64_t(volume.dataStart) + uint64_t(cluster - 2) * volume.sectorsPerCluster;
    }

    // The 32-byte slots of directory `cluster` (0: the root area, FAT32: the root chain).
    std::vector<std::array<uint8_t, 32>> slots(uint32_t cluster) const {
        std::vector<uint64_t> sectors;
        if (cluster == 0 && volume.fatType != fat32) {
            for (uint64_t s = volume.rootStart; s <= volume.rootEnd && volume.rootSectors != 0; ++s)
                sectors.push_back(s);
        } else {
            uint32_t start = cluster == 0 ? volume.rootCluster : cluster;
            for (uint32_t c : chain(start))
                for (uint32_t i = 0; i < volume.sectorsPerCluster; ++i)
                    sectors.push_back(firstSector(c) + i);
        }
        std::vector<std::array<uint8_t, 32>> out;
        for (uint64_t s : sectors) {
            // As the listing and the lookup: a directory ends at the 65,536 slots (2 MiB) the
            // format allows.
            if (!sectorInImage(s) || out.size() >= directoryMaxSlots)
                break;
            const uint8_t* bytes = sector(s);
            for (uint32_t o = 0; o < sectorSize(); o += 32) {
                std::array<uint8_t, 32> slot;
                std::memcpy(slot.data(), bytes + o, 32);
                out.push_back(slot);
            }
        }
        return out;
    }

    // Sectors of directory `cluster` as `slots` reads them.
    void directorySectors(uint32_t cluster, std::set<uint64_t>& into) const {
        if (cluster == 0 && volume.fatType != fat32) {
            for (uint64_t s = volume.rootStart; s <= volume.rootEnd && volume.rootSectors != 0; ++s)
                into.insert(s);
            return;
        }
        for (uint32_t c : chain(cluster == 0 ? volume.rootCluster : cluster))
            for (uint32_t i = 0; i < volume.sectorsPerCluster; ++i)
                into.insert(firstSector(c) + i);
    }
};

uint32_t slotStart(const uint8_t* slot) {
    return uint32_t(le16(slot + 0x14)) << 16 | le16(slot + 0x1A);
}

// What a tree deletion leaves alone: unused slots, long-name slots and the "." and ".." records
// (any directory record with a leading dot); every other record's chain goes, listed or not.
bool passedOverInTree(const uint8_t* slot) {
    return slot[0] == 0 || slot[0] == deletedMark || slot[0x0B] == attrLongName ||
           (slot[0] == '.' && (slot[0x0B] & attrDirectory) != 0);
}

// ---- machine set-up -----------------------------------------------------------------------------

// The drive a user's plain IMAGE argument would get.
uint8_t driveFor(const FuzzInput& input) {
    SectorBytes sector0{};
    auto found = input.held.find(0);
    if (found != input.held.end())
        sector0 = found->second;
    return classifyImage(sector0.data(), uint64_t(input.sectors) * sectorBytes) == ImageKind::Floppy
               ? 0x00
               : 0x80;
}

void selectVolume(uint8_t letter) {
    currentPath[0] = 0;
    selectDrive(letter);
    if (currentVolume.fatType == fat12)
        loadFat12Table();
}

// ---- exploring a volume through the code under test ---------------------------------------------

struct Node {
    uint32_t dirCluster; // the directory that holds it (0: the root)
    std::array<uint8_t, 32> slot;
    std::string path; // drive, ":\", the directories' names, each with "\"
    int depth;
};

std::string shownName(const uint8_t* slot) {
    std::string name;
    for (int i = 0; i < 8 && slot[i] != ' '; ++i)
        name += char(slot[i]);
    std::string ext;
    for (int i = 8; i < 11 && slot[i] != ' '; ++i)
        ext += char(slot[i]);
    return ext.empty() ? name : name + "." + ext;
}

void resolve(const std::string& path) {
    uint8_t text[currentPathBytes + 32] = {};
    size_t n = std::min(path.size(), sizeof text - 2);
    std::memcpy(text, path.data(), n);
    text[n] = 0x0D;
    resolvePath(text);
}

// Walks the current volume from its root as the shell would see it, doing on the way what the
// shell does with each listed entry. Returns the entries met.
std::vector<Node> explore(uint8_t letter) {
    std::vector<Node> nodes;
    std::set<uint32_t> entered{0};
    struct Pending {
        uint32_t cluster;
        std::string path;
        int depth;
    };
    std::vector<Pending> pending{{0, std::string(1, char(letter)) + ":\\", 0}};
    size_t directories = 0;
    while (!pending.empty() && directories < maxDirectories && nodes.size() < maxEntries) {
        Pending dir = pending.back();
        pending.pop_back();
        ++directories;
        currentDirCluster = dir.cluster;
        // The whole directory, part by part, as the shell lists it.
        std::vector<uint8_t> listing;
        DirectoryLoad load;
        startDirectoryLoad(load, dir.cluster);
        while (uint32_t part = loadDirectoryPart(load)) {
            size_t at = listing.size();
            listing.resize(at + part);
            copyFromFar(listing.data() + at, directoryBufferSegment, 0, part);
        }
        size_t listed = 0;
        for (size_t o = 0; o + 32 <= listing.size() && nodes.size() < maxEntries; o += 32) {
            const uint8_t* slot = listing.data() + o;
            if (!isValidEntry(slot))
                continue;
            Node node{dir.cluster, {}, dir.path, dir.depth};
            std::memcpy(node.slot.data(), slot, 32);
            nodes.push_back(node);
            DirEntry entry = decodeDirEntry(slot);
            uint32_t start = startCluster(entry);
            bool directory = (entry.attr & attrDirectory) != 0;
            std::string name = shownName(slot);

            if (++listed <= maxLookupsPerDirectory) {
                // The properties panel: start sector, the entry's own window and index.
                currentDirCluster = dir.cluster;
                (void)clusterToSector(start);
                DirName own;
                std::memcpy(own.bytes, slot, 11);
                own.bytes[11] = 0x0D;
                (void)findEntry(dir.cluster, own);
                // The chain as far as it goes.
                uint32_t c = start;
                for (size_t step = 0; step < maxChainSteps && isDataCluster(c); ++step)
                    c = getFatEntry(c);
                resolve(dir.path + name);
            }
            if (directory && slot[0] != '.' && isDataCluster(start) && !entered.count(start) &&
                dir.depth < maxDepth) {
                entered.insert(start);
                pending.push_back({start, dir.path + name + "\\", dir.depth + 1});
            }
        }
    }
    return nodes;
}

void exploreAll() {
    std::vector<VolumeRecord> volumes;
    VolumeRecord r;
    for (int i = 0; driveRecord(i, r); ++i)
        volumes.push_back(r);
    for (const VolumeRecord& v : volumes) {
        selectVolume(v.letter);
        explore(v.letter);
    }
}

void startImage(FuzzInput& input, uint8_t& drive) {
    testsupport::startDiskMachine();
    drive = driveFor(input);
    attachSparseImage(drive, input.sectors, std::move(input.held), OpenMode::ReadWrite);
    discoverDrives();
}

// ---- the key run ------------------------------------------------------------------------------

const std::vector<ScriptKey>& keyTable() {
    static const std::vector<ScriptKey> table = [] {
        const char* tokens =
            "Tab Tab Enter Enter KpEnter Backspace Space Up Down Left Right Up Down Left Right "
            "Home End PgUp PgDn Ins Del Del F1 F2 F2 F3 F10 S-Tab S-Left S-Right S-Up S-Down "
            "S-Home S-End C-Left C-Right C-a C-c C-v C-x C-y C-Enter S-Ins S-Del C-Ins "
            "\"a\" \"C\" \"D\" \"E\" \"A\" \"B\" \"d\" \"o\" \"s\" \".\" \"\\\\\" \":\" \"/\" "
            "\"1\" "
            "\" \" \"*\" \"~\" Esc";
        std::vector<ScriptKey> keys;
        std::string error;
        if (!parseKeyScript(tokens, keys, error))
            fatalError("fuzz key table: " + error);
        return keys;
    }();
    return table;
}

struct ScreenWatch {
    bool started = false;
    std::vector<std::pair<int, uint8_t>> frame; // screen offset, character at the first wait
    std::string finding;
};
ScreenWatch watch;
uint32_t deletions = 0;
std::vector<ScriptKey> runScript;
size_t runNext = 0;

bool isFrameChar(uint8_t c) {
    return c == 0xC9 || c == 0xBB || c == 0xC8 || c == 0xBC || c == 0xCD || c == 0xBA;
}

// The screen's cells, read at once: a key run waits for up to a hundred keys, and reading
// cell by cell was most of its time.
using ScreenCells = std::array<uint8_t, textScreenBytes>;

// Titles found whole on one row.
int countTitles(const ScreenCells& cells) {
    static const char title[] = "DIRECTORY BOX";
    constexpr size_t length = sizeof title - 1;
    int found = 0;
    const uint8_t* end = cells.data() + cells.size();
    for (const uint8_t* at = cells.data(); at < end; ++at) {
        at = static_cast<const uint8_t*>(std::memchr(at, title[0], size_t(end - at)));
        if (at == nullptr)
            break;
        size_t cell = size_t(at - cells.data());
        if (cell % 2 != 0 || (cell / 2) % textCols + length > size_t(textCols))
            continue;
        size_t i = 1;
        while (i < length && at[i * 2] == uint8_t(title[i]))
            ++i;
        found += i == length;
    }
    return found;
}

void checkScreen() {
    if (!watch.finding.empty())
        return;
    std::ostringstream why;
    ScreenCells screen;
    copyFromFar(screen.data(), videoSegmentValue, 0, textScreenBytes);
    // What may cover the frames: the window above the main one, and the open drive list
    // (drawn from below the drive box downwards).
    ControlRecord top{};
    bool covered = false;
    uint32_t slot;
    if (openWindowCount == 2 && findWindowSlot(2, slot)) {
        copyFromFar(&top, WindowList.segment, WindowList.offset + slot, recordCopyBytes);
        covered = true;
    }
    // A tall window above the main one (a viewer, the volume report) may hide its title row.
    bool titleHidden =
        covered && directoryBox.row >= top.row && directoryBox.row < top.row + top.openHeight;
    int titles = countTitles(screen);
    if (titles != 1 && !(titles == 0 && titleHidden))
        why << titles << " DIRECTORY BOX titles on the screen";
    else if (openWindowCount < 1 || openWindowCount > 2)
        why << openWindowCount << " windows open";
    if (!why.str().empty()) {
        watch.finding = why.str();
        return;
    }
    if (!watch.started) {
        watch.started = true;
        for (int off = 0; off < textCols * textRows; ++off) {
            uint8_t c = screen[size_t(off) * 2];
            if (isFrameChar(c))
                watch.frame.emplace_back(off, c);
        }
        return;
    }
    bool listOpen = driveBox.listOpen != 0;
    for (const auto& [off, c] : watch.frame) {
        int row = off / textCols, col = off % textCols;
        if (covered && row >= int(top.row) && row < int(top.row + top.openHeight) &&
            col >= int(top.col) && col < int(top.col + top.openWidth))
            continue;
        if (listOpen && row > int(driveBox.row))
            continue;
        uint8_t now = screen[size_t(off) * 2];
        if (now != c) {
            why << "frame cell at row " << row << ", column " << col << " is " << int(now)
                << ", was " << int(c);
            watch.finding = why.str();
            return;
        }
    }
}

bool watchedNextKey(ScriptKey& key) {
    checkScreen();
    if (runNext >= runScript.size())
        return false;
    key = runScript[runNext++];
    return true;
}
void quietPresent() {}
void quietBeep() {}
uint32_t countedTicks() {
    static uint32_t ticks = 0;
    return ++ticks;
}

const std::vector<SparseSectors>& demoImages() {
    static const std::vector<SparseSectors> images = [] {
        std::vector<SparseSectors> all;
        for (int i = 0; i < demoImageCount(); ++i)
            all.push_back(demoImageSectors(i));
        return all;
    }();
    return images;
}

} // namespace

FuzzInput decodeInput(const uint8_t* data, size_t size) {
    FuzzInput input{0, {}, 0, {}};
    if (size < headerBytes)
        return input;
    input.sectors = std::clamp<uint32_t>(le32(data), 1, imageSectorLimit);
    input.pick = le32(data + 4);
    size_t keyBytes = std::min<size_t>(le16(data + 8), size - headerBytes);
    input.keys.assign(data + headerBytes, data + headerBytes + keyBytes);
    for (size_t at = headerBytes + keyBytes; at + recordBytes <= size; at += recordBytes) {
        SectorBytes& held = input.held[le32(data + at) % input.sectors];
        std::memcpy(held.data(), data + at + 4, sectorBytes);
    }
    return input;
}

std::vector<uint8_t> encodeInput(const std::vector<uint8_t>& image, uint32_t pick,
                                 const std::vector<uint8_t>& keys) {
    // Sized for the keys at once: GCC 12 at -O2 takes an insert into the 10-byte header for a
    // write past its end (-Warray-bounds).
    std::vector<uint8_t> out(headerBytes + keys.size());
    putLe32(out.data(), uint32_t(image.size() / sectorBytes));
    putLe32(out.data() + 4, pick);
    putLe16(out.data() + 8, uint16_t(keys.size()));
    std::copy(keys.begin(), keys.end(), out.begin() + headerBytes);
    for (size_t s = 0; (s + 1) * sectorBytes <= image.size(); ++s) {
        const uint8_t* p = image.data() + s * sectorBytes;
        if (std::all_of(p, p + sectorBytes, [](uint8_t b) { return b == 0; }))
            continue;
        uint8_t number[4];
        putLe32(number, uint32_t(s));
        out.insert(out.end(), number, number + 4);
        out.insert(out.end(), p, p + sectorBytes);
    }
    return out;
}

std::string exploreImage(const uint8_t* data, size_t size) {
    FuzzInput input = decodeInput(data, size);
    if (input.sectors == 0)
        return "";
    uint8_t drive;
    setTransferJournal(true);
    startImage(input, drive);
    exploreAll();
    std::string finding;
    for (const TransferRecord& t : transferJournal())
        if (t.write && finding.empty())
            finding = "looking wrote sector " + std::to_string(t.sector);
    setTransferJournal(false);
    detachAllImages();
    return finding;
}

uint32_t deletionsChecked() {
    return deletions;
}

std::string deleteInImage(const uint8_t* data, size_t size) {
    FuzzInput input = decodeInput(data, size);
    if (input.sectors == 0)
        return "";
    uint8_t drive;
    startImage(input, drive);
    int volumes = driveCount();
    if (volumes == 0) {
        detachAllImages();
        return "";
    }
    VolumeRecord v;
    driveRecord(int(input.pick % uint32_t(volumes)), v);
    selectVolume(v.letter);
    v = currentVolume;
    if (v.biosDrive != drive) {
        detachAllImages();
        return "";
    }
    std::vector<Node> nodes = explore(v.letter);

    // The target: an entry other than "." and "..", whose name no other slot of its directory
    // holds (the lookup takes the first slot of a name; the listing may show another).
    const SparseSectors before = sparseImage(drive);
    Image was{&before, input.sectors, v, {}};
    // Each directory's names counted once, not once per entry listed in it.
    std::map<uint32_t, std::map<std::array<uint8_t, 11>, int>> namesIn;
    std::vector<size_t> candidates;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].slot[0] == '.')
            continue;
        auto [names, fresh] = namesIn.try_emplace(nodes[i].dirCluster);
        if (fresh) {
            for (const auto& s : was.slots(nodes[i].dirCluster)) {
                std::array<uint8_t, 11> name;
                std::memcpy(name.data(), s.data(), 11);
                ++names->second[name];
            }
        }
        std::array<uint8_t, 11> own;
        std::memcpy(own.data(), nodes[i].slot.data(), 11);
        if (names->second[own] == 1)
            candidates.push_back(i);
    }
    if (candidates.empty()) {
        detachAllImages();
        return "";
    }
    const Node& target = nodes[candidates[(input.pick >> 8) % candidates.size()]];
    bool directory = (target.slot[0x0B] & attrDirectory) != 0;

    // What the deletion may change: the FATs, the root area, FSInfo, the parent's clusters and
    // the directory clusters of the tree; and which clusters it may free.
    std::set<uint64_t> allowed, parentSectors, treeSectors;
    for (uint64_t s = v.fatStart; s < uint64_t(v.fatStart) + v.fatSectors; ++s)
        allowed.insert(s);
    if (v.fsInfoSector != 0)
        allowed.insert(v.fsInfoSector);
    was.directorySectors(0, allowed);
    was.directorySectors(target.dirCluster, parentSectors);
    std::set<uint32_t> freeable;
    uint32_t start = slotStart(target.slot.data());
    for (uint32_t c : was.chain(start))
        freeable.insert(c);
    if (directory) {
        // Every directory below, each once, as deep as the tree goes.
        std::vector<uint32_t> dirs{start};
        std::set<uint32_t> walked;
        while (!dirs.empty() && walked.size() < 4096) {
            uint32_t d = dirs.back();
            dirs.pop_back();
            if (!was.dataCluster(d) || walked.count(d))
                continue;
            walked.insert(d);
            was.directorySectors(d, treeSectors);
            for (uint32_t c : was.chain(d))
                freeable.insert(c);
            for (const auto& s : was.slots(d)) {
                if (passedOverInTree(s.data()))
                    continue;
                uint32_t first = slotStart(s.data());
                if (s[0x0B] & attrDirectory)
                    dirs.push_back(first);
                else
                    for (uint32_t c : was.chain(first))
                        freeable.insert(c);
            }
        }
    }
    allowed.insert(parentSectors.begin(), parentSectors.end());
    allowed.insert(treeSectors.begin(), treeSectors.end());

    DirName name;
    std::memcpy(name.bytes, target.slot.data(), 11);
    name.bytes[11] = 0x0D;
    beginDiskChange();
    if (directory)
        deleteTreeEntry(target.dirCluster, name);
    else
        deleteEntry(target.dirCluster, name);
    endDiskChange();
    flushDisks();
    ++deletions;
    std::ostringstream why;
    if (treeDepth != 0)
        why << "treeStack holds " << treeDepth << " frames after the deletion; ";

    const SparseSectors& after = sparseImage(drive);
    Image now{&after, input.sectors, v, {}};
    std::string what = target.path + shownName(target.slot.data());
    // The volume sectors that differ: only those holding a unit either side holds can.
    const uint32_t sectorSize = uint32_t(was.sectorSize());
    std::set<uint32_t> changed;
    for (const SparseSectors* side : {&before, &after})
        for (const auto& [unit, bytes] : *side) {
            uint32_t s = uint32_t(uint64_t(unit) * sectorBytes / sectorSize);
            if (!changed.count(s) && std::memcmp(was.sector(s), now.sector(s), sectorSize) != 0)
                changed.insert(s);
        }
    for (uint32_t s : changed) {
        const uint8_t* a = was.sector(s);
        const uint8_t* b = now.sector(s);
        if (!allowed.count(s)) {
            why << "sector " << s << " outside the deletion's areas changed deleting " << what;
            break;
        }
        // In the parent, only first bytes become 0xE5: the entry's and its long-name slots'.
        if (parentSectors.count(s) && !treeSectors.count(s) &&
            !(s >= v.fatStart && s < uint64_t(v.fatStart) + v.fatSectors) && s != v.fsInfoSector) {
            for (uint32_t o = 0; o < sectorSize; o += 32) {
                if (std::memcmp(a + o, b + o, 32) == 0)
                    continue;
                bool own = std::memcmp(a + o, target.slot.data(), 32) == 0;
                bool longName = a[o + 0x0B] == attrLongName;
                if ((!own && !longName) || b[o] != deletedMark ||
                    std::memcmp(a + o + 1, b + o + 1, 31) != 0) {
                    why << "slot at sector " << s << " offset " << o
                        << " of the parent changed beyond its deleted mark deleting " << what;
                    break;
                }
            }
        }
    }
    // FAT entries can differ only where their bytes lie in a changed sector of their copy.
    for (uint32_t copy = 0; copy < v.numberOfFats && why.str().empty(); ++copy) {
        uint64_t first = uint64_t(v.fatStart) + uint64_t(copy) * v.sectorsPerFat;
        uint32_t next = 0; // the first cluster not yet compared
        for (auto s = changed.lower_bound(uint32_t(std::min<uint64_t>(first, 0xFFFFFFFFu)));
             s != changed.end() && *s < first + v.sectorsPerFat && why.str().empty(); ++s) {
            // Clusters whose entry may touch this sector, one either side for FAT12's halves.
            uint64_t from = (*s - first) * sectorSize, to = from + sectorSize;
            uint32_t perEntry = v.fatType == fat12 ? 3 : v.fatType == fat16 ? 4 : 8; // half-bytes
            uint64_t low = from * 2 / perEntry, high = to * 2 / perEntry + 1;
            low = std::max<uint64_t>(low == 0 ? 0 : low - 1, next);
            high = std::min<uint64_t>(high, uint64_t(v.clusterCount) + 1);
            for (uint64_t c = low; c <= high; ++c) {
                uint32_t old = was.fatEntry(copy, uint32_t(c)),
                         value = now.fatEntry(copy, uint32_t(c));
                if (old == value || (value == 0 && freeable.count(uint32_t(c))))
                    continue;
                // A changed FAT16/FAT32 sector is written to every copy from the first one, so
                // where the copies differed the others take the first one's values.
                if (copy > 0 && v.fatType != fat12 && value == now.fatEntry(0, uint32_t(c)))
                    continue;
                why << "FAT " << copy + 1 << " entry " << c << " went from " << old << " to "
                    << value << " deleting " << what;
                break;
            }
            next = uint32_t(std::max<uint64_t>(next, high + 1));
        }
    }
    if (why.str().empty()) {
        // The volume as it stands afterwards still loads.
        selectVolume(v.letter);
        explore(v.letter);
    }
    detachAllImages();
    return why.str();
}

std::string runKeys(const uint8_t* data, size_t size) {
    FuzzInput input = decodeInput(data, size);
    const std::vector<ScriptKey>& table = keyTable();
    runScript.clear();
    for (size_t i = 0; i < input.keys.size() && runScript.size() < maxKeys; ++i)
        runScript.push_back(table[input.keys[i] % table.size()]);
    runNext = 0;
    watch = ScreenWatch{};

    detachAllImages();
    clearFaults();
    resetMachine();
    if ((input.pick & 1) != 0 || input.sectors == 0) {
        for (int i = 0; i < demoImageCount(); ++i)
            attachSparseImage(demoImage(i).drive, demoImage(i).sectors, demoImages()[size_t(i)],
                              OpenMode::ReadWrite);
    } else {
        // As the command line takes an image: refused when no FAT volume can be found in it.
        if (probeSparseImage(input.sectors, input.held) == ImageKind::None)
            return "";
        uint8_t drive = driveFor(input);
        attachSparseImage(drive, input.sectors, std::move(input.held), OpenMode::ReadWrite);
    }
    setBackend(Backend{watchedNextKey, quietPresent, quietBeep, countedTicks});
    std::string finding;
    try {
        runFileManager();
    } catch (const ScriptEnded&) {
    } catch (const ProgramTerminated& end) {
        // The only other end: discovery found no volume, before the first wait for a key.
        bool noVolume = end.code == exitNoVolume && !watch.started && driveCount() == 0;
        if (end.code != 0 && !noVolume)
            finding = "the program ended with code " + std::to_string(end.code);
    }
    detachAllImages();
    if (finding.empty())
        finding = watch.finding;
    return finding;
}

} // namespace fuzzing
