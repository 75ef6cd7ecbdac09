/*
 * Checks directory loading, name lookup, entry validation and path resolution, taking the expected
 * chains and start clusters from mtools run on the same images. Most tests start a machine, attach
 * an image, discover its drives and select a letter, in that order, because the code under test
 * works on the global current volume. Loads and lookups share one DirectoryBuffer, so a slot has
 * to be copied or counted before the next call overwrites it. The entry validation tests skip the
 * disk and fill in a volume record by hand, since just its cluster count and cluster size matter
 * to them.
 */
#include <algorithm>

#include "fat/fixture_test.h"

using namespace fixture;

namespace {

// Turns CR-terminated text into a std::string without the CR. There is no length limit, so the
// text must hold a 0x0D.
std::string text(const uint8_t* t) {
    std::string s;
    while (*t != 0x0D) {
        s += char(*t++);
    }
    return s;
}

// A fixed root area is loaded by its sector count, whatever number of slots is in use: 7168 bytes
// are 14 sectors of 512, or 224 slots, and 16384 are 32 sectors, or 512 slots.
TEST(Directory, RootAreaSizes) {
    startMachine();
    attach(0x00, "floppy144.img");
    attach(0x80, "disk-fat16.img");
    discoverDrives();
    select('A');
    EXPECT_EQ(loadDirectory(0), 7168u);
    select('C');
    EXPECT_EQ(loadDirectory(0), 16384u);
}

// Two independent readings of the same image have to agree: the number of listed names with mdir,
// and each start cluster with mshowfat. The images cover fixed root areas as well as FAT32 roots
// that are cluster chains.
TEST(Directory, ListingsAndStartClustersAgreeWithMtools) {
    struct Case {
        const char* image;
        uint8_t drive;
        char letter;
    } cases[] = {{"floppy144.img", 0x00, 'A'},
                 {"disk-ext.img", 0x80, 'C'},
                 {"disk-ext.img", 0x80, 'E'},
                 {"super-fat32.img", 0x80, 'C'},
                 {"fat32-rootclus.img", 0x80, 'C'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image << " " << c.letter);
        startMachine();
        std::string img = attach(c.drive, c.image);
        discoverDrives();
        select(c.letter);
        VolumeFile v = volumeFile(img);
        uint32_t bytes = loadDirectory(0);
        std::vector<std::string> ours;
        std::vector<std::pair<std::string, uint32_t>> starts;
        uint8_t slot[32];
        for (uint32_t o = 0; o + 32 <= bytes; o += 32) {
            copyFromFar(slot, directoryBufferSegment, o, 32);
            // isValidEntry lets attribute 0x0F through, as it refuses just those above 0x40.
            // Testing bit 0x08 here drops long-name slots together with the volume label, neither
            // of which is a file in mdir's listing.
            if (!isValidEntry(slot) || (slot[11] & 0x08)) {
                continue;
            }
            std::string name(reinterpret_cast<char*>(slot), 8),
                ext(reinterpret_cast<char*>(slot) + 8, 3);
            // Cuts the space padding. For an extension of three spaces find_last_not_of returns
            // npos, and npos + 1 wraps to 0, so the whole string is erased and the name is shown
            // without a dot.
            name.erase(name.find_last_not_of(' ') + 1);
            ext.erase(ext.find_last_not_of(' ') + 1);
            std::string shown = ext.empty() ? name : name + "." + ext;
            ours.push_back(shown);
            starts.push_back({shown, startCluster(decodeDirEntry(slot))});
        }
        // mdir -b lists long names; count them instead and check each start cluster by its
        // short name.
        std::string listing = mdir(v, "/");
        size_t lines = 0;
        for (char ch : listing) {
            lines += ch == '\n';
        }
        EXPECT_EQ(ours.size(), lines) << listing;
        for (auto& [name, start] : starts) {
            SCOPED_TRACE(name);
            EXPECT_EQ(start, mshowfatStart(v, "/" + name));
        }
    }
}

// The floppy's A: current, and the cluster chain of its directory MULTI (one sector a cluster).
std::vector<uint32_t> multiChain() {
    startMachine();
    std::string img = attach(0x00, "floppy144.img");
    discoverDrives();
    select('A');
    return mshowfatChain(volumeFile(img), "/MULTI");
}

TEST(Directory, SubdirectoryOfSeveralClustersLoadsWhole) {
    std::vector<uint32_t> chain = multiChain();
    ASSERT_GT(chain.size(), 2u);
    // The directory is far smaller than the buffer, so a single part holds the whole chain. 72
    // slots of 32 bytes are 2304 bytes, which takes at least five clusters of 512.
    EXPECT_EQ(loadDirectory(chain[0]), chain.size() * 512);
    EXPECT_EQ(validSlots(uint32_t(chain.size() * 512)), 72);
}

// Whether the cluster with "." and ".." was read: only a fault in the chain's first cluster
// says no; the root area has no such records.
TEST(Directory, TheLoadTellsWhetherItsFirstClusterWasRead) {
    std::vector<uint32_t> chain = multiChain();
    ASSERT_GT(chain.size(), 2u);
    struct Case {
        uint32_t faulted; // the cluster whose sectors fail, 0 for none
        bool read;
    } cases[] = {{0, true}, {chain[0], false}, {chain[1], true}, {chain.back(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faulted);
        std::string error;
        // The round before leaves the whole floppy failing, so faults are cleared before this
        // round's single one is set.
        clearFaults();
        if (c.faulted != 0) {
            // One sector number is enough to fail the cluster, as a cluster is one sector on this
            // floppy.
            ASSERT_TRUE(setFaults("read:0x00:" + std::to_string(clusterToSector(c.faulted)), error))
                << error;
        }
        loadDirectory(chain[0]);
        EXPECT_EQ(firstClusterRead, c.read);
        // With all 2880 sectors failing, the root load cannot read anything, yet the flag must be
        // true: startDirectoryLoad sets it, and just the first cluster of a chain can turn it
        // false. This also shows that a false from the load before does not linger.
        ASSERT_TRUE(setFaults("read:0x00:0-2879", error)) << error;
        loadDirectory(0);
        EXPECT_TRUE(firstClusterRead);
    }
    clearFaults();
    takeDiskFailures();
}

TEST(Directory, ThreeClustersOfFourSectorsLoad6144Bytes) {
    // 130 files with "." and "..": 132 slots, 64 to a 2 KB cluster, so three clusters.
    std::string img = tempRoot() + "/three-" + std::to_string(getpid()) + ".img";
    std::string files = tempRoot() + "/three-files";
    std::string log;
    // seq -w pads the numbers to three digits, giving F001.TXT to F130.TXT. Upper-case 8.3 names
    // need no long-name slots, so each file takes exactly one slot and the count of 132 holds. The
    // file directory's name is the same for each run, hence its removal first.
    ASSERT_EQ(run("set -e; export MTOOLS_SKIP_CHECK=1; rm -rf " + quote(img) + " " + quote(files) +
                      "; mkdir " + quote(files) + "; for i in $(seq -w 1 130); do : > " +
                      quote(files) + "/F$i.TXT; done; mkfs.fat -C --invariant -F 16 -s 4 " +
                      quote(img) + " 16384 >/dev/null; mmd -i " + quote(img) +
                      " ::/THREE; mcopy -i " + quote(img) + " " + quote(files) + "/* ::/THREE/",
                  log),
              0)
        << log;
    startMachine();
    std::string error;
    ASSERT_TRUE(attachImageFile(0x80, img, OpenMode::ReadWrite, error)) << error;
    discoverDrives();
    select('C');
    ASSERT_EQ(currentVolume.sectorsPerCluster, 4);
    VolumeFile v = volumeFile(img);
    std::vector<uint32_t> chain = mshowfatChain(v, "/THREE");
    ASSERT_EQ(chain.size(), 3u);
    // The slots in use take 132 x 32 = 4224 bytes, but a load counts whole clusters: 3 x 2048 =
    // 6144.
    EXPECT_EQ(loadDirectory(chain[0]), 6144u);
    EXPECT_EQ(validSlots(6144), 132);
    detachAllImages();
    std::remove(img.c_str());
}

TEST(Directory, LoadingStopsAtTheBufferAndClearsWhatItFills) {
    startMachine();
    std::string img = attach(0x80, "disk-fat16.img");
    discoverDrives();
    select('C');
    VolumeFile v = volumeFile(img);
    uint32_t big = mshowfatStart(v, "/BIGDIR");
    // A block of its own with a known fill, taken before the buffer is loaded to its last byte. If
    // the load wrote into this block, the 0x77 read back below would be gone.
    uint32_t guard = allocBlock(16, 1, 1).segment;
    fillFar(guard, 0, 0x77, 16);
    // loadDirectory returns just the first part of a directory: 65536 / 32 = 2048 slots. The rest
    // of BIGDIR would take further calls of loadDirectoryPart.
    EXPECT_EQ(loadDirectory(big), 65536u);
    EXPECT_EQ(validSlots(65536), 2048);
    EXPECT_EQ(peek8(guard, 0), 0x77);
    // A directory whose cluster cannot be read lists as empty, not as the one before.
    uint32_t dos = mshowfatStart(v, "/DOS");
    std::string error;
    ASSERT_TRUE(
        setFaults("read:0x80:" + std::to_string(clusterToSector(dos)) + "-" +
                      std::to_string(clusterToSector(dos) + currentVolume.sectorsPerCluster - 1),
                  error));
    // The buffer still holds BIGDIR's valid slots at this point. A failed read clears its piece
    // and is still counted in the returned bytes, and a cleared slot is not valid because its name
    // bytes are 0, below 0x20.
    uint32_t bytes = loadDirectory(dos);
    EXPECT_EQ(validSlots(bytes), 0);
    EXPECT_TRUE(takeDiskFailures().readFailed);
}

// The whole directory part by part: the bytes of each part and the valid slots of all.
struct LoadedDirectory {
    std::vector<uint32_t> parts;
    uint32_t bytes = 0;
    int valid = 0;
};

LoadedDirectory loadWhole(uint32_t cluster) {
    LoadedDirectory loaded;
    DirectoryLoad load;
    startDirectoryLoad(load, cluster);
    // Each part is written from buffer offset 0 over the one before, so its slots are counted
    // before the next is loaded. A part of 0 bytes marks the end of the directory.
    while (uint32_t part = loadDirectoryPart(load)) {
        loaded.parts.push_back(part);
        loaded.bytes += part;
        loaded.valid += validSlots(part);
    }
    return loaded;
}

TEST(Directory, ALongDirectoryLoadsPartByPartAndALoopInItEndsAtTheRepeat) {
    startMachine();
    std::string img = attach(0x80, "disk-fat16.img");
    discoverDrives();
    select('C');
    VolumeFile v = volumeFile(img);
    const uint32_t clusterBytes = currentVolume.sectorsPerCluster * 512u;
    std::vector<uint32_t> chain = mshowfatChain(v, "/BIGDIR");
    // Longer than the buffer, and than the walk's plain list of clusters.
    ASSERT_GT(chain.size() * clusterBytes, directoryBufferBytes);
    // Past 32 clusters rememberCluster moves its list into the hash table, so the repeats below
    // are looked up there and not in the list.
    ASSERT_GT(chain.size(), chainWalkListed);
    // 2102 slots take 67,264 bytes, so at least 1728 of them spill past the 65,536 of the first
    // part into a second.
    LoadedDirectory whole = loadWhole(chain[0]);
    EXPECT_EQ(whole.parts,
              (std::vector<uint32_t>{directoryBufferBytes, uint32_t(chain.size()) * clusterBytes -
                                                               directoryBufferBytes}));
    EXPECT_EQ(whole.valid, 2102) << "2,100 files, \".\" and \"..\"";
    FoundEntry last = findEntry(chain[0], dirName("E2100"));
    ASSERT_TRUE(last.found);
    EXPECT_EQ(last.sector, clusterToSector(chain.back()));

    // The last cluster leads back into the middle of the chain: each cluster is loaded once,
    // and a lookup of a name that is not there ends.
    for (uint32_t back : {chain[0], chain[20], chain.back()}) {
        SCOPED_TRACE(back);
        // The three targets are the start of the chain, a cluster in its middle and the last
        // cluster itself. The first two were in the walk's list and must have survived the move
        // into the table; the last was put straight into the table.
        ASSERT_TRUE(setFatEntry(chain.back(), back));
        LoadedDirectory looped = loadWhole(chain[0]);
        EXPECT_EQ(looped.bytes, chain.size() * clusterBytes);
        EXPECT_EQ(looped.valid, 2102);
        EXPECT_FALSE(findEntry(chain[0], dirName("NOTHERE")).found);
        // The name is in the last cluster, so the walk must reach that one before the repeat ends
        // it.
        EXPECT_TRUE(findEntry(chain[0], dirName("E2100")).found);
    }
    EXPECT_FALSE(takeDiskFailures().readFailed);
}

TEST(Directory, FindEntryInALaterWindow) {
    startMachine();
    std::string img = attach(0x00, "h-chains.img");
    discoverDrives();
    select('A');
    // This floppy's root holds more than one sector of slots: TREE was made last.
    FoundEntry f = findEntry(0, dirName("TREE"));
    ASSERT_TRUE(f.found);
    // A root window is as many sectors as a cluster, so the second one starts sectorsPerCluster
    // after the first. The sector reported is the window's first, not the one the slot lies in.
    EXPECT_EQ(f.sector, currentVolume.rootStart + currentVolume.sectorsPerCluster);
    FoundEntry g = findEntry(0, dirName("NOPE.TXT"));
    EXPECT_FALSE(g.found);
}

TEST(Directory, Fat32RootIsItsWholeChain) {
    for (const char* image : {"super-fat32.img", "fat32-rootclus.img"}) {
        SCOPED_TRACE(image);
        startMachine();
        std::string img = attach(0x80, image);
        discoverDrives();
        select('C');
        FoundEntry f = findEntry(0, dirName("F59.TXT"));
        ASSERT_TRUE(f.found);
        EXPECT_NE(f.sector, currentVolume.rootStart) << "found beyond the root's first cluster";
        // Cluster 0 stands for the root here too. On FAT32 the load replaces it with the root's
        // own first cluster and follows the chain from there.
        uint32_t bytes = loadDirectory(0);
        EXPECT_GT(bytes, 512u * 4);
        uint8_t path[64];
        crFromC("C:\\F59.TXT", path);
        EXPECT_EQ(resolvePath(path), 1);
        EXPECT_EQ(entrySector, f.sector);
    }
}

TEST(Directory, ValidEntries) {
    struct Case {
        const char* name;
        uint8_t first;
        const char* bytes;
        uint8_t attr;
        // Time packs hours above bit 11, minutes above bit 5 and seconds halved, so 24 << 11 | 60
        // << 5 | 30 reads 24:60:60, the highest value accepted in each field. Date 0x21 is month
        // 1, day 1, and 13 << 5 | 1 is month 13.
        uint16_t time, date;
        uint32_t size;
        bool valid;
    } cases[] = {
        {"plain", 'R', "README  TXT", 0x20, 0, 0x21, 10, true},
        {"all zero", 0, nullptr, 0, 0, 0, 0, false},
        {"deleted", 0xE5, "README  TXT", 0x20, 0, 0x21, 10, false},
        {"plus sign", 'A', "A+B     TXT", 0x20, 0, 0x21, 1, true},
        {"24:60:60", 'T', "TIME    TXT", 0x20, uint16_t(24 << 11 | 60 << 5 | 30), 0x21, 1, true},
        {"hour 25", 'T', "TIME    TXT", 0x20, uint16_t(25 << 11), 0x21, 1, false},
        {"month 13", 'D', "DATE    TXT", 0x20, 0, uint16_t(13 << 5 | 1), 1, false},
        {"long-name attribute", 'A', "ABCDEFGHIJK", 0x0F, 0, 0x21, 0, true},
        {"attribute 0x41", 'A', "ABCDEFGHIJK", 0x41, 0, 0x21, 0, false},
        {"leading space", ' ', " ABC    TXT", 0x20, 0, 0x21, 0, false},
        {"question mark", 'Q', "Q?      TXT", 0x20, 0, 0x21, 0, false},
        {"byte 0xA8", 'X', "X\xA8      TXT", 0x20, 0, 0x21, 0, false},
        {"lower case and tilde", 'l', "low~1   txt", 0x20, 0, 0x21, 0, true},
    };
    // isValidEntry compares the size with what the current volume holds, here 2847 x 1 x 512 =
    // 1,457,664 bytes, so the sizes in the table pass and each refusal comes from another field.
    currentVolume = VolumeRecord{};
    currentVolume.clusterCount = 2847; // a 1.44 MB floppy
    currentVolume.sectorsPerCluster = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t slot[32] = {};
        if (c.bytes) {
            std::memcpy(slot, c.bytes, 11);
        }
        // Written after the name so that it replaces its first byte: the deleted case keeps
        // README's other ten bytes and differs in the mark alone.
        slot[0] = c.first;
        slot[11] = c.attr;
        putLe16(slot + 0x16, c.time);
        putLe16(slot + 0x18, c.date);
        putLe32(slot + 0x1C, c.size);
        EXPECT_EQ(isValidEntry(slot), c.valid);
    }
}

// Every byte value in every name and extension position: refused exactly where the rule says.
TEST(Directory, ValidEntryNameBytes) {
    // States the rule a second time, apart from the table the code uses, so that a slip in one of
    // them shows as a difference.
    auto refused = [](int c) {
        const int marks[] = {0x22, 0x27, 0x2A, 0x2C, 0x2F, 0x3A,
                             0x3C, 0x3E, 0x3F, 0x5C, 0x60, 0x7C};
        return c < 0x20 || c == 0xE5 || (c >= 0xA8 && c <= 0xCF) ||
               std::find(std::begin(marks), std::end(marks), c) != std::end(marks);
    };
    for (int at = 0; at < 11; ++at) {
        for (int c = 0; c < 256; ++c) {
            uint8_t slot[32] = {};
            std::memcpy(slot, "NAME    TXT", 11);
            slot[at] = uint8_t(c);
            // Attribute, time and size stay 0, which are all accepted. A size of 0 fits even an
            // empty volume record, so it does not matter which volume is current.
            putLe16(slot + 0x18, 0x21);
            // A space is refused just as the first byte; further on it is padding.
            bool valid = !refused(c) && !(at == 0 && c == ' ');
            EXPECT_EQ(isValidEntry(slot), valid) << "byte " << c << " at " << at;
        }
    }
}

// A size is impossible only beyond what all the volume's clusters hold; on a volume of 4 GiB or
// more every 32-bit size is a file's.
TEST(Directory, ValidSizesAreWhatTheVolumeHolds) {
    // The product must be taken in 64 bits. For 0x0FFFFFF5 clusters of 128 sectors of 512 bytes,
    // the low 32 bits alone are 0xFFF50000, which is less than 4 GiB - 1, and the size would be
    // refused. Without a volume the limit is 0, and an empty file does not exceed it.
    struct Case {
        const char* name;
        uint32_t clusters;
        uint16_t sectorsPerCluster;
        uint32_t size;
        bool valid;
    } cases[] = {
        {"floppy, all its clusters", 2847, 1, 2847 * 512, true},
        {"floppy, one byte more", 2847, 1, 2847 * 512 + 1, false},
        {"floppy, 1,000,000,001", 2847, 1, 1000000001, false},
        {"1 GiB FAT16, 1,000,000,001", 32768, 64, 1000000001, true},
        {"10 GiB FAT32, 1,000,000,001", 1309436, 16, 1000000001, true},
        {"10 GiB FAT32, 2 GiB", 1309436, 16, 2147483648u, true},
        {"10 GiB FAT32, 4 GiB - 1", 1309436, 16, 4294967295u, true},
        {"clusters x bytes past 32 bits", 0x0FFFFFF5, 128, 4294967295u, true},
        {"64 MB FAT32, 4 GiB - 1", 65525, 2, 4294967295u, false},
        {"no volume, an empty file", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        currentVolume = VolumeRecord{};
        currentVolume.clusterCount = c.clusters;
        currentVolume.sectorsPerCluster = c.sectorsPerCluster;
        uint8_t slot[32] = {};
        std::memcpy(slot, "BIG     BIN", 11);
        slot[11] = 0x20;
        putLe16(slot + 0x18, 0x21);
        putLe32(slot + 0x1C, c.size);
        EXPECT_EQ(isValidEntry(slot), c.valid);
    }
    // The record is global, so the last case's values are not left behind for whatever runs next.
    currentVolume = VolumeRecord{};
}

TEST(Directory, ToDirName) {
    // With a dot, up to eight bytes go to the name and three to the extension; without one, the
    // first eleven run straight across both. In ".." the first dot ends the name and the second
    // the extension, so both stay blank.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"README.TXT", "README  TXT"},
                 {"A.B", "A       B  "},
                 {"DOS", "DOS        "},
                 {"..", "           "},
                 {"MAKEFILE", "MAKEFILE   "},
                 {"ABCDEFGH.TXT", "ABCDEFGHTXT"},
                 {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJK"},
                 {"OLD.DIR", "OLD     DIR"},
                 {"X.LONGER", "X       LON"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        uint8_t buf[40];
        std::memset(buf, 0x5A, sizeof buf);
        crFromC(c.in, buf);
        size_t len = std::strlen(c.in);
        uint8_t tail[40];
        // Taken after the text is written, as a long input reaches past the twelve bytes that
        // toDirName replaces: the 16-letter name keeps its "MNOP" and CR in bytes 12 to 16.
        std::memcpy(tail, buf, sizeof buf);
        toDirName(buf);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 11), c.out);
        EXPECT_EQ(buf[11], 0x0D);
        for (size_t i = 12; i < sizeof buf; ++i) {
            EXPECT_EQ(buf[i], tail[i]) << "byte " << i << " (text " << len << " long)";
        }
    }
    // Empty text must come back untouched. The buffer has just four bytes, so writing the usual
    // twelve would run past its end.
    uint8_t empty[4] = {0x0D, 1, 2, 3};
    toDirName(empty);
    EXPECT_EQ(empty[0], 0x0D);
    EXPECT_EQ(empty[1], 1);
}

TEST(Directory, ResolvePath) {
    startMachine();
    std::string img = attach(0x80, "disk-fat16.img");
    discoverDrives();
    select('C');
    VolumeFile v = volumeFile(img);
    uint32_t dos = mshowfatStart(v, "/DOS");
    uint32_t bin = mshowfatStart(v, "/DOS/BIN");
    // A component without a dot must be a directory to enter, which is why MAKEFILE, a file, stops
    // the walk at the root. One with a dot ends the walk, found or not, in the directory that was
    // searched. A failed path leaves the last directory reached, so DOS\NOPE\BIN stays at DOS.
    struct Case {
        const char* path;
        int found;
        uint32_t cluster;
    } cases[] = {{"C:\\", 1, 0},
                 {"C:\\DOS\\BIN", 1, bin},
                 {"C:/DOS//BIN", 1, bin},
                 {"c:\\ dos \\ bin\\", 1, bin},
                 {"C:\\DOS\\EDIT.COM", 1, dos},
                 {"C:\\DOS\\NOPE\\BIN", 0, dos},
                 {"C:\\NOPE", 0, 0},
                 {"C:\\MAKEFILE\\X", 0, 0},
                 {"C:\\DOS\\NOPE.COM", 0, dos}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint8_t path[64];
        crFromC(c.path, path);
        // A value none of the cases expects, so that a result of 0 proves resolvePath went back to
        // the root by itself.
        currentDirCluster = 12345;
        EXPECT_EQ(resolvePath(path), c.found);
        EXPECT_EQ(currentDirCluster, c.cluster);
    }
    uint8_t path[64];
    crFromC("C:\\DOS\\EDIT.COM", path);
    resolvePath(path);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lastFileName.bytes), 11), "EDIT    COM");
    FoundEntry f = findEntry(dos, dirName("EDIT.COM"));
    EXPECT_EQ(entrySector, f.sector);
    EXPECT_EQ(entryOffset, f.offset);
    // Resolving a path moves currentDirCluster but adds nothing to currentPath, which stays at the
    // drive's root.
    EXPECT_EQ(text(currentPath), "C:\\");
}

