// Directories as long as the format allows, run through the dirbox binary: every entry listed and
// counted, reached by End, PgDn, the arrows and a typed letter, shown by F2 and deleted by Del,
// judged by mdir and fsck.fat; and a directory whose chain loops, listed once round.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::readFile;
using testdata::runCommand;
using testdata::screenLine;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

// ---- the fixture -----------------------------------------------------------------------------

// A FAT32 superfloppy of 64 MiB with 512-byte clusters, made by mkfs.fat and mmd. The slots of
// its two directories are written here, since mcopy takes minutes for as many names: every file
// is empty (it owns no cluster), each directory's chain goes on through free clusters, and both
// FAT copies and FSInfo's free count are kept as fsck.fat expects them.
struct LongDirectory {
    const char* name; // in the root: LONG first, PHOTOS second
    uint32_t files;   // besides "." and ".."
    std::vector<uint32_t> chain;
};

constexpr uint32_t sectorSize = 512;
constexpr uint32_t lateFile = 60000; // LONG's file of that number is LATE.TXT, its last LAST.TXT

// The 11-byte name of file `number` (1-based) of the directory.
std::string fileName(const LongDirectory& d, uint32_t number) {
    char name[16];
    if (std::string(d.name) == "PHOTOS") {
        std::snprintf(name, sizeof name, "IMG_%04uJPG", number);
    } else if (number == d.files) {
        std::snprintf(name, sizeof name, "LAST    TXT");
    } else if (number == lateFile) {
        std::snprintf(name, sizeof name, "LATE    TXT");
    } else {
        std::snprintf(name, sizeof name, "F%05u  TXT", number);
    }
    return name;
}

// The name as the grid shows it and Enter prints it.
std::string shownName(const std::string& name11) {
    std::string base = name11.substr(0, 8);
    std::string ext = name11.substr(8);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return base + "." + ext;
}

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

struct Layout {
    uint32_t fatStart;
    uint32_t fatSectors;
    uint32_t fats;
    uint32_t dataStart;
    uint32_t rootCluster;
    uint32_t fsInfo;
    uint32_t sectorOf(uint32_t cluster) const { return dataStart + (cluster - 2); }
};

std::vector<uint8_t> readAt(int fd, uint64_t offset, size_t bytes) {
    std::vector<uint8_t> data(bytes);
    EXPECT_EQ(pread(fd, data.data(), bytes, off_t(offset)), ssize_t(bytes));
    return data;
}
void writeAt(int fd, uint64_t offset, const std::vector<uint8_t>& data) {
    EXPECT_EQ(pwrite(fd, data.data(), data.size(), off_t(offset)), ssize_t(data.size()));
}

Layout layoutOf(int fd) {
    std::vector<uint8_t> boot = readAt(fd, 0, sectorSize);
    Layout l{};
    l.fatStart = le16(&boot[14]);
    l.fats = boot[16];
    l.fatSectors = le32(&boot[36]);
    l.dataStart = l.fatStart + l.fats * l.fatSectors;
    l.rootCluster = le32(&boot[44]);
    l.fsInfo = le16(&boot[48]);
    return l;
}

// The start cluster of the root entry with the 11-byte name.
uint32_t rootEntryCluster(int fd, const Layout& l, const std::string& name11) {
    std::vector<uint8_t> root =
        readAt(fd, uint64_t(l.sectorOf(l.rootCluster)) * sectorSize, sectorSize);
    for (uint32_t o = 0; o < sectorSize; o += 32) {
        if (std::string(reinterpret_cast<char*>(&root[o]), 11) == name11) {
            return le16(&root[o + 20]) << 16 | le16(&root[o + 26]);
        }
    }
    ADD_FAILURE() << name11 << " not in the root";
    return 0;
}

