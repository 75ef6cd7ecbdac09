// Edge cases of the running program, seen only through the binary: images made here with
// mkfs.fat, mtools and sfdisk (a 720K floppy beside a 1.44M one, a disk with a primary FAT16
// and FAT12 and FAT32 logical drives, a FAT32 superfloppy as the second disk, directories of
// 20, 60, 61 and 1236 entries), key scripts in, text and raw dumps, standard output, exit
// codes and fsck.fat out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::readFile;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

// Volume starts (in sectors) of the partitioned disk made below.
constexpr uint64_t primaryStart = 63;
constexpr uint64_t fat12Start = 40126;
constexpr uint64_t fat32Start = 48189;

struct Outcome {
    int status;
    std::string out;
    std::vector<std::string> lines; // the text dump, one string per screen row (UTF-8)
    std::string raw;                // the raw dump: character, attribute, cell after cell
};

// The UTF-8 text of screen row `row` from column `col`, `count` cells long.
std::string cells(const std::vector<std::string>& lines, int row, int col, int count) {
    if (row >= int(lines.size())) {
        return "";
    }
    const std::string& line = lines[size_t(row)];
    size_t at = 0;
    int column = 0;
    auto next = [&](size_t i) {
        unsigned char c = uint8_t(line[i]);
        return i + (c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4);
    };
    while (column < col && at < line.size()) {
        at = next(at);
        ++column;
    }
    size_t end = at;
    for (int i = 0; i < count && end < line.size(); ++i) {
        end = next(end);
    }
    return line.substr(at, end - at);
}

uint8_t attrAt(const std::string& raw, int row, int col) {
    return uint8_t(raw[size_t(row * 160 + col * 2 + 1)]);
}

// Screen position of grid cell (r, c).
constexpr int gridRow(int r) {
    return 13 + r;
}
constexpr int gridCol(int c) {
    return 6 + 17 * c;
}

class EdgeTest : public testdata::ScratchDirTest {
  protected:
    EdgeTest() : ScratchDirTest("edge") {}

    // -a: a 720K floppy (label FLOP720; A.TXT of 10 bytes, HELLO, SUB with B.TXT), -b: a 1.44M
    // floppy with ONB.TXT.
    void makeFloppies() {
        sh("printf 0123456789 >ten && printf 'hello\\n' >six"
           " && mkfs.fat -C -f 2 -F 12 -n FLOP720 a.img 720 >/dev/null"
           " && mkfs.fat -C -F 12 b.img 1440 >/dev/null"
           " && mcopy -i a.img ten ::A.TXT && mcopy -i a.img six ::HELLO && mmd -i a.img ::SUB"
           " && mcopy -i a.img ten ::SUB/B.TXT && mcopy -i b.img six ::ONB.TXT");
    }

    // A disk: primary FAT16 (PRIM; A.TXT, DOS with README.TXT and UTIL), an extended partition
    // with a FAT12 logical drive (LOG12; OND.TXT) and a FAT32 one (LOG32; ONE.TXT, SUB32 with
    // two files).
    void makeDisk() {
        sh("printf 0123456789 >ten && truncate -s 120M disk.img"
           " && printf 'label: dos\\nstart=63, size=40000, type=6\\nstart=40063, type=5\\n"
           "start=40126, size=8000, type=1\\nstart=48189, size=150000, type=c\\n'"
           " | sfdisk -q disk.img"
           " && mkfs.fat -F 16 -n PRIM --offset 63 disk.img 20000 >/dev/null 2>&1"
           " && mkfs.fat -F 12 -n LOG12 --offset 40126 disk.img 4000 >/dev/null 2>&1"
           " && mkfs.fat -F 32 -n LOG32 --offset 48189 disk.img 75000 >/dev/null 2>&1"
           " && C=\"disk.img@@$((63*512))\" && D=\"disk.img@@$((40126*512))\""
           " && E=\"disk.img@@$((48189*512))\""
           " && mcopy -i $C ten ::A.TXT && mmd -i $C ::DOS && mcopy -i $C ten ::DOS/README.TXT"
           " && mmd -i $C ::DOS/UTIL && mcopy -i $D ten ::OND.TXT && mcopy -i $E ten ::ONE.TXT"
           " && mmd -i $E ::SUB32 && mcopy -i $E ten ::SUB32/X.TXT && mcopy -i $E ten ::SUB32/Y");
    }

    // A FAT16 image with a root directory of `count` files F1 ... (as one partition-less
    // volume given with --disk0), each of `bytes` bytes.
    void makeFlat(const std::string& name, int count, bool inSubdirectory = false) {
        std::string target = inSubdirectory ? "::BIG/" : "::";
        sh("rm -rf " + name + " files-" + name + " && mkfs.fat -C -F 16 " + name +
           " 32768 >/dev/null && mkdir -p files-" + name + " && cd files-" + name +
           " && for i in $(seq 1 " + std::to_string(count) +
           "); do printf x > F$i; done && cd .. && " +
           (inSubdirectory ? "mmd -i " + name + " ::BIG && " : std::string()) + "mcopy -i " + name +
           " $(ls -v files-" + name + "/* ) " + target);
    }

    Outcome dirbox(const std::string& arguments, const std::string& keys) {
        std::string text = path("screen.txt");
        std::string out = path("stdout");
        std::string base = quote(binary) + " " + arguments + " --keys " + quote(keys);
        CommandResult r1 = runCommand(base + " --screen-out " + quote(text) + " >" + quote(out));
        Outcome run{r1.status, readFile(out), {}, {}};
        std::string screen = readFile(text);
        size_t start = 0;
        for (size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1) {
            run.lines.push_back(screen.substr(start, nl - start));
        }
        return run;
    }

