// F6 (the volume report) and F7 / Alt+F7 (the search), run headless on images made by mkfs.fat,
// mtools, sfdisk and sgdisk, and judged by fsck.fat, minfo and mdir.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::patch16;
using testdata::patch32;
using testdata::readFile;
using testdata::runCommand;
using testdata::screenLine;
// Key scripts hold spaces, double quotes and `*`, which the shell would split or expand if they
// were joined into a command unquoted.
constexpr auto quote = testdata::shellQuote;

// Gives the tests a scratch directory, made before each one and removed after it, and the two ways
// they start programs: `run` for the tools that build an image, and `screen` for the program under
// test. Nothing else is carried from one test to the next.
class VolumeFindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testdata::scratchRoot() / ("vf-" + testdata::uniqueName());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // With an error code passed in, `remove_all` reports a failed removal there instead of
        // throwing, so leftover files don't fail a test.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) { return (dir / name).string(); }

    // For setup commands that must succeed. A failed ASSERT returns only from this helper, not
    // from the test that called it, so the test goes on and later failures may merely follow from
    // the first one reported.
    void run(const std::string& command) {
        CommandResult r = runCommand(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
    }

    // The text dump after `keys` on `images`.
    std::string screen(const std::string& keys, const std::string& images) {
        std::string dump = path("screen.txt");
        // `images` goes in as it stands because it may carry options, as in `--disk0` or `-a`
        // before a path. Callers therefore quote the path themselves.
        CommandResult r = runCommand(quote(DIRBOX_BINARY) + " --keys " + quote(keys) +
                                     " --screen-out " + quote(dump) + " " + images);
        // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so compile only in
        // void functions.
        EXPECT_EQ(r.status, 0) << r.output;
        return readFile(dump);
    }

    std::filesystem::path dir;
};

// The value behind `label` on the screen (up to two spaces or the line's end), "" when absent.
std::string valueOf(const std::string& dump, const std::string& label) {
    // The first hit wins. This matters for " CLUSTERS : ", which is also the tail of " FREE
    // CLUSTERS : " and " BAD CLUSTERS : ": its own line has to come earlier in the dump to be the
    // one read.
    size_t at = dump.find(label);
    if (at == std::string::npos) {
        return "";
    }
    at += label.size();
    size_t end = dump.find_first_of("\n", at);
    // On a last line without a newline `end` is npos; the length is then larger than what is left,
    // and `substr` stops at the end of the dump.
    std::string rest = dump.substr(at, end - at);
    // Two spaces separate fields that share a line, so "START 2048  SECTORS 20480" yields "START
    // 2048", while single spaces inside a value are kept. Without a gap the whole rest of the line
    // is returned.
    size_t gap = rest.find("  ");
    return rest.substr(0, gap);
}

// fsck.fat -n -v's "N files, U/T clusters" on a volume image.
void fsckClusters(const std::string& image, uint64_t& used, uint64_t& total) {
    CommandResult r = runCommand("fsck.fat -n -v " + quote(image));
    std::smatch m;
    // Group 1, the file count, is not used; groups 2 and 3 are the clusters in use and the total.
    // The free count the tests expect is total minus used. If the line is missing, the caller's
    // variables keep the values they had.
    std::regex line(R"((\d+) files, (\d+)/(\d+) clusters)");
    ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
    used = std::stoull(m[2]);
    total = std::stoull(m[3]);
}

