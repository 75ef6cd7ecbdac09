// Volumes of 1024-, 2048- and 4096-byte sectors: superfloppies made by mkfs.fat -S, a GPT disk of
// 4096-byte (and 2048-byte) logical sectors made by fdisk -b, and a 4096-byte volume inside an
// MBR partition of a disk of 512-byte sectors. Each is listed, its sector numbers checked against
// The Sleuth Kit and the image's own bytes, a file, a long-named file and a tree deleted, and the
// result judged by mtools and fsck.fat.
#include "fat/fixture_test.h"

namespace {

using namespace fixture;

enum class Disk { Superfloppy, Gpt, Mbr };

struct SizeCase {
    const char* name;
    Disk disk;
    uint32_t bytes; // bytes per sector of the volume (and of a GPT disk)
    int fatBits;    // what mkfs.fat is asked for
    uint32_t mib;   // the volume's size
};

// Where the volume starts on its disk, in bytes: partitions at 1 MiB, as fdisk and sfdisk align.
uint64_t volumeOffset(const SizeCase& c) {
    return c.disk == Disk::Superfloppy ? 0 : 1 << 20;
}

// The disk's own sectors, in which its tables count.
uint32_t diskSectorBytes(const SizeCase& c) {
    return c.disk == Disk::Mbr ? 512 : c.bytes;
}

// The volume made by mkfs.fat and filled by mtools (TOP.TXT, "Long File Name.txt", D1 with H.TXT
// and SUB/G.TXT), placed on its disk. Returns the disk image.
std::string makeImage(const SizeCase& c) {
    std::string dir = tempRoot() + "/" + std::to_string(getpid()) + "-" + c.name;
    std::string bytes = std::to_string(c.bytes);
    std::string offset = std::to_string(volumeOffset(c));
    std::string first = std::to_string(volumeOffset(c) / diskSectorBytes(c));
    std::string size = std::to_string(uint64_t(c.mib) << 20);
    std::string script =
        "set -e; d=" + quote(dir) +
        "; rm -rf $d; mkdir -p $d; cd $d; printf top > top;"
        " printf hello > h; printf long > l; printf g > g; truncate -s " +
        size + " vol.img; mkfs.fat -S " + bytes + " -F " + std::to_string(c.fatBits) +
        " -s 1 --invariant vol.img >/dev/null; export MTOOLS_SKIP_CHECK=1;"
        " mcopy -i vol.img top ::TOP.TXT; mcopy -i vol.img l '::Long File Name.txt';"
        " mmd -i vol.img ::D1; mcopy -i vol.img h ::D1/H.TXT; mmd -i vol.img ::D1/SUB;"
        " mcopy -i vol.img g ::D1/SUB/G.TXT; ";
    switch (c.disk) {
    case Disk::Superfloppy:
        script += "mv vol.img disk.img";
        break;
    case Disk::Gpt:
        // fdisk -b lays the GPT out in logical sectors of that size: its header in sector 1.
        script += "truncate -s $((" + size + " + 1024 * " + bytes +
                  ")) disk.img; printf 'g\\nn\\n1\\n" + first + "\\n+" + std::to_string(c.mib) +
                  "M\\nw\\n' | fdisk -b " + bytes +
                  " disk.img >/dev/null 2>&1; dd if=vol.img of=disk.img bs=" + bytes +
                  " seek=" + first + " conv=notrunc,sparse status=none";
        break;
    case Disk::Mbr:
        script += "truncate -s $((" + size + " + " + offset +
                  ")) disk.img; printf 'label: dos\\nstart=" + first +
                  ", type=c\\n' | sfdisk -q"
                  " --no-reread --no-tell-kernel disk.img; dd if=vol.img of=disk.img bs=512"
                  " seek=" +
                  first + " conv=notrunc,sparse status=none";
        break;
    }
    std::string log;
    EXPECT_EQ(run(script, log), 0) << log;
    return dir + "/disk.img";
}

// The first sector The Sleuth Kit gives for `name` in the root, counted from the volume's start.
uint32_t sleuthKitSector(const SizeCase& c, const std::string& image, const std::string& name) {
    std::string where = c.disk == Disk::Superfloppy
                            ? ""
                            : " -b " + std::to_string(diskSectorBytes(c)) + " -o " +
                                  std::to_string(volumeOffset(c) / diskSectorBytes(c));
    std::string list;
    run("fls" + where + " " + quote(image), list);
    size_t at = list.find(":\t" + name + "\n");
    if (at == std::string::npos) {
        ADD_FAILURE() << name << " not in fls:\n" << list;
        return 0;
    }
    size_t begin = list.rfind(' ', at) + 1;
    std::string inode = list.substr(begin, at - begin);
    std::string stat;
    run("istat" + where + " " + quote(image) + " " + inode, stat);
    size_t sectors = stat.find("Sectors:\n");
    if (sectors == std::string::npos) {
        ADD_FAILURE() << stat;
        return 0;
    }
    return uint32_t(std::strtoul(stat.c_str() + sectors + 9, nullptr, 10));
}

const SizeCase sizeCases[] = {
    {"sf1024-12.img", Disk::Superfloppy, 1024, 12, 2},
    {"sf1024-16.img", Disk::Superfloppy, 1024, 16, 40},
    {"sf1024-32.img", Disk::Superfloppy, 1024, 32, 80},
    {"sf2048-12.img", Disk::Superfloppy, 2048, 12, 2},
    {"sf2048-16.img", Disk::Superfloppy, 2048, 16, 40},
    {"sf2048-32.img", Disk::Superfloppy, 2048, 32, 150},
    {"sf4096-12.img", Disk::Superfloppy, 4096, 12, 2},
    {"sf4096-16.img", Disk::Superfloppy, 4096, 16, 40},
    {"sf4096-32.img", Disk::Superfloppy, 4096, 32, 300},
    {"gpt4096-32.img", Disk::Gpt, 4096, 32, 300},
    {"gpt2048-16.img", Disk::Gpt, 2048, 16, 40},
    {"mbr4096-16.img", Disk::Mbr, 4096, 16, 40},
    {"mbr1024-12.img", Disk::Mbr, 1024, 12, 2},
};

TEST(SectorSizes, EveryVolumeIsListedShownAndDeletedFrom) {
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(c.name);
        startMachine();
        std::string image = makeImage(c);
        std::string error;
        ASSERT_TRUE(attachImageFile(0x80, image, OpenMode::ReadWrite, error)) << error;
        EXPECT_EQ(driveSectorBytes(0x80), diskSectorBytes(c));
        discoverDrives();
        ASSERT_EQ(letters(), "C");
        EXPECT_TRUE(discoveryNotes.empty());
        select('C');
        EXPECT_EQ(currentVolume.bytesPerSector, c.bytes);
        EXPECT_EQ(currentVolume.fatType, c.fatBits == 12 ? fat12 : c.fatBits == 16 ? fat16 : fat32);
        EXPECT_EQ(uint64_t(currentVolume.volumeStart) * c.bytes, volumeOffset(c));
        VolumeFile v = volumeFile(image);

        // Listed: the root and a subdirectory, slot for slot what mtools wrote.
        std::vector<std::string> root = validNames(loadDirectory(0));
        const std::vector<std::string> rootNames = {"TOP     TXT", "LONGFI~1TXT", "D1         "};
        EXPECT_EQ(root, rootNames);
        uint8_t d1Slot[32];
        FoundEntry d1 = findEntry(0, dirName("D1"));
        ASSERT_TRUE(d1.found);
        copyFromFar(d1Slot, directoryBufferSegment, slotInBuffer(d1), 32);
        std::vector<std::string> inD1 =
            validNames(loadDirectory(startCluster(decodeDirEntry(d1Slot))));
        const std::vector<std::string> d1Names = {".          ", "..         ", "H       TXT",
                                                  "SUB        "};
        EXPECT_EQ(inD1, d1Names);

        // Shown: the start sector as The Sleuth Kit counts it, and the entry's own sector and
        // offset, in the volume's sectors from the start of the disk.
        FoundEntry top = findEntry(0, dirName("TOP.TXT"));
        ASSERT_TRUE(top.found);
        uint8_t slot[32];
        copyFromFar(slot, directoryBufferSegment, slotInBuffer(top), 32);
        uint32_t start = startCluster(decodeDirEntry(slot));
        EXPECT_EQ(clusterToSector(start) - currentVolume.volumeStart,
                  sleuthKitSector(c, image, "TOP.TXT"));
        EXPECT_EQ(start, mshowfatStart(v, "/TOP.TXT"));
        std::vector<uint8_t> disk = readFile(image);
        uint64_t at = uint64_t(top.sector) * c.bytes + top.offset;
        ASSERT_LT(at + 11, disk.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.data() + at), 11), "TOP     TXT");

        // Deleted: a file, a file with a long name, a tree.
        auto before = volumeFiles(v);
        for (const char* path : {"C:\\TOP.TXT", "C:\\LONGFI~1.TXT"}) {
            std::vector<uint8_t> p = fixture::cr(path);
            deleteFile(p.data());
        }
        std::vector<uint8_t> tree = fixture::cr("C:\\D1");
        deleteTree(tree.data());
        EXPECT_FALSE(peekDiskFailures().readFailed);
        EXPECT_FALSE(peekDiskFailures().writeFailed);
        EXPECT_EQ(mdir(v, "/"), "");
        expectOthersUnchanged(before, volumeFiles(v),
                              {"./TOP.TXT", "./Long File Name.txt", "./D1/"});
        expectFsckClean(v);
        detachAllImages();
    }
}

} // namespace

