/*
 * Runs drive discovery over disk images and compares the records and letters it leaves with values
 * read from the same images or known from their layout. The usual path is to start the machine,
 * attach images by drive number, call discoverDrives and then look at drives() and letters(). The
 * letters are usually asserted before records are indexed, so a missing volume ends the test
 * instead of reading past the list. Images with damaged boot sectors or partition chains, and
 * others built or patched on the spot, cover the limits of what is accepted.
 */
#include "fat/fixture_test.h"

using namespace fixture;

namespace {

struct Bpb {
    uint32_t reserved, fats, spf, rootEntries, spc;
};

// Reads the boot sector straight from the image file, giving expected values that do not depend on
// the code under test. The sector counts in units of 512 bytes.
Bpb bpbAt(const std::string& image, uint64_t sector) {
    std::ifstream f(image, std::ios::binary);
    f.seekg(std::streamoff(sector * 512));
    uint8_t b[512];
    f.read(reinterpret_cast<char*>(b), 512);
    // FAT32 keeps the 16-bit count at 0x16 zero and holds its sectors per FAT in the 32-bit field
    // at 0x24.
    uint32_t spf = le16(b + 0x16) ? le16(b + 0x16) : le32(b + 0x24);
    return Bpb{le16(b + 0x0E), b[0x10], spf, le16(b + 0x11), b[0x0D]};
}

// Takes a byte offset, unlike bpbAt, which takes a sector.
uint32_t rd32(const std::string& image, uint64_t at) {
    std::ifstream f(image, std::ios::binary);
    f.seekg(std::streamoff(at));
    uint8_t b[4];
    f.read(reinterpret_cast<char*>(b), 4);
    return le32(b);
}

TEST(Discovery, FloppiesGetRecordsAAndB) {
    startMachine();
    attach(0x00, "floppy144.img");
    attach(0x01, "floppy720.img");
    discoverDrives();
    auto d = drives();
    ASSERT_EQ(letters(), "AB");
    EXPECT_EQ(d[0].biosDrive, 0x00);
    EXPECT_EQ(d[0].fatType, fat12);
    EXPECT_EQ(d[0].sectorsPerTrack, 18);
    EXPECT_EQ(d[0].heads, 2);
    EXPECT_EQ(d[0].fatStart, 1u);
    // One boot sector and two FATs of 9 sectors put the root at 19; its 14 sectors end at 32, so
    // rootEnd is the last root sector and not the one after it. The other 2847 of the 2880 sectors
    // are clusters of one sector each.
    EXPECT_EQ(d[0].rootStart, 19u);
    EXPECT_EQ(d[0].rootSectors, 14);
    EXPECT_EQ(d[0].rootEnd, 32u);
    EXPECT_EQ(d[0].clusterCount, 2847u);
    EXPECT_EQ(d[0].eocValue, 0xFFFu);
    EXPECT_EQ(d[0].tableSector, 0u);
    EXPECT_EQ(d[1].biosDrive, 0x01);
    EXPECT_EQ(d[1].fatType, fat12);
    EXPECT_EQ(d[1].sectorsPerTrack, 9);
    EXPECT_EQ(d[1].sectorsPerCluster, 2);
    // 713 clusters of 2 sectors are 1426 of the 1440 sectors; the other 14 hold the boot sector,
    // the FATs and the root.
    EXPECT_EQ(d[1].clusterCount, 713u);
}

TEST(Discovery, OneFat16Primary) {
    startMachine();
    std::string img = attach(0x80, "disk-fat16.img");
    discoverDrives();
    auto d = drives();
    ASSERT_EQ(letters(), "C");
    Bpb b = bpbAt(img, 63);
    EXPECT_EQ(d[0].tableSector, 0u);
    EXPECT_EQ(d[0].relativeStart, 63u);
    EXPECT_EQ(d[0].fatStart, 63 + b.reserved);
    EXPECT_EQ(d[0].fatType, fat16);
    EXPECT_EQ(d[0].fatSectors, b.spf * b.fats);
    EXPECT_EQ(d[0].rootSectors, b.rootEntries * 32 / 512);
    EXPECT_EQ(d[0].rootStart, d[0].fatStart + d[0].fatSectors);
    EXPECT_EQ(d[0].eocValue, 0xFFFFu);
    EXPECT_EQ(d[0].stopValue1, 0xFFF8u);
    EXPECT_EQ(d[0].stopValue2, 0xFFF0u);
    EXPECT_EQ(d[0].heads, 255);
    EXPECT_EQ(d[0].sectorsPerTrack, 63);
}

TEST(Discovery, PrimaryAndTwoLogicalDrives) {
    startMachine();
    std::string img = attach(0x80, "disk-ext.img");
    discoverDrives();
    auto d = drives();
    ASSERT_EQ(letters(), "CDE");
    // The link to the next table is the second entry, at 0x1CE, with its start field 8 bytes in.
    // It counts from the start of the extended partition, 34816, and not from the table holding
    // it.
    uint32_t ebr2 = 34816 + rd32(img, 34816 * 512 + 0x1CE + 8);
    struct Case {
        uint32_t table, relative;
        uint16_t type;
    } cases[] = {{0, 2048, fat16}, {34816, 2048, fat12}, {ebr2, 47104 - ebr2, fat32}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Bpb b = bpbAt(img, cases[i].table + cases[i].relative);
        EXPECT_EQ(d[i].tableSector, cases[i].table);
        EXPECT_EQ(d[i].relativeStart, cases[i].relative);
        EXPECT_EQ(d[i].fatType, cases[i].type);
        EXPECT_EQ(d[i].fatStart, cases[i].table + cases[i].relative + b.reserved);
        EXPECT_EQ(d[i].fatSectors, b.spf * b.fats);
        EXPECT_EQ(d[i].numberOfFats, b.fats);
    }
    // FAT32: the root area is the root cluster, right after the FATs.
    EXPECT_EQ(d[2].rootStart, d[2].fatStart + d[2].fatSectors);
    EXPECT_EQ(d[2].rootCluster, 2u);
    EXPECT_EQ(d[2].rootSectors, d[2].sectorsPerCluster);
    EXPECT_EQ(d[2].eocValue, 0x0FFFFFFFu);
    EXPECT_EQ(d[2].fsInfoSector, 47104u + 1);
}

TEST(Discovery, TwoDisksTwoVolumesEach) {
    startMachine();
    attach(0x80, "disk2a.img");
    attach(0x81, "disk2b.img");
    discoverDrives();
    auto d = drives();
    ASSERT_EQ(letters(), "CDEF");
    EXPECT_EQ(d[0].biosDrive, 0x80);
    EXPECT_EQ(d[1].biosDrive, 0x80);
    EXPECT_EQ(d[2].biosDrive, 0x81);
    EXPECT_EQ(d[3].biosDrive, 0x81);
    EXPECT_EQ(d[2].fatType, fat12);
    EXPECT_EQ(d[3].fatType, fat16);
    // One cylinder of 255 heads and 63 sectors: 255 x 63 = 16065.
    EXPECT_EQ(d[3].tableSector, 16065u);
}

TEST(Discovery, FloppiesAndDisksTogether) {
    startMachine();
    attach(0x00, "floppy144.img");
    attach(0x80, "disk2a.img");
    attach(0x81, "disk-fat16.img");
    discoverDrives();
    EXPECT_EQ(letters(), "ACDE");
}

// No disk is attached at 0x80, yet 0x81 is still looked at, and its volumes start at C: since
// letters follow the volumes found, not the drive numbers.
TEST(Discovery, SecondDiskAloneIsLetteredFromC) {
    startMachine();
    attach(0x00, "floppy144.img");
    attach(0x81, "disk2b.img");
    discoverDrives();
    auto d = drives();
    ASSERT_EQ(letters(), "ACD");
    EXPECT_EQ(d[1].biosDrive, 0x81);
}

// These disks have no partition table: the boot sector is sector 0, so tableSector and
// relativeStart are both 0 and fatStart is just the reserved count.
TEST(Discovery, Superfloppies) {
    struct Case {
        const char* image;
        uint16_t type;
    } cases[] = {
        {"super-fat16.img", fat16}, {"super-fat32.img", fat32}, {"fat32-onefat.img", fat32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        startMachine();
        std::string img = attach(0x80, c.image);
        discoverDrives();
        auto d = drives();
        ASSERT_EQ(letters(), "C");
        Bpb b = bpbAt(img, 0);
        EXPECT_EQ(d[0].fatType, c.type);
        EXPECT_EQ(d[0].tableSector, 0u);
        EXPECT_EQ(d[0].relativeStart, 0u);
        EXPECT_EQ(d[0].fatStart, b.reserved);
        EXPECT_EQ(d[0].numberOfFats, b.fats);
        EXPECT_EQ(d[0].sectorsPerFat, b.spf);
    }
}

TEST(Discovery, Fat32RootElsewhere) {
    startMachine();
    attach(0x80, "fat32-rootclus.img");
    discoverDrives();
    auto d = drives();
    ASSERT_EQ(letters(), "C");
    EXPECT_EQ(d[0].rootCluster, 30000u);
    // Cluster numbers begin at 2, so cluster 30000 lies 29998 clusters past dataStart.
    EXPECT_EQ(d[0].rootStart, d[0].dataStart + (30000 - 2) * d[0].sectorsPerCluster);
}

// A superfloppy in memory whose total sectors give an exact cluster count.
void attachWithClusters(uint32_t clusters, bool largeField) {
    std::vector<uint8_t> bytes = readFile(imagePath("super-fat16.img"));
    uint8_t* b = bytes.data();
    // Sectors ahead of the data area: the reserved ones, all FAT copies, and the root at 32 bytes
    // an entry. Adding whole clusters to this makes the cluster count come out exact.
    uint32_t meta = le16(b + 0x0E) + b[0x10] * le16(b + 0x16) + le16(b + 0x11) * 32 / 512;
    uint32_t total = meta + clusters * b[0x0D];
    // A boot sector gives its total in the 16-bit field at 0x13 or, when that is zero, in the
    // 32-bit one at 0x20. The field not used is zeroed, so each case tests one of them.
    if (largeField) {
        putLe16(b + 0x13, 0);
        putLe32(b + 0x20, total);
    } else {
        putLe16(b + 0x13, uint16_t(total));
        putLe32(b + 0x20, 0);
    }
    attachImageMemory(0x80, bytes, OpenMode::ReadWrite);
}

// The border lies at 4085 clusters: 4084 is FAT12 and 4085 is FAT16, whichever field holds the
// total.
TEST(Discovery, Fat12AndFat16AreToldApartByClusterCount) {
    struct Case {
        uint32_t clusters;
        bool large;
        uint16_t type;
    } cases[] = {
        {4084, false, fat12}, {4085, false, fat16}, {4085, true, fat16}, {4084, true, fat12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clusters << (c.large ? " large" : " small"));
        startMachine();
        attachWithClusters(c.clusters, c.large);
        discoverDrives();
        auto d = drives();
        ASSERT_EQ(letters(), "C");
        EXPECT_EQ(d[0].clusterCount, c.clusters);
        EXPECT_EQ(d[0].fatType, c.type);
    }
}

// A refused floppy leaves A: out and does not move the second drive up, since floppy letters go by
// drive. A refused hard disk takes no letter at all, so the volumes of the next disk begin at C:.
TEST(Discovery, ImpossibleBootSectorsAreNotListed) {
    const char* floppies[] = {"h-bpb-bps1024.img", "h-bpb-spc0.img",  "h-bpb-spc3.img",
                              "h-bpb-nfats0.img",  "h-bpb-spt0.img",  "h-bpb-heads0.img",
                              "h-bpb-small.img",   "h-bpb-bigfat.img"};
    for (const char* f : floppies) {
        SCOPED_TRACE(f);
        startMachine();
        std::vector<uint8_t> bytes = readFile(imagePath(f));
        attachImageMemory(0x00, bytes, OpenMode::ReadWrite);
        attach(0x01, "floppy720.img");
        discoverDrives();
        EXPECT_EQ(letters(), "B");
    }
    for (const char* f : {"h-disk-spc0.img"}) {
        SCOPED_TRACE(f);
        startMachine();
        attachImageMemory(0x80, readFile(imagePath(f)), OpenMode::ReadWrite);
        attach(0x81, "disk2b.img");
        discoverDrives();
        auto d = drives();
        ASSERT_EQ(letters(), "CD");
        EXPECT_EQ(d[0].biosDrive, 0x81);
    }
}

// A chain that goes wrong ends there, but the volumes found before the bad link keep their
// letters.
TEST(Discovery, PartitionChainsThatGoAstrayEndTheDisk) {
    struct Case {
        const char* image;
        const char* letters;
    } cases[] = {
        {"h-ebr-loop.img", "CDE"}, {"h-ebr-outside.img", "CD"}, {"h-ebr-anywhere.img", "CD"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        startMachine();
        attachImageMemory(0x80, readFile(imagePath(c.image)), OpenMode::ReadWrite);
        discoverDrives();
        EXPECT_EQ(letters(), c.letters);
        for (const VolumeRecord& r : drives()) {
            EXPECT_EQ(r.biosDrive, 0x80);
            // The limit is 147456 sectors. The sum is made in 64 bits so that a huge start cannot
            // wrap round and pass.
            EXPECT_LE(uint64_t(r.volumeStart) + r.totalSectors, 75497472u / 512);
        }
    }
}

TEST(Discovery, TableEntryCounting) {
    startMachine();
    // Entries 0 and 2 used, 1 and 3 empty.
    uint8_t table[64] = {};
    table[0 * 16 + 2] = 1;
    table[0 * 16 + 4] = 6;
    table[0 * 16 + 8] = 63;
    table[2 * 16 + 1] = 1;
    table[2 * 16 + 4] = 5;
    table[2 * 16 + 8] = 100;
    copyToFar(directoryBufferSegment, 0x1BE, table, sizeof table);
    TableEntryResult c = findTableEntry('C');
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.entry, 0);
    // Empty entries are passed over, so D: is the second used entry and not entry 1.
    TableEntryResult d = findTableEntry('D');
    EXPECT_TRUE(d.found);
    EXPECT_EQ(d.entry, 2);
    TableEntryResult e = findTableEntry('E');
    EXPECT_FALSE(e.found);
    // The two used entries take two letters off E:, which leaves C: as the letter handed back.
    EXPECT_EQ(e.letter, 'C');
    EXPECT_EQ(e.lastUsed, 2);
    EXPECT_EQ(e.usedCount, 2);
}

TEST(Discovery, SelectDrive) {
    startMachine();
    attach(0x00, "floppy144.img");
    attach(0x80, "disk-ext.img");
    discoverDrives();
    crFromC("C:\\DIR\\", currentPath);
    // Z is a marker: it would be lost if the record were loaded again, so its survival shows that
    // choosing the current letter, even in lower case, reloads nothing.
    currentVolume.letter = 'Z';
    selectDrive('c');
    EXPECT_EQ(currentVolume.letter, 'Z') << "same letter as currentPath: nothing changes";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(currentPath), 7), "C:\\DIR\\");
    selectDrive('D');
    EXPECT_EQ(currentVolume.letter, 'D');
    EXPECT_EQ(currentVolume.fatType, fat12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(currentPath), 4), "D:\\\r");
    selectDrive('q');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(currentPath), 4), "Q:\\\r");
    EXPECT_EQ(currentVolume.letter, 'D') << "unknown letter keeps the volume";
    selectDrive('a');
    EXPECT_EQ(currentVolume.letter, 'A');
}