TEST_F(VolumeFindTest, ReportAgreesWithFsckAndMinfoOnEveryFatType) {
    struct Case {
        const char* name;
        const char* mkfs;
        uint32_t kilobytes;
        const char* type;
    };
    // Cluster counts decide the FAT type, so size and cluster size are chosen together. 4096 KB in
    // 2 KB clusters gives at most 2048, below the 4085 where FAT16 begins; 32768 KB gives at most
    // 16384, still FAT16; 65536 KB in 512-byte clusters gives nearly 131072, well above the 65525
    // where FAT32 begins.
    const Case cases[] = {
        {"fat12", "-F 12 -s 4", 4096, "FAT12"},
        {"fat16", "-F 16 -s 4", 32768, "FAT16"},
        {"fat32", "-F 32 -s 1", 65536, "FAT32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = path(std::string(c.name) + ".img");
        std::string file = path("data.bin");
        // 70000 bytes fill no whole number of clusters: each copy takes 35 clusters of 2048 bytes,
        // or 137 of 512 bytes. With two copies and a directory on the volume, the free count
        // differs from that of an empty one.
        run("truncate -s " + std::to_string(70000) + " " + quote(file));
        run("mkfs.fat -C " + std::string(c.mkfs) + " -n REPORTVOL -i 1234ABCD " + quote(image) +
            " " + std::to_string(c.kilobytes) + " >/dev/null");
        run("mmd -i " + quote(image) + " ::/SUB && mcopy -i " + quote(image) + " " + quote(file) +
            " ::/SUB/DATA.BIN && mcopy -i " + quote(image) + " " + quote(file) + " ::/ONE.BIN");
        uint64_t used = 0;
        uint64_t total = 0;
        fsckClusters(image, used, total);
        std::string dump = screen("F6", "--disk0 " + quote(image));
        EXPECT_EQ(valueOf(dump, " FREE CLUSTERS : "), std::to_string(total - used));
        EXPECT_EQ(valueOf(dump, " BAD CLUSTERS : "), "0");
        EXPECT_EQ(valueOf(dump, " FAT COPIES : "), "EQUAL");
        EXPECT_EQ(valueOf(dump, " SERIAL : "), "1234-ABCD");
        EXPECT_EQ(valueOf(dump, " LABEL IN BOOT SECTOR : "), "REPORTVOL");
        EXPECT_EQ(valueOf(dump, " LABEL IN ROOT : "), "REPORTVOL");
        // Only the five characters of the type name are compared; whatever the line adds after
        // them is left open.
        EXPECT_EQ(valueOf(dump, " FAT TYPE : ").substr(0, 5), c.type);

        CommandResult info = runCommand("minfo -i " + quote(image) + " ::");
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(info.output, m, std::regex(R"(cluster size: (\d+) sectors)")));
        EXPECT_EQ(valueOf(dump, " SECTORS PER CLUSTER : "), m[1].str());
        ASSERT_TRUE(
            std::regex_search(info.output, m, std::regex(R"(reserved \(boot\) sectors: (\d+))")));
        EXPECT_EQ(valueOf(dump, " RESERVED SECTORS : "), m[1].str());
        ASSERT_TRUE(std::regex_search(info.output, m, std::regex(R"(serial number: (\w{8}))")));
        // This checks the image against the mkfs option, not the screen, which shows the same
        // serial with a dash.
        EXPECT_EQ(m[1].str(), "1234ABCD");
        // A FAT32 boot sector has 0 in the 16-bit FAT size and the real size in a 32-bit field, so
        // the large one is looked for first. The `||` stops at the first hit, which leaves `m`
        // holding the number that counts.
        ASSERT_TRUE(std::regex_search(info.output, m, std::regex(R"(Big fatlen=(\d+))")) ||
                    std::regex_search(info.output, m, std::regex(R"(sectors per fat: (\d+))")));
        EXPECT_EQ(valueOf(dump, " FAT SIZE : "), m[1].str() + " SECTORS");
        EXPECT_EQ(valueOf(dump, " MEDIA : "), "0xF8");

        // The layout as fsstat gives it (a superfloppy: the disk's sectors are the volume's).
        CommandResult stat = runCommand("fsstat " + quote(image));
        // fsstat numbers the copies from 0 and the report from 1, so its FAT 0 is compared with
        // FAT 1 here.
        ASSERT_TRUE(std::regex_search(stat.output, m, std::regex(R"(\* FAT 0: (\d+) - (\d+))")));
        EXPECT_EQ(valueOf(dump, " FAT 1 : "), "SECTORS " + m[1].str() + " - " + m[2].str());
        ASSERT_TRUE(std::regex_search(stat.output, m, std::regex(R"(\* FAT 1: (\d+) - (\d+))")));
        EXPECT_EQ(valueOf(dump, " FAT 2 : "), "SECTORS " + m[1].str() + " - " + m[2].str());
        ASSERT_TRUE(std::regex_search(stat.output, m, std::regex(R"(Cluster Size: (\d+))")));
        EXPECT_EQ(valueOf(dump, " CLUSTER SIZE : "), m[1].str() + " BYTES");
        ASSERT_TRUE(
            std::regex_search(stat.output, m, std::regex(R"(Total Cluster Range: (\d+) - (\d+))")));
        EXPECT_EQ(valueOf(dump, " CLUSTERS : "), m[1].str() + " - " + m[2].str());
        ASSERT_TRUE(std::regex_search(stat.output, m, std::regex(R"(OEM Name: (\S+))")));
        EXPECT_EQ(valueOf(dump, " OEM NAME : "), m[1].str());
        // On FAT32 the root directory is a cluster chain inside the data area, with no fixed range
        // of sectors ahead of it, so these two ranges are compared for FAT12 and FAT16 only.
        if (std::string(c.type) != "FAT32") {
            ASSERT_TRUE(std::regex_search(stat.output, m,
                                          std::regex(R"(\*\* Root Directory: (\d+) - (\d+))")));
            EXPECT_EQ(valueOf(dump, " ROOT DIRECTORY : "),
                      "SECTORS " + m[1].str() + " - " + m[2].str());
            ASSERT_TRUE(std::regex_search(stat.output, m,
                                          std::regex(R"(\*\* Cluster Area: (\d+) - (\d+))")));
            EXPECT_EQ(valueOf(dump, " CLUSTER AREA : "),
                      "SECTORS " + m[1].str() + " - " + m[2].str());
        }
        EXPECT_NE(dump.find("VOLUME"), std::string::npos);
    }
}

