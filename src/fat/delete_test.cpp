/*
 * Runs the deletion functions against floppy and hard-disk images and judges the result from
 * outside, with fsck.fat, mtools and the raw bytes of the image. A test opens a Session, which
 * attaches an image and records its files, then deletes by path or by record. Session::check
 * compares the volume with that record, so the record has to be taken before the deletion. Tests
 * of the disk traffic count the transfers of each sector or read the transfer journal, cleared or
 * switched on just before the deletion. Others make chosen sectors fail and look at what was
 * written all the same.
 */
#include "fat/fixture_test.h"

#include <cstdio>

using namespace fixture;

namespace {

// Drive number and letter go together: 0x00 is the first floppy, selected as A, and 0x80 the first
// hard disk, selected as C.
struct Target {
    const char* image;
    uint8_t drive;
    char letter;
};

// Some tests pick an image by its index here (0, 2, 4 and 5) and rely on its FAT type or its
// FSInfo sector, so a new image belongs at the end.
const Target targets[] = {{"floppy144.img", 0x00, 'A'},     {"floppy720.img", 0x00, 'A'},
                          {"disk-fat16.img", 0x80, 'C'},    {"disk-ext.img", 0x80, 'C'},
                          {"super-fat32.img", 0x80, 'C'},   {"fat32-onefat.img", 0x80, 'C'},
                          {"fat32-rootclus.img", 0x80, 'C'}};

struct Session {
    std::string image;
    VolumeFile volume;
    std::map<std::string, std::vector<uint8_t>> before;
    void open(const Target& t) {
        startMachine();
        // The drive is attached before discoverDrives runs and selected before its files are
        // recorded. `before` comes last, while nothing has been deleted yet.
        image = attach(t.drive, t.image);
        discoverDrives();
        select(t.letter);
        volume = volumeFile(image);
        before = volumeFiles(volume);
    }
    // The three oracles: fsck.fat clean, mdir no longer shows it, every other file as before.
    void check(const std::string& dir, const std::string& shownName,
               const std::vector<std::string>& gone) {
        expectFsckClean(volume);
        std::string listing = mdir(volume, dir);
        // The root would give a double slash, so it is dropped: "/" and README.TXT make
        // "/README.TXT", while "/DOS/BIN" and TOOL.EXE make "/DOS/BIN/TOOL.EXE".
        std::string full = (dir == "/" ? "" : dir) + "/" + shownName;
        // The newline belongs to the search, so a longer name that merely starts with this one
        // does not count as still listed.
        EXPECT_EQ(listing.find("::" + full + "\n"), std::string::npos) << listing;
        expectOthersUnchanged(before, volumeFiles(volume), gone);
    }
};

std::vector<uint8_t> crText(const std::string& s) {
    return fixture::cr(s);
}

TEST(Delete, FilesByPath) {
    // LONGFI~1.TXT is deleted by its short name but listed and copied under its long one, which is
    // why the path, the shown name and the local name are kept apart.
    struct Case {
        const char* path;  // as the shell passes it, drive replaced
        const char* dir;   // for mdir
        const char* shown; // mdir's name
        const char* local; // mcopy's path
    } cases[] = {{"X:\\README.TXT", "/", "README.TXT", "./README.TXT"},
                 {"X:\\MAKEFILE", "/", "MAKEFILE", "./MAKEFILE"},
                 {"X:\\EMPTY.TXT", "/", "EMPTY.TXT", "./EMPTY.TXT"},
                 {"X:\\BIGFILE.BIN", "/", "BIGFILE.BIN", "./BIGFILE.BIN"},
                 {"X:\\LONGFI~1.TXT", "/", "Long File Name.txt", "./Long File Name.txt"},
                 {"X:\\DOS\\BIN\\TOOL.EXE", "/DOS/BIN", "TOOL.EXE", "./DOS/BIN/TOOL.EXE"}};
    for (const Target& t : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << t.image << " " << c.path);
            Session s;
            s.open(t);
            // The path has to be a writable buffer: normalizePath removes blanks and changes case
            // in place.
            std::vector<uint8_t> path = crText(c.path);
            // Puts the target's letter over the X; normalizePath selects the drive from this first
            // byte.
            path[0] = uint8_t(t.letter);
            deleteFile(path.data());
            // deleteFile returns nothing, so a disk error shows only in these flags.
            EXPECT_FALSE(peekDiskFailures().readFailed);
            EXPECT_FALSE(peekDiskFailures().writeFailed);
            s.check(c.dir, c.shown, {c.local});
        }
    }
}

