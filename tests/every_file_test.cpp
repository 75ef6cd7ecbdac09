// Every file size the format allows, and every record's chain freed with its tree: a sparse
// 10 GiB FAT32 volume (mkfs.fat, mtools) whose files of 1,000,000,001 bytes, 2 GiB and
// 4 GiB - 1 get their chains written here in both FATs, FSInfo's free count kept; and a small
// volume whose tree holds records the listing refuses. Listed and shown by the binary, deleted
// by it, judged by fsck.fat (no lost clusters, FSInfo's free count right) and mdir.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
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

// Bytes of an image file, read and written in place (the image may be far larger than memory
// should hold).
struct ImageFile {
    std::fstream file;
    explicit ImageFile(const std::string& path)
        : file(path, std::ios::in | std::ios::out | std::ios::binary) {}
    std::vector<uint8_t> read(uint64_t at, size_t count) {
        std::vector<uint8_t> bytes(count);
        file.seekg(std::streamoff(at));
        file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
        return bytes;
    }
    void write(uint64_t at, const std::vector<uint8_t>& bytes) {
        file.seekp(std::streamoff(at));
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    uint32_t get16(uint64_t at) {
        std::vector<uint8_t> b = read(at, 2);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8;
    }
    uint32_t get32(uint64_t at) {
        std::vector<uint8_t> b = read(at, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void put32(uint64_t at, uint32_t value) {
        write(at,
              {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
    }
};

// A FAT32 superfloppy's layout from its boot sector.
struct Fat32 {
    uint32_t fatStart, fatSectors, fats, dataStart, clusterBytes, rootCluster, fsInfo;
    uint64_t clusterOffset(uint32_t cluster) const {
        return uint64_t(dataStart) * 512 + uint64_t(cluster - 2) * clusterBytes;
    }
};

Fat32 layoutOf(ImageFile& image) {
    std::vector<uint8_t> b = image.read(0, 512);
    auto le16 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8); };
    Fat32 v{};
    v.fatStart = le16(14);
    v.fats = b[16];
    v.fatSectors = le16(36) | le16(38) << 16;
    v.dataStart = v.fatStart + v.fats * v.fatSectors;
    v.clusterBytes = b[13] * 512u;
    v.rootCluster = le16(44) | le16(46) << 16;
    v.fsInfo = le16(48);
    return v;
}

// Byte offset of the slot named `name11` in the first cluster of directory `cluster`.
uint64_t slotIn(ImageFile& image, const Fat32& v, uint32_t cluster, const std::string& name11) {
    std::vector<uint8_t> dir = image.read(v.clusterOffset(cluster), v.clusterBytes);
    for (size_t o = 0; o + 32 <= dir.size(); o += 32) {
        if (std::string(dir.begin() + long(o), dir.begin() + long(o) + 11) == name11) {
            return v.clusterOffset(cluster) + o;
        }
    }
    ADD_FAILURE() << "no slot " << name11;
    return 0;
}

// Makes the file at `slot` (one cluster, as mcopy left it) `size` bytes long: a contiguous chain
// from `first` in every FAT copy, its old cluster freed, FSInfo's free count less what it took.
void growFile(ImageFile& image, const Fat32& v, uint64_t slot, uint32_t first, uint32_t size) {
    uint32_t clusters = uint32_t((uint64_t(size) + v.clusterBytes - 1) / v.clusterBytes);
    uint32_t old = image.get16(slot + 0x14) << 16 | image.get16(slot + 0x1A);
    std::vector<uint8_t> chain(size_t(clusters) * 4);
    for (uint32_t i = 0; i < clusters; ++i) {
        uint32_t next = i + 1 == clusters ? 0x0FFFFFFFu : first + i + 1;
        for (int k = 0; k < 4; ++k) {
            chain[i * 4 + uint32_t(k)] = uint8_t(next >> (8 * k));
        }
    }
    for (uint32_t copy = 0; copy < v.fats; ++copy) {
        uint64_t fat = (uint64_t(v.fatStart) + uint64_t(copy) * v.fatSectors) * 512;
        image.write(fat + uint64_t(first) * 4, chain);
        image.put32(fat + uint64_t(old) * 4, 0);
    }
    std::vector<uint8_t> entry = image.read(slot, 32);
    entry[0x14] = uint8_t(first >> 16);
    entry[0x15] = uint8_t(first >> 24);
    entry[0x1A] = uint8_t(first);
    entry[0x1B] = uint8_t(first >> 8);
    for (int k = 0; k < 4; ++k) {
        entry[0x1C + size_t(k)] = uint8_t(size >> (8 * k));
    }
    image.write(slot, entry);
    uint64_t freeCount = uint64_t(v.fsInfo) * 512 + 488;
    image.put32(freeCount, image.get32(freeCount) - (clusters - 1));
}

// fsck.fat -n on a superfloppy: its remarks beyond the banner and the summary line, and from that
// line the clusters not in use.
struct Fsck {
    std::string remarks;
    uint64_t freeClusters;
};

Fsck fsck(const std::string& image) {
    CommandResult r = runCommand("fsck.fat -n " + quote(image));
    Fsck f{r.status == 0 ? "" : "exit " + std::to_string(r.status) + "\n", 0};
    size_t start = 0;
    for (size_t nl; (nl = r.output.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = r.output.substr(start, nl - start);
        size_t files = line.find(" files, ");
        if (files != std::string::npos) {
            const char* used = line.c_str() + files + 8;
            char* slash;
            uint64_t inUse = std::strtoull(used, &slash, 10);
            f.freeClusters = std::strtoull(slash + 1, nullptr, 10) - inUse;
        } else if (!line.empty() && line.rfind("fsck.fat ", 0) != 0) {
            f.remarks += line + "\n";
        }
    }
    return f;
}

class EveryFileTest : public testdata::ScratchDirTest {
  protected:
    EveryFileTest() : ScratchDirTest("every-file") {}

    std::string dirbox(const std::string& image, const std::string& keys) {
        CommandResult r =
            runCommand("cd " + quote(dir.string()) + " && " + quote(binary) + " " + image +
                       " --keys " + quote(keys) + " --screen-out screen.txt </dev/null");
        EXPECT_EQ(r.status, 0) << r.output;
        return readFile(path("screen.txt"));
    }
};

struct BigFile {
    const char* name11;
    const char* shown;
    uint32_t size;
};

const BigFile bigFiles[] = {
    {"CLIP1   MOV", "CLIP1.MOV", 1000000001u},
    {"CLIP2   MOV", "CLIP2.MOV", 2147483648u},
    {"DISK    ISO", "DISK.ISO", 4294967295u},
};

} // namespace

// Files above 1,000,000,000 bytes, up to the largest size a directory entry can hold, are
// listed and shown with their sizes; deleting one, and then the directory that holds the others,
// frees every cluster, and FSInfo's free count written by the deletion is the true one.
TEST_F(EveryFileTest, FilesUpToFourGibibytesAreListedShownAndDeleted) {
    sh("truncate -s 10G big.img && mkfs.fat -F 32 -n CAMERA big.img >/dev/null && printf x > x"
       " && mmd -i big.img ::DCIM && mcopy -i big.img x ::DCIM/CLIP1.MOV"
       " && mcopy -i big.img x ::DCIM/CLIP2.MOV && mcopy -i big.img x ::DCIM/DISK.ISO"
       " && mcopy -i big.img x ::DCIM/SMALL.TXT && mcopy -i big.img x ::KEEP.TXT");
    {
        ImageFile image(path("big.img"));
        Fat32 v = layoutOf(image);
        uint64_t dcimSlot = slotIn(image, v, v.rootCluster, "DCIM       ");
        uint32_t dcim = image.get16(dcimSlot + 0x14) << 16 | image.get16(dcimSlot + 0x1A);
        uint32_t next = 100;
        for (const BigFile& f : bigFiles) {
            growFile(image, v, slotIn(image, v, dcim, f.name11), next, f.size);
            next += uint32_t((uint64_t(f.size) + v.clusterBytes - 1) / v.clusterBytes) + 7;
        }
    }
    // fsck.fat 4.2 counts a chain's bytes in 32 bits, so the 4 GiB chain of a file of 4 GiB - 1
    // reads to it as an empty one; that is its only remark on the volume made here.
    Fsck before = fsck(path("big.img"));
    ASSERT_EQ(before.remarks, "exit 1\n/DCIM/DISK.ISO\n"
                              "  File size is 4294967295 bytes, cluster chain length is 0 bytes.\n"
                              "  Truncating file to 0 bytes.\nLeaving filesystem unchanged.\n");
    CommandResult sizes = runCommand("cd " + quote(dir.string()) + " && mdir -i big.img ::DCIM");
    EXPECT_NE(sizes.output.find("DISK     ISO  4294967295 "), std::string::npos) << sizes.output;

    // DCIM lists ".", "..", the three large files and SMALL.TXT; F2 shows each size.
    std::string listed = dirbox("big.img", "Down Enter");
    EXPECT_EQ(testdata::screenCells(listed, 35, 7, 16), " TOTALFILES :  4");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(bigFiles[i].shown);
        std::string shown = bigFiles[i].shown;
        EXPECT_EQ(testdata::screenCells(listed, 15 + i, 9, shown.size()), shown);
        std::string keys = "Down Enter Down Down";
        for (size_t k = 0; k < i; ++k) {
            keys += " Down";
        }
        std::string panel = dirbox("big.img", keys + " F2");
        std::string size = " FILE SIZE : " + std::to_string(bigFiles[i].size) + " ";
        EXPECT_EQ(testdata::screenCells(panel, 24, 24, size.size()), size);
    }

    // Del on DISK.ISO (4 GiB - 1), then Backspace and Del on DCIM with the other two.
    dirbox("big.img", "Down Enter Down Down Down Down Del Enter");
    Fsck afterFile = fsck(path("big.img"));
    EXPECT_EQ(afterFile.remarks, "");
    CommandResult left = runCommand("cd " + quote(dir.string()) + " && mdir -b -i big.img ::DCIM");
    EXPECT_EQ(left.output, "::/DCIM/CLIP1.MOV\n::/DCIM/CLIP2.MOV\n::/DCIM/SMALL.TXT\n");
    EXPECT_EQ(afterFile.freeClusters, before.freeClusters + 524288);

    dirbox("big.img", "Down Del Enter");
    Fsck afterTree = fsck(path("big.img"));
    EXPECT_EQ(afterTree.remarks, "") << "no lost clusters, no wrong free count";
    left = runCommand("cd " + quote(dir.string()) + " && mdir -b -a -i big.img ::");
    EXPECT_EQ(left.output, "::/KEEP.TXT\n");
    ImageFile image(path("big.img"));
    Fat32 v = layoutOf(image);
    EXPECT_EQ(image.get32(uint64_t(v.fsInfo) * 512 + 488), afterTree.freeClusters);
}

// Records inside a deleted tree that the listing refuses (a forbidden byte in the name, a month
// 13, a size beyond the volume, a directory with a bad time) still own their chains: the tree
// deletion frees them all, and fsck.fat finds no lost cluster. A file whose name begins with a
// dot goes too.
TEST_F(EveryFileTest, ATreeDeletionFreesTheChainsOfRecordsTheListingRefuses) {
    struct Volume {
        const char* name;
        const char* make;
        const char* image;
    } volumes[] = {
        {"FAT12", "mkfs.fat -C -F 12 v.img 1440 >/dev/null", "-a v.img"},
        {"FAT16", "mkfs.fat -C -F 16 v.img 20000 >/dev/null", "v.img"},
        {"FAT32", "mkfs.fat -C -F 32 -s 1 v.img 40000 >/dev/null", "v.img"},
    };
    for (const Volume& vol : volumes) {
        SCOPED_TRACE(vol.name);
        sh("rm -f v.img && head -c 3000 /dev/urandom > three && " + std::string(vol.make) +
           " && mmd -i v.img ::T ::T/SUB && for f in NAME SIZE DATE DOT PLAIN; do"
           " mcopy -i v.img three ::T/$f.BIN || exit 1; done && mcopy -i v.img three ::T/SUB/IN.BIN"
           " && mcopy -i v.img three ::KEEP.BIN");
        // Each record patched in place: its slot is the one slot of that name in the image.
        auto patch = [&](const std::string& name11, size_t offset, const std::string& bytes) {
            std::string image = readFile(path("v.img"));
            size_t slot = image.find(name11);
            ASSERT_NE(slot, std::string::npos) << name11;
            ASSERT_EQ(slot % 32, 0u) << name11;
            std::fstream out(path("v.img"), std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(std::streamoff(slot + offset));
            out.write(bytes.data(), std::streamsize(bytes.size()));
        };
        patch("NAME    BIN", 1, "?");                           // a forbidden name byte
        patch("SIZE    BIN", 0x1C, "\xff\xff\xff\xff");         // more than the volume holds
        patch("DATE    BIN", 0x18, std::string("\xa1\x01", 2)); // month 13
        patch("DOT     BIN", 0, ".");                           // a leading dot
        patch("SUB        ", 0x17, "\xc8");                     // 25 o'clock: SUB is not listed
        std::string listed = dirbox(vol.image, "Enter");
        // ".", "..", ".OT.BIN" and PLAIN.BIN; the count leaves out what begins with a dot.
        EXPECT_EQ(testdata::screenCells(listed, 15, 6, 10), "__ .OT.BIN");
        EXPECT_EQ(testdata::screenCells(listed, 16, 6, 12), "__ PLAIN.BIN");
        EXPECT_EQ(testdata::screenCells(listed, 17, 6, 12), "            ");
        EXPECT_EQ(testdata::screenCells(listed, 35, 7, 16), " TOTALFILES :  1");

        dirbox(vol.image, "Del Enter");
        Fsck after = fsck(path("v.img"));
        EXPECT_EQ(after.remarks, "");
        CommandResult left = runCommand("cd " + quote(dir.string()) + " && mdir -b -a -i v.img ::");
        EXPECT_EQ(left.output, "::/KEEP.BIN\n");
    }
}