    // The same run again, for its raw dump (the images must not have changed in between, so
    // only for scripts that write nothing).
    std::string rawDump(const std::string& arguments, const std::string& keys) {
        std::string raw = path("screen.raw");
        runCommand(quote(binary) + " " + arguments + " --keys " + quote(keys) + " --screen-out " +
                   quote(raw) + " --screen-format raw >/dev/null");
        return readFile(raw);
    }

    // A run that may write, for both dumps: the text run goes first, then the image is put
    // back and the same keys run again for the raw dump, so the image ends as after one run.
    Outcome both(const std::string& arguments, const std::string& image, const std::string& keys) {
        std::filesystem::copy_file(path(image), path(image + ".before"),
                                   std::filesystem::copy_options::overwrite_existing);
        Outcome r = dirbox(arguments, keys);
        std::filesystem::copy_file(path(image + ".before"), path(image),
                                   std::filesystem::copy_options::overwrite_existing);
        r.raw = rawDump(arguments, keys);
        return r;
    }
};

// --- start-up on two floppies without a drive C -------------------------------------------

TEST_F(EdgeTest, TwoFloppiesWithoutDriveCStartOnA) {
    makeFloppies();
    std::string args = "-a " + quote(path("a.img")) + " -b " + quote(path("b.img"));
    Outcome r = dirbox(args, "");
    ASSERT_EQ(r.lines.size(), 50u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cells(r.lines, 9, 4, 13), "DIRECTORY BOX");
    EXPECT_EQ(cells(r.lines, 11, 7, 3), "A:\\");
    EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(0), 11), "__ FLOP720.");
    EXPECT_EQ(cells(r.lines, gridRow(1), gridCol(0), 8), "__ A.TXT");
    EXPECT_EQ(cells(r.lines, gridRow(2), gridCol(0), 9), "__ HELLO.");
    EXPECT_EQ(cells(r.lines, gridRow(3), gridCol(0), 6), "__ SUB");
    EXPECT_EQ(cells(r.lines, 29, 7, 8), "FLOP720.");
    EXPECT_EQ(cells(r.lines, 32, 7, 3), "A:\\");
    EXPECT_EQ(cells(r.lines, 35, 7, 16), " TOTALFILES :  4");
    EXPECT_EQ(cells(r.lines, 38, 7, 29), "PRESS F2 FOR FILE PROPERTIES ");

    std::string raw = rawDump(args, "");
    ASSERT_EQ(raw.size(), 8000u);
    // The window's corners, the markers (file 0x37, directory 0x47), the names and the
    // highlight on the label's marker, gap and name only.
    EXPECT_EQ(attrAt(raw, 9, 3), 0x07);
    EXPECT_EQ(attrAt(raw, 9, 4), 0x1F);
    EXPECT_EQ(attrAt(raw, 39, 74), 0x1F);
    EXPECT_EQ(attrAt(raw, 39, 75), 0x07);
    EXPECT_EQ(attrAt(raw, 40, 4), 0x07);
    for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(attrAt(raw, gridRow(0), gridCol(0) + c), 0xC7) << c;
    }
    EXPECT_EQ(attrAt(raw, gridRow(0), gridCol(0) + 11), 0x00);
    EXPECT_EQ(attrAt(raw, gridRow(1), gridCol(0)), 0x37);
    EXPECT_EQ(attrAt(raw, gridRow(1), gridCol(0) + 2), 0x00);
    EXPECT_EQ(attrAt(raw, gridRow(1), gridCol(0) + 3), 0x1F);
    EXPECT_EQ(attrAt(raw, gridRow(3), gridCol(0) + 1), 0x47);
}

TEST_F(EdgeTest, DriveListOfTwoFloppiesChangesToB) {
    makeFloppies();
    std::string args = "-a " + quote(path("a.img")) + " -b " + quote(path("b.img"));
    struct Case {
        const char* keys;
        const char* drive;
        const char* first;
    };
    const Case cases[] = {
        {"Tab Tab Enter", "A:\\", "__ FLOP720."},
        {"Down Down Tab Tab Down Down Enter Enter", "B:\\", "__ ONB.TXT"},
        {"Down Down Tab Tab Down Down Enter Tab", "B:\\", "__ ONB.TXT"},
        {"Tab Tab Down Down Esc Enter", "A:\\", "__ FLOP720."},
        {"Tab Tab Down Down KpEnter Enter", "A:\\", "__ FLOP720."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Outcome r = dirbox(args, c.keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(cells(r.lines, 11, 7, 3), c.drive);
        EXPECT_EQ(cells(r.lines, 32, 7, 3), c.drive);
        EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(0), 11).substr(0, strlen(c.first)), c.first);
    }
    // The list itself: one line per drive, the list closed again leaves the grid untouched.
    Outcome open = dirbox(args, "Tab Tab Down");
    EXPECT_EQ(cells(open.lines, 14, 7, 3), "A:\\");
    EXPECT_EQ(cells(open.lines, 15, 7, 3), "B:\\");
    EXPECT_EQ(cells(open.lines, 16, 7, 3), "   ");
    Outcome shut = dirbox(args, "Tab Tab Down Esc");
    Outcome start = dirbox(args, "Tab Tab");
    EXPECT_EQ(shut.lines, start.lines);
}