TEST(Directory, HostileChainsEndAndStayInTheVolume) {
    startMachine();
    std::string img = attach(0x00, "h-chains.img");
    discoverDrives();
    select('A');
    VolumeFile v = volumeFile(img);
    uint32_t loop = 0;
    FoundEntry f = findEntry(0, dirName("LOOPDIR"));
    ASSERT_TRUE(f.found);
    uint8_t slot[32];
    // The window is one sector and fits the buffer whole, so its part starts at 0 and the offset
    // in the window is also the offset in the buffer.
    copyFromFar(slot, directoryBufferSegment, f.offset, 32);
    loop = startCluster(decodeDirEntry(slot));
    // The chain of three clusters leads back to its first: each slot is loaded once.
    uint32_t bytes = loadDirectory(loop);
    EXPECT_EQ(bytes, 3u * 512);
    EXPECT_EQ(validSlots(bytes), 42);
    EXPECT_FALSE(findEntry(loop, dirName("NOTHERE.TXT")).found);
    // 4000 is no data cluster of this floppy. startChainWalk refuses it, so the load returns no
    // bytes and the lookup ends without a window to search.
    EXPECT_EQ(loadDirectory(4000), 0u);
    EXPECT_FALSE(findEntry(4000, dirName("X")).found);
    uint8_t path[64];
    crFromC("A:\\TREE\\FAR\\X", path);
    EXPECT_EQ(resolvePath(path), 0);
    // enterDirectory checks an entry's start cluster before it changes currentDirCluster, so a
    // number outside the volume must not end up there.
    EXPECT_NE(currentDirCluster, 4000u);
}

} // namespace

