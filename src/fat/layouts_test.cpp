// Discovery on the partition layouts disks really have: several primaries, a partition that
// holds no FAT volume between them, an extended partition first in the table. Each volume is
// judged by mtools and fsck.fat after a file is deleted on it.
#include "fat/fixture_test.h"

namespace {

using namespace fixture;

struct Partition {
    uint32_t start;
    uint32_t sectors;
    const char* type; // sfdisk's type
    int fatBits;      // 0: left as it is (no FAT volume)
};

// A disk made by sfdisk from `partitions` (in table order; logical ones after their extended
// partition), each FAT one formatted by mkfs.fat at its place and given F<start>.TXT.
std::string makeDisk(const std::string& name, uint32_t mib, const std::vector<Partition>& parts) {
    std::string img = tempRoot() + "/" + std::to_string(getpid()) + "-" + name;
    std::string script = "set -e; img=" + quote(img) + "; rm -f $img; truncate -s " +
                         std::to_string(mib) + "M $img; printf 'label: dos\\n";
    for (const Partition& p : parts) {
        script += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) +
                  ", type=" + p.type + "\\n";
    }
    script += "' | sfdisk -q --no-reread --no-tell-kernel $img >/dev/null; echo text > /tmp/x$$; ";
    for (size_t i = 0; i < parts.size(); ++i) {
        const Partition& p = parts[i];
        if (std::string(p.type) == "5") {
            continue;
        }
        if (p.fatBits == 0) {
            // Something of another system: bytes that are no boot sector.
            script +=
                "yes LINUX | head -c 4096 | dd of=$img bs=512 seek=" + std::to_string(p.start) +
                " conv=notrunc status=none; ";
            continue;
        }
        std::string at = std::to_string(uint64_t(p.start) * 512);
        script += "mkfs.fat -F " + std::to_string(p.fatBits) + " " +
                  (p.fatBits == 32 ? "-s 1 " : "") + "--invariant -h " + std::to_string(p.start) +
                  " --offset=" + std::to_string(p.start) + " $img " +
                  std::to_string(p.sectors / 2) + " >/dev/null; " +
                  "MTOOLS_SKIP_CHECK=1 mcopy -i $img@@" + at + " /tmp/x$$ ::/F" +
                  std::to_string(p.start) + ".TXT; ";
    }
    script += "rm -f /tmp/x$$";
    std::string log;
    EXPECT_EQ(run(script, log), 0) << log;
    return img;
}

TEST(Layouts, EveryMbrLayoutLettersItsFatVolumes) {
    struct Case {
        const char* name;
        std::vector<Partition> partitions;
        std::vector<uint32_t> starts; // of C:, D:, ... in letter order
        size_t notes;                 // lines for what was passed over
    };
    const Case cases[] = {
        {"two-primaries.img",
         {{2048, 20480, "6", 16},
          {22528, 70000, "c", 32},
          {92528, 100000, "5", 0},
          {94576, 20480, "6", 16},
          {117104, 8192, "1", 12}},
         {2048, 22528, 94576, 117104},
         0},
        {"linux-between.img",
         {{2048, 20480, "6", 16}, {22528, 20480, "83", 0}, {43008, 8192, "1", 12}},
         {2048, 43008},
         1},
        {"extended-first.img",
         {{2048, 40960, "5", 0},
          {45056, 20480, "6", 16},
          {4096, 20480, "6", 16},
          {26624, 8192, "1", 12}},
         {45056, 4096, 26624},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startMachine();
        std::string img = makeDisk(c.name, 100, c.partitions);
        std::string error;
        ASSERT_TRUE(attachImageFile(0x80, img, OpenMode::ReadWrite, error)) << error;
        discoverDrives();
        std::string expected;
        for (size_t i = 0; i < c.starts.size(); ++i) {
            expected += char('C' + i);
        }
        ASSERT_EQ(letters(), expected);
        EXPECT_EQ(discoveryNotes.size(), c.notes);
        for (const DiscoveryNote& n : discoveryNotes) {
            EXPECT_NE(n.text.find("not a FAT boot sector"), std::string::npos) << n.text;
        }
        for (size_t i = 0; i < c.starts.size(); ++i) {
            char letter = char('C' + i);
            SCOPED_TRACE(letter);
            select(letter);
            EXPECT_EQ(currentVolume.volumeStart, c.starts[i]);
            EXPECT_EQ(currentVolume.tableSector + currentVolume.relativeStart, c.starts[i]);
            VolumeFile v = volumeFile(img);
            std::string file = "F" + std::to_string(c.starts[i]) + ".TXT";
            EXPECT_NE(mdir(v, "/").find(file), std::string::npos);
            uint32_t bytes = loadDirectory(0);
            std::vector<std::string> names = validNames(bytes);
            std::string dirForm = file.substr(0, file.size() - 4);
            dirForm.resize(8, ' ');
            EXPECT_NE(std::find(names.begin(), names.end(), dirForm + "TXT"), names.end());
            std::vector<uint8_t> path = fixture::cr(std::string(1, letter) + ":\\" + file);
            deleteFile(path.data());
            EXPECT_FALSE(peekDiskFailures().readFailed);
            EXPECT_FALSE(peekDiskFailures().writeFailed);
            EXPECT_EQ(mdir(v, "/").find(file), std::string::npos);
            expectFsckClean(v);
        }
    }
}

} // namespace
