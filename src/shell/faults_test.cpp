// Disk faults under the file manager: a read fault and a write fault on each kind of sector (the
// boot sector, the first and last sector of each FAT copy, the root area, a subdirectory's
// cluster, FSInfo) while the root is listed, a directory opened, a file deleted and a tree
// deleted, on FAT12, FAT16 and FAT32 volumes made by mkfs.fat and mtools. Each case: every failed
// piece tried five times after one reset, the matching message on the screen at the first wait
// after the failure, nothing written after a failed read, the volume clean or holding only what
// fsck.fat -a repairs, and every file outside the target as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/testdata/support.h"

namespace {

using testdata::get16;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

struct Kind {
    const char* name;
    const char* mkfs; // options and size in KiB; the image follows
    uint8_t drive;
};
const Kind kinds[] = {
    {"FAT12", "-C -F 12 --invariant", 0x00},
    {"FAT16", "-C -F 16 --invariant", 0x80},
    {"FAT32", "-C -F 32 -s 1 --invariant", 0x80},
};
const char* const sizes[] = {"1440", "16384", "40000"};

// TREE (SUB with A.TXT of several clusters and B.TXT, and C.TXT) first in the root, then FILE.TXT
// (several clusters), KEEP (K.TXT) and KEEP.TXT.
std::string makeImage(const Kind& kind, const std::string& size, const std::string& dir) {
    std::string image = dir + "/" + kind.name + ".img";
    std::string script =
        "set -e; export MTOOLS_SKIP_CHECK=1; cd " + quote(dir) +
        "; mkdir -p src/TREE/SUB src/KEEP"
        " && head -c 3000 /dev/urandom >src/TREE/SUB/A.TXT"
        " && echo b >src/TREE/SUB/B.TXT && head -c 5000 /dev/urandom >src/TREE/C.TXT"
        " && head -c 6000 /dev/urandom >src/FILE.TXT && echo k >src/KEEP/K.TXT"
        " && echo keep >src/KEEP.TXT && mkfs.fat " +
        kind.mkfs + " " + quote(image) + " " + size + " >/dev/null && cd src && mcopy -s -i " +
        quote(image) + " TREE ::/ && mcopy -i " + quote(image) + " FILE.TXT ::/ && mcopy -s -i " +
        quote(image) + " KEEP KEEP.TXT ::/";
    testdata::CommandResult r = runCommand("bash -c " + quote(script));
    EXPECT_EQ(r.status, 0) << r.output;
    return image;
}

// Sectors of the pieces of a volume at sector 0 of its image.
struct Piece {
    std::string name;
    uint32_t sector;
};
std::vector<Piece> piecesOf(const std::string& image) {
    std::string b = testdata::readFile(image);
    uint32_t reserved = get16(b, 14), fats = uint8_t(b[16]), rootEntries = get16(b, 17);
    uint32_t perFat = get16(b, 22);
    bool fat32 = perFat == 0;
    if (fat32)
        perFat = uint32_t(get16(b, 36)) | uint32_t(get16(b, 38)) << 16;
    uint32_t spc = uint8_t(b[13]);
    uint32_t rootStart = reserved + fats * perFat;
    uint32_t dataStart = rootStart + (rootEntries * 32 + 511) / 512;
    uint32_t rootCluster = fat32 ? uint32_t(get16(b, 44)) | uint32_t(get16(b, 46)) << 16 : 0;
    uint64_t rootOffset = uint64_t(fat32 ? dataStart + (rootCluster - 2) * spc : rootStart) * 512;
    uint64_t slot = testdata::findSlot(b, rootOffset, "TREE       ", 16);
    EXPECT_NE(slot, 0u) << "TREE is not in the root";
    uint32_t tree = testdata::slotCluster(b, slot);
    std::vector<Piece> pieces{{"boot sector", 0}};
    for (uint32_t copy = 0; copy < fats; ++copy) {
        std::string n = "FAT " + std::to_string(copy + 1);
        pieces.push_back({n + " first sector", reserved + copy * perFat});
        pieces.push_back({n + " last sector", reserved + (copy + 1) * perFat - 1});
    }
    pieces.push_back({"root area", uint32_t(rootOffset / 512)});
    pieces.push_back({"TREE's cluster", dataStart + (tree - 2) * spc});
    if (fat32)
        pieces.push_back({"FSInfo", get16(b, 48)});
    return pieces;
}

struct Operation {
    const char* name;
    const char* keys;
    const char* target; // what the operation may remove ("" for none)
    bool deletes;
};
const Operation operations[] = {
    {"listing", "", "", false},
    {"opening a directory", "Enter", "", false},
    {"deleting a file", "Down Del Enter", "FILE.TXT", true},
    {"deleting a tree", "Del Enter", "TREE/", true},
};

// Whether the operation transfers the piece at all (so that its fault is met): a FAT12 table is
// read whole at start-up; FAT16 and FAT32 read the first FAT sector to follow a chain (the FAT32
// root's at start-up, TREE's when it is opened); a deletion writes the FAT sectors it changed,
// here both copies' first sectors, and FSInfo takes the free count.
bool meets(const Kind& kind, const std::string& piece, bool write, const Operation& op) {
    bool fat12 = kind.name == std::string("FAT12"), fat32 = kind.name == std::string("FAT32");
    bool first = piece.find("first sector") != std::string::npos;
    bool fat = piece.rfind("FAT ", 0) == 0;
    if (piece == "boot sector")
        return !write;
    if (piece == "root area")
        return !write || op.deletes;
    if (piece == "TREE's cluster")
        return !write && (op.keys == std::string("Enter") || op.target == std::string("TREE/"));
    if (piece == "FSInfo")
        return op.deletes;
    if (fat && fat12 && !write)
        return true;
    if (fat && write)
        return first && op.deletes;
    if (fat)
        return piece == "FAT 1 first sector" &&
               (op.deletes || fat32 || op.keys == std::string("Enter"));
    return false;
}

// What the screen shows of the message box at each wait, and the journal's length then.
struct Wait {
    size_t journal;
    bool readMessage, writeMessage;
};
std::vector<Wait> waits;
std::vector<ScriptKey> script;
size_t nextKey = 0;

bool onScreen(const std::string& text) {
    for (int row = 0; row < 50; ++row)
        if (screenText(row, 0, 80).find(text) != std::string::npos)
            return true;
    return false;
}

// A message box on the screen is answered with Enter, so that the script's keys reach the grid.
const ScriptKey enterKey{0x1C0D, 0};
int dismissed = 0;

bool watchedKey(ScriptKey& key) {
    Wait w{transferJournal().size(), onScreen(" DISK READ ERROR"), onScreen(" DISK WRITE ERROR")};
    waits.push_back(w);
    if ((w.readMessage || w.writeMessage) && dismissed < 20) {
        ++dismissed;
        key = enterKey;
        return true;
    }
    if (nextKey >= script.size())
        return false;
    key = script[nextKey++];
    return true;
}
void nothing() {}
uint32_t ticks() {
    static uint32_t t = 0;
    return ++t;
}

// The hashes of every file of the volume, one "hash  path" a line, except under `gone`.
std::string hashes(const std::string& image, const std::string& gone) {
    std::string out = image + ".files";
    std::string list = runCommand("rm -rf " + quote(out) + " && mkdir -p " + quote(out) +
                                  " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + quote(image) +
                                  " '::/*' " + quote(out) + " >/dev/null && cd " + quote(out) +
                                  " && find . -type f ! -name 'FSCK*' | sort | xargs sha256sum")
                           .output;
    runCommand("rm -rf " + quote(out));
    std::string kept;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find('\n', pos);
        std::string line = list.substr(pos, end - pos);
        if (gone.empty() || line.find("./" + gone) == std::string::npos)
            kept += line + "\n";
        pos = end == std::string::npos ? list.size() : end + 1;
    }
    return kept;
}