// A FAT32 volume whose FSInfo free count lies and whose second FAT copy differs at cluster 10.
TEST_F(VolumeFindTest, DamagedFsInfoCountAndDifferingCopiesAreShown) {
    std::string image = path("fat32.img");
    run("mkfs.fat -C -F 32 -s 1 " + quote(image) + " 65536 >/dev/null");
    std::string boot = readFile(image);
    uint32_t reserved = testdata::get16(boot, 14);
    // Offset 36 holds the FAT32 sectors per FAT, low byte first. Each char passes through
    // `uint8_t` because a signed char of 0x80 or more would otherwise widen with its upper bits
    // set and spoil the sum.
    uint32_t perFat = uint32_t(uint8_t(boot[36])) | uint32_t(uint8_t(boot[37])) << 8 |
                      uint32_t(uint8_t(boot[38])) << 16 | uint32_t(uint8_t(boot[39])) << 24;
    uint64_t used = 0;
    uint64_t total = 0;
    // Counted before the patches, so the expected numbers come from the volume as mkfs made it.
    fsckClusters(image, used, total);
    // The FSInfo sector is sector 1, and its free cluster count lies at byte 488.
    patch32(image, 512 + 488, 12345);
    // The second copy starts one FAT length after the reserved sectors, and entries are 4 bytes,
    // so cluster 10 is 40 bytes in. The first copy still has it free, which is why the free count
    // below does not change.
    patch32(image, (uint64_t(reserved) + perFat) * 512 + 10 * 4, 0x0FFFFFFF);
    std::string dump = screen("F6", "--disk0 " + quote(image));
    EXPECT_EQ(valueOf(dump, " FREE CLUSTERS : "), std::to_string(total - used));
    // `valueOf` would cut the line at the three spaces, so the counted number and the FSInfo
    // number are looked for together, showing that the false one is displayed but not used as the
    // count.
    EXPECT_NE(dump.find(std::to_string(total - used) + "   FSINFO : 12345"), std::string::npos)
        << dump;
    EXPECT_EQ(valueOf(dump, " FAT COPIES : "), "COPY 2 DIFFERS FROM CLUSTER 10");
}

// A FAT16 table of many runs: a bad and a reserved mark far in, written to the first copy only.
TEST_F(VolumeFindTest, MarksDeepInALargeFatAreCountedAndTheCopiesCompared) {
    std::string image = path("fat16.img");
    run("mkfs.fat -C -F 16 -s 1 " + quote(image) + " 32768 >/dev/null");
    uint64_t used = 0;
    uint64_t total = 0;
    fsckClusters(image, used, total);
    std::string boot = readFile(image);
    uint64_t fat = uint64_t(testdata::get16(boot, 14)) * 512;
    // FAT16 entries are 2 bytes: cluster 40000 is 80000 bytes in, in the FAT's sector 156 counting
    // from 0, and cluster 50001 is in sector 195. A reader that stopped after the first sectors
    // would miss both.
    patch16(image, fat + 40000 * 2, 0xFFF7);
    patch16(image, fat + 50001 * 2, 0xFFF0);
    std::string dump = screen("F6", "--disk0 " + quote(image));
    // Both marked clusters were free before, and neither a bad nor a reserved one counts as free,
    // hence two fewer.
    EXPECT_EQ(valueOf(dump, " FREE CLUSTERS : "), std::to_string(total - used - 2)) << dump;
    EXPECT_EQ(valueOf(dump, " BAD CLUSTERS : "), "1");
    EXPECT_EQ(valueOf(dump, " RESERVED CLUSTERS : "), "1");
    // The copies differ at 50001 as well; the report names the lowest differing cluster.
    EXPECT_EQ(valueOf(dump, " FAT COPIES : "), "COPY 2 DIFFERS FROM CLUSTER 40000");
}