TEST(Delete, EntryMarksItsWindowOnly) {
    Session s;
    s.open(targets[2]);
    // Cluster 0 stands for the root directory, on the FAT32 images too.
    FoundEntry f = findEntry(0, dirName("README.TXT"));
    ASSERT_TRUE(f.found);
    uint8_t before[32];
    // Copied before the deletion, which marks the slot in this same buffer and may load other
    // sectors over it.
    copyFromFar(before, directoryBufferSegment, f.offset, 32);
    uint32_t start = startCluster(decodeDirEntry(before));
    EXPECT_EQ(deleteEntry(0, dirName("README.TXT")), 1);
    flushDisks();
    std::vector<uint8_t> img = readFile(s.image);
    // The product is taken in 64 bits; in 32 bits it would wrap from sector 8388608 on, at 4 GB.
    const uint8_t* slot = img.data() + uint64_t(f.sector) * 512 + f.offset;
    EXPECT_EQ(slot[0], 0xE5);
    EXPECT_EQ(std::memcmp(slot + 1, before + 1, 31), 0) << "the rest of the entry is kept";
    // A FAT16 entry takes two bytes, so the entry of cluster 5 lies 10 bytes into each copy. Only
    // the first cluster of the chain is looked at here; fsck.fat covers the rest in check.
    for (uint32_t k = 0; k < currentVolume.numberOfFats; ++k) {
        EXPECT_EQ(le16(img.data() +
                       uint64_t(currentVolume.fatStart + k * currentVolume.sectorsPerFat) * 512 +
                       start * 2),
                  0);
    }
    // The first byte of the slot is now 0xE5, so the lookup fails and deleteEntryHere returns
    // before it marks or frees anything.
    EXPECT_EQ(deleteEntry(0, dirName("README.TXT")), 0) << "gone: not found again";
    s.check("/", "README.TXT", {"./README.TXT"});
}

TEST(Delete, EmptyFileChangesNoFatEntry) {
    Session s;
    s.open(targets[0]);
    clearTransferCounters();
    EXPECT_EQ(deleteEntry(0, dirName("EMPTY.TXT")), 1);
    flushDisks();
    std::vector<uint8_t> img = readFile(s.image);
    std::vector<uint8_t> orig = readFile(imagePath("floppy144.img"));
    // Bytes 512 up to 19 * 512 are sectors 1 to 18, both FAT copies of 9 sectors each, compared
    // with the image file the session did not touch.
    EXPECT_TRUE(std::equal(orig.begin() + 512, orig.begin() + 19 * 512, img.begin() + 512));
    s.check("/", "EMPTY.TXT", {"./EMPTY.TXT"});
}

TEST(Delete, TreesByPathAndByRecord) {
    struct Case {
        const char* path; // nullptr: by record
        const char* name;
        const char* dir;
        const char* shown;
        // One name with a trailing slash covers everything below it: "./DOS/" also accounts for
        // the files in DOS/BIN.
        std::vector<std::string> gone;
    } cases[] = {{"X:\\DOS", "DOS", "/", "DOS", {"./DOS/"}},
                 {"X:\\DOS\\BIN", "BIN", "/DOS", "BIN", {"./DOS/BIN/"}},
                 {"X:\\MULTI", "MULTI", "/", "MULTI", {"./MULTI/"}},
                 {nullptr, "OLD.DIR", "/", "OLD.DIR", {"./OLD.DIR/"}},
                 {nullptr, "DOS", "/", "DOS", {"./DOS/"}}};
    for (const Target& t : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << t.image << " " << (c.path ? c.path : c.name));
            // DOS is deleted by path in one case and by record in another, so each case needs an
            // image that still has it.
            Session s;
            s.open(t);
            if (c.path) {
                std::vector<uint8_t> path = crText(c.path);
                path[0] = uint8_t(t.letter);
                deleteTree(path.data());
            } else {
                EXPECT_EQ(deleteTreeEntry(0, dirName(c.name)), 1);
            }
            // A depth left over would mislead the next deletion: deleteTreeHere calls canEnter,
            // which searches treeStack up to treeDepth, before freeTree sets the depth to 0.
            EXPECT_EQ(treeDepth, 0);
            EXPECT_FALSE(peekDiskFailures().readFailed);
            s.check(c.dir, c.shown, c.gone);
        }
    }
}

