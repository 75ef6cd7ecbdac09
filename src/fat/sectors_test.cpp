/*
 * Moves runs of sectors between a block and disk images with known numbers planted in their
 * sectors, so that a lost or misplaced sector shows in the block itself. Transfers take drive,
 * geometry and addressing from the global currentVolume, which is why the tests that move data
 * start the machine, attach an image and fill that record before the first call. Counts of resets
 * and attempts, or the transfer journal, then show how a run was cut and retried. Failures are
 * planted with setFaults for one sector and seen through the sticky flags, which outlast the call
 * that raised them until they are taken.
 */
#include "fat/fixture_test.h"

using namespace fixture;

namespace {

// Sector 35 at 18 per track is sector 18 of track 1, so cylinder 0, head 1. Cylinder bits 8-9 go
// to the top of the sector byte and bits 10-11 to the top of the head byte: cylinder 4095, head 0,
// sector 6 gives FF, C6 and C0.
TEST(Sectors, ChsAddressPacking) {
    struct Case {
        uint32_t sector;
        uint16_t spt, heads;
        bool reachable;
        uint8_t cyl, sec, head;
    } cases[] = {
        {35, 18, 2, true, 0, 18, 1},
        {36, 18, 2, true, 1, 1, 0},
        {54, 18, 2, true, 1, 1, 1},
        // Cylinder 1023, head 1, sector 63 under 255/63.
        {(1023u * 255 + 1) * 63 + 62, 63, 255, true, 0xFF, 0xFF, 0x01},
        // Cylinder 1024 with 16 heads: bit 6 of the head byte.
        {1024u * 16 * 63, 63, 16, true, 0x00, 0x01, 0x40},
        {4095u * 16 * 63 + 5, 63, 16, true, 0xFF, 0xC6, 0xC0},
        // Out of reach: cylinder 1024 with more than 64 heads, cylinder 4096 with 16.
        {1024u * 255 * 63, 63, 255, false, 0, 0, 0},
        {4096u * 16 * 63, 63, 16, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        ChsAddress a{};
        ASSERT_EQ(chsAddress(c.sector, c.spt, c.heads, a), c.reachable);
        // A refused address promises nothing about its bytes, so only the result is compared.
        if (!c.reachable) {
            continue;
        }
        EXPECT_EQ(a.cylinderByte, c.cyl);
        EXPECT_EQ(a.sectorByte, c.sec);
        EXPECT_EQ(a.headByte, c.head);
    }
}

// A floppy image whose every sector starts with its own number.
std::vector<uint8_t> numberedFloppy() {
    std::vector<uint8_t> bytes = readFile(imagePath("floppy144.img"));
    // Starts at 1: sector 0 keeps its boot record, whose first bytes RunsStayInsideTheirBlock
    // looks for.
    for (uint32_t s = 1; s < 2880; ++s) {
        putLe32(bytes.data() + s * 512, s);
    }
    return bytes;
}

void useFloppyGeometry() {
    // The empty record leaves byLogicalSector false, so runs are cut at track ends, and
    // bytesPerSector 0, which counts as 512.
    currentVolume = VolumeRecord{};
    currentVolume.biosDrive = 0x00;
    currentVolume.sectorsPerTrack = 18;
    currentVolume.heads = 2;
}

// Sectors 35 to 54 at 18 per track make three pieces: 35 alone, 36 to 53, and 54 alone. One reset
// comes before each, hence three.
TEST(Sectors, RunsSplitAtTrackEndsEachAfterAReset) {
    startMachine();
    attachImageMemory(0x00, numberedFloppy(), OpenMode::ReadWrite);
    useFloppyGeometry();
    clearTransferCounters();
    readSectors(35, 20, directoryBufferSegment, 0);
    EXPECT_EQ(resetCount(0x00), 3u);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(peek32(directoryBufferSegment, i * 512), 35 + i);
    }
    EXPECT_EQ(readAttempts(0x00, 35), 1u);
    EXPECT_FALSE(peekDiskFailures().readFailed);
    clearTransferCounters();
    readSectors(10, 0, directoryBufferSegment, 0);
    EXPECT_EQ(resetCount(0x00), 0u);
}

// The fault at sector 40 costs the whole piece 36 to 53, sectors 36 to 39 included, which is slots
// 1 to 18 of the block. The pieces on both sides still arrive, so a failed piece does not end the
// run.
TEST(Sectors, FailedPieceLeavesItsPlaceAndRaisesTheStickyFlag) {
    startMachine();
    attachImageMemory(0x00, numberedFloppy(), OpenMode::ReadWrite);
    useFloppyGeometry();
    std::string error;
    ASSERT_TRUE(setFaults("read:0x00:40", error)) << error;
    fillFar(directoryBufferSegment, 0, 0xAA, 20 * 512);
    readSectors(35, 20, directoryBufferSegment, 0);
    EXPECT_EQ(readAttempts(0x00, 40), 5u);
    EXPECT_EQ(peek32(directoryBufferSegment, 0), 35u);
    for (uint32_t i = 1; i < 19; ++i) {
        EXPECT_EQ(peek32(directoryBufferSegment, i * 512), 0xAAAAAAAAu) << "failed piece";
    }
    EXPECT_EQ(peek32(directoryBufferSegment, 19 * 512), 54u);
    DiskFailures f = takeDiskFailures();
    EXPECT_TRUE(f.readFailed);
    EXPECT_FALSE(f.writeFailed);
    EXPECT_FALSE(takeDiskFailures().readFailed) << "taking clears";

    // Asked to, the failed piece's place is cleared instead; the pieces read are kept.
    fillFar(directoryBufferSegment, 0, 0xAA, 21 * 512);
    EXPECT_FALSE(readSectors(35, 20, directoryBufferSegment, 0, OnFailure::Clear));
    EXPECT_EQ(peek32(directoryBufferSegment, 0), 35u);
    for (uint32_t i = 1; i < 19; ++i) {
        EXPECT_EQ(peek32(directoryBufferSegment, i * 512), 0u) << "failed piece";
    }
    EXPECT_EQ(peek32(directoryBufferSegment, 19 * 512), 54u);
    EXPECT_EQ(peek32(directoryBufferSegment, 20 * 512), 0xAAAAAAAAu) << "past the run";
    EXPECT_TRUE(takeDiskFailures().readFailed);

    ASSERT_TRUE(setFaults("write:0x00:100", error)) << error;
    writeSectors(100, 1, directoryBufferSegment, 0);
    EXPECT_EQ(writeAttempts(0x00, 100), 5u);
    EXPECT_TRUE(takeDiskFailures().writeFailed);
}

// The read flag is never taken here, yet sector 62 is written after the end: what holds writes
// back is the broken change, not the sticky flag.
TEST(Sectors, NoWriteAfterAFailedReadInOneChange) {
    startMachine();
    attachImageMemory(0x00, numberedFloppy(), OpenMode::ReadWrite);
    useFloppyGeometry();
    std::string error;
    ASSERT_TRUE(setFaults("read:0x00:50", error));
    beginDiskChange();
    writeSectors(60, 1, directoryBufferSegment, 0);
    readSectors(50, 1, directoryBufferSegment, 0);
    EXPECT_TRUE(diskChangeBroken());
    writeSectors(61, 1, directoryBufferSegment, 0);
    endDiskChange();
    EXPECT_EQ(writeAttempts(0x00, 60), 1u) << "written before the failure stays written";
    EXPECT_EQ(writeAttempts(0x00, 61), 0u);
    writeSectors(62, 1, directoryBufferSegment, 0);
    EXPECT_EQ(writeAttempts(0x00, 62), 1u) << "a new change writes again";
}

TEST(Sectors, RunsStayInsideTheirBlock) {
    startMachine();
    attachImageMemory(0x00, numberedFloppy(), OpenMode::ReadWrite);
    useFloppyGeometry();
    uint32_t after = allocBlock(16, 1, 1).segment;
    fillFar(after, 0, 0x55, 16);
    // Only one sector of 512 bytes fits between this offset and 65536, though three are asked for.
    // The first must arrive, its bytes EB 3C 90 reading as 0x903CEB, and the block allocated above
    // must stay as filled.
    readSectors(0, 3, directoryBufferSegment, 65536 - 512);
    EXPECT_EQ(peek32(directoryBufferSegment, 65536 - 512) & 0xFFFFFF, 0x903CEBu);
    EXPECT_EQ(peek8(after, 0), 0x55);
}

TEST(Sectors, FarSectorsGoThroughTheExtendedService) {
    // A sparse image larger than cylinder/head/sector reaches under 255/63.
    startMachine();
    std::string image = copyImage("disk-fat16.img");
    // Cylinder 1028 under 255/63, past the limit of 1023 for more than 64 heads.
    const uint32_t far = 1024u * 255 * 63 + 70000;
    // More than 8 GB, so the count is widened before it is multiplied into bytes.
    ASSERT_EQ(truncate(image.c_str(), off_t(far + 100) * 512), 0);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(uint64_t(far) * 512));
        f.write("FARAWAY!", 8);
        // Sectors 65530 to 65541, each starting with its own number.
        for (uint32_t sector = 65530; sector < 65542; ++sector) {
            uint8_t mark[4];
            putLe32(mark, sector);
            f.seekp(std::streamoff(uint64_t(sector) * 512));
            f.write(reinterpret_cast<const char*>(mark), 4);
        }
    }
    std::string error;
    ASSERT_TRUE(attachImageFile(0x80, image, OpenMode::ReadWrite, error)) << error;
    currentVolume = VolumeRecord{};
    currentVolume.biosDrive = 0x80;
    currentVolume.sectorsPerTrack = 63;
    currentVolume.heads = 255;
    readSectors(far - 1, 2, directoryBufferSegment, 0);
    EXPECT_EQ(peek32(directoryBufferSegment, 512), le32(reinterpret_cast<const uint8_t*>("FARA")));
    EXPECT_FALSE(takeDiskFailures().readFailed);
    poke32(directoryBufferSegment, 0, 0x12345678);
    writeSectors(far + 50, 1, directoryBufferSegment, 0);
    EXPECT_FALSE(takeDiskFailures().writeFailed);
    // The file is read back through a stream of its own, so the written sector has to reach it
    // first.
    flushDisks();
    std::ifstream f(image, std::ios::binary);
    f.seekg(std::streamoff(uint64_t(far + 50) * 512));
    uint8_t b[4];
    f.read(reinterpret_cast<char*>(b), 4);
    EXPECT_EQ(le32(b), 0x12345678u);
    // Sector 65536 and on: the number is carried whole, into every piece of the run.
    fillFar(directoryBufferSegment, 0, 0, 12 * 512);
    // Slot 6 is for sector 65536; a number cut to 16 bits would bring sector 0 there.
    readSectors(65530, 12, directoryBufferSegment, 0);
    EXPECT_FALSE(takeDiskFailures().readFailed);
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(peek32(directoryBufferSegment, i * 512), 65530 + i) << "sector " << 65530 + i;
    }
}