namespace {

// Start-up without a volume leaves an empty record current: every lookup on it ends at once.
TEST(Directory, LookupsOnAnEmptyVolumeRecordEnd) {
    VolumeRecord zeroed = {};
    // Describes a root area of sectors 0 to 31 but has 0 sectors per cluster. The root search
    // steps by that number and would stay on sector 0 for good, so the check for an empty record
    // has to come before the loop.
    VolumeRecord typedOnly = {};
    typedOnly.fatType = fat16;
    typedOnly.rootSectors = 32;
    typedOnly.rootEnd = 31;
    for (const VolumeRecord& record : {zeroed, typedOnly}) {
        SCOPED_TRACE(record.fatType);
        fixture::startMachine();
        currentVolume = record;
        EXPECT_FALSE(findEntry(0, fixture::dirName("DOS")).found);
        EXPECT_EQ(loadDirectory(0), 0u);
        std::vector<uint8_t> path = fixture::cr("C:\\DOS\\README.TXT");
        EXPECT_FALSE(resolvePath(path.data()));
        path = fixture::cr("C:\\DOS");
        deleteTree(path.data());
        // Neither path call may have put another volume in place of the empty record, or the
        // lookups would not have been tested on it.
        EXPECT_EQ(currentVolume.sectorsPerCluster, 0);
    }
}

} // namespace