// A deletion writes each sector it changes once and no other: the directory sectors that hold
// the marked slots (not the rest of their window), each changed FAT sector once per copy (on
// FAT12 too, not the whole table), FSInfo.
TEST(Delete, EachChangedSectorIsWrittenOnceAndNoOther) {
    struct Case {
        const char* name;
        bool tree;
        const char* gone;
    } cases[] = {{"DOS", true, "./DOS/"},
                 {"MULTI", true, "./MULTI/"},
                 {"BIGFILE.BIN", false, "./BIGFILE.BIN"},
                 {"LONGFI~1.TXT", false, "./Long File Name.txt"}};
    for (const Target& t : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << t.image << " " << c.name);
            Session s;
            s.open(t);
            // The flush comes first within the parentheses, so that writes still pending from the
            // setup do not show up as changes made by the deletion.
            std::vector<uint8_t> before = (flushDisks(), readFile(s.image));
            clearTransferCounters();
            ASSERT_TRUE(c.tree ? deleteTreeEntry(0, dirName(c.name))
                               : deleteEntry(0, dirName(c.name)));
            std::vector<uint8_t> after = (flushDisks(), readFile(s.image));
            ASSERT_EQ(before.size(), after.size());
            const VolumeRecord& v = currentVolume;
            uint32_t fatChanged = 0;
            for (uint32_t sector = 0; sector < before.size() / 512; ++sector) {
                uint64_t at = uint64_t(sector) * 512;
                // The comparison works both ways: a sector rewritten with the same bytes fails
                // with 1 against 0, and a changed sector written twice fails with 2 against 1.
                bool differs =
                    !std::equal(before.begin() + at, before.begin() + at + 512, after.begin() + at);
                // fatSectors spans all the copies, so changes in the second FAT are counted as
                // well.
                bool inFat = sector >= v.fatStart && sector < v.fatStart + v.fatSectors;
                fatChanged += differs && inFat ? 1 : 0;
                ASSERT_EQ(writeAttempts(t.drive, sector), differs ? 1u : 0u) << "sector " << sector;
            }
            // Without this, a deletion that changed nothing would pass, since 0 writes match 0
            // differences in every sector.
            EXPECT_GT(fatChanged, 0u);
            s.check("/", c.name[0] == 'L' ? "Long File Name.txt" : c.name, {c.gone});
        }
    }
}

// The walk of a deleted tree reads each of its directory clusters once, also the parent's
// cluster it comes back to from a subdirectory.
TEST(Delete, TreeWalkReadsEachDirectoryClusterOnce) {
    for (const Target& t : targets) {
        SCOPED_TRACE(t.image);
        Session s;
        s.open(t);
        // The chains are collected before the deletion, which sets their FAT entries to 0 and
        // leaves nothing to follow.
        std::vector<uint32_t> clusters;
        for (const char* dir : {"/DOS", "/DOS/BIN"}) {
            for (uint32_t c : mshowfatChain(s.volume, dir)) {
                clusters.push_back(c);
            }
        }
        // With an empty list the loops below would check nothing and still pass.
        ASSERT_FALSE(clusters.empty());
        clearTransferCounters();
        ASSERT_TRUE(deleteTreeEntry(0, dirName("DOS")));
        for (uint32_t c : clusters) {
            for (uint32_t k = 0; k < currentVolume.sectorsPerCluster; ++k) {
                // Where two windows fit, deleteTreeHere reads DOS into the second, freeTree moves
                // it to the first, and BIN is read into the second. Back at level 0 the parent is
                // still held. A count of 0 would mean a directory was missed, 2 that it was read
                // again on the way back.
                EXPECT_EQ(readAttempts(t.drive, clusterToSector(c) + k), 1u)
                    << "cluster " << c << " sector " << k;
            }
        }
        s.check("/", "DOS", {"./DOS/"});
    }
}