// A directory whose one cluster (32 sectors of 4096 bytes, 128 KB) is twice DirectoryBuffer: 2,044
// empty files fill its first 64 KB with ".", ".."; a long name straddles the two halves, and a
// file and a directory lie wholly in the second.
class LargeCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        startMachine();
        dir = tempRoot() + "/" + std::to_string(getpid()) + "-large-cluster";
        std::string log;
        ASSERT_EQ(run("set -e; d=" + quote(dir) +
                          "; rm -rf $d; mkdir -p $d/e; cd $d; for i in $(seq -w 1 2044); do : >"
                          " e/E$i; done; printf long > l; printf last > la; truncate -s 16M c.img;"
                          " mkfs.fat -S 4096 -s 32 -F 12 --invariant c.img >/dev/null;"
                          " export MTOOLS_SKIP_CHECK=1; mmd -i c.img ::D; mcopy -i c.img e/* ::D/;"
                          " mcopy -i c.img l '::D/Long Name Straddling.txt';"
                          " mcopy -i c.img la ::D/LAST.TXT; mmd -i c.img ::D/LASTDIR;"
                          " mcopy -i c.img la ::D/LASTDIR/IN.TXT",
                      log),
                  0)
            << log;
        image = dir + "/c.img";
        std::string error;
        ASSERT_TRUE(attachImageFile(0x80, image, OpenMode::ReadWrite, error)) << error;
        discoverDrives();
        ASSERT_EQ(letters(), "C");
        select('C');
        ASSERT_EQ(uint32_t(currentVolume.sectorsPerCluster) * currentVolume.bytesPerSector,
                  128u * 1024);
        FoundEntry d = findEntry(0, dirName("D"));
        ASSERT_TRUE(d.found);
        uint8_t slot[32];
        copyFromFar(slot, directoryBufferSegment, slotInBuffer(d), 32);
        cluster = startCluster(decodeDirEntry(slot));
    }
    void TearDown() override { detachAllImages(); }

    uint8_t imageByte(const FoundEntry& f, uint32_t plus = 0) {
        std::vector<uint8_t> bytes = readFile(image);
        return bytes[size_t(f.sector) * currentVolume.bytesPerSector + f.offset + plus];
    }

    std::string dir;
    std::string image;
    uint32_t cluster = 0;
};