TEST(Discovery, DemoSetHasItsDrives) {
    // The demo images are made the same way; they hold A:, then C:, D: and E:.
    startMachine();
    std::string dir = tempRoot() + "/demo";
    std::string log;
    ASSERT_EQ(run(std::string("bash ") + DIRBOX_SOURCE_DIR +
                      "/tests/images/make-images.sh --demo " + quote(dir + "/demo_data.cpp") + " " +
                      quote(dir),
                  log),
              0)
        << log;
    attachImageMemory(0x00, readFile(dir + "/demo-floppy.img"), OpenMode::ReadWrite);
    attachImageMemory(0x80, readFile(dir + "/demo-disk.img"), OpenMode::ReadWrite);
    discoverDrives();
    auto d = drives();
    ASSERT_EQ(letters(), "ACDE");
    EXPECT_EQ(d[1].fatType, fat16);
    EXPECT_EQ(d[2].fatType, fat12);
    EXPECT_EQ(d[3].fatType, fat32);
}

} // namespace

namespace {

TEST(Discovery, NoMoreVolumesThanLetters) {
    startMachine();
    attach(0x00, "floppy144.img");
    attach(0x01, "floppy720.img");
    attach(0x80, "disk-many.img");
    attach(0x81, "disk2a.img");
    discoverDrives();
    std::string expected = "AB";
    for (char c = 'C'; c <= 'Z'; ++c) {
        expected += c;
    }
    EXPECT_EQ(letters(), expected);
    auto d = drives();
    // The last letter still goes to the first hard disk, so nothing of the second is listed.
    EXPECT_EQ(d.back().biosDrive, 0x80);
    EXPECT_EQ(d[3].tableSector, 4096u);
    // The volumes past Z: are named (three logical drives of the first disk, both volumes of
    // the second), and nothing else is.
    ASSERT_EQ(discoveryNotes.size(), 5u);
    for (size_t i = 0; i < discoveryNotes.size(); ++i) {
        EXPECT_EQ(discoveryNotes[i].biosDrive, i < 3 ? 0x80 : 0x81);
        EXPECT_NE(discoveryNotes[i].text.find(": no drive letter left"), std::string::npos)
            << discoveryNotes[i].text;
    }
    EXPECT_EQ(discoveryNotes[0].text, "logical drive 24 (type 0x01): no drive letter left");
}

} // namespace