// Writes the directory's slots after its "." and "..", its chain through free clusters from
// `nextFree` on; returns the next free cluster.
uint32_t fillDirectory(int fd, const Layout& l, std::vector<uint8_t>& fat, LongDirectory& d,
                       uint32_t nextFree) {
    std::string name11 = d.name;
    name11.resize(11, ' ');
    uint32_t first = rootEntryCluster(fd, l, name11);
    uint32_t slots = d.files + 2;
    uint32_t clusters = (slots * 32 + sectorSize - 1) / sectorSize;
    std::vector<uint8_t> bytes(size_t(clusters) * sectorSize, 0);
    std::vector<uint8_t> dots = readAt(fd, uint64_t(l.sectorOf(first)) * sectorSize, 64);
    std::copy(dots.begin(), dots.end(), bytes.begin());
    for (uint32_t i = 1; i <= d.files; ++i) {
        uint8_t* slot = &bytes[(i + 1) * 32];
        std::string name = fileName(d, i);
        std::copy(name.begin(), name.end(), slot);
        slot[11] = 0x20;
        put16(slot + 14, 12 << 11 | 34 << 5 | 28);          // created 12:34:56
        put16(slot + 16, (2024 - 1980) << 9 | 5 << 5 | 17); // on 17/5/2024
        put16(slot + 18, (2024 - 1980) << 9 | 5 << 5 | 17);
        put16(slot + 22, 8 << 11 | 9 << 5 | 5);            // written 8:09:10
        put16(slot + 24, (2025 - 1980) << 9 | 1 << 5 | 2); // on 2/1/2025
    }
    d.chain = {first};
    while (d.chain.size() < clusters) {
        while (le32(&fat[nextFree * 4]) != 0) {
            ++nextFree;
        }
        put32(&fat[d.chain.back() * 4], nextFree);
        d.chain.push_back(nextFree++);
    }
    put32(&fat[d.chain.back() * 4], 0x0FFFFFFF);
    for (uint32_t i = 0; i < clusters; ++i) {
        writeAt(fd, uint64_t(l.sectorOf(d.chain[i])) * sectorSize,
                std::vector<uint8_t>(bytes.begin() + i * sectorSize,
                                     bytes.begin() + (i + 1) * sectorSize));
    }
    return nextFree;
}

// The fixture, made once per test binary: the image and its two directories with their chains.
struct Fixture {
    std::string image;
    std::vector<LongDirectory> directories;
};

const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f{"", {{"LONG", 65000, {}}, {"PHOTOS", 2500, {}}}};
        std::string img =
            (testdata::scratchRoot() / (testdata::uniqueName() + "-long.img")).string();
        // Gone when the test binary ends.
        static struct Removal {
            std::string path;
            ~Removal() {
                std::error_code ec;
                std::filesystem::remove(path, ec);
            }
        } removal{img};
        CommandResult tools = runCommand(
            "truncate -s 64M " + quote(img) + " && mkfs.fat -F 32 -s 1 --invariant " + quote(img) +
            " && MTOOLS_SKIP_CHECK=1 mmd -i " + quote(img) + " ::/LONG ::/PHOTOS");
        EXPECT_EQ(tools.status, 0) << tools.output;
        int fd = open(img.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        Layout l = layoutOf(fd);
        std::vector<uint8_t> fat =
            readAt(fd, uint64_t(l.fatStart) * sectorSize, size_t(l.fatSectors) * sectorSize);
        uint32_t nextFree = 2;
        uint32_t added = 0;
        for (LongDirectory& d : f.directories) {
            nextFree = fillDirectory(fd, l, fat, d, nextFree);
            added += uint32_t(d.chain.size()) - 1;
        }
        for (uint32_t copy = 0; copy < l.fats; ++copy) {
            writeAt(fd, uint64_t(l.fatStart + copy * l.fatSectors) * sectorSize, fat);
        }
        std::vector<uint8_t> info = readAt(fd, uint64_t(l.fsInfo) * sectorSize, sectorSize);
        put32(&info[488], le32(&info[488]) - added);
        put32(&info[492], nextFree);
        writeAt(fd, uint64_t(l.fsInfo) * sectorSize, info);
        close(fd);
        f.image = img;
        return f;
    }();
    return made;
}

const std::string& fixtureImage() {
    return fixture().image;
}
const std::vector<LongDirectory>& directories() {
    return fixture().directories;
}