// The order that keeps a power loss harmless: the directory sectors with the marked slots, a
// flush, then the FAT sectors in ascending order, the first copy whole before the second, then
// FSInfo. Until the flush no cluster is free; after it no entry owns a freed cluster.
TEST(Delete, WritesComeInAnOrderAPowerLossCannotHurt) {
    for (const Target& t : targets) {
        for (const char* name : {"DOS", "LONGFI~1.TXT"}) {
            SCOPED_TRACE(testing::Message() << t.image << " " << name);
            Session s;
            s.open(t);
            const VolumeRecord v = currentVolume;
            // Switched on only after open, so the journal does not hold the transfers of the
            // setup.
            setTransferJournal(true);
            ASSERT_TRUE(name[0] == 'D' ? deleteTreeEntry(0, dirName(name))
                                       : deleteEntry(0, dirName(name)));
            std::vector<TransferRecord> log;
            for (const TransferRecord& r : transferJournal()) {
                // Reads are left out, as are writes that failed: only what reached the disk, and
                // the flush between, decides what a power loss leaves behind.
                if (r.flush || (r.write && r.ok)) {
                    log.push_back(r);
                }
            }
            setTransferJournal(false);
            enum Phase { Directory, Flushed, Fat, FsInfo } phase = Directory;
            uint64_t lastFat = 0; // copy x sectorsPerFat + relative sector, plus one
            for (const TransferRecord& w : log) {
                SCOPED_TRACE(testing::Message()
                             << (w.flush ? "flush" : "write ") << w.sector << " x" << w.count);
                // The whole transfer has to lie in the FAT area; one that runs past its end is
                // taken for a directory write and fails after the flush.
                bool fat = !w.flush && w.sector >= v.fatStart &&
                           w.sector + w.count <= v.fatStart + v.fatSectors;
                if (w.flush) {
                    // A second flush fails here, because the first one moves the phase on and
                    // nothing moves it back.
                    EXPECT_EQ(phase, Directory) << "one flush, between entries and FAT";
                    phase = Flushed;
                } else if (fat) {
                    EXPECT_TRUE(phase == Flushed || phase == Fat);
                    // With 9 sectors per FAT, a write of 3 sectors from the start sets lastFat to
                    // 3, and the second copy starts at 9. Going back to the first copy after that,
                    // or writing a sector twice, gives a smaller number and fails.
                    EXPECT_GE(w.sector - v.fatStart, lastFat) << "ascending, copy after copy";
                    lastFat = w.sector - v.fatStart + w.count;
                    phase = Fat;
                } else if (v.fsInfoSector != 0 && w.sector == v.fsInfoSector) {
                    EXPECT_EQ(phase, Fat);
                    phase = FsInfo;
                } else {
                    EXPECT_EQ(phase, Directory) << "directory sectors first";
                }
            }
            // Ending in Fat or FsInfo also proves that there was a flush, since a FAT write is
            // accepted only after one.
            EXPECT_EQ(phase, v.fatType == fat32 && v.fsInfoSector != 0 ? FsInfo : Fat);
            s.check("/", name[0] == 'D' ? "DOS" : "Long File Name.txt",
                    {name[0] == 'D' ? "./DOS/" : "./Long File Name.txt"});
        }
    }
}