namespace {

// However large the volumes before it, a partition keeps its letter: no running total of the
// volumes found ends a disk's lookup, on either side of the 0xFFFF00 sectors that once did. The
// logical drive lies before the large volume, within reach of cylinder/head/sector; the first
// volume's total is set in its boot sector, as mkfs.fat keeps to whole tracks.
TEST(Discovery, LargeVolumesBeforeAPartitionDoNotEndTheDisk) {
    struct Case {
        uint32_t primarySectors;
        // The three sizes lie just below, at and just above 0xFFFF00, and must give the same
        // letters.
        const char* letters;
    } cases[] = {{0xFFFF00 - 1, "CD"}, {0xFFFF00, "CD"}, {0xFFFF00 + 40, "CD"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primarySectors);
        startMachine();
        std::string img = tempRoot() + "/large-" + std::to_string(getpid()) + ".img";
        std::string log;
        std::string total = std::to_string(c.primarySectors);
        // The extended partition spans 100 to 8191 and so ends where the primary begins at 8192;
        // the logical drive within it starts at 200. mkfs.fat takes its size in blocks of 1024
        // bytes, hence half the sector count, 2000 for 4000 sectors. The file is made by truncate,
        // so its 8 GB stay mostly holes.
        std::string script =
            "set -e; img=" + quote(img) + "; rm -f $img; truncate -s $(((8192 + " + total +
            ") * 512)) $img; printf 'label: dos\\nstart=8192, size=" + total +
            ", type=c\\nstart=100, size=8092, type=5\\nstart=200, size=4000, type=1\\n' | "
            "sfdisk -q $img; mkfs.fat --invariant -F 32 --offset=8192 $img " +
            std::to_string(c.primarySectors / 2) +
            " >/dev/null; mkfs.fat --invariant -F 12 --offset=200 $img 2000 >/dev/null";
        ASSERT_EQ(run(script, log), 0) << log;
        {
            std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
            uint8_t field[4];
            // The 32-bit total of sectors in the boot sector is set to the exact count, since
            // halving it for mkfs.fat drops the odd sector of the first case.
            putLe32(field, c.primarySectors);
            f.seekp(8192 * 512 + 0x20);
            f.write(reinterpret_cast<const char*>(field), 4);
        }
        std::string error;
        ASSERT_TRUE(attachImageFile(0x80, img, OpenMode::ReadWrite, error)) << error;
        discoverDrives();
        EXPECT_EQ(letters(), c.letters);
        auto d = drives();
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0].totalSectors, c.primarySectors);
        EXPECT_EQ(d[0].fatType, fat32);
        // The letters were only expected, not asserted, so a missing second volume must not be
        // indexed.
        if (d.size() > 1) {
            EXPECT_EQ(d[1].tableSector, 100u);
            EXPECT_EQ(d[1].fatStart, 200u + d[1].reservedSectors);
        }
        detachAllImages();
        std::remove(img.c_str());
    }
}

} // namespace