// ---- running dirbox --------------------------------------------------------------------------

struct Outcome {
    int status;
    std::string out;
    std::string screen; // the text dump
};

class LongDirectoryTest : public testdata::ScratchDirTest {
  protected:
    LongDirectoryTest() : ScratchDirTest("longdir") {}

    // A private sparse copy of the fixture, for a run that changes it.
    std::string copyOfFixture() {
        std::string copy = path("copy" + std::to_string(++copies) + ".img");
        sh("cp --sparse=always " + quote(fixtureImage()) + " " + quote(copy));
        return copy;
    }

    Outcome dirbox(const std::string& keys, const std::string& image) {
        std::string dump = path("screen.txt");
        std::string out = path("stdout");
        std::filesystem::remove(dump);
        CommandResult r = runCommand(quote(binary) + " --keys " + quote(keys) + " --screen-out " +
                                     quote(dump) + " " + quote(image) + " >" + quote(out));
        EXPECT_EQ(r.status, 0) << r.output;
        return {r.status, readFile(out), readFile(dump)};
    }

    int copies = 0;
};

bool shows(const std::string& screen, int row, const std::string& text) {
    return screenLine(screen, row).find(text) != std::string::npos;
}

// The count as the total field groups it: 65.000.
std::string grouped(uint32_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += '.';
        }
        out += digits[i];
    }
    return out;
}

constexpr int nameRow = 29;
constexpr int totalRow = 35;

// Enters directory `d` from the root (LONG is its first entry, PHOTOS its second).
std::string enter(const LongDirectory& d) {
    return std::string(d.name) == "LONG" ? "Enter" : "Down Enter";
}

std::string chosenPath(const LongDirectory& d, uint32_t number) {
    return std::string("C:\\") + d.name + "\\" + shownName(fileName(d, number)) + "\n";
}

TEST_F(LongDirectoryTest, EveryEntryIsCountedAndReachedByEndPgDnAndTheArrows) {
    const std::string& img = fixtureImage();
    for (const LongDirectory& d : directories()) {
        SCOPED_TRACE(d.name);
        Outcome r = dirbox(enter(d), img);
        EXPECT_TRUE(shows(r.screen, totalRow, " TOTALFILES :  " + grouped(d.files) + "♪"))
            << screenLine(r.screen, totalRow);

        // Enter on a file prints the path of the entry the keys led to.
        std::string pages;
        for (uint32_t i = 0; i < (d.files + 2) / 60 + 1; ++i) {
            pages += " PgDn";
        }
        struct Case {
            std::string keys;
            uint32_t file;
        } cases[] = {
            {" End Enter", d.files},
            {" End Down Right Enter", d.files}, // nothing beyond the last
            {" End Up Up Enter", d.files - 2},
            {" End Left Enter", d.files - 15},
            {pages + " Enter", d.files},
            {pages + " PgUp Home Down Down Enter", 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.keys);
            EXPECT_EQ(dirbox(enter(d) + c.keys, img).out, chosenPath(d, c.file));
        }
        // The grid's last column holds the last entry, under the highlight.
        Outcome end = dirbox(enter(d) + " End", img);
        EXPECT_TRUE(
            shows(end.screen, 13 + int((d.files + 1) % 15), shownName(fileName(d, d.files))))
            << end.screen;
    }
}

TEST_F(LongDirectoryTest, TypingALetterReachesALateName) {
    const std::string& img = fixtureImage();
    const LongDirectory& d = directories()[0];
    // LATE.TXT is the first L after the highlight, LAST.TXT the next; then round to LATE again.
    EXPECT_EQ(dirbox("Enter \"l\" Enter", img).out, chosenPath(d, lateFile));
    EXPECT_EQ(dirbox("Enter \"l\" \"L\" Enter", img).out, chosenPath(d, d.files));
    EXPECT_EQ(dirbox("Enter \"l\" \"l\" \"l\" Enter", img).out, chosenPath(d, lateFile));
    // From the last entry, a letter wraps round to the first names.
    EXPECT_EQ(dirbox("Enter End \"f\" Enter", img).out, chosenPath(d, 1));
}