TEST(Delete, Fat12TreeFreesEveryClusterInBothCopies) {
    Session s;
    s.open(targets[0]);
    // Gathered while the chains still exist, for both directories and the files in them.
    std::vector<uint32_t> freed;
    for (const char* p : {"/DOS", "/DOS/BIN", "/DOS/README.TXT", "/DOS/EDIT.COM",
                          "/DOS/BIN/TOOL.EXE", "/DOS/BIN/NOTES"}) {
        for (uint32_t c : mshowfatChain(s.volume, p)) {
            freed.push_back(c);
        }
    }
    uint8_t path[16];
    crFromC("A:\\DOS", path);
    deleteTree(path);
    flushDisks();
    std::vector<uint8_t> img = readFile(s.image);
    for (uint32_t k = 0; k < 2; ++k) {
        for (uint32_t c : freed) {
            // The first copy starts at sector 1 and the second at sector 10, after the 9 sectors
            // of the first.
            const uint8_t* fat = img.data() + (1 + k * 9) * 512;
            // Two FAT12 entries share three bytes. Cluster 4 is read at byte 6 and keeps the low
            // 12 bits; cluster 5 is read at byte 7 and keeps the high 12, hence the shift by 4.
            uint16_t w = le16(fat + c / 2 * 3 + (c & 1));
            EXPECT_EQ((c & 1) ? w >> 4 : w & 0xFFF, 0) << "copy " << k << " cluster " << c;
        }
    }
}

TEST(Delete, PathsThatLeadNowhereDeleteNothing) {
    Session s;
    s.open(targets[0]);
    clearTransferCounters();
    // The paths cover a missing file, a missing directory, a file used as a directory and a root
    // with no last component.
    for (const char* p :
         {"A:\\NOPE.TXT", "A:\\NOPE\\README.TXT", "A:\\README.TXT\\X", "A:\\", "A:\\MAKEFILE\\X"}) {
        SCOPED_TRACE(p);
        uint8_t path[64];
        crFromC(p, path);
        deleteFile(path);
        // Written again because deleteFile has already changed the buffer in place.
        crFromC(p, path);
        deleteTree(path);
    }
    EXPECT_EQ(deleteEntry(0, dirName("NOPE.TXT")), 0);
    EXPECT_EQ(deleteTreeEntry(0, dirName("NOPE")), 0);
    // deleteTreeHere turns back at the missing directory attribute, before it marks the slot.
    EXPECT_EQ(deleteTreeEntry(0, dirName("README.TXT")), 0) << "a file is no tree";
    // 2880 sectors of 512 bytes are the whole 1.44 MB floppy.
    for (uint32_t sct = 0; sct < 2880; ++sct) {
        EXPECT_EQ(writeAttempts(0x00, sct), 0u) << sct;
    }
}

TEST(Delete, Fat32FreeCountGrowsByTheClustersFreed) {
    Session s;
    s.open(targets[4]);
    uint32_t info = currentVolume.fsInfoSector;
    flushDisks();
    // Offset 488 is where updateFreeCount keeps the free-cluster count.
    uint32_t before = le32(readFile(s.image).data() + uint64_t(info) * 512 + 488);
    // Counted before the deletion, while the chain can still be followed.
    size_t clusters = mshowfatChain(s.volume, "/BIGFILE.BIN").size();
    EXPECT_EQ(deleteEntry(0, dirName("BIGFILE.BIN")), 1);
    flushDisks();
    uint32_t after = le32(readFile(s.image).data() + uint64_t(info) * 512 + 488);
    // Holds only where the count on the image is a valid one: updateFreeCount leaves 0xFFFFFFFF,
    // or a count above the number of clusters, as it is.
    EXPECT_EQ(after, before + clusters);
    s.check("/", "BIGFILE.BIN", {"./BIGFILE.BIN"});
}