TEST_F(LargeCluster, EntriesInTheSecondHalfAreFoundAtTheirOffsetInTheCluster) {
    const uint32_t slots = 2 + 2044;
    struct Case {
        const char* name;
        uint32_t offset;
    };
    const Case cases[] = {
        {"E0001", 2 * 32},
        {"E2044", (slots - 1) * 32},
        {"LONGNA~1.TXT", (slots + 2) * 32},
        {"LAST.TXT", (slots + 3) * 32},
        {"LASTDIR", (slots + 4) * 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FoundEntry f = findEntry(cluster, dirName(c.name));
        ASSERT_TRUE(f.found);
        EXPECT_EQ(f.sector, clusterToSector(cluster));
        EXPECT_EQ(f.offset, c.offset);
        DirName want = dirName(c.name);
        uint8_t slot[11];
        copyFromFar(slot, directoryBufferSegment, slotInBuffer(f), 11);
        EXPECT_EQ(std::memcmp(slot, want.bytes, 11), 0);
        EXPECT_EQ(imageByte(f), want.bytes[0]);
    }
}

TEST_F(LargeCluster, ALongNameAcrossTheHalvesAndTheSecondHalfAreDeleted) {
    VolumeFile v = volumeFile(image);
    auto before = volumeFiles(v);
    FoundEntry straddling = findEntry(cluster, dirName("LONGNA~1.TXT"));
    ASSERT_TRUE(straddling.found);
    std::vector<uint8_t> path = fixture::cr("C:\\D\\LONGNA~1.TXT");
    deleteFile(path.data());
    // The record and both of its long-name slots, the first two in the cluster's first half.
    for (uint32_t back : {0u, 32u, 64u}) {
        FoundEntry at = straddling;
        at.offset -= back;
        EXPECT_EQ(imageByte(at), deletedMark) << back;
    }
    path = fixture::cr("C:\\D\\LAST.TXT");
    deleteFile(path.data());
    // A path through a directory whose entry lies in the second half.
    path = fixture::cr("C:\\D\\LASTDIR\\IN.TXT");
    deleteFile(path.data());
    EXPECT_EQ(mdir(v, "/D/LASTDIR"), "");
    EXPECT_FALSE(peekDiskFailures().readFailed);
    EXPECT_FALSE(peekDiskFailures().writeFailed);
    expectOthersUnchanged(before, volumeFiles(v),
                          {"./D/Long Name Straddling.txt", "./D/LAST.TXT", "./D/LASTDIR/IN.TXT"});
    expectFsckClean(v);

    // The tree: what lies in the second half is freed with the rest.
    path = fixture::cr("C:\\D");
    deleteTree(path.data());
    EXPECT_FALSE(peekDiskFailures().readFailed);
    EXPECT_EQ(mdir(v, "/"), "");
    expectFsckClean(v);
    loadFat12Table();
    for (uint32_t c = 2; c <= currentVolume.clusterCount + 1; ++c) {
        EXPECT_EQ(getFatEntry(c), 0u) << c;
    }
}

// A volume whose sectors do not fit its disk's is named with the reason and gets no letter.
TEST(SectorSizes, AVolumeOfSectorsItsDiskCannotHoldIsNamed) {
    struct Case {
        const char* name;
        std::string script; // makes disk.img in the current directory
        std::string note;
    };
    const Case cases[] = {
        {"512-byte volume on a 4Kn GPT disk",
         "truncate -s 48M disk.img; printf 'g\\nn\\n1\\n256\\n+40M\\nw\\n' | fdisk -b 4096 disk.img"
         " >/dev/null 2>&1; truncate -s 40M vol.img; mkfs.fat -F 16 vol.img >/dev/null;"
         " dd if=vol.img of=disk.img bs=4096 seek=256 conv=notrunc status=none",
         "GPT partition 1: not a FAT boot sector the system can read (bytes per sector 512, "
         "smaller than the disk's 4096-byte sectors)"},
        {"4096-byte volume off a 4096-byte boundary",
         "truncate -s 48M disk.img; printf 'label: dos\\nstart=2049, type=6\\n' | sfdisk -q"
         " --no-reread --no-tell-kernel disk.img; truncate -s 40M vol.img; mkfs.fat -S 4096 -s 1 "
         "-F 16"
         " vol.img >/dev/null; dd if=vol.img of=disk.img bs=512 seek=2049 conv=notrunc"
         " status=none",
         "primary partition 1 (type 0x06): the volume starts at sector 2049, not on a boundary "
         "of its 4096-byte sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startMachine();
        std::string dir = tempRoot() + "/" + std::to_string(getpid()) + "-refused";
        std::string log;
        ASSERT_EQ(run("set -e; rm -rf " + quote(dir) + "; mkdir -p " + quote(dir) + "; cd " +
                          quote(dir) + "; " + c.script,
                      log),
                  0)
            << log;
        std::string error;
        ASSERT_TRUE(attachImageFile(0x80, dir + "/disk.img", OpenMode::ReadOnly, error)) << error;
        discoverDrives();
        EXPECT_EQ(letters(), "");
        ASSERT_EQ(discoveryNotes.size(), 1u);
        EXPECT_EQ(discoveryNotes[0].text, c.note);
        detachAllImages();
    }
}