// Slot `number` of the directory (1-based, "." being 1): where the panel finds it.
struct SlotPlace {
    uint32_t sector;
    uint32_t index;
};
SlotPlace placeOf(const LongDirectory& d, uint32_t slot) {
    uint32_t offset = (slot - 1) * 32;
    int fd = open(fixtureImage().c_str(), O_RDONLY);
    Layout l = layoutOf(fd);
    close(fd);
    return {l.sectorOf(d.chain[offset / sectorSize]), offset % sectorSize};
}

TEST_F(LongDirectoryTest, ThePropertiesOfTheLastEntryAreItsOwn) {
    const std::string& img = fixtureImage();
    for (const LongDirectory& d : directories()) {
        SCOPED_TRACE(d.name);
        Outcome r = dirbox(enter(d) + " End F2", img);
        SlotPlace place = placeOf(d, d.files + 2);
        ASSERT_TRUE(shows(r.screen, 17, "FILE PROPERTIES")) << r.screen;
        EXPECT_TRUE(shows(r.screen, 19, "  " + shownName(fileName(d, d.files)) + " "));
        const std::vector<std::pair<int, std::string>> rows = {
            {21, " FILE ATTRIBUTE : 32 "},
            {22, " FILE START CLUSTER : 0 "},
            {24, " FILE SIZE : 0 "},
            {25, " DIRENTRY SECTOR : " + std::to_string(place.sector) + " "},
            {26, " DIRENTRY INDEX : " + std::to_string(place.index) + " "},
            {27, " FILE ACCESS DATE : 2/1/25 "},
            {28, " FILE ACCESS TIME : 8:9:10 "},
            {29, " FILE CREATION DATE : 17/5/24 "},
            {30, " FILE CREATION TIME : 12:34:56 "},
        };
        for (const auto& [row, text] : rows) {
            EXPECT_TRUE(shows(r.screen, row, text)) << text << "\n" << screenLine(r.screen, row);
        }
    }
}

// mdir -b of the directory: one full name a line.
std::vector<std::string> mdirNames(const std::string& image, const char* dir) {
    CommandResult r = runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(image) + " ::/" + dir);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        end = end == std::string::npos ? r.output.size() : end;
        std::string name = r.output.substr(pos, end - pos);
        if (!name.empty()) {
            names.push_back(name.substr(name.rfind('/') + 1));
        }
        pos = end + 1;
    }
    return names;
}

TEST_F(LongDirectoryTest, LateEntriesAreDeletedAndTheVolumeStaysClean) {
    struct Deletion {
        size_t directory;
        std::string keys; // from inside the directory, onto the entry
        uint32_t file;
        uint32_t selected; // the file under the highlight afterwards
    } deletions[] = {
        {0, "\"l\"", lateFile, lateFile + 1},
        {0, "End", 65000, 64999},
        {1, "End", 2500, 2499},
    };
    // One after the other on one copy: fsck.fat takes seconds over 65,000 names.
    std::string copy = copyOfFixture();
    std::vector<uint32_t> files;
    for (const LongDirectory& d : directories()) {
        files.push_back(d.files);
    }
    for (const Deletion& deletion : deletions) {
        const LongDirectory& d = directories()[deletion.directory];
        SCOPED_TRACE(std::string(d.name) + " " + deletion.keys);
        Outcome r = dirbox(enter(d) + " " + deletion.keys + " Del Enter", copy);
        uint32_t left = --files[deletion.directory];
        EXPECT_TRUE(shows(r.screen, totalRow, " TOTALFILES :  " + grouped(left) + "♪"))
            << screenLine(r.screen, totalRow);
        EXPECT_TRUE(shows(r.screen, nameRow, shownName(fileName(d, deletion.selected)) + "♪"))
            << screenLine(r.screen, nameRow);
    }
    CommandResult fsck = runCommand("fsck.fat -n " + quote(copy));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    for (const LongDirectory& d : directories()) {
        std::vector<std::string> names = mdirNames(copy, d.name);
        std::vector<std::string> gone;
        for (const Deletion& deletion : deletions) {
            if (directories()[deletion.directory].name == d.name) {
                gone.push_back(shownName(fileName(d, deletion.file)));
            }
        }
        EXPECT_EQ(names.size(), d.files - gone.size()) << d.name;
        for (const std::string& name : gone) {
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        }
    }
}