TEST(Delete, NothingIsWrittenAfterAFailedRead) {
    // FAT12: the table cannot be read at the start of the deletion: nothing at all is written.
    {
        Session s;
        s.open(targets[0]);
        std::string error;
        // Sector 3 of drive 0x00 lies in the first FAT copy, which beginDeletion reads before the
        // entry is looked up.
        ASSERT_TRUE(setFaults("read:0x00:3", error));
        clearTransferCounters();
        // The result says that the entry was found, not that the disk was changed, so it is 1
        // although nothing is written.
        EXPECT_EQ(deleteEntry(0, dirName("README.TXT")), 1);
        for (uint32_t sct = 0; sct < 2880; ++sct) {
            EXPECT_EQ(writeAttempts(0x00, sct), 0u) << sct;
        }
        EXPECT_TRUE(takeDiskFailures().readFailed);
    }
    // FAT16: the entry's window is written, the unreadable FAT sector is never written back.
    {
        Session s;
        s.open(targets[2]);
        uint32_t start = mshowfatStart(s.volume, "/BIGFILE.BIN");
        // A sector holds 256 FAT16 entries of two bytes, so a chain that starts at cluster 600 has
        // its first entry in FAT sector 2.
        uint32_t fatSector = currentVolume.fatStart + start / 256;
        std::string error;
        ASSERT_TRUE(setFaults("read:0x80:" + std::to_string(fatSector), error));
        clearTransferCounters();
        EXPECT_EQ(deleteEntry(0, dirName("BIGFILE.BIN")), 1);
        EXPECT_EQ(writeAttempts(0x80, fatSector), 0u);
        EXPECT_EQ(writeAttempts(0x80, fatSector + currentVolume.sectorsPerFat), 0u);
        // The slot lies in the first root sector. It is marked and written before freeChain needs
        // the FAT, so this write stands; the clusters stay allocated, and no entry is left
        // pointing at free ones.
        EXPECT_EQ(writeAttempts(0x80, currentVolume.rootStart), 1u);
        EXPECT_TRUE(takeDiskFailures().readFailed);
    }
}

TEST(Delete, FailedWriteIsReportedAndLeavesTheVolumeClean) {
    // The directory sector that holds the entry cannot be written: the entry stays, and so must
    // every cluster it owns, or it would point at free space.
    for (const Target& t : {targets[0], targets[2], targets[5]}) {
        for (const char* name : {"README.TXT", "DOS"}) {
            SCOPED_TRACE(testing::Message() << t.image << " " << name);
            Session s;
            s.open(t);
            FoundEntry f = findEntry(0, dirName(name));
            ASSERT_TRUE(f.found);
            std::string error;
            char drive[8];
            std::snprintf(drive, sizeof drive, "0x%02X", t.drive);
            // f.sector is where the directory window starts and the slot may lie further on, so a
            // range of sectors is made to fail.
            ASSERT_TRUE(setFaults(std::string("write:") + drive + ":" + std::to_string(f.sector) +
                                      "-" +
                                      std::to_string(f.sector + currentVolume.sectorsPerCluster),
                                  error))
                << error;
            clearTransferCounters();
            int deleted = std::string(name) == "DOS" ? deleteTreeEntry(0, dirName(name))
                                                     : deleteEntry(0, dirName(name));
            // Again 1 for an entry that was found; the failed write is reported only through the
            // failure flags.
            EXPECT_EQ(deleted, 1);
            DiskFailures failures = takeDiskFailures();
            EXPECT_TRUE(failures.writeFailed);
            EXPECT_FALSE(failures.readFailed);
            // deleteEntryHere skips freeChain once the directory write has failed, and freeTree
            // stops without freeing, so neither copy may see a write attempt.
            for (uint32_t k = 0; k < currentVolume.numberOfFats; ++k) {
                EXPECT_EQ(writeAttempts(t.drive,
                                        currentVolume.fatStart + k * currentVolume.sectorsPerFat),
                          0u)
                    << "no FAT sector is written after the failed directory write";
            }
            // The faults are lifted before the flush, so that a write still held back would get
            // through now and show in the checks below.
            clearFaults();
            flushDisks();
            expectFsckClean(s.volume);
            // Nothing is listed as gone: the file or tree named in the deletion has to be there
            // unchanged too.
            expectOthersUnchanged(s.before, volumeFiles(s.volume), {});
        }
    }
}

} // namespace