// fsck.fat -n's findings, without its banner and summary; empty when clean.
std::string fsckFindings(const std::string& image) {
    testdata::CommandResult r = runCommand("fsck.fat -n " + quote(image));
    std::string found;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        std::string line = r.output.substr(pos, end - pos);
        if (!line.empty() && line.rfind("fsck.fat ", 0) != 0 &&
            line.find(" files, ") == std::string::npos)
            found += line + "\n";
        pos = end == std::string::npos ? r.output.size() : end + 1;
    }
    return r.status == 0 && found.empty() ? "" : found.empty() ? r.output : found;
}

// Only what a lost write leaves: clusters no entry owns, FAT copies that differ, a free count
// that was not brought up to date.
bool onlyRepairable(const std::string& findings) {
    static const char* const allowed[] = {
        "FATs differ",        "Using first FAT",      "Reclaimed",      "unused clusters",
        "Leaving filesystem", "Free cluster summary", "Auto-correcting"};
    size_t pos = 0;
    while (pos < findings.size()) {
        size_t end = findings.find('\n', pos);
        std::string line = findings.substr(pos, end - pos);
        bool ok = line.empty();
        for (const char* a : allowed)
            ok = ok || line.find(a) != std::string::npos;
        if (!ok)
            return false;
        pos = end == std::string::npos ? findings.size() : end + 1;
    }
    return true;
}