TEST_F(LongDirectoryTest, AChainThatLoopsIsListedOnceRound) {
    const LongDirectory& d = directories()[1];
    for (size_t back : {size_t(0), d.chain.size() / 2, d.chain.size() - 1}) {
        SCOPED_TRACE(back);
        std::string copy = copyOfFixture();
        int fd = open(copy.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        Layout l = layoutOf(fd);
        std::vector<uint8_t> entry(4);
        put32(entry.data(), d.chain[back]);
        for (uint32_t i = 0; i < l.fats; ++i) {
            writeAt(fd, (uint64_t(l.fatStart + i * l.fatSectors)) * sectorSize + d.chain.back() * 4,
                    entry);
        }
        close(fd);
        Outcome r = dirbox(enter(d), copy);
        EXPECT_TRUE(shows(r.screen, totalRow, " TOTALFILES :  " + grouped(d.files) + "♪"))
            << screenLine(r.screen, totalRow);
        EXPECT_EQ(dirbox(enter(d) + " End Enter", copy).out, chosenPath(d, d.files));
        SlotPlace place = placeOf(d, d.files + 2);
        EXPECT_TRUE(shows(dirbox(enter(d) + " End F2", copy).screen, 25,
                          " DIRENTRY SECTOR : " + std::to_string(place.sector) + " "));
    }
}

TEST_F(LongDirectoryTest, ARootAreaLongerThanTheBufferIsListedWhole) {
    // A FAT16 root area of 4,096 slots (128 KB, two buffers' worth), 2,100 of them files.
    sh("mkdir files && (cd files && for i in $(seq -w 1 2100); do : >R$i.TXT; done)"
       " && truncate -s 32M root.img && mkfs.fat -F 16 -r 4096 --invariant root.img >/dev/null"
       " && MTOOLS_SKIP_CHECK=1 mcopy -i root.img files/* ::/");
    std::string img = path("root.img");
    EXPECT_TRUE(shows(dirbox("", img).screen, totalRow, " TOTALFILES :  2.100♪"));
    EXPECT_EQ(dirbox("End Enter", img).out, "C:\\R2100.TXT\n");
    EXPECT_EQ(dirbox("\"r\" End Up Enter", img).out, "C:\\R2099.TXT\n");

    // F2: the run of root sectors, as long as a cluster, that holds the last slot.
    std::string bytes = readFile(img);
    testdata::VolumeLayout l = testdata::layoutOf(bytes, 0);
    uint64_t slot = testdata::findSlot(bytes, l.rootOffset, "R2100   TXT", 4096);
    ASSERT_GT(slot, l.rootOffset + 65536) << "in the second buffer's worth";
    uint64_t windowBytes = uint64_t(l.sectorsPerCluster) * sectorSize;
    uint64_t window = (slot - l.rootOffset) / windowBytes;
    Outcome panel = dirbox("End F2", img);
    EXPECT_TRUE(shows(
        panel.screen, 25,
        " DIRENTRY SECTOR : " + std::to_string(l.rootStart + window * l.sectorsPerCluster) + " "))
        << screenLine(panel.screen, 25);
    EXPECT_TRUE(
        shows(panel.screen, 26,
              " DIRENTRY INDEX : " + std::to_string((slot - l.rootOffset) % windowBytes) + " "))
        << screenLine(panel.screen, 26);

    EXPECT_TRUE(shows(dirbox("End Del Enter", img).screen, totalRow, " TOTALFILES :  2.099♪"));
    CommandResult fsck = runCommand("fsck.fat -n " + quote(img));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    std::vector<std::string> names = mdirNames(img, "");
    EXPECT_EQ(names.size(), 2099u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "R2100.TXT"), 0);
}

} // namespace
