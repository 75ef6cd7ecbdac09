/*
 * Exercises FAT entry access, chain freeing and cluster addressing on real disk images, mostly by
 * comparing the bytes that end up in an image file with the values expected there. A case boots
 * the simulated machine, attaches an image, discovers drives and selects a letter, in that order,
 * because the FAT code works on the one global currentVolume. Chains are then planted through
 * setFatEntry or straight into the image file, and freed with freeChain. Per-sector read and write
 * counters, cleared after the setup, prove how often the disk was touched, and injected read
 * faults prove that a failed change writes nothing.
 */
#include "fat/fixture_test.h"

using namespace fixture;

namespace {

// The sector number is 64-bit so that the byte offset, sector times 512, cannot wrap for a sector
// far into a large image.
uint16_t diskWord(const std::vector<uint8_t>& image, uint64_t sector, uint32_t byte) {
    return le16(image.data() + sector * 512 + byte);
}

TEST(Fat12, NibblesOfNeighbouringEntriesAndEveryCopy) {
    startMachine();
    attach(0x00, "floppy144.img");
    discoverDrives();
    select('A');
    ASSERT_TRUE(fat12TableLoaded());
    const uint32_t copy = currentVolume.sectorsPerFat * 512;
    // Nine sectors of 512 bytes make one copy, so the second copy starts at byte 4608 of
    // FatBuffer.
    EXPECT_EQ(copy, 4608u);
    // Entries 2 and 3 share byte 4.
    poke8(fatBufferSegment, 3, 0x21);
    // Entry 2 takes the low nibble, 3, above byte 3 and gives 0x321; entry 3 takes the high
    // nibble, 4, below byte 5 and gives 0x654.
    poke8(fatBufferSegment, 4, 0x43);
    poke8(fatBufferSegment, 5, 0x65);
    EXPECT_EQ(getFatEntry(2), 0x321u);
    EXPECT_EQ(getFatEntry(3), 0x654u);
    EXPECT_EQ(setFatEntry(2, 0), 1);
    EXPECT_EQ(peek8(fatBufferSegment, 4), 0x40) << "entry 3's nibble stays";
    EXPECT_EQ(getFatEntry(3), 0x654u);
    EXPECT_EQ(setFatEntry(3, 0), 1);
    EXPECT_EQ(peek8(fatBufferSegment, 4), 0x00);
    EXPECT_EQ(setFatEntry(3, 0xABC), 1);
    EXPECT_EQ(getFatEntry(3), 0xABCu);
    EXPECT_EQ(getFatEntry(2), 0u);
    // The pokes above went into the first copy only. The copies agree here because both entries
    // have since been set through setFatEntry, which rewrites each nibble in every copy: byte 4 is
    // 0xC0 and byte 5 is 0xAB.
    EXPECT_EQ(peek8(fatBufferSegment, copy + 4), peek8(fatBufferSegment, 4)) << "second copy";
    EXPECT_EQ(peek8(fatBufferSegment, copy + 5), 0xAB);
    // A value above 12 bits is refused before either copy is touched, so the entry still reads
    // 0xABC afterwards.
    EXPECT_EQ(setFatEntry(3, 0x1000), 0);
    EXPECT_EQ(getFatEntry(3), 0xABCu);
}

TEST(Fat, ChainsAgreeWithMshowfat) {
    struct Case {
        const char* image;
        uint8_t drive;
        char letter;
    } cases[] = {{"floppy144.img", 0x00, 'A'},   {"floppy720.img", 0x00, 'A'},
                 {"disk-fat16.img", 0x80, 'C'},  {"disk-ext.img", 0x80, 'E'},
                 {"super-fat32.img", 0x80, 'C'}, {"fat32-onefat.img", 0x80, 'C'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        startMachine();
        std::string img = attach(c.drive, c.image);
        discoverDrives();
        select(c.letter);
        VolumeFile v = volumeFile(img);
        for (const char* path :
             {"/README.TXT", "/BIGFILE.BIN", "/MULTI", "/DOS/BIN/TOOL.EXE", "/SUB/NOTES"}) {
            std::vector<uint32_t> expected = mshowfatChain(v, path);
            // A path without an expected chain is skipped, which also keeps expected[0] below from
            // reading an empty vector.
            if (expected.empty()) {
                continue;
            }
            SCOPED_TRACE(path);
            // The walk starts at the reference chain's own first cluster, so only the FAT links
            // are compared, not the directory lookup.
            EXPECT_EQ(ourChain(expected[0]), expected);
        }
    }
}

TEST(Fat, ClusterToSector) {
    startMachine();
    attach(0x00, "floppy144.img");
    attach(0x80, "disk-ext.img");
    discoverDrives();
    select('A');
    // One sector before the FATs plus two copies of nine put the root at 19; the data area begins
    // 14 sectors later, at 33, with one sector per cluster.
    EXPECT_EQ(clusterToSector(0), 19u);
    EXPECT_EQ(clusterToSector(2), 33u);
    EXPECT_EQ(clusterToSector(3), 34u);
    select('C');
    // On this volume the root directory is a fixed area ahead of the data, so cluster 2 comes
    // right after its last sector.
    EXPECT_EQ(clusterToSector(2), currentVolume.rootStart + currentVolume.rootSectors);
    select('E');
    // Here the root is itself a cluster chain beginning at cluster 2, so clusters 0 and 2 give the
    // same sector. Cluster 5 lies (5 - 2) x 1 = 3 sectors further.
    EXPECT_EQ(clusterToSector(2), currentVolume.rootStart);
    EXPECT_EQ(clusterToSector(0), currentVolume.rootStart);
    EXPECT_EQ(clusterToSector(5), currentVolume.rootStart + 3);
}

// A FAT16 superfloppy with chains written for a case.
struct Fat16Volume {
    std::string image;
    void start() {
        startMachine();
        image = attach(0x80, "super-fat16.img");
        discoverDrives();
        select('C');
    }
    std::vector<uint8_t> bytes() {
        // Writes still pending must reach the image file before it is read back, or the test would
        // see old FAT contents.
        flushDisks();
        return readFile(image);
    }
    // A 512-byte sector holds 256 two-byte entries: entry 300 is in FAT sector 1 at byte 44 x 2 =
    // 88. The copy number skips whole FATs.
    uint16_t entry(const std::vector<uint8_t>& b, uint32_t copy, uint32_t n) {
        return diskWord(b, currentVolume.fatStart + copy * currentVolume.sectorsPerFat + n / 256,
                        n % 256 * 2);
    }
};

// Each case plants its links, frees from the start cluster and checks both FAT copies on the disk.
// The cycles end because the walk returns to an entry it has already zeroed: after 702 it reads
// 700 as 0, which is neither a data cluster nor an end value. Clusters 255 and 256 are the last
// entry of FAT sector 0 and the first of sector 1, so that chain needs a second held sector.
TEST(Fat16, FreeChainCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> chain; // cluster, value
        uint32_t start;
        std::vector<uint32_t> freed, kept;
    } cases[] = {
        {"back to a lower cluster", {{300, 290}, {290, 0xFFFF}}, 300, {300, 290}, {}},
        {"across a FAT sector", {{255, 256}, {256, 0xFFFF}}, 255, {255, 256}, {}},
        {"every end-of-chain value ends it", {{400, 401}, {401, 0xFFF8}}, 400, {400, 401}, {}},
        {"bad value stops, keeps", {{500, 501}, {501, 0xFFF7}}, 500, {500}, {501}},
        {"out of range stops, keeps", {{600, 601}, {601, 9000}}, 600, {600}, {601}},
        {"reserved 1 stops, keeps", {{610, 1}}, 610, {}, {610}},
        {"cycle freed once", {{700, 701}, {701, 702}, {702, 700}}, 700, {700, 701, 702}, {}},
        {"long cycle over sectors", {{800, 1100}, {1100, 800}}, 800, {800, 1100}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fat16Volume v;
        v.start();
        // Outside a change each call is a change of its own, so every link is on its way to the
        // disk before the chain is freed.
        for (auto [n, value] : c.chain) {
            setFatEntry(n, value);
        }
        clearTransferCounters();
        freeChain(c.start);
        std::vector<uint8_t> b = v.bytes();
        for (uint32_t k = 0; k < 2; ++k) {
            for (uint32_t n : c.freed) {
                EXPECT_EQ(v.entry(b, k, n), 0) << "copy " << k << " cluster " << n;
            }
            // A cluster holding a bad, reserved or out-of-range value keeps that nonzero value,
            // even though the cluster that pointed to it has been freed.
            for (uint32_t n : c.kept) {
                EXPECT_NE(v.entry(b, k, n), 0) << "copy " << k << " cluster " << n;
            }
        }
    }
}

TEST(Fat16, ACutShortChainFreeWritesNothing) {
    Fat16Volume v;
    v.start();
    setFatEntry(255, 256);
    setFatEntry(256, 0xFFFF);
    // Planting the two links wrote the same FAT sectors, so the counters must restart here for the
    // zero-write checks to mean anything.
    clearTransferCounters();
    std::string error;
    // FAT sector 1 cannot be read: sector 0, changed already, is not written either.
    ASSERT_TRUE(setFaults("read:0x80:" + std::to_string(currentVolume.fatStart + 1), error));
    // Entry 255 is zeroed in the held copy of sector 0, then the read for entry 256 fails. That
    // breaks the disk change, and the closing endFatChange drops the held sector instead of
    // writing it.
    freeChain(255);
    for (uint32_t k = 0; k < 2; ++k) {
        for (uint32_t s = 0; s < 2; ++s) {
            EXPECT_EQ(
                writeAttempts(0x80, currentVolume.fatStart + k * currentVolume.sectorsPerFat + s),
                0u)
                << "copy " << k << " sector " << s;
        }
    }
    // The fault is lifted before the image is read back; both planted links must still be there,
    // in the first and the second copy.
    clearFaults();
    std::vector<uint8_t> b = v.bytes();
    EXPECT_EQ(v.entry(b, 0, 255), 256);
    EXPECT_EQ(v.entry(b, 1, 256), 0xFFFF);
    EXPECT_TRUE(takeDiskFailures().readFailed);
}

TEST(Fat16, SetFatEntryOnAnUnreadableSectorWritesNothing) {
    Fat16Volume v;
    v.start();
    std::string error;
    ASSERT_TRUE(setFaults("read:0x80:" + std::to_string(currentVolume.fatStart + 2), error));
    clearTransferCounters();
    // Entry 519 is the eighth entry of FAT sector 2, the sector made unreadable above, so there is
    // no held sector to change and the call returns false.
    EXPECT_EQ(setFatEntry(2 * 256 + 7, 0), 0);
    EXPECT_EQ(writeAttempts(0x80, currentVolume.fatStart + 2), 0u);
    EXPECT_EQ(writeAttempts(0x80, currentVolume.fatStart + 2 + currentVolume.sectorsPerFat), 0u);
}

TEST(Fat32, OneFatCopyGetsOneWrite) {
    startMachine();
    std::string img = attach(0x80, "fat32-onefat.img");
    discoverDrives();
    select('C');
    ASSERT_EQ(currentVolume.numberOfFats, 1);
    std::vector<uint8_t> before = (flushDisks(), readFile(img));
    // An end value in a free entry makes a chain of one cluster, so freeing it changes a single
    // FAT sector, number 5000 / 128 = 39.
    setFatEntry(5000, 0x0FFFFFFF);
    clearTransferCounters();
    freeChain(5000);
    EXPECT_EQ(writeAttempts(0x80, currentVolume.fatStart + 5000 / 128), 1u);
    flushDisks();
    std::vector<uint8_t> after = readFile(img);
    // With one FAT the data area follows it directly, so a write meant for a second copy would
    // land past this offset and show up in the comparison.
    uint64_t fatEnd = uint64_t(currentVolume.fatStart + currentVolume.sectorsPerFat) * 512;
    EXPECT_TRUE(std::equal(before.begin() + fatEnd, before.end(), after.begin() + fatEnd))
        << "nothing past the one FAT changes";
    EXPECT_EQ(le32(after.data() + currentVolume.fatStart * 512 + 5000 * 4), 0u);
}

TEST(Fat32, WritesKeepTheReservedHighBits) {
    startMachine();
    std::string img = attach(0x80, "super-fat32.img");
    discoverDrives();
    select('C');
    const VolumeRecord v = currentVolume;
    // 6000 -> 6001 -> end, each entry with reserved bits of its own on the disk, in both copies.
    const std::pair<uint32_t, uint32_t> raw[] = {{6000, 0xA0001771}, {6001, 0x5FFFFFFF}};
    {
        // The raw entries go straight into the image because setFatEntry would drop the top four
        // bits of the values.
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        for (uint32_t k = 0; k < v.numberOfFats; ++k) {
            for (auto [n, value] : raw) {
                uint8_t b[4];
                putLe32(b, value);
                f.seekp(std::streamoff((uint64_t(v.fatStart) + k * v.sectorsPerFat) * 512 + n * 4));
                f.write(reinterpret_cast<const char*>(b), 4);
            }
        }
    }
    // Masking 0xA0001771 to 28 bits leaves 0x1771, which is 6001.
    EXPECT_EQ(getFatEntry(6000), 6001u);
    freeChain(6000);
    EXPECT_TRUE(setFatEntry(6002, 0xFFFFFFFF)) << "a value's own high bits are not stored";
    flushDisks();
    std::vector<uint8_t> after = readFile(img);
    for (uint32_t k = 0; k < v.numberOfFats; ++k) {
        SCOPED_TRACE(k);
        const uint8_t* fat = after.data() + (uint64_t(v.fatStart) + k * v.sectorsPerFat) * 512;
        // Freeing clears the low 28 bits only, so each entry keeps its own top nibble: 0xA for
        // 6000 and 0x5 for 6001.
        EXPECT_EQ(le32(fat + 6000 * 4), 0xA0000000u);
        EXPECT_EQ(le32(fat + 6001 * 4), 0x50000000u);
        EXPECT_EQ(le32(fat + 6002 * 4), 0x0FFFFFFFu);
    }
    EXPECT_EQ(getFatEntry(6000), 0u);
    EXPECT_EQ(getFatEntry(6001), 0u);
}

// A change that touches more FAT sectors than FatBuffer holds writes the changed ones when the
// hold is full and goes on: each changed sector still reaches every copy once, no other sector.
TEST(Fat32, AChangeLargerThanTheHoldWritesEachSectorOnce) {
    startMachine();
    std::string img = attach(0x80, "super-fat32.img");
    discoverDrives();
    select('C');
    const VolumeRecord v = currentVolume;
    // One chain of 200 free clusters, each link's entry in a FAT sector of its own.
    constexpr uint32_t links = 200;
    // Cluster 40000 is entry 64 of FAT sector 312. Steps of 128 clusters move one FAT sector each,
    // so the 200 links fill sectors 312 to 511, more than the 128 that fit in FatBuffer.
    constexpr uint32_t first = 40000;
    ASSERT_LT(first + 128 * links, v.clusterCount);
    beginFatChange();
    for (uint32_t i = 0; i < links; ++i) {
        ASSERT_EQ(getFatEntry(first + 128 * i), 0u);
        setFatEntry(first + 128 * i, i + 1 < links ? first + 128 * (i + 1) : 0x0FFFFFFF);
    }
    endFatChange();
    // Link 150 lies beyond the first 128 sectors, so it checks that the change went on correctly
    // after the full hold was written and emptied.
    EXPECT_EQ(getFatEntry(first + 128 * 150), first + 128 * 151);
    clearTransferCounters();
    // The change opened by freeChain nests in this one, so the sectors still held are written by
    // the outer end.
    beginFatChange();
    freeChain(first);
    endFatChange();
    flushDisks();
    std::vector<uint8_t> after = readFile(img);
    uint32_t written = 0;
    for (uint32_t r = 0; r < v.fatSectors; ++r) {
        written += writeAttempts(0x80, v.fatStart + r);
    }
    // Per copy, 128 sectors go out when the hold fills and 72 at the end. Sectors read ahead past
    // the chain are not marked dirty, so they add nothing to the count.
    EXPECT_EQ(written, links * v.numberOfFats);
    for (uint32_t k = 0; k < v.numberOfFats; ++k) {
        for (uint32_t i = 0; i < links; ++i) {
            uint32_t n = first + 128 * i;
            uint32_t sector = v.fatStart + k * v.sectorsPerFat + n / 128;
            EXPECT_EQ(writeAttempts(0x80, sector), 1u) << "copy " << k << " link " << i;
            EXPECT_EQ(le32(after.data() + uint64_t(sector) * 512 + n % 128 * 4), 0u);
        }
    }
}

// A contiguous chain over more FAT sectors than FatBuffer holds: every entry freed in every
// copy with each sector written once, the sectors after the first read ahead in runs (a few
// transfers, not one per sector), none read twice.
TEST(Fat32, ALongChainIsReadInRunsAndWrittenOnce) {
    startMachine();
    std::string img = attach(0x80, "super-fat32.img");
    discoverDrives();
    select('C');
    const VolumeRecord v = currentVolume;
    constexpr uint32_t sectors = 300;
    constexpr uint32_t first = 40000;
    // The chain runs from 40000 to 78399, from the middle of FAT sector 312 to the middle of
    // sector 612: 301 sectors, more than two full holds.
    constexpr uint32_t last = first + sectors * 128 - 1;
    ASSERT_LT(last, v.clusterCount);
    {
        std::vector<uint8_t> links((last - first + 1) * 4);
        for (uint32_t n = first; n <= last; ++n) {
            putLe32(links.data() + (n - first) * 4, n == last ? 0x0FFFFFFF : n + 1);
        }
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        for (uint32_t k = 0; k < v.numberOfFats; ++k) {
            f.seekp(std::streamoff((uint64_t(v.fatStart) + k * v.sectorsPerFat) * 512 + first * 4));
            f.write(reinterpret_cast<const char*>(links.data()), std::streamsize(links.size()));
        }
    }
    clearTransferCounters();
    setTransferJournal(true);
    freeChain(first);
    flushDisks();
    uint32_t fatReads = 0;
    for (const TransferRecord& t : transferJournal()) {
        // Each read transfer that starts in the first copy adds one, however many sectors it
        // carries.
        fatReads += !t.write && t.sector >= v.fatStart && t.sector < v.fatStart + v.sectorsPerFat;
    }
    setTransferJournal(false);
    EXPECT_LE(fatReads, sectors / 16) << "one transfer per track piece at most";
    std::vector<uint8_t> after = readFile(img);
    for (uint32_t k = 0; k < v.numberOfFats; ++k) {
        const uint8_t* fat = after.data() + (uint64_t(v.fatStart) + k * v.sectorsPerFat) * 512;
        for (uint32_t n = first; n <= last; ++n) {
            ASSERT_EQ(le32(fat + n * 4), 0u) << "copy " << k << " cluster " << n;
        }
        for (uint32_t r = first / 128; r <= last / 128; ++r) {
            // Only the first copy is read; the second is written from the same held sectors.
            EXPECT_EQ(readAttempts(0x80, v.fatStart + k * v.sectorsPerFat + r), k == 0 ? 1u : 0u);
            EXPECT_EQ(writeAttempts(0x80, v.fatStart + k * v.sectorsPerFat + r), 1u);
        }
    }
    EXPECT_EQ(le32(after.data() + uint64_t(v.fatStart) * 512 + (last + 1) * 4), 0u);
}

TEST(Fat32, EndOfChainValuesAndMaskedReads) {
    startMachine();
    attach(0x80, "super-fat32.img");
    discoverDrives();
    select('C');
    // The stored value is 0x1771, so the walk goes on to 6001, whose 0x0FFFFFF8 is the lowest of
    // the eight end values.
    setFatEntry(6000, 0xF0001771); // top bits set, next 6001
    setFatEntry(6001, 0x0FFFFFF8);
    EXPECT_EQ(getFatEntry(6000), 6001u);
    EXPECT_TRUE(isEndOfChain(getFatEntry(6001)));
    // The counter is global and keeps running, so the test compares the difference and not the
    // total.
    uint32_t freedBefore = clustersFreed;
    freeChain(6000);
    EXPECT_EQ(getFatEntry(6000), 0u);
    EXPECT_EQ(getFatEntry(6001), 0u);
    EXPECT_EQ(clustersFreed - freedBefore, 2u);
}

} // namespace