// Partitioned disks: the report lists the partitions the walk found, with the letters given.
TEST_F(VolumeFindTest, PartitionTablesOfMbrAndGptDisks) {
    std::string mbr = path("mbr.img");
    run("truncate -s 40M " + quote(mbr));
    // The partitions touch: 2048 + 20480 = 22528. The second, of type 83, gets no file system, so
    // it is the one expected without a letter.
    run("printf 'start=2048,size=20480,type=6\\nstart=22528,size=20480,type=83\\n' | sfdisk -q " +
        quote(mbr) + " >/dev/null");
    // The offset is in sectors but the size in kilobytes: 10240 KB are exactly the partition's
    // 20480 sectors.
    run("mkfs.fat -F 16 --offset 2048 " + quote(mbr) + " 10240 >/dev/null");
    std::string dump = screen("F6", quote(mbr));
    EXPECT_EQ(valueOf(dump, " PRIMARY PARTITION 1 (TYPE 0x06) : "), "START 2048") << dump;
    EXPECT_NE(dump.find("START 2048  SECTORS 20480"), std::string::npos) << dump;
    EXPECT_NE(dump.find("LETTER : C:"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" PRIMARY PARTITION 2 (TYPE 0x83) : START 22528  SECTORS 20480"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("NO LETTER : "), std::string::npos) << dump;

    std::string gpt = path("gpt.img");
    run("truncate -s 40M " + quote(gpt));
    run("sgdisk -o -n 1:2048:+10M -t 1:ef00 " + quote(gpt) + " >/dev/null");
    run("mkfs.fat -F 16 --offset 2048 " + quote(gpt) + " 10240 >/dev/null");
    dump = screen("F6", quote(gpt));
    EXPECT_NE(dump.find("PARTITIONS OF DISK 0x80  GPT"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" GPT PARTITION 1 : START 2048"), std::string::npos) << dump;
    EXPECT_NE(dump.find("LETTER : C:"), std::string::npos) << dump;
}

// A volume of thousands of directories: the count of matches is what mdir -/ lists under the
// same pattern; Esc stops the search early with what was found kept.
TEST_F(VolumeFindTest, SearchOfThousandsOfDirectoriesMatchesMdir) {
    std::string image = path("tree.img");
    run("mkfs.fat -C -F 16 " + quote(image) + " 65536 >/dev/null");
    std::string dirs;
    for (int a = 0; a < 50; ++a) {
        dirs += " ::/D" + std::to_string(a);
    }
    // The parents are made in a command of their own first, since mmd can create a subdirectory
    // only in a directory that exists.
    run("mmd -i " + quote(image) + dirs);
    std::string sub;
    for (int a = 0; a < 50; ++a) {
        for (int b = 0; b < 40; ++b) {
            sub += " ::/D" + std::to_string(a) + "/S" + std::to_string(b);
        }
    }
    run("mmd -i " + quote(image) + sub);
    std::string file = path("note.txt");
    testdata::writeFile(file, "note\n");
    run("mcopy -i " + quote(image) + " " + quote(file) + " ::/D7/S3/README.TXT");
    run("mcopy -i " + quote(image) + " " + quote(file) + " '::/D9/A long name.txt'");
    run("mcopy -i " + quote(image) + " " + quote(file) + " ::/D42/S39/readme.txt");

    CommandResult listing = runCommand("mdir -i " + quote(image) + " -/ -b ::/");
    ASSERT_EQ(listing.status, 0);
    // The patterns cover an extension, a single-character wildcard, a fixed name and everything.
    // "s3?" needs one character after the 3, so it takes S30 to S39 in each of the 50 directories,
    // 500 in all, but not S3.
    for (const char* pattern : {"*.TXT", "s3?", "readme.*", "*"}) {
        SCOPED_TRACE(pattern);
        std::set<std::string> expected;
        std::istringstream lines(listing.output);
        std::string line;
        while (std::getline(lines, line)) {
            // In the bare listing a directory ends in a slash. It is dropped so that the text
            // after the last slash is the directory's name and not empty.
            if (!line.empty() && line.back() == '/') {
                line.pop_back();
            }
            std::string name = line.substr(line.rfind('/') + 1);
            // Case is ignored, as FAT names are matched without regard to it; "s3?" would
            // otherwise find nothing among the upper-case names.
            if (fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0) {
                expected.insert(line);
            }
        }
        std::string dump = screen(std::string("F7 \"") + pattern + "\" Enter", quote(image));
        EXPECT_EQ(valueOf(dump, " MATCHES : "), std::to_string(expected.size())) << dump;
    }
    std::string dump = screen("A-F7 \"readme.txt\" Enter", quote(image));
    EXPECT_NE(dump.find("C:\\D7\\S3\\README.TXT"), std::string::npos) << dump;
    EXPECT_NE(dump.find("C:\\D42\\S39\\README.TXT"), std::string::npos) << dump;

    // Esc after the first directory: the root's matches stay, the rest is not searched.
    dump = screen("F7 \"*\" Enter Esc", quote(image));
    // The root holds just D0 to D49, so 50 matches mean that no subdirectory had been read yet.
    EXPECT_EQ(valueOf(dump, " MATCHES : "), "50") << dump;
    EXPECT_NE(dump.find("STOPPED"), std::string::npos);
    // Any other key waiting does not stop it; it is read afterwards (Down moves the bar).
    dump = screen("F7 \"*\" Enter Down", quote(image));
    // 50 directories in the root, 50 times 40 below them, and the three files.
    EXPECT_EQ(valueOf(dump, " MATCHES : "), std::to_string(50 + 2000 + 3)) << dump;
}

// Enter on a match: the grid lists its directory with the highlight on it; F10 quits from the
// window; Esc closes it leaving the grid as it was.
TEST_F(VolumeFindTest, EnterOnAMatchOpensItsDirectory) {
    std::string image = path("walk.img");
    run("mkfs.fat -C -F 12 " + quote(image) + " 1440 >/dev/null");
    std::string file = path("x.txt");
    testdata::writeFile(file, "x\n");
    run("mmd -i " + quote(image) + " ::/DOS ::/DOS/UTIL");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "TARGET.DOC"}) {
        run("mcopy -i " + quote(image) + " " + quote(file) + " ::/DOS/UTIL/" + name);
    }
    std::string dump = screen("F7 \"target*\" Enter Enter", "-a " + quote(image));
    EXPECT_NE(dump.find("A:\\DOS\\UTIL\\"), std::string::npos) << dump;
    EXPECT_NE(dump.find("TARGET.DOC"), std::string::npos);
    EXPECT_EQ(dump.find("MATCHES"), std::string::npos);
    // The name field shows the highlighted entry's name.
    std::string plain = screen("", "-a " + quote(image));
    // The same place reached by hand. A subdirectory begins with its "." and ".." entries, so two
    // Downs reach UTIL in DOS, and five reach TARGET.DOC behind A, B and C. Comparing whole dumps
    // also covers the highlight and every other field.
    std::string walked =
        screen("Enter Down Down Enter Down Down Down Down Down", "-a " + quote(image));
    EXPECT_EQ(dump, walked);
    // Esc in the field, or after a search, leaves the grid exactly as it was.
    EXPECT_EQ(screen("F7 Esc", "-a " + quote(image)), plain);
    // The search takes the first Esc, which stops it; the second closes the window.
    EXPECT_EQ(screen("F7 \"*\" Enter Esc Esc", "-a " + quote(image)), plain);
    EXPECT_EQ(screen("F6 PgDn End Esc", "-a " + quote(image)), plain);
    // A key is left over after F10, and the program must still end with status 0.
    CommandResult quit =
        runCommand(quote(DIRBOX_BINARY) + " --keys 'F6 F10 Down' -a " + quote(image));
    EXPECT_EQ(quit.status, 0);
}

