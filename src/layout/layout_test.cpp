/*
 * Tests the BPB checks, the partition table decoding and the partition walk. Some cases run
 * mkfs.fat, fsck.fat and fdisk through the shell and compare the results with what those tools
 * write or report, so they must be installed. The others build boot sectors in memory, or a sparse
 * disk of sectors for the walk to read, and compare whole messages, so a change of wording in the
 * code under test shows up here.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "layout/partitions.h"

namespace {

// Runs a shell command and returns its standard output and error together. A failure is recorded
// against the current test but does not stop it, so callers go on with whatever output there is.
std::string run(const std::string& command) {
    std::string output;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        output.append(buf, n);
    }
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

// Reads 512 bytes whatever the volume's sector size, since the BPB lies within them.
std::vector<uint8_t> firstSector(const std::string& path) {
    std::vector<uint8_t> sector(sectorBytes, 0);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(sector.data()), sectorBytes);
    EXPECT_TRUE(in.good()) << path;
    return sector;
}

// Returns the number in the first group of `pattern`, which must therefore have one made of
// digits. A report without a match fails the test and gives 0.
uint64_t fsckNumber(const std::string& report, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(pattern))) {
        ADD_FAILURE() << "no '" << pattern << "' in\n" << report;
        return 0;
    }
    return std::stoull(m[1]);
}

TEST(Bpb, LayoutAgreesWithFsckOnMkfsVolumes) {
    struct Case {
        const char* options;
        uint32_t kib;
        int bits;
    };
    // Sizes are in KiB, as mkfs.fat takes them. The options vary the cluster size, reserved
    // sectors, number of FATs and root entries, so that each term of the metadata sum differs
    // between cases.
    const Case cases[] = {
        {"-F 12", 1440, 12},
        {"-F 12 -s 8", 16000, 12},
        {"-F 16", 20000, 16},
        {"-F 16 -s 1 -r 16", 30000, 16},
        {"-F 32 -s 1", 40000, 32},
        {"-F 32 -s 8 -f 1", 300000, 32},
        // Larger sectors: the root area, FAT sizes and thresholds counted in them.
        {"-F 12 -S 4096", 16000, 12},
        {"-F 12 -S 1024 -r 96", 1440, 12},
        {"-F 16 -S 2048 -s 1", 40000, 16},
        {"-F 16 -S 4096 -s 2 -r 1000", 60000, 16},
        {"-F 32 -S 1024 -s 1", 80000, 32},
        {"-F 32 -S 4096 -s 1", 300000, 32},
    };
    // The process number keeps test runs that go on at the same time from sharing an image.
    std::string image = testing::TempDir() + "layout-" + std::to_string(getpid()) + ".img";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // With -C mkfs.fat creates the image itself, so the one from the previous case has to go
        // first.
        std::remove(image.c_str());
        run("mkfs.fat -C --invariant " + std::string(c.options) + " " + image + " " +
            std::to_string(c.kib));
        std::string report = run("fsck.fat -n -v " + image);
        std::vector<uint8_t> sector = firstSector(image);
        BpbFields fields = decodeBpb(sector.data());
        EXPECT_TRUE(hasJumpByte(fields));
        BpbLayout layout = checkBpb(fields, BpbReading::HardDisk);
        // Stops the test here, because the numbers of a refused layout are all 0 and would only
        // add misleading failures.
        ASSERT_TRUE(layout.valid) << layout.reason;
        EXPECT_EQ(layout.fatBits, c.bits);
        EXPECT_EQ(layout.totalSectors, fsckNumber(report, R"((\d+) sectors total)"));
        EXPECT_EQ(layout.clusters, fsckNumber(report, R"((\d+) data clusters)"));
        EXPECT_EQ(layout.sectorsPerFat, fsckNumber(report, R"(= (\d+) sectors\))"));
        uint64_t dataByte = fsckNumber(report, R"(Data area starts at byte (\d+))");
        // fsck.fat gives the start of the data area in bytes, which checks reserved sectors, FATs
        // and root area in one number.
        EXPECT_EQ(uint64_t(layout.metaSectors) * fields.bytesPerSector, dataByte);
    }
    std::remove(image.c_str());
}

// A boot sector of one reserved sector, two FATs and `rootEntries` root entries.
std::vector<uint8_t> bootSector(uint16_t smallTotal, uint16_t sectorsPerFat16, uint16_t rootEntries,
                                uint16_t sectorsPerTrack, uint16_t heads) {
    // Sectors are 512 bytes and clusters one sector. No 0x55AA signature is written, as checkBpb
    // does not look at it.
    std::vector<uint8_t> s(sectorBytes, 0);
    s[0] = 0xEB;
    putLe16(&s[0x0B], 512);
    s[0x0D] = 1;
    putLe16(&s[0x0E], 1);
    s[0x10] = 2;
    putLe16(&s[0x11], rootEntries);
    putLe16(&s[0x13], smallTotal);
    putLe16(&s[0x16], sectorsPerFat16);
    putLe16(&s[0x18], sectorsPerTrack);
    putLe16(&s[0x1A], heads);
    return s;
}

// Each refusal names the field and the value that made it.
TEST(Bpb, RefusalsNameTheFieldAndValue) {
    // A 1.44 MB floppy, which must pass by itself: each case changes one field of it, so the
    // refusal can come only from that field.
    std::vector<uint8_t> good = bootSector(2880, 9, 224, 18, 2);
    ASSERT_TRUE(checkBpb(decodeBpb(good.data()), BpbReading::Floppy).valid);
    struct Case {
        size_t offset;
        uint16_t value;
        const char* reason;
    };
    // The last two cases sit on either side of a full disk: the reserved sector, FATs and root
    // directory take 1 + 18 + 14 = 33 sectors, and a total of exactly 33 is refused like 32, since
    // no data sector is left.
    const Case cases[] = {
        {0x0B, 1024, "bytes per sector 1024, not 512"},
        {0x0D, 3, "sectors per cluster 3, not a power of two"},
        {0x0D, 0, "sectors per cluster 0, not a power of two"},
        {0x0E, 0, "reserved sectors 0"},
        {0x10, 0, "number of FATs 0"},
        {0x18, 0, "sectors per track 0"},
        {0x1A, 0, "heads 0"},
        {0x16, 0, "sectors per FAT 0"},
        {0x13, 32,
         "total sectors 32 leave no room after 33 sectors of reserved area, FATs and root "
         "directory"},
        {0x13, 33,
         "total sectors 33 leave no room after 33 sectors of reserved area, FATs and root "
         "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<uint8_t> s = good;
        // These fields are two bytes wide and the others one. A 16-bit write at 0x0D would also
        // clear the low byte of the reserved sectors at 0x0E, and the refusal might then name
        // another field. A new case for a 16-bit field needs its offset in this condition.
        if (c.offset == 0x0B || c.offset == 0x0E || c.offset == 0x13 || c.offset == 0x16 ||
            c.offset == 0x18 || c.offset == 0x1A) {
            putLe16(&s[c.offset], c.value);
        } else {
            s[c.offset] = uint8_t(c.value);
        }
        BpbLayout layout = checkBpb(decodeBpb(s.data()), BpbReading::Floppy);
        EXPECT_FALSE(layout.valid);
        EXPECT_EQ(layout.reason, c.reason);
    }
}

// Hard disks take 512, 1024, 2048 and 4096-byte sectors, and a FAT12 table of larger sectors must
// still fit the 64 KB the system holds it in; floppy drives move 512-byte sectors only.
TEST(Bpb, SectorSizes) {
    struct Case {
        uint16_t bytes;
        uint16_t sectorsPerFat;
        BpbReading reading;
        const char* reason; // empty: accepted
    };
    // The table limit is met exactly by 8 sectors x 2 FATs x 4096 bytes = 65536; with 9 sectors it
    // is 73728 and refused. 1024-byte sectors pass on a hard disk and fail on a floppy drive.
    const Case cases[] = {
        {512, 9, BpbReading::HardDisk, ""},
        {1024, 9, BpbReading::HardDisk, ""},
        {2048, 9, BpbReading::HardDisk, ""},
        {4096, 8, BpbReading::HardDisk, ""},
        {4096, 9, BpbReading::HardDisk,
         "sectors per FAT 9 x FATs 2: a FAT12 table larger than 65536 bytes"},
        {256, 9, BpbReading::HardDisk, "bytes per sector 256, not 512, 1024, 2048 or 4096"},
        {768, 9, BpbReading::HardDisk, "bytes per sector 768, not 512, 1024, 2048 or 4096"},
        {8192, 9, BpbReading::HardDisk, "bytes per sector 8192, not 512, 1024, 2048 or 4096"},
        {1024, 9, BpbReading::Floppy, "bytes per sector 1024, not 512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " x " + std::to_string(c.sectorsPerFat));
        // With 2880 sectors and one sector per cluster there are fewer than 4085 clusters at each
        // accepted size, so these volumes are all FAT12.
        std::vector<uint8_t> s = bootSector(2880, c.sectorsPerFat, 224, 18, 2);
        putLe16(&s[0x0B], c.bytes);
        BpbLayout layout = checkBpb(decodeBpb(s.data()), c.reading);
        EXPECT_EQ(layout.valid, std::string(c.reason).empty());
        EXPECT_EQ(layout.reason, c.reason);
        if (layout.valid) {
            EXPECT_EQ(layout.fatBits, 12);
            // The 7168 bytes of 224 entries round up to 14, 7, 4 and 2 sectors as the sector size
            // grows from 512 to 4096.
            EXPECT_EQ(layout.rootSectors, (224 * 32 + c.bytes - 1) / c.bytes);
        }
    }
}

// Floppy drives read every volume as FAT12 by the 16-bit total; hard disks tell the type by the
// cluster count, on each side of the threshold.
TEST(Bpb, FatTypeByReadingAndClusterCount) {
    struct Case {
        uint16_t smallTotal;
        uint32_t largeTotal;
        uint16_t sectorsPerFat16;
        BpbReading reading;
        bool valid;
        int bits;
    };
    // 1 reserved, 2 x 16 FAT sectors, 32 root sectors: 65 sectors before the data.
    const Case cases[] = {
        {65 + 4084, 0, 16, BpbReading::HardDisk, true, 12},
        {65 + 4085, 0, 16, BpbReading::HardDisk, true, 16},
        {65 + 4085, 0, 16, BpbReading::Floppy, true, 12},
        {0, 65 + 4085, 16, BpbReading::HardDisk, true, 16},
        {0, 65 + 4085, 16, BpbReading::Floppy, false, 0},
        {0, 200000, 0, BpbReading::HardDisk, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.smallTotal) + "/" + std::to_string(c.largeTotal));
        std::vector<uint8_t> s = bootSector(c.smallTotal, c.sectorsPerFat16, 512, 63, 255);
        // The FAT32 fields are set in every case, but checkBpb takes them only when the 16-bit FAT
        // size is 0 on a hard disk. The 32-bit total also serves a hard disk whose 16-bit total is
        // 0; a floppy drive ignores it, so that case is refused with a total of 0.
        putLe32(&s[0x20], c.largeTotal);
        putLe32(&s[0x24], 1600);
        putLe32(&s[0x2C], 2);
        BpbLayout layout = checkBpb(decodeBpb(s.data()), c.reading);
        EXPECT_EQ(layout.valid, c.valid) << layout.reason;
        if (c.valid) {
            EXPECT_EQ(layout.fatBits, c.bits);
        }
    }
}

TEST(PartitionTable, EntriesAndLinks) {
    std::vector<uint8_t> s(sectorBytes, 0);
    // The second entry of the table, so that an index left out of the offset would show; the first
    // stays zero and must count as unused.
    uint8_t* e = &s[partitionTableOffset + partitionEntryBytes];
    e[0] = 0x80;
    e[1] = 1;
    // 0xC1 holds sector number 1 and, in its top bits, 3 for the cylinder's bits 8-9, which with 2
    // in the next byte makes cylinder 770. The decoder is expected to hand both bytes on still
    // packed.
    e[2] = 0xC1;
    e[3] = 2;
    e[4] = 0x0F;
    putLe32(e + 8, 0x12345678);
    putLe32(e + 12, 99);
    PartitionEntry entry = decodePartitionEntry(s.data(), 1);
    EXPECT_EQ(entry.status, 0x80);
    EXPECT_EQ(entry.head, 1);
    EXPECT_EQ(entry.sector, 0xC1);
    EXPECT_EQ(entry.cylinder, 2);
    EXPECT_EQ(entry.type, 0x0F);
    EXPECT_EQ(entry.start, 0x12345678u);
    EXPECT_EQ(entry.count, 99u);
    EXPECT_FALSE(partitionEntryUsed(s.data(), 0));
    EXPECT_TRUE(partitionEntryUsed(s.data(), 1));
    for (int type = 0; type < 256; ++type) {
        EXPECT_EQ(isLinkType(uint8_t(type)), type == 0x05 || type == 0x0F || type == 0x85) << type;
    }
}

// A disk held as its sectors, for the partition walk: entry `index` of the table in `sector`.
struct SmallDisk {
    // Holds only the sectors a test has touched; the reader gives any other as zeros.
    std::map<uint64_t, std::vector<uint8_t>> sectors;
    std::set<uint64_t> unreadable;
    uint64_t size = 100000;

    std::vector<uint8_t>& at(uint64_t sector) {
        auto& s = sectors[sector];
        s.resize(sectorBytes, 0);
        return s;
    }
    void table(uint64_t sector, int index, uint8_t type, uint32_t start, uint32_t count = 100) {
        uint8_t* e = at(sector).data() + partitionTableOffset + index * partitionEntryBytes;
        // Without a nonzero byte among the first four, partitionEntryUsed would take the entry for
        // an empty one.
        e[1] = 1; // any start address: the walk goes by the start field
        e[4] = type;
        putLe32(e + 8, start);
        putLe32(e + 12, count);
        at(sector)[0x1FE] = 0x55;
        at(sector)[0x1FF] = 0xAA;
    }
    LbaReader reader() {
        // The reader keeps a pointer to this disk, so the disk must outlive it. It sees later
        // changes to the sectors, too.
        return [this](uint64_t lba, uint8_t* out) {
            if (unreadable.count(lba)) {
                return false;
            }
            auto found = sectors.find(lba);
            // Cleared first, so that a sector missing from the map does not leave the bytes of an
            // earlier read in the caller's buffer.
            std::memset(out, 0, sectorBytes);
            if (found != sectors.end()) {
                std::memcpy(out, found->second.data(), sectorBytes);
            }
            return true;
        };
    }
};

// The walk's steps as text: "where @start" for a partition (with "lba" for one reached by
// logical sector), "where: problem" for a line.
std::vector<std::string> steps(SmallDisk& disk) {
    std::vector<std::string> out;
    // The steps are copied out in the order the walk gives them, as that order is part of what the
    // cases compare.
    for (const DiskPartition& p : walkPartitions(disk.reader(), disk.size, sectorBytes).steps) {
        out.push_back(p.problem.empty()
                          ? p.where + " @" + std::to_string(p.start) + (p.lbaType ? " lba" : "")
                          : p.where + ": " + p.problem);
    }
    return out;
}

// The order of letters and what is passed over, on tables no tool would write: a chain that
// loops, an EBR without its signature or that cannot be read, entries past the end of the disk,
// several extended partitions, the LBA types.
TEST(PartitionWalk, StepsInLetterOrderAndEveryProblemNamed) {
    struct Case {
        const char* name;
        void (*build)(SmallDisk&);
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"primaries, then the logical drives",
         [](SmallDisk& d) {
             // The extended partition is in the first slot, yet its drives are expected after the
             // primaries, which keep their slot numbers 2 and 3. The link in sector 1000 leads to
             // 1000 + 1000 = 2000, and the drive there starts 10 sectors further on, at 2010.
             d.table(0, 0, 0x05, 1000);
             d.table(0, 1, 0x06, 100);
             d.table(0, 2, 0x0C, 200);
             d.table(1000, 0, 0x06, 10);
             d.table(1000, 1, 0x05, 1000);
             d.table(2000, 0, 0x0E, 10);
         },
         {"primary partition 2 (type 0x06) @100", "primary partition 3 (type 0x0C) @200 lba",
          "logical drive 1 (type 0x06) @1010", "logical drive 2 (type 0x0E) @2010 lba"}},
        {"an LBA extended partition",
         [](SmallDisk& d) {
             // Type 0x06 is not an LBA type itself; the drive is expected as "lba" because the
             // extended partition around it is of type 0x0F.
             d.table(0, 0, 0x0F, 1000);
             d.table(1000, 0, 0x06, 10);
         },
         {"logical drive 1 (type 0x06) @1010 lba"}},
        {"a chain that returns to its first EBR",
         [](SmallDisk& d) {
             d.table(0, 0, 0x05, 1000);
             d.table(1000, 0, 0x06, 10);
             d.table(1000, 1, 0x05, 1000);
             d.table(2000, 0, 0x06, 10);
             // A link's start counts from the extended partition, so 0 leads back to sector 1000.
             // The walk is expected to end there, with neither a repeated drive nor a problem
             // line.
             d.table(2000, 1, 0x05, 0);
         },
         {"logical drive 1 (type 0x06) @1010", "logical drive 2 (type 0x06) @2010"}},
        {"an EBR without its signature",
         [](SmallDisk& d) {
             d.table(0, 0, 0x05, 1000);
             // Makes the sector exist with a nonzero byte but no 0x55AA at its end.
             d.at(1000)[0] = 1;
         },
         {"logical drive 1: no partition table where the extended boot record should be (sector "
          "1000)"}},
        {"an EBR that cannot be read, then a second extended partition",
         [](SmallDisk& d) {
             d.table(0, 0, 0x05, 1000);
             // The first extended partition yields no drive, so the one found in the second is
             // still expected as logical drive 1.
             d.table(0, 1, 0x85, 5000);
             d.table(5000, 0, 0x06, 10);
             d.unreadable.insert(1000);
         },
         {"logical drive 1: the extended boot record could not be read: read error in sector 1000",
          "logical drive 1 (type 0x06) @5010"}},
        {"entries past the end of the disk",
         [](SmallDisk& d) {
             // The disk has 100000 sectors, so both starts lie beyond it. The second also needs
             // all 32 bits: as a signed number it would be negative.
             d.table(0, 0, 0x06, 200000);
             d.table(0, 1, 0x05, 4000000000u);
         },
         {"primary partition 1 (type 0x06): it starts at sector 200000, beyond the end of the disk "
          "(100000 sectors)",
          "logical drive 1 (its extended boot record): it starts at sector 4000000000, beyond the "
          "end of the disk (100000 sectors)"}},
        {"an MBR that cannot be read",
         [](SmallDisk& d) { d.unreadable.insert(0); },
         {": the master boot record could not be read: read error in sector 0"}},
        {"a protective MBR without a GPT",
         [](SmallDisk& d) { d.table(0, 0, 0xEE, 1, 99999); },
         {": both GPT headers are damaged (primary: no \"EFI PART\" signature in sector 1; "
          "backup: no \"EFI PART\" signature in sector 99999)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk;
        c.build(disk);
        EXPECT_EQ(steps(disk), c.steps);
    }
}

// GPT disks of every sector size: the header in logical sector 1 of that size, the partitions
// in entry order, each reached by logical sector; fdisk writes them.
TEST(PartitionWalk, GptOfEverySectorSize) {
    for (uint32_t size : {512u, 4096u}) {
        SCOPED_TRACE(size);
        std::string img = testing::TempDir() + "/walk-gpt-" + std::to_string(size) + ".img";
        std::remove(img.c_str());
        // The keys make a GPT and two partitions, at sectors 2048 and 8192. The doubled
        // backslashes leave the newlines to the shell's printf. At 4096 bytes the 64 MiB image has
        // 16384 sectors, so both starts fit at either size.
        run("truncate -s 64M " + img +
            " && printf 'g\\nn\\n1\\n2048\\n+1000\\nn\\n2\\n8192\\n+500\\nw\\n' | fdisk -b " +
            std::to_string(size) + " " + img + " >/dev/null");
        std::ifstream in(img, std::ios::binary);
        uint64_t sectors = (64ull << 20) / size;
        LbaReader read = [&in, size](uint64_t lba, uint8_t* out) {
            // A read past the end leaves the stream in a failed state, which would make every
            // later read fail as well.
            in.clear();
            in.seekg(std::streamoff(lba * size));
            in.read(reinterpret_cast<char*>(out), size);
            // False when fewer than `size` bytes came, as LbaReader promises for a sector that
            // cannot be read.
            return bool(in);
        };
        DiskPartitions found = walkPartitions(read, sectors, size);
        EXPECT_TRUE(found.gpt);
        ASSERT_EQ(found.steps.size(), 2u);
        EXPECT_EQ(found.steps[0].where, "GPT partition 1");
        EXPECT_EQ(found.steps[0].start, 2048u);
        EXPECT_EQ(found.steps[1].start, 8192u);
        EXPECT_TRUE(found.steps[1].lbaType);
        std::remove(img.c_str());
    }
}

} // namespace