// --- the properties panel ----------------------------------------------------------------

TEST_F(EdgeTest, PropertiesOnA720KFloppy) {
    makeFloppies();
    // A.TXT is the second slot of the root (sector 7 of the 720K floppy): last written
    // 31/12/1999 23:59:58, created 1/1/2000 0:00:00.
    uint64_t slot = 7 * 512 + 32;
    testdata::patch16(path("a.img"), slot + 0x16, uint16_t(23 << 11 | 59 << 5 | 29));
    testdata::patch16(path("a.img"), slot + 0x18, uint16_t(19 << 9 | 12 << 5 | 31));
    testdata::patch16(path("a.img"), slot + 0x0E, 0);
    testdata::patch16(path("a.img"), slot + 0x10, uint16_t(20 << 9 | 1 << 5 | 1));
    std::string args = "-a " + quote(path("a.img")) + " -b " + quote(path("b.img"));
    Outcome r = dirbox(args, "Down F2");
    EXPECT_EQ(cells(r.lines, 17, 22, 15), "FILE PROPERTIES");
    const std::vector<std::string> expected = {
        "  A.TXT",
        "",
        "   FILE ATTRIBUTE : 32",
        "   FILE START CLUSTER : 2",
        "   FILE START SECTOR : 14",
        "   FILE SIZE : 10",
        "   DIRENTRY SECTOR : 7",
        "   DIRENTRY INDEX : 32",
        "   FILE ACCESS DATE : 31/12/99",
        "   FILE ACCESS TIME : 23:59:58",
        "   FILE CREATION DATE : 1/1/0",
        "   FILE CREATION TIME : 0:0:0",
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        std::string line = expected[i] + std::string(36 - expected[i].size(), ' ');
        EXPECT_EQ(cells(r.lines, 19 + int(i), 22, 36), line);
    }
    std::string raw = rawDump(args, "Down F2");
    EXPECT_EQ(attrAt(raw, 21, 25), 0x1C); // label
    EXPECT_EQ(attrAt(raw, 21, 42), 0x1F); // value
    EXPECT_EQ(attrAt(raw, 19, 24), 0x1F); // name
    EXPECT_EQ(attrAt(raw, 19, 23), 0x1D);
    EXPECT_EQ(attrAt(raw, 27, 46), 0x1F); // a '/' separator

    // The panel closes on any key to the screen before F2.
    EXPECT_EQ(dirbox(args, "Down F2 Space").lines, dirbox(args, "Down").lines);
    EXPECT_EQ(rawDump(args, "Down F2 x"), rawDump(args, "Down"));

    // In a subdirectory the name moves two cells right; the third record is index 64.
    Outcome sub = dirbox(args, "Down Down Down Enter Down Down F2");
    EXPECT_EQ(cells(sub.lines, 19, 22, 9), "    B.TXT");
    EXPECT_EQ(cells(sub.lines, 26, 22, 22), "   DIRENTRY INDEX : 64");
}

TEST_F(EdgeTest, PropertiesOnFat32LogicalDrive) {
    makeDisk();
    std::string args = "--disk0 " + quote(path("disk.img"));
    Outcome r = dirbox(args, "Tab Tab Down Down Down Enter Enter Down F2");
    std::string disk = readFile(path("disk.img"));
    uint64_t v = fat32Start * 512;
    uint32_t reserved = testdata::get16(disk, v + 14);
    uint32_t perFat = testdata::get16(disk, v + 36) | uint32_t(testdata::get16(disk, v + 38)) << 16;
    uint32_t data = uint32_t(fat32Start) + reserved + uint8_t(disk[v + 16]) * perFat;
    uint32_t spc = uint8_t(disk[v + 13]);
    uint64_t slot = testdata::findSlot(disk, uint64_t(data) * 512, "ONE     TXT", 16);
    ASSERT_NE(slot, 0u);
    uint32_t cluster = testdata::slotCluster(disk, slot);
    EXPECT_EQ(cells(r.lines, 11, 7, 3), "E:\\");
    EXPECT_EQ(cells(r.lines, 19, 22, 9), "  ONE.TXT");
    EXPECT_EQ(cells(r.lines, 22, 22, 36).find(" FILE START CLUSTER : " + std::to_string(cluster)),
              2u);
    EXPECT_EQ(cells(r.lines, 23, 22, 36)
                  .find(" FILE START SECTOR : " + std::to_string(data + (cluster - 2) * spc)),
              2u);
    EXPECT_EQ(cells(r.lines, 25, 22, 36).find(" DIRENTRY SECTOR : " + std::to_string(data)), 2u);
    EXPECT_EQ(cells(r.lines, 26, 22, 36).find(" DIRENTRY INDEX : 32 "), 2u);
}

// --- deletion -------------------------------------------------------------------------------

