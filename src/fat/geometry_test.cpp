// Volumes of many shapes, made here by mkfs.fat and sfdisk, read and changed by the FAT layer and
// checked against mtools and fsck.fat: the record's layout, listings, start clusters, where a
// cluster lies, lookups in every kind of directory, and deletions of files and trees.
#include "fat/fixture_test.h"

#include <cctype>

using namespace fixture;

namespace {

// One row of the test table: how to build an image, how to attach it, and which letter, start
// sector and FAT type the disk layer must then report for it.
struct Geometry {
    // Shown in failure traces and turned into the test's name by caseName, so two rows must still
    // differ once every character that is no letter or digit has become an underscore.
    const char* name;
    // Bash that makes "$img"; the volume then starts at sector `start` of it.
    const char* make;
    // Counted in 512-byte sectors and 0 when the image has no partition table. It serves both as
    // the offset given to mtools and as the expected volumeStart.
    uint32_t start;
    // The number the image is attached under: 0x00 in the rows that expect letter A, 0x80 in those
    // that expect C, D or E.
    uint8_t drive;
    char letter;
    uint16_t fatType;
};

// FAT12 floppies, superfloppies of each type and cluster size, odd root sizes, one FAT copy,
// FAT32 reserved areas, and partitioned disks with and without one geometry throughout.
const Geometry geometries[] = {
    {"floppy 360K", "mkfs.fat -C --invariant $img 360", 0, 0x00, 'A', fat12},
    {"floppy 720K", "mkfs.fat -C --invariant $img 720", 0, 0x00, 'A', fat12},
    {"floppy 1.2M", "mkfs.fat -C --invariant $img 1200", 0, 0x00, 'A', fat12},
    {"floppy 1.44M", "mkfs.fat -C --invariant $img 1440", 0, 0x00, 'A', fat12},
    {"floppy 2.88M", "mkfs.fat -C --invariant $img 2880", 0, 0x00, 'A', fat12},
    {"FAT12 4M default", "mkfs.fat -C --invariant $img 4096", 0, 0x80, 'C', fat12},
    {"FAT12 -s 64", "mkfs.fat -C --invariant -s 64 $img 32768", 0, 0x80, 'C', fat12},
    {"FAT12 -f 1", "mkfs.fat -C --invariant -f 1 $img 8192", 0, 0x80, 'C', fat12},
    {"FAT16 16M default", "mkfs.fat -C --invariant -F 16 $img 16384", 0, 0x80, 'C', fat16},
    {"FAT16 64M default", "mkfs.fat -C --invariant $img 65536", 0, 0x80, 'C', fat16},
    {"FAT16 -s 1", "mkfs.fat -C --invariant -F 16 -s 1 $img 4000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 2", "mkfs.fat -C --invariant -F 16 -s 2 $img 8000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 4", "mkfs.fat -C --invariant -F 16 -s 4 $img 16000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 8", "mkfs.fat -C --invariant -F 16 -s 8 $img 32000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 16", "mkfs.fat -C --invariant -F 16 -s 16 $img 64000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 32", "mkfs.fat -C --invariant -F 16 -s 32 $img 128000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 64", "mkfs.fat -C --invariant -F 16 -s 64 $img 256000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 128", "mkfs.fat -C --invariant -F 16 -s 128 $img 264000", 0, 0x80, 'C', fat16},
    {"FAT16 -s 64 unaligned", "mkfs.fat -C --invariant -F 16 -s 64 -a $img 256000", 0, 0x80, 'C',
     fat16},
    {"FAT16 -r 16 -s 8 unaligned", "mkfs.fat -C --invariant -F 16 -r 16 -s 8 -a $img 32000", 0,
     0x80, 'C', fat16},
    {"FAT16 -r 112 -s 4 unaligned", "mkfs.fat -C --invariant -F 16 -r 112 -s 4 -a $img 16000", 0,
     0x80, 'C', fat16},
    {"FAT16 -r 1024", "mkfs.fat -C --invariant -F 16 -r 1024 $img 16384", 0, 0x80, 'C', fat16},
    {"FAT16 -f 1", "mkfs.fat -C --invariant -F 16 -f 1 $img 16384", 0, 0x80, 'C', fat16},
    {"FAT32 -s 1", "mkfs.fat -C --invariant -F 32 -s 1 $img 40960", 0, 0x80, 'C', fat32},
    {"FAT32 default", "mkfs.fat -C --invariant -F 32 $img 300000", 0, 0x80, 'C', fat32},
    {"FAT32 -R 8", "mkfs.fat -C --invariant -F 32 -s 1 -R 8 $img 40960", 0, 0x80, 'C', fat32},
    {"FAT32 -R 64 -s 2", "mkfs.fat -C --invariant -F 32 -s 2 -R 64 $img 81920", 0, 0x80, 'C',
     fat32},
    {"FAT32 -f 1", "mkfs.fat -C --invariant -F 32 -s 1 -f 1 $img 40960", 0, 0x80, 'C', fat32},
    {"partitioned FAT16 primary, own geometry",
     "truncate -s 80M $img && printf 'label: dos\\nstart=2048, size=32768, type=6\\n"
     "start=34816, type=5\\nstart=36864, size=8192, type=1\\nstart=47104, size=81920, type=c\\n'"
     " | sfdisk -q $img && mkfs.fat --invariant -F 16 --offset=2048 $img 16384",
     2048, 0x80, 'C', fat16},
    {"partitioned FAT12 logical, own geometry",
     "truncate -s 80M $img && printf 'label: dos\\nstart=2048, size=32768, type=6\\n"
     "start=34816, type=5\\nstart=36864, size=8192, type=1\\nstart=47104, size=81920, type=c\\n'"
     " | sfdisk -q $img && mkfs.fat --invariant -F 16 --offset=2048 $img 16384 &&"
     " mkfs.fat --invariant -F 12 --offset=36864 $img 4096",
     36864, 0x80, 'D', fat12},
    {"partitioned FAT32 logical, one geometry",
     "truncate -s 80M $img && printf 'label: dos\\nstart=63, size=32067, type=6\\n"
     "start=32130, type=5\\nstart=32193, size=8001, type=1\\nstart=40257, size=81920, type=c\\n'"
     " | sfdisk -q $img && mkfs.fat --invariant -F 16 -g 255/63 -h 63 --offset=63 $img 16033 &&"
     " mkfs.fat --invariant -F 12 -g 255/63 -h 32193 --offset=32193 $img 4000 &&"
     " mkfs.fat --invariant -F 32 -s 1 -g 255/63 -h 40257 --offset=40257 $img 40960",
     40257, 0x80, 'E', fat32},
    {"partitioned FAT16 primary, one geometry",
     "truncate -s 24M $img && printf 'label: dos\\nstart=63, size=32067, type=6\\n' | sfdisk -q "
     "$img && mkfs.fat --invariant -F 16 -g 255/63 -h 63 --offset=63 $img 16033",
     63, 0x80, 'C', fat16},
};

// Files the volumes are filled with, made once.
const std::string& contentDir() {
    // The static's initializer runs on the first call in a process and later calls only return the
    // path. The folder lies under tempRoot, so it goes when the process ends.
    static std::string dir = [] {
        std::string d = tempRoot() + "/geometry-content";
        std::string log;
        // The sizes matter. BIG.BIN is 320 sectors, so it needs a chain of several clusters even
        // at 128 sectors per cluster (three of them). The 40 files of wide plus the two dot
        // entries make 42 slots, 1344 bytes, so with one-sector clusters that directory spans
        // three clusters. EMPTY.TXT has no cluster at all.
        int rc =
            run("set -e; rm -rf " + quote(d) + "; mkdir -p " + quote(d) + "/wide; cd " + quote(d) +
                    "; for i in $(seq 1 40); do echo \"README line $i\"; done > README.TXT;"
                    " echo inner file > INNER.TXT; echo no extension > NOEXT; : > EMPTY.TXT;"
                    " echo keep me > KEEP.TXT; echo long > long.txt; echo deep > F.TXT;"
                    " head -c 163840 /dev/urandom > BIG.BIN;"
                    " for i in $(seq -w 1 40); do echo \"W$i\" > wide/W$i.TXT; done",
                log);
        // An ASSERT cannot be used here because the lambda returns a value. After a failure the
        // path is still returned, and fill then stops when a copy finds its source missing.
        EXPECT_EQ(rc, 0) << log;
        return d;
    }();
    return dir;
}

constexpr int deepLevels = 12;

// Puts the tree on the volume: SUB first, so that it takes the first data clusters, right after
// the root area; then files of every kind, a deep tree, a wide directory and OLD.DIR.
void fill(const std::string& volume) {
    const std::string& c = contentDir();
    std::string deep = "::/DEEP";
    std::string mkdirs = "mmd -i " + volume + " " + deep;
    std::string copies;
    // Each pass queues a copy of F.TXT into the current directory before stepping one level down.
    // F.TXT therefore lands in DEEP and L1 to L11, while L12 stays empty: 13 directories and 12
    // files for deleteTree to remove later.
    for (int i = 1; i <= deepLevels; ++i) {
        copies += " && mcopy -i " + volume + " " + quote(c + "/F.TXT") + " " + deep + "/";
        deep += "/L" + std::to_string(i);
        mkdirs += " " + deep;
    }
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1; mmd -i " + volume +
                         " ::/SUB && mcopy -i " + volume + " " + quote(c + "/INNER.TXT") +
                         " ::/SUB/ && mcopy -i " + volume + " " + quote(c + "/README.TXT") + " " +
                         quote(c + "/NOEXT") + " " + quote(c + "/EMPTY.TXT") + " " +
                         quote(c + "/BIG.BIN") + " ::/ && mcopy -i " + volume + " " +
                         quote(c + "/long.txt") + " '::/Long File Name.txt' && " + mkdirs + copies +
                         " && mmd -i " + volume + " ::/WIDE ::/OLD.DIR && mcopy -i " + volume +
                         " " + quote(c) + "/wide/* ::/WIDE/ && mcopy -i " + volume + " " +
                         quote(c + "/F.TXT") + " ::/OLD.DIR/ && mcopy -i " + volume + " " +
                         quote(c + "/KEEP.TXT") + " " + quote(c + "/F.TXT") + " ::/";
    std::string log;
    int rc = run(script, log);
    // A failed ASSERT leaves only this function, so the caller has to ask HasFatalFailure() before
    // it goes on.
    ASSERT_EQ(rc, 0) << log;
}

// fsck.fat -n on the volume in place when it is the whole image (a copy of the volume
// otherwise): exit 0 and nothing beyond its banner and summary.
void expectClean(const VolumeFile& v) {
    // A volume at offset 0 can be handed to fsck.fat as the image file itself, which avoids a dd
    // copy of up to 300000 KiB after every deletion.
    if (v.offset != 0) {
        expectFsckClean(v);
        return;
    }
    flushDisks();
    std::string out;
    int rc = run("fsck.fat -n " + quote(v.image), out);
    EXPECT_EQ(rc, 0) << out;
    size_t lines = 0;
    for (char ch : out) {
        lines += ch == '\n';
    }
    // The banner and the summary are one line each, so a third line means fsck.fat had something
    // to report, even if it exited with 0.
    EXPECT_LE(lines, 2u) << out;
}

std::string shownName(const uint8_t* slot) {
    std::string name(reinterpret_cast<const char*>(slot), 8),
        ext(reinterpret_cast<const char*>(slot) + 8, 3);
    // For a field of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole field is erased. "NOEXT" followed by six spaces becomes NOEXT without a dot, and
    // "README  TXT" becomes README.TXT.
    name.erase(name.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? name : name + "." + ext;
}

// The listed entries of a loaded directory, by shown name, with their start clusters; volume
// labels and the dot entries left out, as mdir leaves them out.
std::map<std::string, uint32_t> listed(uint32_t bytes) {
    std::map<std::string, uint32_t> out;
    uint8_t slot[32];
    // Reads what the last loadDirectory left in DirectoryBuffer, so no other load may come between
    // that call and this walk. Only whole 32-byte slots count, and 0 bytes give an empty map.
    for (uint32_t o = 0; o + 32 <= bytes; o += 32) {
        copyFromFar(slot, directoryBufferSegment, o, 32);
        // Long-name slots carry attribute 0x0F, which includes the label bit 0x08, so this test
        // drops them as well and each file appears once, under its short name.
        if (!isValidEntry(slot) || (slot[11] & 0x08) || slot[0] == '.') {
            continue;
        }
        out[shownName(slot)] = startCluster(decodeDirEntry(slot));
    }
    return out;
}

size_t lineCount(const std::string& s) {
    size_t n = 0;
    for (char ch : s) {
        n += ch == '\n';
    }
    return n;
}

std::vector<uint8_t> imageBytes(const std::string& image, uint64_t at, size_t n) {
    std::vector<uint8_t> all = readFile(image);
    // A range beyond the end of the image gives an empty vector, so the comparison in the caller
    // fails instead of the copy running past the buffer.
    if (at + n > all.size()) {
        return {};
    }
    return std::vector<uint8_t>(all.begin() + long(at), all.begin() + long(at + n));
}

// GoogleTest finds this by argument lookup, which is why it sits in the same namespace as
// Geometry. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Geometry& g, std::ostream* os) {
    *os << g.name;
}

class Geometries : public testing::TestWithParam<Geometry> {};

// Runs one geometry from image to deletions. mtools fills the volume before it is attached, so the
// disk layer meets only what the standard tools wrote. The layout, listings and lookups are
// compared first, while the volume is untouched, and the deletions come last because they change
// the image.
TEST_P(Geometries, AgreeWithTheStandardTools) {
    {
        const Geometry& g = GetParam();
        SCOPED_TRACE(g.name);
        std::string img = tempRoot() + "/geometry-" + std::to_string(getpid()) + ".img";
        std::string log;
        // The path is quoted once, in the assignment to img, and the row's command then uses $img.
        // An old image is removed first because mkfs.fat -C creates the file itself and does not
        // overwrite one.
        ASSERT_EQ(run("set -e; img=" + quote(img) + "; rm -f $img; " + g.make, log), 0) << log;
        // The sector count is left at 0 because only mtools() is called on this value, and that
        // needs just the path and the byte offset: start 2048 gives "@@1048576".
        VolumeFile made{img, uint64_t(g.start) * 512, 0};
        fill(made.mtools());
        if (HasFatalFailure()) {
            return;
        }

        // Must come before the attach, since startDiskMachine detaches every image.
        startMachine();
        std::string error;
        ASSERT_TRUE(attachImageFile(g.drive, img, OpenMode::ReadWrite, error)) << error;
        discoverDrives();
        select(g.letter);
        const VolumeRecord& v = currentVolume;
        // Fatal, because with another volume selected all the checks below would compare the wrong
        // record.
        ASSERT_EQ(v.letter, uint8_t(g.letter));
        EXPECT_EQ(v.fatType, g.fatType);
        EXPECT_EQ(v.volumeStart, g.start);

        // The layout, from the boot sector's own fields.
        std::vector<uint8_t> boot = imageBytes(img, uint64_t(g.start) * 512, 512);
        ASSERT_EQ(boot.size(), 512u);
        uint32_t reserved = le16(&boot[0x0E]), fats = boot[0x10], rootEntries = le16(&boot[0x11]);
        // FAT32 leaves the 16-bit FAT size at 0 and uses the 32-bit field. The total works the
        // same way once it passes 65535 sectors: the 256000 KiB image has 512000, so its count
        // stands at 0x20.
        uint32_t perFat = le16(&boot[0x16]) ? le16(&boot[0x16]) : le32(&boot[0x24]);
        uint32_t total = le16(&boot[0x13]) ? le16(&boot[0x13]) : le32(&boot[0x20]);
        // A FAT32 root is an ordinary cluster chain, and the record is expected to give one
        // cluster for it. Otherwise the root is a fixed area, rounded up to whole sectors: 112
        // entries are 3584 bytes, so 7 sectors.
        uint32_t rootSectors = g.fatType == fat32 ? boot[0x0D] : (rootEntries * 32 + 511) / 512;
        EXPECT_EQ(v.fatStart, g.start + reserved);
        EXPECT_EQ(v.fatSectors, perFat * fats);
        EXPECT_EQ(v.totalSectors, total);
        EXPECT_EQ(v.rootSectors, rootSectors);
        EXPECT_EQ(v.sectorsPerCluster, boot[0x0D]);
        // On FAT32 the root lies among the data clusters and must not be subtracted. For the 1.44M
        // floppy this is 1 + 2 * 9 + 14 = 33, which leaves 2847 one-sector clusters; the division
        // below drops a partial cluster at the end.
        uint32_t meta = reserved + perFat * fats + (g.fatType == fat32 ? 0 : rootSectors);
        EXPECT_EQ(v.clusterCount, (total - meta) / boot[0x0D]);
        if (g.fatType == fat32) {
            EXPECT_EQ(clusterToSector(2), v.fatStart + v.fatSectors);
            EXPECT_EQ(v.rootStart, clusterToSector(le32(&boot[0x2C])));
        } else {
            EXPECT_EQ(v.rootStart, v.fatStart + v.fatSectors);
            // rootEnd is the last sector of the root area, not the one after it, so cluster 2
            // starts at rootEnd + 1.
            EXPECT_EQ(v.rootEnd, v.rootStart + rootSectors - 1);
            EXPECT_EQ(clusterToSector(2), v.rootEnd + 1);
            EXPECT_EQ(loadDirectory(0), rootSectors * 512);
        }

        // Listings and start clusters, root and subdirectories, against mdir and mshowfat.
        VolumeFile vol = volumeFile(img);
        // The root, the directory in the first data clusters, one that can span several clusters,
        // and one two levels down. These paths use forward slashes, the later ones backslashes, so
        // both separators are tried.
        for (const char* dir : {"/", "/SUB", "/WIDE", "/DEEP/L1"}) {
            SCOPED_TRACE(dir);
            uint8_t path[64];
            crFromC((std::string(1, g.letter) + ":" + dir).c_str(), path);
            ASSERT_EQ(resolvePath(path), 1);
            std::map<std::string, uint32_t> ours = listed(loadDirectory(currentDirCluster));
            // The loop below walks only our own entries, so this count is what catches one we
            // failed to list. The root should give 11 and WIDE 40.
            EXPECT_EQ(ours.size(), lineCount(mdir(vol, dir)));
            for (const auto& [name, start] : ours) {
                SCOPED_TRACE(name);
                std::string full = std::string(dir == std::string("/") ? "" : dir) + "/" + name;
                // An empty file agrees too: its entry holds start cluster 0, and mshowfatStart
                // returns 0 when no cluster is shown.
                EXPECT_EQ(start, mshowfatStart(vol, full));
            }
        }

        // Where a file starts: its first bytes lie at clusterToSector of its start cluster.
        uint32_t readme = mshowfatStart(vol, "/README.TXT");
        std::vector<uint8_t> first = readFile(contentDir() + "/README.TXT");
        first.resize(64);
        // clusterToSector counts from the start of the disk, not of the volume, so its result
        // times 512 is an offset into the image even on a partitioned disk.
        EXPECT_EQ(imageBytes(img, uint64_t(clusterToSector(readme)) * 512, 64), first);

        // A name that is only in SUB, the directory right after the root area, is not found in
        // the root, whatever the root windows reach.
        EXPECT_FALSE(findEntry(0, dirName("INNER.TXT")).found);
        uint8_t path[64];
        crFromC((std::string(1, g.letter) + ":\\INNER.TXT").c_str(), path);
        EXPECT_EQ(resolvePath(path), 0);
        // Found in SUB: the sector and offset name its slot on the disk.
        crFromC((std::string(1, g.letter) + ":\\SUB\\INNER.TXT").c_str(), path);
        ASSERT_EQ(resolvePath(path), 1);
        // Eleven bytes are the name as stored: padded with spaces and without the dot.
        std::vector<uint8_t> slot = imageBytes(img, uint64_t(entrySector) * 512 + entryOffset, 11);
        EXPECT_EQ(std::string(slot.begin(), slot.end()), "INNER   TXT");
        crFromC((std::string(1, g.letter) + ":\\KEEP.TXT").c_str(), path);
        ASSERT_EQ(resolvePath(path), 1);
        slot = imageBytes(img, uint64_t(entrySector) * 512 + entryOffset, 11);
        EXPECT_EQ(std::string(slot.begin(), slot.end()), "KEEP    TXT");

        // Deletions, each checked by the three oracles.
        std::map<std::string, std::vector<uint8_t>> before = volumeFiles(vol);
        // `before` is never refreshed. Each deletion adds its path prefix here, and every check
        // compares the volume with the original files less all these prefixes, so damage from an
        // earlier step still shows later.
        std::vector<std::string> gone;
        // A root name that is only in SUB deletes nothing.
        std::vector<uint8_t> missing = fixture::cr(std::string(1, g.letter) + ":\\INNER.TXT");
        deleteFile(missing.data());
        expectClean(vol);
        EXPECT_NE(mdir(vol, "/SUB").find("::/SUB/INNER.TXT\n"), std::string::npos);
        expectOthersUnchanged(before, volumeFiles(vol), gone);
        // `shown` is the name mdir prints and `local` the path prefix in volumeFiles. A prefix
        // ending in a slash, such as "./DEEP/", covers a whole tree.
        auto check = [&](const std::string& dir, const std::string& shown,
                         const std::string& local) {
            SCOPED_TRACE(dir + " " + shown);
            EXPECT_FALSE(peekDiskFailures().readFailed);
            EXPECT_FALSE(peekDiskFailures().writeFailed);
            expectClean(vol);
            std::string listing = mdir(vol, dir);
            std::string full = (dir == "/" ? "" : dir) + "/" + shown;
            // The newline makes the match cover the full name, so a longer name that merely begins
            // the same way does not count.
            EXPECT_EQ(listing.find("::" + full + "\n"), std::string::npos) << listing;
            gone.push_back(local);
            expectOthersUnchanged(before, volumeFiles(vol), gone);
        };
        std::string drive = std::string(1, g.letter) + ":\\";
        std::vector<uint8_t> text = fixture::cr(drive + "BIG.BIN");
        deleteFile(text.data());
        check("/", "BIG.BIN", "./BIG.BIN");
        text = fixture::cr(drive + "DEEP");
        deleteTree(text.data());
        check("/", "DEEP", "./DEEP/");
        // Through a directory whose name holds a dot: its file goes, the root's F.TXT stays.
        text = fixture::cr(drive + "OLD.DIR\\F.TXT");
        deleteFile(text.data());
        check("/OLD.DIR", "F.TXT", "./OLD.DIR/F.TXT");
        EXPECT_NE(mdir(vol, "/").find("::/F.TXT\n"), std::string::npos);
        // OLD.DIR holds no file by now, and volumeFiles records files only, so the mdir listing
        // inside check is what proves the directory itself is gone.
        EXPECT_EQ(deleteTreeEntry(0, dirName("OLD.DIR")), 1);
        check("/", "OLD.DIR", "./OLD.DIR/");
        text = fixture::cr(drive + "SUB\\INNER.TXT");
        deleteFile(text.data());
        check("/SUB", "INNER.TXT", "./SUB/INNER.TXT");
        // The entry is found by the short name mtools made for "Long File Name.txt", while the
        // check looks for the long name, because that is what mdir prints.
        EXPECT_EQ(deleteEntry(0, dirName("LONGFI~1.TXT")), 1);
        check("/", "Long File Name.txt", "./Long File Name.txt");
        text = fixture::cr(drive + "WIDE");
        deleteTree(text.data());
        check("/", "WIDE", "./WIDE/");
        // An entry without a cluster chain: only its slot has to go, and no cluster may be freed
        // for it.
        EXPECT_EQ(deleteEntry(0, dirName("EMPTY.TXT")), 1);
        check("/", "EMPTY.TXT", "./EMPTY.TXT");
        detachAllImages();
        std::remove(img.c_str());
    }
}

std::string caseName(const testing::TestParamInfo<Geometry>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        // GoogleTest allows only letters, digits and underscores here, so "FAT16 -s 8" becomes
        // FAT16__s_8. The cast keeps a negative char away from isalnum, which is undefined for it.
        name += std::isalnum(uint8_t(*p)) ? *p : '_';
    }
    return name;
}

// Makes one test of each row, so a new geometry needs only a new line in the table.
INSTANTIATE_TEST_SUITE_P(Volumes, Geometries, testing::ValuesIn(geometries), caseName);

} // namespace
