/*
 * Drives the disk services from outside, as the system does: a test attaches a file or memory
 * image to a drive number, moves sectors through a buffer in far memory, and compares the buffer
 * with the image read by another route. Attached images, faults, counters and the journal are
 * global, so the fixture resets the machine and detaches images around a test, and gives it a
 * folder of its own. Many images are made by the system's partitioning and formatting tools, so
 * those tests need mkfs.fat, sfdisk or fdisk installed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host.h"
#include "platform/platform.h"

namespace {

// Linear address 0x50000. The largest run in these tests, 128 sectors of 512 bytes, fills this
// segment exactly and still ends below 1 MiB.
constexpr uint32_t bufferSegment = 0x5000;

// Packs a logical sector as the sector I/O of the system does (cylinder bits 8-9 into the
// sector byte, bits 10-11 times 64 added to the head byte).
struct Chs {
    // The raw bytes in the order cylinder, sector, head, so {0, 55, 15} is cylinder 0, sector 55,
    // head 15. A partition entry stores the same three the other way round.
    uint8_t cylinderByte, sectorByte, headByte;
};
// Cylinder 3071 is 0xBFF: the low byte is 0xFF, bits 8-9 are 3 and bits 10-11 are 2. With sector 7
// and head 0 this gives 0xFF, 0xC7 and 0x80. Cylinder bits above 11 are lost, and heads from 64 up
// leave room for bits 10-11 only while these are zero, as they are up to cylinder 1023.
Chs packAddress(uint64_t sector, uint32_t heads, uint32_t spt) {
    uint32_t inTrack = uint32_t(sector % spt);
    uint64_t track = sector / spt;
    uint32_t head = uint32_t(track % heads);
    uint32_t cylinder = uint32_t(track / heads);
    return {uint8_t(cylinder), uint8_t((inTrack + 1) | ((cylinder >> 8) & 3) << 6),
            uint8_t(head + ((cylinder >> 10) & 3) * 64)};
}

// Returns the service's status, 0 for success. The destination can be moved, while writeChs takes
// its data from the start of the buffer segment.
uint8_t readChs(uint8_t drive, Chs address, uint8_t count = 1, uint32_t segment = bufferSegment,
                uint32_t offset = 0) {
    return readDiskSectors(drive, address.cylinderByte, address.sectorByte, address.headByte, count,
                           segment, offset);
}

uint8_t writeChs(uint8_t drive, Chs address, uint8_t count = 1) {
    return writeDiskSectors(drive, address.cylinderByte, address.sectorByte, address.headByte,
                            count, bufferSegment, 0);
}

// A copy, so a sector received earlier can still be compared after the next transfer has
// overwritten the buffer.
std::vector<uint8_t> bufferBytes(uint32_t length, uint32_t offset = 0) {
    std::vector<uint8_t> bytes(length);
    copyFromFar(bytes.data(), bufferSegment, offset, length);
    return bytes;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads through a descriptor of its own, past the disk service, and so shows what has reached the
// file without any presentation. It counts in 512-byte sectors whatever the image's logical sector
// size is.
std::vector<uint8_t> fileSector(const std::string& path, uint64_t sector) {
    std::vector<uint8_t> bytes(512);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, bytes.data(), 512, off_t(sector * 512)), 512);
    close(fd);
    return bytes;
}

// Runs a shell command with the system tool folders on the path; true on exit status 0.
bool run(const std::string& command) {
    // mkfs.fat, sfdisk and fdisk often lie in the sbin folders, which an ordinary user's path may
    // lack. Of several commands joined by semicolons, the status of the last one decides.
    std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// A boot sector with a FAT BPB, for classification and geometry tests.
std::vector<uint8_t> fatBootSector(uint16_t totalSmall, uint32_t totalLarge, uint16_t fatSize,
                                   uint16_t spt, uint16_t heads, uint8_t perCluster = 1) {
    // A fatSize of 0 makes the sector FAT32: no root entries, the FAT size in the 32-bit field,
    // and a root cluster. The FAT type follows from the cluster count: 2880 sectors less 1
    // reserved, 2 x 9 of FAT and 14 of root directory leave 2847 clusters, which is FAT12.
    std::vector<uint8_t> s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    putLe16(&s[0x0B], 512);
    s[0x0D] = perCluster;
    putLe16(&s[0x0E], 1);
    s[0x10] = 2;
    putLe16(&s[0x11], fatSize == 0 ? 0 : 224);
    putLe16(&s[0x13], totalSmall);
    putLe16(&s[0x16], fatSize);
    putLe16(&s[0x18], spt);
    putLe16(&s[0x1A], heads);
    putLe32(&s[0x20], totalLarge);
    putLe32(&s[0x24], fatSize == 0 ? 1000 : 0);
    putLe32(&s[0x2C], fatSize == 0 ? 2 : 0); // FAT32: the root at cluster 2, as mkfs.fat puts it
    s[0x1FE] = 0x55;
    s[0x1FF] = 0xAA;
    return s;
}

// An in-memory image whose every sector starts with its own number, to see where reads land.
std::vector<uint8_t> numberedImage(uint32_t sectors) {
    std::vector<uint8_t> bytes(size_t(sectors) * 512, 0);
    for (uint32_t s = 0; s < sectors; ++s) {
        // The number stands at byte 4 of the sector, where the tests look for it with peek32. Byte
        // 0 stays 0, so an image of these sectors has no jump instruction, and with no signature
        // either it attaches as a disk without partitions.
        putLe32(&bytes[size_t(s) * 512 + 4], s);
    }
    return bytes;
}

// Gives each test a fresh machine, no attached images, counting of transfer attempts switched on,
// and an empty temporary folder that path() names files in.
struct DiskTest : ::testing::Test {
    std::string dir;

    void SetUp() override {
        resetMachine();
        detachAllImages();
        countTransfers(true);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/dirbox-disk-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
        // zero byte.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name.data();
    }
    void TearDown() override {
        // Images are detached before their files are removed, so no drive still holds one open or
        // locked.
        detachAllImages();
        countTransfers(false);
        run("rm -rf '" + dir + "'");
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Each case goes three ways: the packed bytes are compared with ones worked out by hand, a marker
// written through CHS is looked up at its offset in the image, and the marker is read back by CHS
// and by the extended service. A mistake made alike in reading and writing would still show at the
// offset.
TEST_F(DiskTest, CylinderAddressesReachTheRightOffsets) {
    // A sparse 8.5 GB hard disk reaches cylinder 1023 under 255/63.
    std::string disk = path("big.img");
    ASSERT_TRUE(run("truncate -s 8500M '" + disk + "'"));
    std::string error;
    ASSERT_TRUE(attachImageFile(0x80, disk, OpenMode::ReadWrite, error)) << error;
    // A floppy drive whose boot sector gives 2 heads and 18 sectors: at most 64 heads, so the
    // head byte's bits 6-7 carry cylinder bits 10-11.
    std::vector<uint8_t> floppy = numberedImage(4096 * 2 * 18);
    std::vector<uint8_t> boot = fatBootSector(2880, 0, 9, 18, 2);
    std::copy(boot.begin(), boot.end(), floppy.begin());
    attachImageMemory(0x00, floppy, OpenMode::ReadWrite);

    struct Case {
        uint8_t drive;
        uint32_t cylinder, head, sector; // sector 1-based
        Chs expected;
    };
    const Case cases[] = {
        {0x80, 1023, 1, 63, {0xFF, 0xFF, 0x01}}, {0x80, 1023, 254, 1, {0xFF, 0xC1, 0xFE}},
        {0x80, 256, 0, 1, {0x00, 0x41, 0x00}},   {0x00, 1024, 0, 1, {0x00, 0x01, 0x40}},
        {0x00, 1024, 1, 18, {0x00, 0x12, 0x41}}, {0x00, 2047, 1, 5, {0xFF, 0xC5, 0x41}},
        {0x00, 3071, 0, 7, {0xFF, 0xC7, 0x80}},  {0x00, 4095, 1, 18, {0xFF, 0xD2, 0xC1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "drive " << int(c.drive) << " cylinder " << c.cylinder
                                        << " head " << c.head << " sector " << c.sector);
        uint32_t heads = c.drive == 0x80 ? 255 : 2;
        uint32_t spt = c.drive == 0x80 ? 63 : 18;
        // Cylinder 1023, head 1, sector 63 is (1023 x 255 + 1) x 63 + 62 = 16,434,620. The
        // subtraction is there because sectors count from 1 within a track.
        uint64_t lba = (uint64_t(c.cylinder) * heads + c.head) * spt + c.sector - 1;
        Chs packed = packAddress(lba, heads, spt);
        EXPECT_EQ(packed.cylinderByte, c.expected.cylinderByte);
        EXPECT_EQ(packed.sectorByte, c.expected.sectorByte);
        EXPECT_EQ(packed.headByte, c.expected.headByte);
        // Written through the CHS service, the marker lands at lba * 512 in the image ...
        uint8_t marker[512];
        // The pattern depends on the sector number, so a transfer that lands one sector off does
        // not match.
        for (int i = 0; i < 512; ++i) {
            marker[i] = uint8_t(lba * 7 + uint64_t(i));
        }
        copyToFar(bufferSegment, 0, marker, 512);
        ASSERT_EQ(writeChs(c.drive, packed), 0);
        // The file is read back through its own descriptor and the floppy from the service's
        // memory image; neither passes through the read services under test.
        std::vector<uint8_t> stored =
            c.drive == 0x80
                ? fileSector(disk, lba)
                : std::vector<uint8_t>(memoryImage(0x00).begin() + long(lba * 512),
                                       memoryImage(0x00).begin() + long(lba * 512) + 512);
        EXPECT_EQ(0, memcmp(stored.data(), marker, 512));
        // ... and comes back through both reads.
        fillFar(bufferSegment, 0, 0, 512);
        // The buffer was zeroed first, otherwise the marker left from the write would pass for a
        // successful read.
        ASSERT_EQ(readChs(c.drive, packed), 0);
        EXPECT_EQ(0, memcmp(bufferBytes(512).data(), marker, 512));
        fillFar(bufferSegment, 0, 0, 512);
        ASSERT_EQ(extendedReadSectors(c.drive, uint32_t(lba), 1, bufferSegment, 0), 0);
        EXPECT_EQ(0, memcmp(bufferBytes(512).data(), marker, 512));
    }
    uint16_t heads = 0, spt = 0;
    uint32_t total = 0;
    ASSERT_TRUE(driveGeometry(0x80, heads, spt, total));
    EXPECT_EQ(heads, 255);
    EXPECT_EQ(spt, 63);
    // 2048 sectors to the megabyte: 17,408,000, more than the 16,450,560 that CHS can reach under
    // 255/63.
    EXPECT_EQ(total, 8500u * 2048);
    ASSERT_TRUE(driveGeometry(0x00, heads, spt, total));
    EXPECT_EQ(heads, 2);
    EXPECT_EQ(spt, 18);
    EXPECT_FALSE(driveGeometry(0x01, heads, spt, total));
}

// A refused transfer must leave both the buffer and the image as they were, including the part of
// a run that lies inside the disk. The floppy has 80 cylinders of 36 sectors; the hard disk has
// 1000 sectors, which end within its first cylinder.
TEST_F(DiskTest, BadAddressesAndTheImageEndTransferNothing) {
    std::vector<uint8_t> floppy = numberedImage(2880);
    std::vector<uint8_t> boot = fatBootSector(2880, 0, 9, 18, 2);
    std::copy(boot.begin(), boot.end(), floppy.begin());
    attachImageMemory(0x00, floppy, OpenMode::ReadWrite);
    attachImageMemory(0x80, numberedImage(1000), OpenMode::ReadWrite);

    struct Case {
        const char* what;
        uint8_t drive;
        Chs address;
        uint8_t count;
    };
    // The cases sit just past a limit. Heads run from 0 to 254, so 255 is refused; 0xC0 has
    // cylinder bits set but a sector number of 0; head 16 begins at 16 x 63 = 1008, past 1000. On
    // the floppy, head byte 0x40 means cylinder 1024. The two runs of 2 start on the last sector,
    // so half of each would fit.
    const Case cases[] = {
        {"sector 0", 0x00, {0, 0x00, 0}, 1},
        {"sector above the track", 0x00, {0, 19, 0}, 1},
        {"head beyond the heads", 0x00, {0, 1, 2}, 1},
        {"count 0", 0x00, {0, 1, 0}, 0},
        {"cylinder past the end", 0x00, {80, 1, 0}, 1},
        {"run over the end", 0x00, {79, 18, 1}, 2},
        {"high cylinder bits past the end", 0x00, {0, 1, 0x40}, 1},
        {"hard disk: head 255", 0x80, {0, 1, 255}, 1},
        {"hard disk: sector 0", 0x80, {0, 0xC0, 0}, 1},
        {"hard disk: past the end", 0x80, {0, 1, 16}, 1},
        {"hard disk: last sectors and beyond", 0x80, {0, 55, 15}, 2},
        {"no image", 0x01, {0, 1, 0}, 1},
        {"no such drive", 0x82, {0, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 1024 bytes cover the longest run here, two sectors, so a first sector moved before the
        // refusal would be seen.
        fillFar(bufferSegment, 0, 0xA5, 1024);
        EXPECT_NE(readChs(c.drive, c.address, c.count), 0);
        EXPECT_EQ(bufferBytes(1024), std::vector<uint8_t>(1024, 0xA5));
        EXPECT_NE(writeChs(c.drive, c.address, c.count), 0);
    }
    EXPECT_EQ(memoryImage(0x80), numberedImage(1000));
    // The last sector itself is there: 1000 = 15 * 63 + 55, so sector 999 is head 15, sector 55.
    ASSERT_EQ(readChs(0x80, {0, 55, 15}), 0);
    EXPECT_EQ(peek32(bufferSegment, 4), 999u);
    ASSERT_EQ(readChs(0x00, {79, 18, 1}), 0);
    EXPECT_EQ(peek32(bufferSegment, 4), 2879u);

    // The extended service: the same end rule, never wrapping.
    fillFar(bufferSegment, 0, 0xA5, 1024);
    EXPECT_NE(extendedReadSectors(0x80, 999, 2, bufferSegment, 0), 0);
    // 0xFFFFFFFF + 2 is 1 in 32 bits, so an end check done in that width would let this through.
    EXPECT_NE(extendedReadSectors(0x80, 0xFFFFFFFF, 2, bufferSegment, 0), 0);
    EXPECT_NE(extendedReadSectors(0x80, 10, 0, bufferSegment, 0), 0);
    EXPECT_EQ(bufferBytes(1024), std::vector<uint8_t>(1024, 0xA5));
    EXPECT_NE(extendedWriteSectors(0x80, 1000, 1, bufferSegment, 0), 0);
    ASSERT_EQ(extendedReadSectors(0x80, 998, 2, bufferSegment, 0), 0);
    // The run that ends exactly at the last sector is accepted and arrives in order.
    EXPECT_EQ(peek32(bufferSegment, 4), 998u);
    EXPECT_EQ(peek32(bufferSegment, 512 + 4), 999u);
}

// A sparse image reads and writes as the whole bytes it stands for: held sectors as given,
// every other one as zeros, nothing past its end.
TEST_F(DiskTest, SparseImageBehavesAsItsWholeBytes) {
    // Two drives carry the same contents, one as plain bytes and one as held sectors, and reads
    // from both are compared. The plain image serves as the reference for the sparse one.
    std::vector<uint8_t> whole = numberedImage(300);
    SparseSectors held;
    for (uint32_t s = 0; s < 300; ++s) {
        // Every third sector is zeroed in the reference and left out of held, so any run of two or
        // more sectors meets a hole, except those like 1-2 or 4-5 that lie between two.
        if (s % 3 == 0) {
            std::fill_n(whole.begin() + s * 512, 512, 0); // a hole
            continue;
        }
        std::copy_n(whole.begin() + s * 512, 512, held[s].begin());
    }
    attachImageMemory(0x80, whole, OpenMode::ReadWrite);
    attachSparseImage(0x81, 300, held, OpenMode::ReadWrite);
    const uint32_t other = 0x8000; // a second place in the buffer
    // Pairs such as 2-3 cross from a held sector into a hole, 62-63 crosses a track end under 63
    // sectors per track, and 298-299 ends at the image's last sector, itself a hole.
    for (uint32_t s : {0u, 1u, 2u, 3u, 62u, 63u, 64u, 298u}) {
        SCOPED_TRACE(s);
        fillFar(bufferSegment, 0, 0xA5, 1024);
        fillFar(bufferSegment, other, 0x5A, 1024);
        ASSERT_EQ(extendedReadSectors(0x80, s, 2, bufferSegment, 0), 0);
        ASSERT_EQ(extendedReadSectors(0x81, s, 2, bufferSegment, other), 0);
        EXPECT_EQ(std::memcmp(farPointer(bufferSegment, 0, 1024),
                              farPointer(bufferSegment, other, 1024), 1024),
                  0);
    }
    // Writes, into a hole too, read back.
    fillFar(bufferSegment, 0, 0x3C, 1024);
    // Sector 5 was held and sector 6 was a hole, so one run covers both kinds.
    ASSERT_EQ(extendedWriteSectors(0x81, 5, 2, bufferSegment, 0), 0);
    fillFar(bufferSegment, other, 0, 1024);
    ASSERT_EQ(extendedReadSectors(0x81, 5, 2, bufferSegment, other), 0);
    EXPECT_EQ(bufferBytes(1024, other), std::vector<uint8_t>(1024, 0x3C));
    EXPECT_NE(extendedReadSectors(0x81, 299, 2, bufferSegment, other), 0) << "past the end";
    EXPECT_NE(readDiskSectors(0x81, 4, 1, 0, 1, bufferSegment, other), 0)
        << "cylinder 4 is past the end";
    // A sparse image has no flat byte array to hand out, so its contents can be checked through
    // reads but not through memoryImage.
    EXPECT_TRUE(memoryImage(0x81).empty());
}

// The file has 2048 sectors in pages of 8. Its contents are also kept in memory with the holes as
// zeros, and each run read from the drive is compared with that copy.
TEST_F(DiskTest, ImageFileWithHolesReadsAsItsBytesAcrossEveryHoleEdge) {
    // A 1 MB file of 4 KB pages, data in some and holes in the others (as truncate and
    // mkfs.fat leave an image), the last page a hole: every run that starts, ends or lies in
    // a hole or in data, and runs that cross several edges, read as the bytes themselves.
    constexpr uint32_t pages = 256;
    constexpr uint32_t sectorsPerPage = 8;
    std::vector<uint8_t> whole = numberedImage(pages * sectorsPerPage);
    std::string file = path("holes.img");
    ASSERT_TRUE(run("truncate -s " + std::to_string(whole.size()) + " '" + file + "'"));
    int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (uint32_t page = 0; page < pages; ++page) {
        // Pages that leave 3 or 4 when divided by 7 form pairs of data pages. Page 100 leaves 2
        // and is added by name, which joins it to 101 and 102. Page 255 leaves 3, so it has to be
        // excluded for the file to end in a hole.
        bool data =
            page == 0 || ((page % 7 == 3 || page % 7 == 4 || page == 100) && page != pages - 1);
        if (!data) {
            std::fill_n(whole.begin() + page * 4096, 4096, 0);
            continue;
        }
        ASSERT_EQ(pwrite(fd, whole.data() + page * 4096, 4096, off_t(page) * 4096), 4096);
    }
    // The file system may assign blocks late; without the sync the block count read next might not
    // show what the file will occupy.
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
    struct stat info = {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // st_blocks counts units of 512 bytes. Where the file system fills holes with real blocks the
    // test stops here, since nothing below would test a hole.
    ASSERT_LT(uint64_t(info.st_blocks) * 512, whole.size()) << "the file system keeps no holes";
    std::string error;
    ASSERT_TRUE(attachImageFile(0x80, file, OpenMode::ReadOnly, error)) << error;
    struct Run {
        uint32_t first;
        uint16_t count;
    };
    const Run runs[] = {
        {0, 64},                // data, then a hole, then data
        {8, 16},                // a hole alone, two pages
        {20, 24},               // a hole's end, data, then the next hole
        {24, 16},               // data alone, two pages
        {27, 3},                // a short run inside data
        {9, 5},                 // a short run inside a hole
        {790, 20},              // the page of data at 100 between holes
        {pages * 8 - 40, 40},   // the last pages, a hole to the end of the file
        {pages * 8 - 128, 128}, // 64 KB across several edges
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(std::to_string(r.first) + " +" + std::to_string(r.count));
        fillFar(bufferSegment, 0, 0xA5, uint32_t(r.count) * 512);
        ASSERT_EQ(extendedReadSectors(0x80, r.first, r.count, bufferSegment, 0), 0);
        EXPECT_TRUE(bufferBytes(uint32_t(r.count) * 512) ==
                    std::vector<uint8_t>(whole.begin() + r.first * 512,
                                         whole.begin() + (r.first + r.count) * 512));
    }
    // Cut short under us, the file's lost end is a failed read, not a hole of zeros.
    ASSERT_TRUE(run("truncate -s 512K '" + file + "'"));
    // The file now ends at sector 1024, but the drive keeps the size it had when attached, so
    // sectors 2008 to 2047 pass the range check and the failure has to come from reading the file.
    // Sectors 24 to 39 are still there.
    EXPECT_NE(extendedReadSectors(0x80, pages * 8 - 40, 40, bufferSegment, 0), 0);
    EXPECT_EQ(extendedReadSectors(0x80, 24, 16, bufferSegment, 0), 0);
}

// The buffer must lie wholly below 1 MiB, whichever service is called. Neither memory nor the
// image may change when it does not.
TEST_F(DiskTest, TransfersToMissingMemoryFailWithoutMovingAnything) {
    attachImageMemory(0x80, numberedImage(100), OpenMode::ReadWrite);
    // 0xFFFF:0x000F is linear 0xFFFFF, the last byte below 1 MiB, so a partial transfer up to the
    // limit would overwrite this value.
    poke8(0xFFFF, 0x0F, 0x5A);
    EXPECT_NE(extendedReadSectors(0x80, 3, 1, 0xFFFF, 0), 0);      // runs past 1 MiB
    EXPECT_NE(extendedReadSectors(0x80, 3, 2, 0xFF00, 0x0F00), 0); // the second sector would
    EXPECT_NE(readDiskSectors(0x80, 0, 1, 0, 1, 0xFFFF, 0x10), 0); // starts at 1 MiB
    EXPECT_NE(extendedWriteSectors(0x80, 3, 1, 0xFFF0, 0x100), 0);
    EXPECT_EQ(peek8(0xFFFF, 0x0F), 0x5A);
    EXPECT_EQ(peek32(0xFF00, 0x0F00 + 4), 0u);
    EXPECT_EQ(memoryImage(0x80), numberedImage(100));
    // The last whole sector below 1 MiB is fine.
    EXPECT_EQ(extendedReadSectors(0x80, 3, 1, 0xFFE0, 0), 0);
    // 0xFFE0:0 is linear 0xFFE00, and 512 bytes from there end exactly at 1 MiB.
    EXPECT_EQ(peek32(0xFFE0, 4), 3u);
}

// Follows the chain of tables the way the system does, using the CHS addresses presented in each
// table to find the next one and then the volumes. The expected places are those sfdisk gave them:
// EBRs at 83968 and 102400, with their volumes 2048 sectors further on, at 86016 and 104448.
TEST_F(DiskTest, PartitionedDiskIsPresentedUnderItsGeometry) {
    // Volumes made by mkfs.fat inside sfdisk's partitions: mkfs.fat writes a geometry of its
    // own into each boot sector, which disagrees with the tables' 255/63.
    std::string disk = path("disk.img");
    ASSERT_TRUE(run("truncate -s 160M '" + disk + "'"));
    ASSERT_TRUE(
        run("printf 'label: dos\\n2048,81920,6\\n83968,,5\\n,16384,1\\n,,c\\n' | sfdisk -q '" +
            disk + "'"));
    ASSERT_TRUE(run("mkfs.fat -F 16 --offset=2048 '" + disk + "' 40960"));
    ASSERT_TRUE(run("mkfs.fat -F 12 --offset=86016 '" + disk + "' 8192"));
    ASSERT_TRUE(run("mkfs.fat -F 32 --offset=104448 '" + disk + "' 111616"));
    std::vector<uint8_t> rawBoot = fileSector(disk, 2048);
    // If the raw geometry were 63 and 255 already, the comparison further down could not tell a
    // presented boot sector from a raw one.
    ASSERT_FALSE(le16(&rawBoot[0x18]) == 63 && le16(&rawBoot[0x1A]) == 255)
        << "mkfs.fat chose 255/63 itself; the test shows nothing";
    std::string before = readWholeFile(disk);

    ImageKind kind = ImageKind::None;
    std::string error;
    ASSERT_TRUE(probeImageFile(disk, kind, error)) << error;
    EXPECT_EQ(kind, ImageKind::PartitionedDisk);
    ASSERT_TRUE(attachImageFile(0x80, disk, OpenMode::ReadWrite, error)) << error;

    // An entry holds head, sector, cylinder in its bytes 1 to 3, and Chs wants them in reverse.
    auto entryAddress = [](const std::vector<uint8_t>& table, int entry) {
        const uint8_t* e = &table[0x1BE + entry * 16];
        return Chs{e[3], e[2], e[1]};
    };
    auto readAt = [](Chs address) {
        fillFar(bufferSegment, 0, 0, 512);
        EXPECT_EQ(readChs(0x80, address), 0);
        return bufferBytes(512);
    };
    // The system's own arithmetic: the table sector from a start address under the boot
    // sector's geometry, then any volume sector packed with that geometry.
    auto chsToSector = [](Chs a, uint32_t heads, uint32_t spt) {
        // Undoes packAddress for cylinders below 1024. The two high cylinder bits come from the
        // sector byte, and the head byte is taken whole, since 255 heads need all of it.
        uint32_t cylinder = a.cylinderByte + uint32_t(a.sectorByte >> 6) * 256;
        return (cylinder * heads + a.headByte) * spt + (a.sectorByte & 0x3F) - 1;
    };
    struct Volume {
        const char* name;
        uint32_t tableSector; // where the table holding its entry lies in the image
        uint32_t bootSector;
    };
    std::vector<uint8_t> mbr = readAt({0, 1, 0});
    // Each read depends on the address presented in the table before it, so a wrong one in the MBR
    // makes the later tables wrong as well.
    std::vector<uint8_t> ebr1 = readAt(entryAddress(mbr, 1));
    std::vector<uint8_t> ebr2 = readAt(entryAddress(ebr1, 1));
    EXPECT_EQ(ebr1, [&] {
        // The received table bytes, 0x1BE to 0x1FD, are laid over the raw sector; whatever still
        // differs was changed outside the table.
        std::vector<uint8_t> raw = fileSector(disk, 83968);
        std::copy(ebr1.begin() + 0x1BE, ebr1.begin() + 0x1FE, raw.begin() + 0x1BE);
        return raw;
    }()) << "only the table part of an EBR differs";
    struct Step {
        Volume volume;
        Chs tableAddress;
        std::vector<uint8_t> table;
        int entry;
    };
    const Step steps[] = {
        {{"C: primary FAT16", 0, 2048}, Chs{0, 1, 0}, mbr, 0},
        {{"D: first logical FAT12", 83968, 86016}, entryAddress(mbr, 1), ebr1, 0},
        {{"E: second logical FAT32", 102400, 104448}, entryAddress(ebr1, 1), ebr2, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.volume.name);
        std::vector<uint8_t> boot = readAt(entryAddress(step.table, step.entry));
        std::vector<uint8_t> raw = fileSector(disk, step.volume.bootSector);
        EXPECT_EQ(le16(&boot[0x18]), 63);
        EXPECT_EQ(le16(&boot[0x1A]), 255);
        // The raw boot sector gets the two presented values, after which both must be equal in all
        // 512 bytes.
        putLe16(&raw[0x18], 63);
        putLe16(&raw[0x1A], 255);
        EXPECT_EQ(boot, raw) << "a boot sector differs only in its geometry";
        uint16_t spt = le16(&boot[0x18]);
        uint16_t heads = le16(&boot[0x1A]);
        // The table's own place is recovered from its CHS address, and the entry's relative start
        // is added to it. For the second logical volume that is 102400 + 2048 = 104448.
        uint32_t tableSector = chsToSector(step.tableAddress, heads, spt);
        EXPECT_EQ(tableSector, step.volume.tableSector);
        uint32_t relative = le32(&step.table[0x1BE + step.entry * 16 + 8]);
        uint32_t volumeStart = tableSector + relative;
        EXPECT_EQ(volumeStart, step.volume.bootSector);
        uint32_t fatStart = volumeStart + le16(&boot[0x0E]);
        // FAT keeps the total in the 16-bit field when it fits there, and otherwise leaves that at
        // 0 and uses the 32-bit one. The sectors then tried include the very last of the volume.
        uint32_t total = le16(&boot[0x13]) != 0 ? le16(&boot[0x13]) : le32(&boot[0x20]);
        for (uint32_t sector : {fatStart, fatStart + 100, volumeStart + total - 1}) {
            SCOPED_TRACE(sector);
            EXPECT_EQ(readAt(packAddress(sector, heads, spt)), fileSector(disk, sector));
        }
    }
    // The presented sectors cannot be written, and nothing above changed the image.
    copyToFar(bufferSegment, 0, mbr.data(), 512);
    // Storing a presented sector would put the presented addresses and geometry into the image, so
    // the write is refused even when it brings back the bytes just read.
    EXPECT_NE(writeChs(0x80, {0, 1, 0}), 0);
    EXPECT_NE(extendedWriteSectors(0x80, 83968, 1, bufferSegment, 0), 0);
    // The run covers 104446 to 104449 with the boot sector 104448 in the middle; one presented
    // sector refuses the whole run, also the parts beside it.
    EXPECT_NE(extendedWriteSectors(0x80, 104446, 4, bufferSegment, 0), 0);
    flushDisks();
    EXPECT_TRUE(readWholeFile(disk) == before);
}

// The largest sector CHS can name under 255/63 is 16,450,559, and the logical volume starts at
// 17,000,000. Its EBR lies at 18432, where the extended partition starts, and can still be reached
// by address.
TEST_F(DiskTest, EntryBeyondCylinder1023GetsAnAddressNoSectorHas) {
    // A logical volume placed past 8.4 GB: its start cannot be written as CHS.
    std::string disk = path("far.img");
    ASSERT_TRUE(run("truncate -s 9000M '" + disk + "'"));
    ASSERT_TRUE(run("printf 'label: dos\\n2048,16384,1\\n18432,,5\\n17000000,16384,1\\n' | "
                    "sfdisk -q '" +
                    disk + "'"));
    ASSERT_TRUE(run("mkfs.fat -F 12 --offset=2048 '" + disk + "' 8192"));
    std::string error;
    ASSERT_TRUE(attachImageFile(0x80, disk, OpenMode::ReadOnly, error)) << error;
    ASSERT_EQ(readChs(0x80, {0, 1, 0}), 0);
    std::vector<uint8_t> mbr = bufferBytes(512);
    // The second MBR entry is the extended partition; its address bytes are passed in the order
    // cylinder, sector, head.
    ASSERT_EQ(readChs(0x80, {mbr[0x1BE + 16 + 3], mbr[0x1BE + 16 + 2], mbr[0x1BE + 16 + 1]}), 0);
    std::vector<uint8_t> ebr = bufferBytes(512);
    const uint8_t* logical = &ebr[0x1BE];
    EXPECT_EQ(logical[1], 0xFF);
    EXPECT_EQ(logical[2], 0xFF);
    EXPECT_EQ(logical[3], 0xFF);
    // 0xFF in all three bytes means cylinder 1023, sector 63, head 255. Heads end at 254, so the
    // drive refuses the address instead of delivering some other sector.
    EXPECT_NE(readChs(0x80, {logical[3], logical[2], logical[1]}), 0);
}

// An unpartitioned FAT volume in a hard disk drive must look like a disk with a single partition
// that starts at sector 0, while all other sectors stay where they are and can be written.
TEST_F(DiskTest, SuperfloppySectorZeroCarriesOneEntry) {
    struct Case {
        const char* what;
        const char* mkfs;
        const char* size;
        uint8_t type;
    };
    // 20 MB are 40,960 sectors and give type 0x04; 64 MB are 131,072 and give 0x06. The sizes also
    // serve as file names, so they have to differ.
    const Case cases[] = {
        {"FAT32", "-F 32", "40M", 0x0C},
        {"FAT16 below 65536 sectors", "-F 16", "20M", 0x04},
        {"FAT16 from 65536 sectors", "-F 16", "64M", 0x06},
        {"FAT12 floppy on a hard disk drive", "-F 12", "1440K", 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string disk = path(std::string("super-") + c.size + ".img");
        ASSERT_TRUE(run("truncate -s " + std::string(c.size) + " '" + disk + "'"));
        ASSERT_TRUE(run("mkfs.fat " + std::string(c.mkfs) + " '" + disk + "'"));
        std::string before = readWholeFile(disk);
        uint32_t sectors = uint32_t(before.size() / 512);
        ImageKind kind = ImageKind::None;
        std::string error;
        int bits = 0;
        ASSERT_TRUE(probeImageFile(disk, kind, error, &bits));
        // The probe calls the 1.44 MB volume a floppy from its contents and size. In drive 0x81 it
        // is presented as a superfloppy all the same, because there the drive number and a FAT
        // boot sector decide.
        EXPECT_EQ(kind, c.type == 0x01 ? ImageKind::Floppy : ImageKind::Superfloppy);
        EXPECT_EQ(bits, c.type == 0x01 ? 12 : c.type == 0x0C ? 32 : 16);
        ASSERT_TRUE(attachImageFile(0x81, disk, OpenMode::ReadWrite, error)) << error;
        ASSERT_EQ(readChs(0x81, {0, 1, 0}), 0);
        std::vector<uint8_t> sector0 = bufferBytes(512);
        std::vector<uint8_t> raw = fileSector(disk, 0);
        const uint8_t* entry = &sector0[0x1BE];
        EXPECT_EQ(entry[0], 0x80);
        EXPECT_EQ(entry[1], 0);
        EXPECT_EQ(entry[2], 1);
        EXPECT_EQ(entry[3], 0);
        EXPECT_EQ(entry[4], c.type);
        // Start 0 and a length of the whole disk: the partition includes the sector its table is
        // in.
        EXPECT_EQ(le32(entry + 8), 0u);
        EXPECT_EQ(le32(entry + 12), sectors);
        // The other three entries must be empty, or leftover boot code would be taken for
        // partitions.
        EXPECT_EQ(std::vector<uint8_t>(sector0.begin() + 0x1CE, sector0.begin() + 0x1FE),
                  std::vector<uint8_t>(48, 0));
        EXPECT_EQ(le16(&sector0[0x18]), 63);
        EXPECT_EQ(le16(&sector0[0x1A]), 255);
        // Everything else is the boot sector as it lies in the image.
        putLe16(&raw[0x18], 63);
        putLe16(&raw[0x1A], 255);
        std::copy(sector0.begin() + 0x1BE, sector0.begin() + 0x1FE, raw.begin() + 0x1BE);
        EXPECT_EQ(sector0, raw);
        // The entry's start address leads to sector 0 again, and no sector moves.
        uint32_t last = sectors - 1;
        ASSERT_EQ(readChs(0x81, packAddress(last, 255, 63)), 0);
        EXPECT_EQ(bufferBytes(512), fileSector(disk, last));
        copyToFar(bufferSegment, 0, sector0.data(), 512);
        EXPECT_NE(writeChs(0x81, {0, 1, 0}), 0);
        // The run begins at the presented sector 0, so sector 1 is not written either; alone it
        // can be written, as the next call shows.
        EXPECT_NE(extendedWriteSectors(0x81, 0, 2, bufferSegment, 0), 0);
        EXPECT_EQ(extendedWriteSectors(0x81, 1, 1, bufferSegment, 0), 0);
        EXPECT_EQ(extendedWriteSectors(0x81, 1, 1, bufferSegment, 512), 0); // put it back
        // Sector 1 gets its original bytes back here, so the comparison of the whole file would
        // show any change the refused writes had made.
        copyToFar(bufferSegment, 512, before.data() + 512, 512);
        EXPECT_EQ(extendedWriteSectors(0x81, 1, 1, bufferSegment, 512), 0);
        EXPECT_TRUE(readWholeFile(disk) == before);
        detachAllImages();
    }
}

// A floppy drive hands out sector 0 unchanged and takes its geometry from it, here 2 heads and 18
// sectors, rather than 255/63.
TEST_F(DiskTest, FloppyDriveUsesItsBootSectorGeometryAsItStands) {
    std::string disk = path("floppy.img");
    ASSERT_TRUE(run("mkfs.fat -C -F 12 '" + disk + "' 1440"));
    std::string error;
    ASSERT_TRUE(attachImageFile(0x00, disk, OpenMode::ReadWrite, error)) << error;
    ASSERT_EQ(readChs(0x00, {0, 1, 0}), 0);
    EXPECT_EQ(bufferBytes(512), fileSector(disk, 0)); // nothing presented on a floppy
    uint16_t heads = 0, spt = 0;
    uint32_t total = 0;
    ASSERT_TRUE(driveGeometry(0x00, heads, spt, total));
    EXPECT_EQ(heads, 2);
    EXPECT_EQ(spt, 18);
    EXPECT_EQ(total, 2880u);
    // Sector 35: cylinder 0, head 1, sector 18; a piece of 18 from sector 36.
    ASSERT_EQ(readChs(0x00, {0, 18, 1}, 1), 0);
    EXPECT_EQ(bufferBytes(512), fileSector(disk, 35));
    ASSERT_EQ(readChs(0x00, {1, 1, 0}, 18), 0);
    // The read took a whole track, sectors 36 to 53; its last sector lies 17 sectors into the
    // buffer.
    EXPECT_EQ(bufferBytes(512, 17 * 512), fileSector(disk, 53));
}

// Each call leaves one record, with its result, whether it succeeded, met a fault or ran past the
// end. CHS calls are recorded by sector number too, and calls made before the journal is switched
// on leave nothing.
TEST_F(DiskTest, TransferJournalKeepsTheOrderOfAttemptsAndTheirResults) {
    std::string error;
    attachImageMemory(0x80, numberedImage(200), OpenMode::ReadWrite);
    ASSERT_TRUE(setFaults("read:0x80:5", error)) << error;
    EXPECT_EQ(extendedReadSectors(0x80, 1, 1, bufferSegment, 0), 0) << "not yet on";
    setTransferJournal(true);
    // Sectors 3 to 6 include the faulted 5, so the run fails as a whole and is recorded with its
    // full length.
    EXPECT_EQ(extendedReadSectors(0x80, 3, 4, bufferSegment, 0), 0x10);
    EXPECT_EQ(extendedWriteSectors(0x80, 9, 2, bufferSegment, 0), 0);
    EXPECT_EQ(readChs(0x80, packAddress(7, 255, 63)), 0);
    EXPECT_NE(extendedReadSectors(0x80, 199, 2, bufferSegment, 0), 0); // past the end
    const std::vector<TransferRecord>& j = transferJournal();
    ASSERT_EQ(j.size(), 4u);
    struct Expected {
        bool write, ok;
        uint32_t sector, count;
    };
    const Expected expected[] = {
        {false, false, 3, 4}, {true, true, 9, 2}, {false, true, 7, 1}, {false, false, 199, 2}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(j[i].drive, 0x80);
        EXPECT_EQ(j[i].write, expected[i].write);
        EXPECT_EQ(j[i].ok, expected[i].ok);
        EXPECT_EQ(j[i].sector, expected[i].sector);
        EXPECT_EQ(j[i].count, expected[i].count);
    }
    setTransferJournal(false);
    // j refers to the journal itself, not to a copy, so its records have to be checked before this
    // point: switching the journal off empties it.
    EXPECT_TRUE(transferJournal().empty());
}

// An injected fault must behave like a sector that is bad for good: repeating does not help, a
// longer run that touches it fails completely, and the failed attempts are counted.
TEST_F(DiskTest, InjectedFaultsFailEveryAttemptAndMoveNothing) {
    std::string error;
    attachImageMemory(0x80, numberedImage(200), OpenMode::ReadWrite);
    // A list may name single sectors or ranges, accepts 0X as well as 0x, and may name a drive
    // that has no image.
    ASSERT_TRUE(setFaults("read:0x80:5-6,write:0X80:10,read:0x01:3", error)) << error;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fillFar(bufferSegment, 0, 0xA5, 2048);
        EXPECT_NE(extendedReadSectors(0x80, 5, 1, bufferSegment, 0), 0);
        EXPECT_NE(extendedReadSectors(0x80, 3, 4, bufferSegment, 0), 0); // touches 5 and 6
        EXPECT_NE(readChs(0x80, packAddress(6, 255, 63)), 0);
        EXPECT_EQ(bufferBytes(2048), std::vector<uint8_t>(2048, 0xA5));
    }
    // Each round reaches sector 5 twice, alone and within 3-6, which makes 10 in five rounds.
    // Sector 6 gets the run and the CHS read, also 10, and sector 3 gets just the run, 5. An
    // attempt counts for each sector it covers, even when it fails.
    EXPECT_EQ(readAttempts(0x80, 5), 10u);
    EXPECT_EQ(readAttempts(0x80, 6), 10u);
    EXPECT_EQ(readAttempts(0x80, 3), 5u);
    // Neighbours and the other direction are untouched by the fault.
    EXPECT_EQ(extendedReadSectors(0x80, 7, 3, bufferSegment, 0), 0);
    EXPECT_EQ(peek32(bufferSegment, 4), 7u);
    EXPECT_EQ(extendedReadSectors(0x80, 10, 1, bufferSegment, 0), 0);
    fillFar(bufferSegment, 0, 0xEE, 1024);
    EXPECT_EQ(extendedWriteSectors(0x80, 5, 1, bufferSegment, 0), 0);
    // Sector 10 is faulted for writing, so sector 9 must stay unwritten as well; the comparison
    // with the expected image below shows that.
    EXPECT_NE(extendedWriteSectors(0x80, 9, 2, bufferSegment, 0), 0);
    EXPECT_NE(writeChs(0x80, packAddress(10, 255, 63)), 0);
    EXPECT_EQ(writeAttempts(0x80, 10), 2u);
    EXPECT_EQ(writeAttempts(0x80, 9), 1u);
    std::vector<uint8_t> expected = numberedImage(200);
    // Of all the writes tried, the one to sector 5 succeeded: its fault is for reading.
    std::fill(expected.begin() + 5 * 512, expected.begin() + 6 * 512, 0xEE);
    EXPECT_EQ(memoryImage(0x80), expected);
    resetDisk(0x80);
    resetDisk(0x80);
    EXPECT_EQ(resetCount(0x80), 2u);
    // One call clears the attempt counts and the reset counts together.
    clearTransferCounters();
    EXPECT_EQ(readAttempts(0x80, 5), 0u);
    EXPECT_EQ(resetCount(0x80), 0u);
    clearFaults();
    EXPECT_EQ(extendedReadSectors(0x80, 5, 2, bufferSegment, 0), 0);
}

// A list is accepted whole or not at all. A valid fault is set first, and after all the bad lists
// it must still be in force.
TEST_F(DiskTest, MalformedFaultListsAreRefusedAndChangeNothing) {
    std::string error;
    attachImageMemory(0x80, numberedImage(20), OpenMode::ReadWrite);
    ASSERT_TRUE(setFaults("read:0x80:4", error));
    // Near misses of the accepted form: missing or reversed ranges, stray commas and spaces, wrong
    // case, a drive number with an extra digit, and 4294967296, which is one more than 32 bits can
    // hold.
    const char* bad[] = {
        "read:0x80",
        "read:0x82:1",
        "read:80:1",
        "read:0x80:1-",
        "read:0x80:-1",
        "read:0x80:5-4",
        "read:0x80:x",
        "read:0x80:1,",
        ",read:0x80:1",
        "read:0x80:1,,x",
        "erase:0x80:1",
        "read :0x80:1",
        "read:0x80: 1",
        "stop-after-writes:",
        "stop-after-writes:0",
        "stop-after-writes:2,stop-after-writes:3",
        "read:0x80:4294967296",
        "read:0x080:1",
        "READ:0x80:1",
    };
    for (const char* list : bad) {
        SCOPED_TRACE(list);
        error.clear();
        EXPECT_FALSE(setFaults(list, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(extendedReadSectors(0x80, 4, 1, bufferSegment, 0), 0); // the old list holds
    const char* good[] = {"", "read:0x00:0", "write:0x81:0-4294967295", "write:0x01:7",
                          "stop-after-writes:7,read:0x01:2-2,write:0x80:3"};
    for (const char* list : good) {
        SCOPED_TRACE(list);
        EXPECT_TRUE(setFaults(list, error)) << error;
    }
    ASSERT_TRUE(setFaults("read:0x01:4", error)); // a drive without an image: nothing happens
    // The last accepted list replaced those before it, so sector 4 of drive 0x80, faulted at the
    // start, can be read again.
    EXPECT_EQ(extendedReadSectors(0x80, 4, 1, bufferSegment, 0), 0);
}

// The count runs across calls: sectors 1 and 2 from the first write and sector 10 from the second
// make three, and the process ends before sector 11. What was written up to then must be in the
// file.
TEST_F(DiskTest, StopAfterWritesEndsTheProcessRightAfterTheNthSector) {
    std::string disk = path("stop.img");
    ASSERT_TRUE(run("truncate -s 64K '" + disk + "'"));
    // The block runs in a child process, because stopping ends the process. The exit codes tell
    // the outcomes apart: 4 is the stop itself, 9 a failed setup, and 8 means that the writes went
    // through without stopping.
    EXPECT_EXIT(
        {
            std::string error;
            if (!attachImageFile(0x80, disk, OpenMode::ReadWrite, error) ||
                !setFaults("stop-after-writes:3", error)) {
                std::_Exit(9);
            }
            fillFar(bufferSegment, 0, 0x11, 2048);
            extendedWriteSectors(0x80, 1, 2, bufferSegment, 0); // sectors 1, 2
            fillFar(bufferSegment, 0, 0x22, 2048);
            extendedWriteSectors(0x80, 10, 4, bufferSegment, 0); // only sector 10 is written
            std::_Exit(8);
        },
        ::testing::ExitedWithCode(4), "");
    // The parent looks at the file after the child has gone, so it sees what the child's writes
    // had stored when it ended.
    std::string after = readWholeFile(disk);
    ASSERT_EQ(after.size(), 65536u);
    auto sectorFilled = [&](int sector, char value) {
        return after.substr(size_t(sector) * 512, 512) == std::string(512, value);
    };
    EXPECT_TRUE(sectorFilled(0, 0));
    EXPECT_TRUE(sectorFilled(1, 0x11));
    EXPECT_TRUE(sectorFilled(2, 0x11));
    EXPECT_TRUE(sectorFilled(10, 0x22));
    EXPECT_TRUE(sectorFilled(11, 0));
    EXPECT_TRUE(sectorFilled(13, 0));
}

// Covers both sides of a read-only image: writes through the drive are refused, and locks decide
// who else may open the file. Readers share it; a writer needs it alone.
TEST_F(DiskTest, ReadOnlyImagesStayUnchangedByteForByte) {
    std::string disk = path("ro.img");
    ASSERT_TRUE(run("mkfs.fat -C -F 12 '" + disk + "' 1440"));
    std::string before = readWholeFile(disk);
    std::string error;
    ASSERT_TRUE(attachImageFile(0x00, disk, OpenMode::ReadOnly, error)) << error;
    ASSERT_EQ(readChs(0x00, {0, 2, 0}, 4), 0);
    fillFar(bufferSegment, 0, 0x77, 4096);
    EXPECT_NE(writeChs(0x00, {0, 2, 0}, 4), 0);
    EXPECT_NE(writeChs(0x00, {79, 18, 1}, 1), 0);
    EXPECT_NE(extendedWriteSectors(0x00, 100, 8, bufferSegment, 0), 0);
    // A refused write still counts as an attempt.
    EXPECT_EQ(writeAttempts(0x00, 100), 1u);
    flushDisks();
    // A second reader may share it; a writer may not, and is told it is our own drive.
    ASSERT_TRUE(attachImageFile(0x01, disk, OpenMode::ReadOnly, error)) << error;
    // The lock conflicts even within one process, since each attach opens the file anew. The
    // message names the drive that has the file.
    EXPECT_FALSE(attachImageFile(0x80, disk, OpenMode::ReadWrite, error));
    EXPECT_NE(error.find(disk), std::string::npos);
    EXPECT_NE(error.find("already open as A:"), std::string::npos) << error;
    detachAllImages();
    // Another holder's shared lock lets readers in and keeps writers out.
    int holder = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // Stands in for another program: the service did not open this descriptor, so it cannot
    // connect the lock with one of its drives.
    ASSERT_EQ(flock(holder, LOCK_SH | LOCK_NB), 0);
    EXPECT_TRUE(attachImageFile(0x00, disk, OpenMode::ReadOnly, error)) << error;
    EXPECT_FALSE(attachImageFile(0x80, disk, OpenMode::ReadWrite, error));
    detachAllImages();
    // With all drives detached the holder's lock alone is in the way, so the message now has to
    // speak of another process and not of a drive.
    EXPECT_FALSE(attachImageFile(0x80, disk, OpenMode::ReadWrite, error));
    EXPECT_NE(error.find(disk), std::string::npos);
    EXPECT_NE(error.find("locked by another process"), std::string::npos) << error;
    close(holder);
    detachAllImages();
    EXPECT_TRUE(readWholeFile(disk) == before);
    // Read-only memory images too.
    std::vector<uint8_t> bytes = numberedImage(50);
    attachImageMemory(0x80, bytes, OpenMode::ReadOnly);
    EXPECT_NE(extendedWriteSectors(0x80, 3, 1, bufferSegment, 0), 0);
    EXPECT_EQ(memoryImage(0x80), bytes);
}

// A write is in the file when the call returns, without a flush, and the file stays locked for as
// long as it is attached.
TEST_F(DiskTest, WritesReachTheFileAtOnce) {
    std::string disk = path("rw.img");
    ASSERT_TRUE(run("mkfs.fat -C -F 12 '" + disk + "' 1440"));
    std::string error;
    ASSERT_TRUE(attachImageFile(0x00, disk, OpenMode::ReadWrite, error)) << error;
    fillFar(bufferSegment, 0, 0x3C, 1024);
    // Sector 40 is 2 x 18 + 4, hence cylinder 1, head 0, sector 5.
    ASSERT_EQ(writeChs(0x00, packAddress(40, 2, 18), 2), 0);
    EXPECT_EQ(fileSector(disk, 40), std::vector<uint8_t>(512, 0x3C)); // before any flush
    EXPECT_EQ(fileSector(disk, 41), std::vector<uint8_t>(512, 0x3C));
    // Attaching the same file to the same drive again replaces the image, lock and all.
    ASSERT_TRUE(attachImageFile(0x00, disk, OpenMode::ReadWrite, error)) << error;
    // The flush counter is global and may already stand above 0, so the test compares with its
    // value before the call.
    uint32_t flushes = flushCount();
    flushDisks();
    EXPECT_EQ(flushCount(), flushes + 1);
    // The image is held locked while attached.
    int fd = open(disk.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Even a shared lock is refused, so the drive's own lock is exclusive. Once the drive is
    // detached, the same descriptor gets it.
    EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0);
    detachAllImages();
    EXPECT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
    close(fd);
}

// An attach that fails must say which file and why in a single line, and must leave the drive
// without an image.
TEST_F(DiskTest, FilesThatCannotBeImagesAreRefusedWithTheirName) {
    std::string empty = path("empty.img");
    ASSERT_TRUE(run("touch '" + empty + "'"));
    std::string locked = path("locked.img");
    ASSERT_TRUE(run("truncate -s 1440K '" + locked + "'"));
    int holder = open(locked.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::string unreadable = path("secret.img");
    ASSERT_TRUE(run("truncate -s 1440K '" + unreadable + "' && chmod 000 '" + unreadable + "'"));
    // File permissions do not stop root from reading, so that case has no reason to expect and is
    // skipped under root.
    bool root = geteuid() == 0;
    struct Case {
        std::string file;
        OpenMode mode;
        const char* reason;
    };
    const Case cases[] = {
        {dir, OpenMode::ReadOnly, "is a directory"},
        {dir, OpenMode::ReadWrite, "directory"},
        {path("missing.img"), OpenMode::ReadWrite, "No such file or directory"},
        {empty, OpenMode::ReadWrite, "empty file"},
        {locked, OpenMode::ReadWrite, "locked by another process"},
        {locked, OpenMode::ReadOnly, "locked by another process"},
        {"/dev/null", OpenMode::ReadOnly, "not a regular file or block device"},
        {unreadable, OpenMode::ReadOnly, root ? "" : "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.reason[0] == 0) {
            continue; // root reads every file
        }
        std::string error;
        EXPECT_FALSE(attachImageFile(0x80, c.file, c.mode, error));
        // rfind with position 0 can match at the start alone, so the message has to begin with the
        // file's name.
        EXPECT_EQ(error.rfind(c.file + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_FALSE(driveAttached(0x80));
    }
    close(holder);
    std::string error;
    // Starts with a value that is wrong for both files, so the None expected at the end must have
    // been set by the probe.
    ImageKind kind = ImageKind::Floppy;
    EXPECT_FALSE(probeImageFile(empty, kind, error));
    EXPECT_TRUE(probeImageFile(locked, kind, error)) << error; // all zero: no FAT volume
    EXPECT_EQ(kind, ImageKind::None);
}

// Starts from sectors that are accepted and spoils one field at a time. The kinds follow from the
// sector's bytes and the image size, so no image needs to be attached.
TEST(ClassifyImage, DecidesByTheFirstSectorAndTheSize) {
    std::vector<uint8_t> table(512, 0);
    table[0x1FE] = 0x55;
    table[0x1FF] = 0xAA;
    table[0x1BE] = 0x80;
    table[0x1BF] = 0x20;
    // The type byte of the first entry. Its start and length stay 0, and the entry still counts as
    // used.
    table[0x1C2] = 0x06;
    std::vector<uint8_t> noSignature = table;
    noSignature[0x1FE] = 0;
    std::vector<uint8_t> noEntry(512, 0);
    noEntry[0x1FE] = 0x55;
    noEntry[0x1FF] = 0xAA;
    std::vector<uint8_t> floppy = fatBootSector(2880, 0, 9, 18, 2);
    std::vector<uint8_t> floppyE9 = floppy;
    floppyE9[0] = 0xE9;
    // The total stands in the 32-bit field alone. Floppy drives read the 16-bit one, so this FAT12
    // volume counts as a superfloppy in spite of its size.
    std::vector<uint8_t> fat12Large = fatBootSector(0, 2880, 9, 18, 2);
    std::vector<uint8_t> fat16 = fatBootSector(40000, 0, 40, 63, 255);
    std::vector<uint8_t> fat32 = fatBootSector(0, 80000, 0, 63, 255);
    std::vector<uint8_t> fat32RootZero = fat32;
    putLe32(&fat32RootZero[0x2C], 0);
    auto changed = [&](size_t offset, uint8_t value) {
        std::vector<uint8_t> s = floppy;
        s[offset] = value;
        return s;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> sector;
        uint64_t bytes;
        ImageKind kind;
    };
    // Offsets 0x0C and 0x17 are the high bytes of 16-bit fields: 0x04, 0x20 and 0x03 turn 512 into
    // 1024, 8192 and 768 bytes per sector, and 0x10 makes the FAT 0x1009 = 4105 sectors long, two
    // of which exceed the volume's 2880. The floppy limit of 2,949,120 bytes is inclusive.
    const Case cases[] = {
        {"partition table", table, 100 << 20, ImageKind::PartitionedDisk},
        {"table without signature", noSignature, 100 << 20, ImageKind::None},
        {"signature without entries", noEntry, 100 << 20, ImageKind::None},
        {"1.44 MB floppy", floppy, 1474560, ImageKind::Floppy},
        {"jump E9", floppyE9, 1474560, ImageKind::Floppy},
        {"2.88 MB exactly", floppy, 2949120, ImageKind::Floppy},
        {"FAT12 larger than 2.88 MB", floppy, 2949121, ImageKind::Superfloppy},
        {"FAT12 with the large total only", fat12Large, 1474560, ImageKind::Superfloppy},
        {"FAT16", fat16, 40000 * 512, ImageKind::Superfloppy},
        {"FAT32", fat32, 80000 * 512, ImageKind::Superfloppy},
        {"FAT32 with its root at cluster 0", fat32RootZero, 80000 * 512, ImageKind::None},
        {"no jump", changed(0, 0x00), 1474560, ImageKind::None},
        {"bytes per sector 1024", changed(0x0C, 0x04), 1474560, ImageKind::Superfloppy},
        {"bytes per sector 8192", changed(0x0C, 0x20), 1474560, ImageKind::None},
        {"bytes per sector 768", changed(0x0C, 0x03), 1474560, ImageKind::None},
        {"sectors per cluster 3", changed(0x0D, 3), 1474560, ImageKind::None},
        {"sectors per cluster 0", changed(0x0D, 0), 1474560, ImageKind::None},
        {"no reserved sector", changed(0x0E, 0), 1474560, ImageKind::None},
        {"no FAT", changed(0x10, 0), 1474560, ImageKind::None},
        {"no sectors per track", changed(0x18, 0), 1474560, ImageKind::None},
        {"no heads", changed(0x1A, 0), 1474560, ImageKind::None},
        {"layout larger than the volume", changed(0x17, 0x10), 1474560, ImageKind::None},
        {"all zero", std::vector<uint8_t>(512, 0), 1474560, ImageKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classifyImage(c.sector.data(), c.bytes), c.kind);
    }
    // A FAT boot sector at sector 0 wins over the 0x55AA and entry bytes it also carries.
    std::vector<uint8_t> both = floppy;
    both[0x1BE] = 0x80;
    EXPECT_EQ(classifyImage(both.data(), 1474560), ImageKind::Floppy);
}

// The walk must end when a link leads back to an EBR already visited or an entry points outside
// the disk, and still present the tables it has found. This test does not use the fixture, so it
// resets the machine and detaches its image itself.
TEST(PartitionWalk, LoopsAndAddressesOutsideTheDiskEndIt) {
    resetMachine();
    detachAllImages();
    std::vector<uint8_t> bytes = numberedImage(4000);
    // Start and count go in as given, relative to whatever the entry's kind makes them relative
    // to. The signature is set each time, so any sector that gets an entry becomes a table.
    auto setEntry = [&](uint32_t sector, int index, uint8_t type, uint32_t start, uint32_t count) {
        uint8_t* e = &bytes[size_t(sector) * 512 + 0x1BE + size_t(index) * 16];
        e[0] = 0;
        e[1] = 1; // a start address some other tool wrote; never used as it stands
        e[2] = 1;
        e[3] = 0;
        e[4] = type;
        putLe32(e + 8, start);
        putLe32(e + 12, count);
        bytes[size_t(sector) * 512 + 0x1FE] = 0x55;
        bytes[size_t(sector) * 512 + 0x1FF] = 0xAA;
    };
    setEntry(0, 0, 0x06, 100, 100);
    setEntry(0, 1, 0x0F, 1000, 3000);
    setEntry(1000, 0, 0x01, 10, 50);   // logical at 1010
    setEntry(1000, 1, 0x05, 500, 100); // next EBR at 1500
    setEntry(1500, 0, 0x01, 20, 50);   // logical at 1520
    setEntry(1500, 1, 0x05, 0, 100);   // back to 1000: a loop
    setEntry(0, 2, 0x05, 9000, 100);   // an extended partition outside the disk
    for (uint32_t boot : {100u, 1010u, 1520u}) {
        bytes[size_t(boot) * 512] = 0xEB;
        // A geometry other than 255/63, so that the values read back later must come from the
        // presentation.
        putLe16(&bytes[size_t(boot) * 512 + 0x18], 32);
        putLe16(&bytes[size_t(boot) * 512 + 0x1A], 64);
    }
    std::vector<uint8_t> before = bytes;
    attachImageMemory(0x80, bytes, OpenMode::ReadWrite);
    struct Case {
        uint32_t sector;
        int entry;
        uint32_t target; // the sector the presented start address must name
    };
    // The link in 1000 counts from the extended partition, 1000 + 500 = 1500; the volume in 1500
    // counts from its own EBR, 1500 + 20 = 1520. The looping link and the entry at 9000 get
    // addresses too, although neither is followed.
    const Case cases[] = {{0, 0, 100},     {0, 1, 1000},    {0, 2, 9000},   {1000, 0, 1010},
                          {1000, 1, 1500}, {1500, 0, 1520}, {1500, 1, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sector << "/" << c.entry);
        ASSERT_EQ(extendedReadSectors(0x80, c.sector, 1, bufferSegment, 0), 0);
        const uint8_t* e = farPointer(bufferSegment, 0x1BE + uint32_t(c.entry) * 16, 16);
        // Sector 1010 is 16 x 63 + 2, so the entry must give head 16, sector 3, cylinder 0.
        Chs expected = packAddress(c.target, 255, 63);
        EXPECT_EQ(e[1], expected.headByte);
        EXPECT_EQ(e[2], expected.sectorByte);
        EXPECT_EQ(e[3], expected.cylinderByte);
        // The relative start must stay as it was; the presentation changes the CHS bytes alone.
        EXPECT_EQ(le32(e + 8), le32(&before[size_t(c.sector) * 512 + 0x1BE + c.entry * 16 + 8]));
    }
    for (uint32_t boot : {100u, 1010u, 1520u}) {
        SCOPED_TRACE(boot);
        ASSERT_EQ(extendedReadSectors(0x80, boot, 1, bufferSegment, 0), 0);
        EXPECT_EQ(peek16(bufferSegment, 0x18), 63);
        EXPECT_EQ(peek16(bufferSegment, 0x1A), 255);
    }
    // A sector the walk did not reach comes as it is.
    ASSERT_EQ(extendedReadSectors(0x80, 1011, 1, bufferSegment, 0), 0);
    EXPECT_EQ(peek32(bufferSegment, 4), 1011u);
    // All changes were made in the copies handed out, and the image still has the other tool's
    // addresses.
    EXPECT_EQ(memoryImage(0x80), before);
    detachAllImages();
}

// A disk's logical sector size, decided when it is attached: a superfloppy's BPB, a GPT header
// in the second sector of its size, else 512; floppy drives always 512. The extended services move
// sectors of that size and number them in it, faults included; CHS moves nothing on such a disk.
TEST_F(DiskTest, LogicalSectorSizeComesFromTheBpbOrTheGpt) {
    struct Case {
        const char* name;
        std::string make; // makes disk.img in the test folder
        uint8_t drive;
        uint16_t bytes;
    };
    // The -b option makes fdisk place the GPT header in the second sector of the given size, which
    // is where the attach looks for it.
    const std::string gpt = "truncate -s 48M disk.img; printf 'g\\nn\\n1\\n\\n\\nw\\n' | fdisk -b ";
    // The first and last kinds of volume show the two sides of the rule: a file of 1024-byte
    // sectors is read as such in drive 0x80 but in 512-byte sectors in drive 0x00.
    const Case cases[] = {
        {"superfloppy of 4096", "mkfs.fat -C -S 4096 disk.img 16000", 0x80, 4096},
        {"superfloppy of 2048", "mkfs.fat -C -S 2048 -F 16 -s 1 disk.img 30000", 0x80, 2048},
        {"superfloppy of 1024", "mkfs.fat -C -S 1024 disk.img 1440", 0x80, 1024},
        {"superfloppy of 512", "mkfs.fat -C disk.img 1440", 0x80, 512},
        {"4Kn GPT", gpt + "4096 disk.img", 0x80, 4096},
        {"GPT of 2048", gpt + "2048 disk.img", 0x80, 2048},
        {"GPT of 512", gpt + "512 disk.img", 0x80, 512},
        {"MBR", "truncate -s 48M disk.img; printf 'start=2048, type=6\\n' | sfdisk -q disk.img",
         0x80, 512},
        {"1024 in a floppy drive", "mkfs.fat -C -S 1024 disk.img 1440", 0x00, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detachAllImages();
        // The old image is removed first because mkfs.fat -C refuses to create a file that exists.
        ASSERT_TRUE(run("cd '" + dir + "' && rm -f disk.img && " + c.make)) << c.make;
        std::string error;
        ASSERT_TRUE(attachImageFile(c.drive, path("disk.img"), OpenMode::ReadWrite, error))
            << error;
        EXPECT_EQ(driveSectorBytes(c.drive), c.bytes);
        struct stat info = {};
        ASSERT_EQ(stat(path("disk.img").c_str(), &info), 0);
        uint16_t heads = 0;
        uint16_t spt = 0;
        uint32_t total = 0;
        ASSERT_TRUE(driveGeometry(c.drive, heads, spt, total));
        // The total counts logical sectors: 48 MB are 12,288 of 4096 bytes and 98,304 of 512.
        EXPECT_EQ(total, uint64_t(info.st_size) / c.bytes);
        // Sector 2 is the image's bytes from 2 x the size on, whole.
        std::string file = readWholeFile(path("disk.img"));
        fillFar(bufferSegment, 0, 0xA5, 2 * 4096);
        ASSERT_EQ(extendedReadSectors(c.drive, 2, 1, bufferSegment, 0), 0);
        EXPECT_EQ(
            std::memcmp(farPointer(bufferSegment, 0, c.bytes), file.data() + 2 * c.bytes, c.bytes),
            0);
        // The buffer was filled well beyond one sector, so this byte shows that no more than one
        // logical sector was moved.
        EXPECT_EQ(peek8(bufferSegment, c.bytes), 0xA5);
        Chs origin = packAddress(0, heads, spt);
        // CHS addresses work for 512-byte sectors alone, so the read of sector 0 must succeed
        // exactly when the disk has that size.
        EXPECT_EQ(readChs(c.drive, origin) == 0, c.bytes == 512);
        // Faults name sectors in the same numbering.
        std::string drive = c.drive == 0x00 ? "0x00" : "0x80";
        // With 4096-byte sectors the fault on sector 3 begins at byte 12,288; sector 2 before it
        // stays readable.
        ASSERT_TRUE(setFaults("read:" + drive + ":3", error)) << error;
        EXPECT_EQ(extendedReadSectors(c.drive, 2, 1, bufferSegment, 0), 0);
        EXPECT_NE(extendedReadSectors(c.drive, 3, 1, bufferSegment, 0), 0);
        clearFaults();
        // A write of one logical sector changes those bytes of the file and no others.
        fillFar(bufferSegment, 0, 0x5A, c.bytes);
        ASSERT_EQ(extendedWriteSectors(c.drive, 5, 1, bufferSegment, 0), 0);
        std::string after = readWholeFile(path("disk.img"));
        std::string expected = file;
        // Sector 5 of 4096 bytes is bytes 20,480 to 24,575. The file is compared whole, so a write
        // in the wrong unit shows both where it landed and where it is missing.
        std::memset(expected.data() + 5 * c.bytes, 0x5A, c.bytes);
        EXPECT_TRUE(after == expected);
    }
}

} // namespace