TEST_F(EdgeTest, DeletionsOnEveryVolumeOfAPartitionedDiskLeaveFsckClean) {
    makeDisk();
    std::string args = "--disk0 " + quote(path("disk.img"));
    struct Case {
        const char* keys;
        const char* name;        // entry gone afterwards
        uint64_t volume;         // its volume's start sector
        const char* drive;       // drive letter shown after
        const char* highlighted; // grid cell (0..) of the highlight after, as its text
        int row;
    };
    const Case cases[] = {
        // The DOS tree of C: (the last entry: the highlight goes one row up).
        {"Down Down Del Enter", "DOS        ", primaryStart, "C:\\", "__ A.TXT", 1},
        {"Tab Tab Down Down Enter Enter Down Del Enter", "OND     TXT", fat12Start, "D:\\",
         "__ LOG12.", 0},
        {"Tab Tab Down Down Down Enter Enter Down Down Del Enter", "SUB32      ", fat32Start,
         "E:\\", "__ ONE.TXT", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Outcome r = both(args, "disk.img", c.keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(cells(r.lines, 11, 7, 3), c.drive);
        EXPECT_EQ(cells(r.lines, 32, 7, 4), std::string(c.drive) + "\xE2\x99\xAA");
        for (uint64_t volume : {primaryStart, fat12Start, fat32Start}) {
            EXPECT_EQ(testdata::fsckProblems(path("disk.img"), volume * 512), "") << volume;
        }
        EXPECT_EQ(cells(r.lines, gridRow(c.row), gridCol(0), 12)
                      .substr(0, std::string(c.highlighted).size()),
                  c.highlighted);
        EXPECT_EQ(attrAt(r.raw, gridRow(c.row), gridCol(0)), 0xC7);
        EXPECT_EQ(attrAt(r.raw, gridRow(c.row + 1), gridCol(0)), 0x00);
    }
    // The three deletions left C: with PRIM and A.TXT, D: with LOG12, E: with LOG32 and ONE.TXT.
    CommandResult left = runCommand(
        "cd " + quote(dir.string()) +
        " && mdir -b -i disk.img@@$((63*512)) :: && mdir -b -i disk.img@@$((40126*512)) ::"
        " && mdir -b -i disk.img@@$((48189*512)) ::");
    EXPECT_EQ(left.output, "::/A.TXT\n::/ONE.TXT\n") << left.output;
}

TEST_F(EdgeTest, DeleteQuestionBoxAndRefusals) {
    makeDisk();
    std::string args = "--disk0 " + quote(path("disk.img"));
    Outcome box = dirbox(args, "Down Down Del");
    EXPECT_EQ(cells(box.lines, 21, 26, 7), "WARNING");
    EXPECT_EQ(cells(box.lines, 24, 31, 18), "DELETE DIRECTORY ?");
    EXPECT_EQ(cells(box.lines, 27, 30, 10), "  Y E S   ");
    EXPECT_EQ(cells(box.lines, 27, 42, 10), "   N O    ");
    Outcome file = dirbox(args, "Down Del");
    EXPECT_EQ(cells(file.lines, 24, 26, 28).find("DELETE FILE ?"), 7u);

    std::string raw = rawDump(args, "Down Down Del");
    EXPECT_EQ(attrAt(raw, 22, 26), 0x7F);
    EXPECT_EQ(attrAt(raw, 24, 32), 0x47);
    EXPECT_EQ(attrAt(raw, 27, 30), 0x47); // no button highlighted before the first toggle
    EXPECT_EQ(attrAt(raw, 27, 32), 0x1F);
    std::string toggled = rawDump(args, "Down Down Del Tab");
    EXPECT_EQ(attrAt(toggled, 27, 42), 0xC7);
    EXPECT_EQ(attrAt(toggled, 27, 30), 0xE0);

    // Refusals leave the disk and the screen as they were; "." and ".." show no box.
    std::string before = readFile(path("disk.img"));
    struct Case {
        const char* keys;
        const char* same; // the run whose screen this one must equal
    };
    const Case cases[] = {
        {"Down Down Del Esc", "Down Down"},
        {"Down Down Del Tab Enter", "Down Down"},
        {"Down Down Del Right Enter", "Down Down"},
        {"Down Down Del Tab Tab Tab Enter", "Down Down"},
        {"Down Down Del Tab Tab Esc", "Down Down"},
        {"Down Down Del Down Up F2 Space Esc", "Down Down"},
        {"Down Del Esc", "Down"},
        {"Down Del Left Enter", "Down"},
        {"Down Down Enter Del", "Down Down Enter"},
        {"Down Down Enter Down Del", "Down Down Enter Down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Outcome r = dirbox(args, c.keys);
        EXPECT_EQ(readFile(path("disk.img")), before);
        EXPECT_EQ(r.lines, dirbox(args, c.same).lines);
        EXPECT_EQ(rawDump(args, c.keys), rawDump(args, c.same));
    }
    // Tab, Tab, Enter is "Y E S" again.
    Outcome yes = dirbox(args, "Down Down Del Tab Tab Enter");
    EXPECT_EQ(cells(yes.lines, gridRow(2), gridCol(0), 4), "    ");
    EXPECT_EQ(testdata::fsckProblems(path("disk.img"), primaryStart * 512), "");
}

TEST_F(EdgeTest, HighlightAfterDeletingInTwentyEntries) {
    makeFlat("t.img", 20);
    std::string args = "--disk0 " + quote(path("t.img"));
    struct Case {
        const char* keys;
        int row, column;  // highlight after
        const char* name; // entry in the highlighted cell
        const char* total;
    };
    const Case cases[] = {
        // The last of 20 (row 4 of column 1) goes; the highlight goes up to entry 19.
        {"Right Down Down Down Down Del Enter", 3, 1, "F19.", " TOTALFILES :  19"},
        // One in the middle: the same cell, now on the entry that followed.
        {"Down Down Down Del Enter", 3, 0, "F5.", " TOTALFILES :  19"},
        // The first: no change.
        {"Del Enter", 0, 0, "F2.", " TOTALFILES :  19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        makeFlat("t.img", 20);
        Outcome r = both(args, "t.img", c.keys);
        EXPECT_EQ(testdata::fsckProblems(path("t.img"), 0), "");
        EXPECT_EQ(cells(r.lines, gridRow(c.row), gridCol(c.column) + 3, int(strlen(c.name))),
                  c.name);
        EXPECT_EQ(cells(r.lines, 29, 7, int(strlen(c.name))), c.name);
        EXPECT_EQ(cells(r.lines, 35, 7, int(strlen(c.total))), c.total);
        int cell = gridCol(c.column);
        for (int i = 0; i < 3 + int(strlen(c.name)); ++i) {
            EXPECT_EQ(attrAt(r.raw, gridRow(c.row), cell + i), 0xC7) << i;
        }
        EXPECT_EQ(attrAt(r.raw, gridRow(c.row), cell + 3 + int(strlen(c.name))), 0x00);
    }
}

TEST_F(EdgeTest, DeletingTheOnlyRootEntryLeavesAnEmptyGrid) {
    makeFlat("one.img", 1);
    std::string args = "--disk0 " + quote(path("one.img"));
    Outcome r = dirbox(args, "Del Enter");
    EXPECT_EQ(testdata::fsckProblems(path("one.img"), 0), "");
    EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(0), 4), "    ");
    EXPECT_EQ(cells(r.lines, 35, 7, 16), " TOTALFILES :  0");
    std::string raw = rawDump(args, "Down Up Right Left Enter Del F2");
    EXPECT_EQ(attrAt(raw, gridRow(0), gridCol(0)), 0xC7);
    EXPECT_EQ(attrAt(raw, gridRow(0), gridCol(0) + 1), 0xC7);
    EXPECT_EQ(attrAt(raw, gridRow(0), gridCol(0) + 2), 0x00);
    Outcome keys = dirbox(args, "Down Up Right Left Enter Del F2 Backspace");
    EXPECT_EQ(keys.status, 0);
    EXPECT_EQ(keys.out, "");
    EXPECT_EQ(keys.lines, r.lines);
}

// --- scrolling and counts -------------------------------------------------------------------

TEST_F(EdgeTest, SixtyAndSixtyOneEntries) {
    std::string down59;
    for (int i = 0; i < 59; ++i) {
        down59 += "Down ";
    }
    struct Case {
        int count;
        std::string keys;
        int row, column;
        const char* name;
        const char* firstCell; // grid cell (0, 0)
    };
    const std::vector<Case> cases = {
        {60, down59, 14, 3, "F60.", "F1."},
        {60, down59 + "Down", 14, 3, "F60.", "F1."},
        {61, down59 + "Down", 0, 3, "F61.", "F16."},
        {61, down59 + "Down Up", 14, 2, "F60.", "F16."},
        {61, "Right Right Right Right", 0, 3, "F61.", "F16."},
        {61, "Down Right Right Right", 1, 3, "F47.", "F1."},
        {61, "Right Right Right Down Right", 1, 3, "F47.", "F1."},
        {61, "Right Right Right Right Left Left Left Left", 0, 0, "F1.", "F1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + ": " + c.keys);
        makeFlat("s.img", c.count);
        Outcome r = dirbox("--disk0 " + quote(path("s.img")), c.keys);
        EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(0) + 3, int(strlen(c.firstCell))),
                  c.firstCell);
        EXPECT_EQ(cells(r.lines, 29, 7, int(strlen(c.name)) + 1),
                  std::string(c.name) + "\xE2\x99\xAA");
        std::string raw = rawDump("--disk0 " + quote(path("s.img")), c.keys);
        EXPECT_EQ(attrAt(raw, gridRow(c.row), gridCol(c.column)), 0xC7);
        EXPECT_EQ(attrAt(raw, gridRow(c.row), gridCol(c.column) + 3), 0xC7);
        std::string total = " TOTALFILES :  " + std::to_string(c.count);
        EXPECT_EQ(cells(r.lines, 35, 7, int(total.size())), total);
    }
}

TEST_F(EdgeTest, ASubdirectoryOf1236EntriesCounts1234) {
    makeFlat("big.img", 1234, true);
    Outcome r = dirbox("--disk0 " + quote(path("big.img")), "Enter");
    EXPECT_EQ(cells(r.lines, 32, 7, 7), "C:\\BIG\\");
    EXPECT_EQ(cells(r.lines, 35, 7, 20), " TOTALFILES :  1.234");
    EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(0), 4), "__ .");
    EXPECT_EQ(cells(r.lines, gridRow(1), gridCol(0), 5), "__ ..");
    // Delete the last one after scrolling to the far end: the count drops, fsck stays clean.
    std::string keys = "Enter";
    for (int i = 0; i < 82; ++i) {
        keys += " Right";
    }
    keys += " Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down";
    Outcome end = dirbox("--disk0 " + quote(path("big.img")), keys);
    EXPECT_EQ(cells(end.lines, 29, 7, 6), "F1234.");
    Outcome gone = dirbox("--disk0 " + quote(path("big.img")), keys + " Del Enter");
    EXPECT_EQ(cells(gone.lines, 35, 7, 20), " TOTALFILES :  1.233");
    EXPECT_EQ(cells(gone.lines, 29, 7, 6), "F1233.");
    EXPECT_EQ(cells(gone.lines, 32, 7, 7), "C:\\BIG\\");
    EXPECT_EQ(testdata::fsckProblems(path("big.img"), 0), "");
}