namespace {

// Inside a deleted tree, a file whose name begins with a dot owns its clusters like any other
// and loses them with the tree; a directory record named with a dot is taken for "." or ".."
// (they point at the directory itself and at its parent) and is never entered or freed.
TEST(Delete, DotNamedRecordsInsideATree) {
    Session s;
    s.open(targets[0]);
    std::string img = s.image;
    std::string log;
    // The files are added to the image after open recorded it, so this test checks single FAT
    // entries and does not use Session::check.
    ASSERT_EQ(run("set -e; export MTOOLS_SKIP_CHECK=1; t=$(mktemp -d); echo dot > $t/DOTTED.TXT;"
                  " echo plain > $t/PLAIN.TXT; mmd -i " +
                      quote(img) + " ::/T ::/KEPT; mcopy -i " + quote(img) +
                      " $t/DOTTED.TXT $t/PLAIN.TXT ::/T/; mcopy -i " + quote(img) +
                      " $t/PLAIN.TXT ::/KEPT/; rm -rf $t",
                  log),
              0)
        << log;
    select('A');
    // All the start clusters are noted before the deletion, since the paths to those in T are gone
    // after it.
    uint32_t dir = mshowfatStart(s.volume, "/T");
    uint32_t dotted = mshowfatStart(s.volume, "/T/DOTTED.TXT");
    uint32_t plain = mshowfatStart(s.volume, "/T/PLAIN.TXT");
    uint32_t kept = mshowfatStart(s.volume, "/KEPT");
    uint32_t inKept = mshowfatStart(s.volume, "/KEPT/PLAIN.TXT");
    // DOTTED.TXT becomes ".OTTED.TXT" on the disk, and a directory record ".ELSE" pointing at
    // KEPT (outside the tree) takes T's third unused slot.
    FoundEntry f = findEntry(dir, dirName("DOTTED.TXT"));
    ASSERT_TRUE(f.found);
    {
        std::fstream file(img, std::ios::in | std::ios::out | std::ios::binary);
        // Only the first byte of the name is replaced; the attribute and start cluster stay, so
        // the record still owns its chain.
        file.seekp(std::streamoff(uint64_t(f.sector) * 512 + f.offset));
        file.put('.');
        uint8_t slot[32] = {};
        // Exactly the 11 bytes of the name field, without the string's terminating zero.
        std::memcpy(slot, ".ELSE      ", 11);
        slot[11] = 0x10;
        putLe16(slot + 0x18, 0x21);
        // The start cluster is that of KEPT, so a walk that entered this record would free a
        // directory outside the tree.
        putLe16(slot + 0x1A, uint16_t(kept));
        // Slots 0 to 3 hold ".", ".." and the two files, so slot 6, at byte 192, comes after an
        // unused one. The walk does not stop at an end marker, so it does meet this record.
        file.seekp(std::streamoff(uint64_t(f.sector) * 512 + 6 * 32));
        file.write(reinterpret_cast<const char*>(slot), 32);
    }
    uint8_t path[16];
    crFromC("A:\\T", path);
    deleteTree(path);
    EXPECT_FALSE(peekDiskFailures().writeFailed);
    flushDisks();
    // Reads the table from the disk again, so that getFatEntry answers with what was written and
    // not with what the deletion left in memory.
    loadFat12Table();
    EXPECT_EQ(getFatEntry(dotted), 0u) << "the dotted file goes with the tree";
    EXPECT_EQ(getFatEntry(plain), 0u);
    EXPECT_EQ(getFatEntry(dir), 0u);
    // 0xFFF ends a FAT12 chain: KEPT still has its single cluster, and so has the file in it.
    EXPECT_EQ(getFatEntry(kept), 0xFFFu) << "a dotted directory record is not entered";
    EXPECT_EQ(getFatEntry(inKept), 0xFFFu);
    EXPECT_EQ(mdir(s.volume, "/").find("::/T\n"), std::string::npos);
    expectFsckClean(s.volume);
}

} // namespace
