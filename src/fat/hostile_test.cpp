/*
 * Drives deletion, tree deletion and drive discovery over damaged disk images and checks the FAT
 * entries, the surviving files and the sectors written afterwards. A test starts the machine,
 * attaches an image, discovers drives and selects a letter in that order, since the lookups and
 * FAT reads that follow work on the current volume. Expected values are taken before a deletion,
 * because its entries can no longer be found by name afterwards. Where possible they come from
 * mtools or fsck.fat, so the code under test does not judge itself.
 */
#include "fat/fixture_test.h"

using namespace fixture;

namespace {

uint32_t startOf(uint32_t dir, const char* name) {
    FoundEntry f = findEntry(dir, dirName(name));
    EXPECT_TRUE(f.found) << name;
    uint8_t slot[32];
    // The offset points into the shared directory buffer, so the entry is copied out before
    // another lookup can load something else there.
    copyFromFar(slot, directoryBufferSegment, f.offset, 32);
    return startCluster(decodeDirEntry(slot));
}

struct Floppy {
    std::string image;
    VolumeFile volume;
    std::map<std::string, std::vector<uint8_t>> before;
    void open(const char* name) {
        startMachine();
        image = attach(0x00, name);
        discoverDrives();
        select('A');
        volume = volumeFile(image);
        // The baseline for later comparison; it has to be read before anything on the volume is
        // deleted.
        before = volumeFiles(volume);
    }
};

TEST(Hostile, LoopingFileChainIsFreedOnceAndEnds) {
    Floppy f;
    f.open("h-chains.img");
    uint32_t start = startOf(0, "LOOP.BIN");
    std::vector<uint32_t> chain;
    // Collects each cluster of the loop once: a chain a, b, c, a stops on coming back to a with
    // three clusters. The cap of 100 ends the walk if the loop closes on a cluster other than the
    // first.
    for (uint32_t c = start; chain.size() < 100; c = getFatEntry(c)) {
        if (!chain.empty() && c == start) {
            break;
        }
        chain.push_back(c);
    }
    EXPECT_EQ(deleteEntry(0, dirName("LOOP.BIN")), 1);
    for (uint32_t c : chain) {
        EXPECT_EQ(getFatEntry(c), 0u) << c;
    }
    // Going round the loop a second time and counting clusters again would push this above the
    // chain's length.
    EXPECT_EQ(clustersFreed, chain.size());
}

TEST(Hostile, OutOfRangeValuesStopAndKeepTheCurrentCluster) {
    Floppy f;
    f.open("h-chains.img");
    uint32_t start = startOf(0, "RANGE.BIN");
    // Confirms the fixture first: three consecutive clusters, the third pointing to 4000. The
    // deletion should free the first two and stop at the third.
    EXPECT_EQ(getFatEntry(start + 2), 4000u);
    EXPECT_EQ(deleteEntry(0, dirName("RANGE.BIN")), 1);
    EXPECT_EQ(getFatEntry(start), 0u);
    EXPECT_EQ(getFatEntry(start + 1), 0u);
    EXPECT_EQ(getFatEntry(start + 2), 4000u) << "the entry holding the damage stays";
    EXPECT_EQ(deleteEntry(0, dirName("BADSTART.BIN")), 1)
        << "start 4000: entry marked, nothing freed";
    // RANGE.BIN freed two clusters just before, so zero here also shows that the count starts
    // again with each deletion.
    EXPECT_EQ(clustersFreed, 0u);
    EXPECT_FALSE(findEntry(0, dirName("BADSTART.BIN")).found);
}

TEST(Hostile, DamagedTreeIsDeletedWithoutLeavingIt) {
    Floppy f;
    f.open("h-chains.img");
    // TREE holds TOOL.EXE, SUB (with NOTES and BACK, which points to TREE itself), ZERO (start 0)
    // and FAR (start 4000).
    uint32_t tree = startOf(0, "TREE");
    // SUB's start and TOOL.EXE's chain are noted now, while the entries leading to them still
    // exist.
    uint32_t sub = startOf(tree, "SUB");
    std::vector<uint32_t> tool = mshowfatChain(f.volume, "/TREE/TOOL.EXE");
    clearTransferCounters();
    EXPECT_EQ(deleteTreeEntry(0, dirName("TREE")), 1);
    // Each level entered must also be left, even though BACK leads from SUB to TREE again.
    EXPECT_EQ(treeDepth, 0);
    EXPECT_EQ(getFatEntry(tree), 0u);
    EXPECT_EQ(getFatEntry(sub), 0u);
    for (uint32_t c : tool) {
        EXPECT_EQ(getFatEntry(c), 0u);
    }
    // The root area was never scanned for ZERO: root files keep their clusters, and all other
    // files read back as before.
    expectOthersUnchanged(f.before, volumeFiles(f.volume), {"./TREE/"});
    // LOOPDIR's chain loops: its deletion ends.
    EXPECT_EQ(deleteTreeEntry(0, dirName("LOOPDIR")), 1);
    EXPECT_EQ(treeDepth, 0);
}

TEST(Hostile, TreeDeeperThanTheStack) {
    startMachine();
    std::string img = attach(0x80, "h-deep.img");
    discoverDrives();
    select('C');
    VolumeFile v = volumeFile(img);
    auto before = volumeFiles(v);
    uint32_t keep = mshowfatStart(v, "/KEEP.TXT");
    std::vector<uint32_t> top = mshowfatChain(v, "/D");
    uint8_t path[16];
    // This test goes in by path on a hard disk, where the others start from a directory entry on a
    // floppy.
    crFromC("C:\\D", path);
    deleteTree(path);
    EXPECT_EQ(treeDepth, 0);
    // Stopping at the depth limit must not be reported as a disk read failure.
    EXPECT_FALSE(peekDiskFailures().readFailed);
    EXPECT_EQ(getFatEntry(top[0]), 0u);
    EXPECT_NE(getFatEntry(keep), 0u);
    expectOthersUnchanged(before, volumeFiles(v), {"./D/"});
    // What lay below 254 levels is left as lost clusters; fsck.fat reclaims them, nothing else.
    flushDisks();
    std::string out;
    // The exit status is ignored, because the lost clusters are expected to be reported. With -n
    // fsck.fat only reads the image, and the test looks just for the word that would mean other
    // damage.
    run("fsck.fat -n " + quote(img), out);
    EXPECT_EQ(out.find("Orphan"), std::string::npos) << out;
}

TEST(Hostile, BrokenVolumesNeverCrashOrWriteOutside) {
    // Every fixture, hostile or not, discovered and walked; a deletion on each volume found
    // writes only inside that volume's FAT, root and data areas.
    const char* images[] = {"h-ebr-loop.img",   "h-ebr-outside.img", "h-ebr-anywhere.img",
                            "h-disk-short.img", "h-disk-spc0.img",   "h-chains.img"};
    for (const char* name : images) {
        SCOPED_TRACE(name);
        startMachine();
        std::vector<uint8_t> bytes = readFile(imagePath(name));
        bool floppy = std::string(name) == "h-chains.img";
        uint8_t drive = floppy ? 0x00 : 0x80;
        attachImageMemory(drive, bytes, OpenMode::ReadWrite);
        discoverDrives();
        for (const VolumeRecord& r : drives()) {
            SCOPED_TRACE(char(r.letter));
            select(char(r.letter));
            // Cleared for each volume, so that permitted writes on one are not held against the
            // next on the same disk.
            clearTransferCounters();
            uint32_t n = loadDirectory(0);
            // A far segment holds 65536 bytes, so no damaged directory may claim to have loaded
            // more.
            EXPECT_LE(n, 65536u);
            // These names need not exist on each image. The results are ignored, since only the
            // places written to matter here.
            deleteTreeEntry(0, dirName("DOS"));
            deleteTreeEntry(0, dirName("TREE"));
            deleteEntry(0, dirName("README.TXT"));
            uint32_t total = uint32_t(bytes.size() / 512);
            for (uint32_t s = 0; s < total; ++s) {
                // Sectors that may be written run from the first FAT to the volume's end. With
                // volumeStart 63, fatStart 64 and 1000 sectors in total, 64 to 1062 are skipped,
                // while 63 and 1063 must show no writes.
                if (s >= currentVolume.fatStart &&
                    s < currentVolume.volumeStart + currentVolume.totalSectors) {
                    continue;
                }
                // FSInfo lies in the reserved area before the FAT but holds the free cluster
                // count, so freeing clusters may rightly change it.
                if (s == currentVolume.fsInfoSector) {
                    continue;
                }
                ASSERT_EQ(writeAttempts(drive, s), 0u) << "sector " << s;
            }
        }
    }
}

TEST(Hostile, LongNameSlotsInTheWindowBefore) {
    // A long name whose slots begin in the root sector before its short entry: both sectors
    // change. The number of files before it decides where it falls.
    bool straddled = false;
    // Each short file put first moves the long name on by at least one 32-byte entry, and a
    // 512-byte sector holds 16 of them. Every round starts from a new copy, so only its own k
    // files come before the name.
    for (int k = 0; k < 16 && !straddled; ++k) {
        startMachine();
        std::string img = copyImage("floppy144.img");
        std::string log;
        std::string src = tempRoot() + "/x";
        run("echo x > " + quote(src), log);
        for (int i = 0; i < k; ++i) {
            run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quote(img) + " " + quote(src) + " ::/A" +
                    std::to_string(i),
                log);
        }
        run("MTOOLS_SKIP_CHECK=1 mcopy -i " + quote(img) + " " + quote(src) +
                " '::/A rather long name for a file.txt'",
            log);
        std::string error;
        ASSERT_TRUE(attachImageFile(0x00, img, OpenMode::ReadWrite, error)) << error;
        discoverDrives();
        select('A');
        FoundEntry f = findEntry(0, dirName("ARATHE~1.TXT"));
        ASSERT_TRUE(f.found);
        // The 33-character name needs three slots. With the short entry at offset 64, two slots
        // fit before it and the third falls in the previous sector; from offset 96 on, all three
        // share its sector. In the first root sector there is nothing before to reach into.
        if (f.sector == currentVolume.rootStart || f.offset >= 3 * 32) {
            continue;
        }
        straddled = true;
        SCOPED_TRACE(k);
        VolumeFile v = volumeFile(img);
        auto before = volumeFiles(v);
        EXPECT_EQ(deleteEntry(0, dirName("ARATHE~1.TXT")), 1);
        // fsck.fat complains of long-name slots without their short entry, so a slot missed in the
        // earlier sector shows up here.
        expectFsckClean(v);
        expectOthersUnchanged(before, volumeFiles(v), {"./A rather long name for a file.txt"});
    }
    // Without this the test would pass even if no round had produced the split name.
    EXPECT_TRUE(straddled);
}

} // namespace