// A subdirectory whose entry points back at its ancestor: the search lists it and ends.
TEST_F(VolumeFindTest, DirectoryCycleEndsTheSearch) {
    std::string image = path("cycle.img");
    run("mkfs.fat -C -F 12 " + quote(image) + " 1440 >/dev/null");
    run("mmd -i " + quote(image) + " ::/TOP ::/TOP/LOOP");
    std::string bytes = readFile(image);
    testdata::VolumeLayout l = testdata::layoutOf(bytes, 0);
    // Names in a slot are eleven characters without a dot, padded with spaces, so the argument
    // must be padded as well.
    uint64_t top = testdata::findSlot(bytes, l.rootOffset, "TOP        ");
    ASSERT_NE(top, 0u);
    uint32_t topCluster = testdata::slotCluster(bytes, top);
    uint64_t topDir = testdata::clusterOffset(l, topCluster);
    uint64_t loop = testdata::findSlot(bytes, topDir, "LOOP       ", 16);
    ASSERT_NE(loop, 0u);
    // Bytes 26 and 27 of a slot hold the start cluster, which on FAT12 is the whole number. LOOP
    // now opens TOP's own cluster, where LOOP is listed again, and so on without end.
    patch16(image, loop + 26, uint16_t(topCluster));
    std::string dump = screen("F7 \"*\" Enter", "-a " + quote(image));
    // TOP and LOOP are counted once each; going into TOP's cluster a second time would list LOOP
    // again.
    EXPECT_EQ(valueOf(dump, " MATCHES : "), "2") << dump;
    EXPECT_EQ(dump.find("SEARCHING"), std::string::npos);
}

