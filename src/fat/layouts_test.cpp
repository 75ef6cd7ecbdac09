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
    int fatBits;      // 0: bytes of another system; -1: left as it is
};

// A disk made by sfdisk from `partitions` (in table order; logical ones after their extended
// partition), each FAT one formatted by mkfs.fat at its place and given F<start / 1024>.TXT.
std::string makeDisk(const std::string& name, uint64_t mib, const std::vector<Partition>& parts,
                     const std::string& label = "dos") {
    std::string img = tempRoot() + "/" + std::to_string(getpid()) + "-" + name;
    std::string script = "set -e; img=" + quote(img) + "; rm -f $img; truncate -s " +
                         std::to_string(mib) + "M $img; printf 'label: " + label + "\\n";
    for (const Partition& p : parts) {
        script += "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) +
                  ", type=" + p.type + "\\n";
    }
    script += "' | sfdisk -q --no-reread --no-tell-kernel $img >/dev/null; echo text > /tmp/x$$; ";
    for (size_t i = 0; i < parts.size(); ++i) {
        const Partition& p = parts[i];
        if (std::string(p.type) == "5" || p.fatBits < 0) {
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
                  std::to_string(p.start / 1024) + ".TXT; ";
    }
    script += "rm -f /tmp/x$$";
    std::string log;
    EXPECT_EQ(run(script, log), 0) << log;
    return img;
}

const char* const espType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char* const basicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char* const linuxType = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// Deletes F<start / 1024>.TXT, which makeDisk put on the current volume `letter`: mtools sees it
// before and not after, and fsck.fat finds the volume clean.
void deleteItsFile(char letter, const std::string& img) {
    VolumeFile v = volumeFile(img);
    std::string file = "F" + std::to_string(currentVolume.volumeStart / 1024) + ".TXT";
    EXPECT_NE(mdir(v, "/").find(file), std::string::npos);
    std::vector<uint8_t> path = fixture::cr(std::string(1, letter) + ":\\" + file);
    deleteFile(path.data());
    EXPECT_FALSE(peekDiskFailures().readFailed);
    EXPECT_FALSE(peekDiskFailures().writeFailed);
    EXPECT_EQ(mdir(v, "/").find(file), std::string::npos);
    expectFsckClean(v);
}

// Also partitions that cylinder/head/sector addresses do not reach, or whose type asks for
// logical sectors: they are read by logical sector and lettered like any other, and no sum of
// the volumes before them ends the disk. FAT partitions after a 10 GiB Linux one, beyond
// cylinder 1023 in the MBR and in an extended partition, one at 1.9 TiB, the same on GPT, and
// LBA types within reach.
TEST(Layouts, EveryLayoutLettersItsFatVolumes) {
    const uint32_t tenGib = 20971520;
    const uint32_t far = 4080000000u; // 1.9 TiB
    struct Case {
        const char* name;
        std::vector<Partition> partitions;
        std::vector<uint32_t> starts; // of C:, D:, ... in letter order
        size_t notes;                 // lines for what was passed over
        uint64_t mib = 100;
        const char* label = "dos";
        std::vector<bool> byLogicalSector = {}; // the same order, when it matters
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
        {"mbr-far.img",
         {{2048, tenGib, "83", 0},
          {tenGib + 2048, 70000, "b", 32},
          {far, 70000, "c", 32},
          {tenGib + 72048, 100000, "5", 0},
          {tenGib + 74096, 20480, "6", 16},
          {tenGib + 96624, 20480, "e", 16}},
         {tenGib + 2048, far, tenGib + 74096, tenGib + 96624},
         1,
         1992224,
         "dos",
         {true, true, true, true}},
        {"gpt-far.img",
         {{2048, tenGib, linuxType, 0},
          {tenGib + 2048, 70000, basicDataType, 32},
          {tenGib + 72048, 40960, basicDataType, 16},
          {far, 70000, basicDataType, 32}},
         {tenGib + 2048, tenGib + 72048, far},
         1,
         1992224,
         "gpt",
         {true, true, true}},
        {"lba-types.img",
         {{2048, 20480, "6", 16},
          {22528, 20480, "e", 16},
          {43008, 120000, "f", -1},
          {45056, 20480, "6", 16},
          {67584, 70000, "c", 32}},
         {2048, 22528, 45056, 67584},
         0,
         100,
         "dos",
         {false, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startMachine();
        std::string img = makeDisk(c.name, c.mib, c.partitions, c.label);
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
            EXPECT_NE(n.text.find("no FAT boot sector"), std::string::npos) << n.text;
        }
        for (size_t i = 0; i < c.starts.size(); ++i) {
            char letter = char('C' + i);
            SCOPED_TRACE(letter);
            select(letter);
            EXPECT_EQ(currentVolume.volumeStart, c.starts[i]);
            EXPECT_EQ(currentVolume.tableSector + currentVolume.relativeStart, c.starts[i]);
            if (!c.byLogicalSector.empty()) {
                EXPECT_EQ(currentVolume.byLogicalSector, c.byLogicalSector[i]);
            }
            uint32_t bytes = loadDirectory(0);
            std::vector<std::string> names = validNames(bytes);
            std::string dirForm = "F" + std::to_string(c.starts[i] / 1024);
            dirForm.resize(8, ' ');
            EXPECT_NE(std::find(names.begin(), names.end(), dirForm + "TXT"), names.end());
            deleteItsFile(letter, img);
        }
    }
}

// Puts `bytes` at byte `offset` of the image (which may be sparse and large).
void patch(const std::string& img, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(Layouts, GptDisksLetterTheirFatPartitions) {
    // An EFI system partition, a Linux one, two basic-data ones: FAT16, and FAT32 beyond
    // 8.4 GB, where no cylinder/head/sector address reaches.
    const std::vector<Partition> usual = {{2048, 20480, espType, 16},
                                          {22528, 20480, linuxType, 0},
                                          {43008, 40960, basicDataType, 16},
                                          {17000000, 70000, basicDataType, 32}};
    const uint64_t mib = 9 * 1024;
    const uint64_t lastSector = mib * 2048 - 1;
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;
        std::vector<uint32_t> starts;
        std::vector<std::string> notes; // the start of each note
    };
    // A hybrid MBR: entry 2 of type 0x0C names the FAT16 basic-data partition as well.
    std::vector<uint8_t> hybrid = {0, 0xFE, 0xFF, 0xFF, 0x0C, 0xFE, 0xFF, 0xFF};
    for (uint32_t v : {43008u, 40960u}) {
        for (int i = 0; i < 4; ++i) {
            hybrid.push_back(uint8_t(v >> (8 * i)));
        }
    }
    const std::vector<uint8_t> damage = {0xFF, 0xFF};
    const Case cases[] = {
        {"gpt.img", {}, {2048, 43008, 17000000}, {"GPT partition 2: no FAT boot sector"}},
        {"gpt-hybrid.img",
         {{0x1CE, hybrid}},
         {2048, 43008, 17000000},
         {"GPT partition 2: no FAT boot sector"}},
        {"gpt-backup.img",
         {{512 + 40, damage}},
         {2048, 43008, 17000000},
         {"the primary GPT header is damaged (primary: header CRC32 mismatch in sector 1)",
          "GPT partition 2: no FAT boot sector"}},
        {"gpt-broken.img",
         {{512 + 40, damage}, {lastSector * 512 + 40, damage}},
         {},
         {"both GPT headers are damaged (primary: header CRC32 mismatch in sector 1; backup: "
          "header CRC32 mismatch in sector " +
          std::to_string(lastSector) + ")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startMachine();
        std::string img = makeDisk(c.name, mib, usual, "gpt");
        for (const auto& [offset, bytes] : c.patches) {
            patch(img, offset, bytes);
        }
        std::string error;
        ASSERT_TRUE(attachImageFile(0x80, img, OpenMode::ReadWrite, error)) << error;
        discoverDrives();
        ASSERT_EQ(letters().size(), c.starts.size()) << letters();
        ASSERT_EQ(discoveryNotes.size(), c.notes.size());
        for (size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(discoveryNotes[i].text.rfind(c.notes[i], 0), 0u) << discoveryNotes[i].text;
        }
        for (size_t i = 0; i < c.starts.size(); ++i) {
            char letter = char('C' + i);
            SCOPED_TRACE(letter);
            select(letter);
            EXPECT_EQ(currentVolume.volumeStart, c.starts[i]);
            VolumeFile v = volumeFile(img);
            std::string file = "F" + std::to_string(c.starts[i] / 1024) + ".TXT";
            std::vector<uint8_t> path = fixture::cr(std::string(1, letter) + ":\\" + file);
            EXPECT_TRUE(resolvePath(path.data()));
            path = fixture::cr(std::string(1, letter) + ":\\" + file);
            deleteFile(path.data());
            EXPECT_FALSE(peekDiskFailures().readFailed);
            EXPECT_FALSE(peekDiskFailures().writeFailed);
            EXPECT_EQ(mdir(v, "/").find(file), std::string::npos);
            expectFsckClean(v);
        }
        std::remove(img.c_str());
    }
}

// A partition past 2^32 - 1 sectors is named and passed over; the ones before it are listed.
TEST(Layouts, GptPartitionsOutOfReachAreNamed) {
    startMachine();
    std::string img = makeDisk(
        "gpt-far.img", 3ull << 20,
        {{2048, 40960, basicDataType, 16}, {4294965248u, 20480, basicDataType, -1}}, "gpt");
    std::string error;
    ASSERT_TRUE(attachImageFile(0x80, img, OpenMode::ReadWrite, error)) << error;
    discoverDrives();
    EXPECT_EQ(letters(), "C");
    ASSERT_EQ(discoveryNotes.size(), 1u);
    EXPECT_EQ(discoveryNotes[0].text, "GPT partition 2: sectors 4294965248 to 4294985727 lie "
                                      "beyond sector 4294967295, out of reach");
    std::remove(img.c_str());
}

} // namespace