// A run across a track end: in pieces cut there by cylinder/head/sector, in one transfer on a
// volume reached by logical sector.
TEST(Sectors, OnlyCylinderHeadSectorRunsAreCutAtTrackEnds) {
    startMachine();
    std::string error;
    ASSERT_TRUE(attachImageFile(0x80, copyImage("disk-fat16.img"), OpenMode::ReadWrite, error))
        << error;
    for (bool logical : {false, true}) {
        SCOPED_TRACE(logical ? "by logical sector" : "by cylinder/head/sector");
        currentVolume = VolumeRecord{};
        currentVolume.biosDrive = 0x80;
        currentVolume.sectorsPerTrack = 63;
        currentVolume.heads = 255;
        currentVolume.byLogicalSector = logical;
        setTransferJournal(true);
        EXPECT_TRUE(readSectors(60, 64, directoryBufferSegment, 0));
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
        for (const TransferRecord& t : transferJournal()) {
            pieces.push_back({t.sector, t.count});
        }
        setTransferJournal(false);
        using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;
        // A track holds 63 sectors, so 60 to 62 end the first one and the other 61 sectors fit in
        // the next.
        const Pieces expected = logical ? Pieces{{60, 64}} : Pieces{{60, 3}, {63, 61}};
        EXPECT_EQ(pieces, expected);
    }
}

} // namespace