// The windows in every dump format, in the panel's colours; F6 and F7 in an empty directory.
TEST_F(VolumeFindTest, WindowsInEveryDumpFormatAndInAnEmptyDirectory) {
    std::string image = path("empty.img");
    run("mkfs.fat -C -F 12 " + quote(image) + " 1440 >/dev/null");
    std::string raw = path("screen.raw");
    CommandResult r = runCommand(quote(DIRBOX_BINARY) + " --keys F6 --screen-format raw" +
                                 " --screen-out " + quote(raw) + " -a " + quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
    std::string cells = readFile(raw);
    // 50 rows of 80 cells, with two bytes to a cell: the character, then its colour attribute.
    ASSERT_EQ(cells.size(), 8000u);
    // "VOLUME" 72 x 46 from column 4, row 2; " OEM NAME : " on its row 3, from column 2.
    auto cell = [&](int row, int col) { return size_t(row * 160 + col * 2); };
    // The label starts with a space in column 4 + 2 = 6, so its O is in column 7. It is 12
    // characters long, which puts the value at column 6 + 12 = 18. The row is 2 + 3 = 5.
    EXPECT_EQ(cells.substr(cell(5, 7), 1), "O");
    // The high digit of an attribute is the background and the low one the foreground, so label,
    // value and empty panel share background 1 and differ in the foreground.
    EXPECT_EQ(uint8_t(cells[cell(5, 7) + 1]), 0x1C);   // label
    EXPECT_EQ(uint8_t(cells[cell(5, 18) + 1]), 0x1F);  // value ("mkfs.fat")
    EXPECT_EQ(uint8_t(cells[cell(30, 70) + 1]), 0x1D); // the panel's background
    // In these formats the word can be searched for as it is, unlike in the raw dump, where an
    // attribute byte follows each character.
    for (const char* format : {"ansi", "html", "text"}) {
        SCOPED_TRACE(format);
        std::string dump = path(std::string("screen.") + format);
        r = runCommand(quote(DIRBOX_BINARY) + " --keys 'F7 \"*\" Enter' --screen-format " + format +
                       " --screen-out " + quote(dump) + " -a " + quote(image));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(readFile(dump).find("MATCHES"), std::string::npos);
    }
    std::string dump = screen("F6", "-a " + quote(image));
    EXPECT_EQ(valueOf(dump, " DISK : "), "FLOPPY, NO PARTITION TABLE");
    // mkfs was given no label here, so the root has no label entry to show.
    EXPECT_EQ(valueOf(dump, " LABEL IN ROOT : "), "NONE");
    dump = screen("F7 \"*\" Enter", "-a " + quote(image));
    EXPECT_EQ(valueOf(dump, " MATCHES : "), "0");
}

} // namespace