// --- typed names, the way out ---------------------------------------------------------------

TEST_F(EdgeTest, TypedNamesAndTheChosenPath) {
    makeDisk();
    std::string args = "--disk0 " + quote(path("disk.img"));
    struct Case {
        const char* keys;
        const char* path; // pathField after
        const char* name; // nameField after
    };
    const Case cases[] = {
        // The field holds the selected name; select-all and Del empty it first.
        {"Tab C-a Del \"DOS\" Enter", "C:\\DOS\\", "."},
        {"Tab C-a Del \"d o s\" Enter", "C:\\DOS\\", "."},
        {"Tab C-a Del \"dos\\\\util\" Enter", "C:\\DOS\\UTIL\\", "."},
        {"Tab C-a Del \"DOS\\\\\" Enter", "C:\\DOS\\", "."},
        {"Down Tab C-a Del \"README.TXT\" Enter", "C:\\", "A.TXT"},
        {"Down Tab C-a Del \"C:\\\\DOS\" Enter", "C:\\", "A.TXT"},
        {"Down Tab C-a Del \"NOSUCH\" Enter", "C:\\", "A.TXT"},
        {"Down Tab C-a Del \"   \" Enter", "C:\\", "A.TXT"},
        {"Down Tab C-a Del Enter", "C:\\", "A.TXT"},
        {"Down Tab C-a Del \"DOS\" KpEnter", "C:\\", "A.TXT"},
        {"Down Tab \"DOS\" Enter", "C:\\", "A.TXT"}, // DOSA.TXT has a dot
        {"Down Down Tab Enter", "C:\\DOS\\", "."},
        {"Down Down Enter Down Enter", "C:\\", "PRIM."},
        {"Down Down Enter Backspace", "C:\\", "PRIM."},
        {"Down Down Enter Enter", "C:\\DOS\\", "."},
        {"Backspace", "C:\\", "PRIM."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Outcome r = dirbox(args, c.keys);
        EXPECT_EQ(r.status, 0);
        std::string p = std::string(c.path) + "\xE2\x99\xAA";
        EXPECT_EQ(cells(r.lines, 32, 7, int(strlen(c.path)) + 1), p);
        std::string n = std::string(c.name) + "\xE2\x99\xAA";
        EXPECT_EQ(cells(r.lines, 29, 7, int(strlen(c.name)) + 1), n);
    }
    struct Chosen {
        const char* keys;
        const char* out;
    };
    const Chosen chosen[] = {
        {"Down Enter", "C:\\A.TXT\n"},
        {"Down Down Enter Down Down Enter", "C:\\DOS\\README.TXT\n"},
        {"Tab Tab Down Down Down Enter Enter Down Down Enter Down Down Down Enter",
         "E:\\SUB32\\Y.\n"},
        {"Down KpEnter", "C:\\A.TXT\n"},
        {"Esc Esc", ""},
        {"Esc Down Enter F2 Del Esc", ""},
        {"Tab Tab Esc Esc", ""},
    };
    for (const Chosen& c : chosen) {
        SCOPED_TRACE(c.keys);
        Outcome r = dirbox(args, c.keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        // The window is closed: the screen beneath (the cleared text mode) is back.
        EXPECT_EQ(cells(r.lines, 9, 4, 13), "             ");
    }
    // One Esc changes nothing on the screen, nor do the keys after it.
    EXPECT_EQ(dirbox(args, "Down Esc Enter Up Down F2 Del Tab").lines, dirbox(args, "Down").lines);
    EXPECT_EQ(rawDump(args, "Down Esc Enter Up F2"), rawDump(args, "Down"));
}

TEST_F(EdgeTest, NameFieldTakesSixtyThreeCharacters) {
    makeFloppies();
    std::string args = "-a " + quote(path("a.img"));
    std::string sixtyFour(64, 'x');
    Outcome r = dirbox(args, "Tab Home \"" + sixtyFour + "\"");
    // The field held "FLOP720." already; typed in front, the line is full at 63 characters.
    std::string line = cells(r.lines, 29, 7, 65);
    EXPECT_EQ(line, std::string(55, 'x') + "FLOP720." + "\xE2\x99\xAA\xE2\x97\x99");
    Outcome back = dirbox(args, "Tab \"" + sixtyFour + "\" Tab Enter");
    EXPECT_EQ(cells(back.lines, 29, 7, 9), "FLOP720.\xE2\x99\xAA");
}

// --- a second disk and a superfloppy --------------------------------------------------------

TEST_F(EdgeTest, SecondDiskIsAFat32Superfloppy) {
    makeDisk();
    sh("printf 0123456789 >ten && mkfs.fat -C -F 32 -n SUPER super.img 70000 >/dev/null"
       " && mcopy -i super.img ten ::S.TXT && mmd -i super.img ::SDIR"
       " && mcopy -i super.img ten ::SDIR/T.TXT");
    std::string args =
        "--disk0 " + quote(path("disk.img")) + " --disk1 " + quote(path("super.img"));
    Outcome list = dirbox(args, "Tab Tab Down");
    EXPECT_EQ(cells(list.lines, 14, 7, 3), "C:\\");
    EXPECT_EQ(cells(list.lines, 15, 7, 3), "D:\\");
    EXPECT_EQ(cells(list.lines, 16, 7, 3), "E:\\");
    EXPECT_EQ(cells(list.lines, 17, 7, 3), "F:\\");
    EXPECT_EQ(cells(list.lines, 18, 7, 3), "   ");

    std::string toF = "Tab Tab Down Down Down Down Enter Enter ";
    Outcome f = dirbox(args, toF);
    EXPECT_EQ(cells(f.lines, 11, 7, 3), "F:\\");
    EXPECT_EQ(cells(f.lines, gridRow(0), gridCol(0), 9), "__ SUPER.");
    EXPECT_EQ(cells(f.lines, gridRow(1), gridCol(0), 8), "__ S.TXT");
    EXPECT_EQ(cells(f.lines, gridRow(2), gridCol(0), 7), "__ SDIR");

    Outcome chosen = dirbox(args, toF + "Down Down Enter Down Down Enter");
    EXPECT_EQ(chosen.out, "F:\\SDIR\\T.TXT\n");

    Outcome del = dirbox(args, toF + "Down Down Del Enter");
    EXPECT_EQ(cells(del.lines, gridRow(1), gridCol(0), 8), "__ S.TXT");
    EXPECT_EQ(cells(del.lines, gridRow(2), gridCol(0), 4), "    ");
    EXPECT_EQ(cells(del.lines, 35, 7, 16), " TOTALFILES :  2");
    EXPECT_EQ(testdata::fsckProblems(path("super.img"), 0), "");
    for (uint64_t volume : {primaryStart, fat12Start, fat32Start}) {
        EXPECT_EQ(testdata::fsckProblems(path("disk.img"), volume * 512), "") << volume;
    }
}

// --- what is listed, names with an extension, another FAT16 layout -------------------------

TEST_F(EdgeTest, OnlyValidSlotsAreListed) {
    sh("printf 0123456789 >ten && mkfs.fat -C -F 12 v.img 1440 >/dev/null"
       " && for i in 1 2 3 4 5 6 7; do mcopy -i v.img ten ::X$i; done");
    uint64_t root = 19 * 512;
    std::string image = path("v.img");
    testdata::patch32(image, root + 0 * 32 + 28,
                      2847 * 512 + 1);                   // more than its 2847 clusters hold
    testdata::patch16(image, root + 1 * 32 + 2, 0x202B); // "X2+": valid
    testdata::patch16(image, root + 2 * 32 + 0x16, 24 << 11 | 60 << 5 | 30); // 24:60:60 valid
    testdata::patch16(image, root + 3 * 32, 0x58E5);                         // deleted
    testdata::patch16(image, root + 4 * 32 + 2, 0x202A);                     // forbidden byte
    testdata::patch16(image, root + 5 * 32 + 0x18, 45 << 9 | 13 << 5 | 1);   // month 13
    testdata::patch32(image, root + 6 * 32 + 28, 2847 * 512);                // the largest size
    Outcome r = dirbox("-a " + quote(image), "Down F2");
    EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(0), 7), "__ X2+.");
    EXPECT_EQ(cells(r.lines, gridRow(1), gridCol(0), 6), "__ X3.");
    EXPECT_EQ(cells(r.lines, gridRow(2), gridCol(0), 6), "__ X7.");
    EXPECT_EQ(cells(r.lines, gridRow(3), gridCol(0), 4), "    ");
    EXPECT_EQ(cells(r.lines, 35, 7, 16), " TOTALFILES :  3");
    EXPECT_EQ(cells(r.lines, 28, 22, 36).find(" FILE ACCESS TIME : 24:60:60 "), 2u);
}