TEST(DiskFaults, EveryPieceFailingInEveryOperationIsReportedAndRepairable) {
    // In memory where there is room: every deletion flushes the image to stable storage.
    std::filesystem::path root =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : testdata::scratchRoot();
    std::string dir = (root / ("dirbox-faults-" + testdata::uniqueName())).string();
    std::filesystem::create_directories(dir);
    int cases = 0, faultsMet = 0;
    for (size_t k = 0; k < std::size(kinds); ++k) {
        const Kind& kind = kinds[k];
        std::string original = makeImage(kind, sizes[k], dir);
        std::vector<Piece> pieces = piecesOf(original);
        std::map<std::string, std::string> kept;
        for (const Operation& op : operations)
            kept[op.target] = hashes(original, op.target);
        ASSERT_NE(kept[""].find("KEEP.TXT"), std::string::npos) << kept[""];
        for (const Piece& piece : pieces) {
            for (const char* direction : {"read", "write"}) {
                for (const Operation& op : operations) {
                    std::string what = std::string(kind.name) + ", " + direction +
                                       " fault on the " + piece.name + " (sector " +
                                       std::to_string(piece.sector) + "), " + op.name;
                    SCOPED_TRACE(what);
                    ++cases;
                    std::string image = dir + "/case.img";
                    std::filesystem::copy_file(original, image,
                                               std::filesystem::copy_options::overwrite_existing);
                    std::string before = testdata::readFile(image);

                    detachAllImages();
                    resetMachine();
                    std::string error;
                    ASSERT_TRUE(attachImageFile(kind.drive, image, OpenMode::ReadWrite, error))
                        << error;
                    char drive[8];
                    std::snprintf(drive, sizeof drive, "0x%02X", kind.drive);
                    ASSERT_TRUE(setFaults(std::string(direction) + ":" + drive + ":" +
                                              std::to_string(piece.sector),
                                          error))
                        << error;
                    script.clear();
                    ASSERT_TRUE(parseKeyScript(op.keys, script, error)) << error;
                    nextKey = 0;
                    dismissed = 0;
                    waits.clear();
                    setTransferJournal(true);
                    setBackend(Backend{watchedKey, nothing, nothing, ticks});
                    try {
                        runFileManager();
                    } catch (const ScriptEnded&) {
                    } catch (const ProgramTerminated& end) {
                        // Only without a volume: the boot sector could not be read.
                        EXPECT_EQ(end.code, 2);
                        EXPECT_TRUE(piece.sector == 0 && direction[0] == 'r')
                            << "the program ended with code " << end.code;
                        waits.push_back({transferJournal().size(), false, false});
                    }
                    std::vector<TransferRecord> journal = transferJournal();
                    uint32_t resets = resetCount(kind.drive);
                    bool met = false;
                    for (const TransferRecord& t : journal)
                        met =
                            met || (t.write == (direction[0] == 'w') && t.sector <= piece.sector &&
                                    piece.sector < t.sector + t.count);
                    EXPECT_EQ(met, meets(kind, piece.name, direction[0] == 'w', op))
                        << "whether the faulted sector is transferred";
                    faultsMet += met;
                    setTransferJournal(false);
                    detachAllImages();
                    clearFaults();

                    // Failed pieces: five attempts in a row, each piece after its own reset,
                    // discovery's first read of the disk too; that one is passed over with a
                    // start-up note, not reported in a box.
                    std::vector<bool> reported(journal.size(), false);
                    size_t groups = 0;
                    for (size_t i = 0; i < journal.size();) {
                        size_t j = i;
                        while (j < journal.size() && !journal[i].ok && !journal[j].ok &&
                               journal[j].write == journal[i].write &&
                               journal[j].sector == journal[i].sector &&
                               journal[j].count == journal[i].count)
                            ++j;
                        if (j == i) {
                            ++i;
                            continue;
                        }
                        bool discovery = i == 0 && !journal[i].write && journal[i].count == 1 &&
                                         journal[i].sector == 0;
                        EXPECT_EQ(j - i, 5u) << "attempts at sector " << journal[i].sector;
                        ++groups;
                        if (!discovery) {
                            for (size_t r = i; r < j; ++r)
                                reported[r] = true;
                        }
                        i = j;
                    }
                    EXPECT_GE(resets, groups);

                    // The message at the first wait after each failure (a write's first, then a
                    // read's at the wait after).
                    size_t from = 0;
                    bool readPending = false;
                    for (const Wait& w : waits) {
                        bool readFailed = false, writeFailed = false;
                        for (size_t i = from; i < w.journal; ++i)
                            if (reported[i])
                                (journal[i].write ? writeFailed : readFailed) = true;
                        if (writeFailed) {
                            EXPECT_TRUE(w.writeMessage)
                                << "no DISK WRITE ERROR after a failed write";
                            readPending = readFailed;
                        } else if (readFailed || readPending) {
                            EXPECT_TRUE(w.readMessage) << "no DISK READ ERROR after a failed read";
                            readPending = false;
                        } else {
                            EXPECT_FALSE(w.readMessage || w.writeMessage)
                                << "a disk error shown without a failure";
                        }
                        from = w.journal;
                    }
                    EXPECT_EQ(from, journal.size()) << "transfers after the last wait";

                    // Nothing written after a failed read in the same command (each command
                    // ends at a wait for a key).
                    std::vector<bool> commandEnds(journal.size() + 1, false);
                    for (const Wait& w : waits)
                        commandEnds[w.journal] = true;
                    bool readFailed = false;
                    for (size_t i = 0; i < journal.size(); ++i) {
                        if (commandEnds[i])
                            readFailed = false;
                        if (journal[i].write) {
                            EXPECT_FALSE(readFailed)
                                << "sector " << journal[i].sector << " written";
                        }
                        if (!journal[i].write && reported[i])
                            readFailed = true;
                    }

                    // The volume: clean, or only what fsck.fat -a repairs; the other files kept.
                    std::string findings = fsckFindings(image);
                    if (!findings.empty()) {
                        EXPECT_TRUE(onlyRepairable(findings)) << findings;
                        runCommand("fsck.fat -a " + quote(image));
                        EXPECT_EQ(fsckFindings(image), "") << "left after fsck.fat -a";
                    }
                    if (std::string(op.target).empty()) {
                        EXPECT_TRUE(testdata::readFile(image) == before) << "the image changed";
                    }
                    EXPECT_EQ(hashes(image, op.target), kept[op.target]);
                }
            }
        }
    }
    std::printf("%d fault cases, %d of them transferring the faulted sector\n", cases, faultsMet);
    std::filesystem::remove_all(dir);
}

} // namespace