TEST_F(EdgeTest, ADirectoryWithAnExtensionBesideItsLookAlike) {
    sh("printf 0123456789 >ten && mkfs.fat -C -F 12 o.img 1440 >/dev/null"
       " && mmd -i o.img ::OLD.DIR && mmd -i o.img ::OLDDIR && mcopy -i o.img ten ::OLD.DIR/IN.TXT"
       " && mcopy -i o.img ten ::MAKEFILE && mmd -i o.img ::TEN"
       " && for i in 1 2 3 4 5 6 7 8 9 10; do mcopy -i o.img ten ::TEN/T$i; done");
    std::string args = "-a " + quote(path("o.img"));
    struct Case {
        const char* keys;
        const char* path;
        const char* total;
        const char* out;
    };
    const Case cases[] = {
        {"", "A:\\", " TOTALFILES :  4", ""},
        {"Enter", "A:\\OLD.DIR\\", " TOTALFILES :  1", ""},
        {"Enter Down Down Enter", "", "", "A:\\OLD.DIR\\IN.TXT\n"},
        {"Down Down Enter", "", "", "A:\\MAKEFILE.\n"},
        {"Down Down Down Enter", "A:\\TEN\\", " TOTALFILES :  10", ""},
        {"Enter Tab C-a Del \"X\" Enter", "A:\\OLD.DIR\\", " TOTALFILES :  1", ""},
        {"Enter Backspace", "A:\\", " TOTALFILES :  4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Outcome r = dirbox(args, c.keys);
        EXPECT_EQ(r.out, c.out);
        if (*c.path) {
            EXPECT_EQ(cells(r.lines, 32, 7, int(strlen(c.path))), c.path);
            EXPECT_EQ(cells(r.lines, 35, 7, int(strlen(c.total)) + 1),
                      std::string(c.total) + "\xE2\x99\xAA");
        }
    }
    Outcome ten = dirbox(args, "Down Down Down Enter");
    EXPECT_EQ(cells(ten.lines, gridRow(11), gridCol(0), 6), "__ T10");
    EXPECT_EQ(cells(ten.lines, gridRow(12), gridCol(0), 4), "    ");
    EXPECT_EQ(cells(ten.lines, gridRow(0), gridCol(1), 4), "    ");

    // The look-alike OLDDIR goes, OLD.DIR and its file stay; then OLD.DIR goes with its file.
    Outcome second = dirbox(args, "Down Del Enter");
    EXPECT_EQ(cells(second.lines, gridRow(0), gridCol(0), 9), "__ OLDDIR");
    EXPECT_EQ(cells(second.lines, gridRow(1), gridCol(0), 12), "__ MAKEFILE.");
    EXPECT_EQ(testdata::fsckProblems(path("o.img"), 0), "");
    CommandResult left = runCommand("mdir -b -/ -i " + quote(path("o.img")) + " ::");
    EXPECT_NE(left.output.find("::/OLD.DIR/IN.TXT"), std::string::npos) << left.output;
    EXPECT_EQ(left.output.find("::/OLDDIR"), std::string::npos) << left.output;
    Outcome first = dirbox(args, "Del Enter");
    EXPECT_EQ(cells(first.lines, gridRow(0), gridCol(0), 12), "__ MAKEFILE.");
    EXPECT_EQ(testdata::fsckProblems(path("o.img"), 0), "");
    left = runCommand("mdir -b -/ -i " + quote(path("o.img")) + " ::");
    EXPECT_EQ(left.output.find("OLD"), std::string::npos) << left.output;
}

TEST_F(EdgeTest, Fat16SuperfloppyWithTheLargeSectorCount) {
    sh("printf 0123456789 >ten && mkfs.fat -C -F 16 -n BIG16 s16.img 40000 >/dev/null"
       " && mmd -i s16.img ::D1 && mcopy -i s16.img ten ::D1/K.TXT && mcopy -i s16.img ten "
       "::Z.TXT");
    std::string image = readFile(path("s16.img"));
    ASSERT_EQ(testdata::get16(image, 19), 0); // the small total-sectors field is 0
    testdata::VolumeLayout l = testdata::layoutOf(image, 0);
    std::string args = "--disk0 " + quote(path("s16.img"));
    Outcome r = dirbox(args, "Down Down F2");
    EXPECT_EQ(cells(r.lines, gridRow(1), gridCol(0), 5), "__ D1");
    EXPECT_EQ(cells(r.lines, 23, 22, 36)
                  .find(" FILE START SECTOR : " +
                        std::to_string(l.rootStart + 32 + 2 * l.sectorsPerCluster) + " "),
              2u);
    EXPECT_EQ(cells(r.lines, 25, 22, 36).find(" DIRENTRY SECTOR : " + std::to_string(l.rootStart)),
              2u);

    // Read-only: the deletion fails and says so; the entry stays, the image is unchanged.
    std::string before = readFile(path("s16.img"));
    Outcome ro = dirbox("-r " + args, "Down Del Enter");
    EXPECT_EQ(cells(ro.lines, 21, 26, 7), "WARNING");
    EXPECT_EQ(cells(ro.lines, 24, 31, 17), " DISK WRITE ERROR");
    EXPECT_EQ(cells(ro.lines, 27, 37, 3), "O K");
    Outcome closed = dirbox("-r " + args, "Down Del Enter Space Down Enter");
    EXPECT_EQ(cells(closed.lines, gridRow(1), gridCol(0), 5), "__ D1");
    EXPECT_EQ(cells(closed.lines, 29, 7, 2), "D1");
    EXPECT_EQ(readFile(path("s16.img")), before);

    Outcome del = dirbox(args, "Down Del Enter");
    EXPECT_EQ(cells(del.lines, gridRow(1), gridCol(0), 8), "__ Z.TXT");
    EXPECT_EQ(cells(del.lines, 29, 7, 6), "Z.TXT\xE2\x99\xAA");
    EXPECT_EQ(testdata::fsckProblems(path("s16.img"), 0), "");
}

// 61 entries: scroll to the last, then delete the last entry 46 times in one run; the
// highlight walks back through the columns and, at the top of column 0 with entries out of
// view, the view scrolls back a column.
TEST_F(EdgeTest, DeletingTheLastEntryAgainAndAgainScrollsBack) {
    makeFlat("s.img", 61);
    std::string keys;
    for (int i = 0; i < 60; ++i) {
        keys += "Down ";
    }
    for (int i = 0; i < 46; ++i) {
        keys += "Del Enter ";
    }
    Outcome r = both("--disk0 " + quote(path("s.img")), "s.img", keys);
    EXPECT_EQ(testdata::fsckProblems(path("s.img"), 0), "");
    EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(0), 6), "__ F1.");
    EXPECT_EQ(cells(r.lines, gridRow(14), gridCol(0), 7), "__ F15.");
    EXPECT_EQ(cells(r.lines, gridRow(0), gridCol(1), 4), "    ");
    EXPECT_EQ(cells(r.lines, 29, 7, 4), "F15.");
    EXPECT_EQ(cells(r.lines, 35, 7, 17), " TOTALFILES :  15");
    EXPECT_EQ(attrAt(r.raw, gridRow(14), gridCol(0) + 3), 0xC7);
    EXPECT_EQ(attrAt(r.raw, gridRow(0), gridCol(0) + 3), 0x1F);
}

} // namespace
