// Deleted files made by mdel brought back by the recovery rule: whole where their clusters are
// still free and follow one another, cut where a cluster is in use by another file, nothing where
// the start cluster itself was taken again; the records listed as deleted are those fls -d names,
// and the image is unchanged.
#include "fat/recover.h"

#include "fat/entries.h"
#include "fat/fixture_test.h"

using namespace fixture;

namespace {

struct Volume {
    const char* name;
    const char* mkfs; // the image and its size in KiB follow
    const char* size;
    uint8_t drive;
    char letter;
};
const Volume volumes[] = {
    {"FAT12", "-C -F 12", "1440", 0x00, 'A'},
    {"FAT16", "-C -F 16 -s 4", "20000", 0x80, 'C'},
    {"FAT32", "-C -F 32 -s 1", "40000", 0x80, 'C'},
};

// The files stand in DIR, so that LATER.BIN in the root takes none of their slots. SPLIT.BIN fills
// GAP.BIN's hole and goes on past KEEP1.BIN; TAKEN.BIN is deleted first and LATER.BIN takes its
// clusters; then SPLIT.BIN, WHOLE.BIN and EMPTY.BIN are deleted: WHOLE.BIN's clusters are all
// free, only the hole's part of SPLIT.BIN comes back, nothing of TAKEN.BIN.
const char* const script = R"(set -e
export MTOOLS_SKIP_CHECK=1
I=$1
mkfs.fat $2 $I $3 >/dev/null
# FSInfo's next-free hint forgotten on FAT32, so that a hole is used again.
hint() { [ "$4" != FAT32 ] || printf '\377\377\377\377' | dd of=$I bs=1 seek=1004 conv=notrunc 2>/dev/null; }
head -c 7000 /dev/urandom >whole.bin
head -c 3000 /dev/urandom >gap.bin
head -c 2000 /dev/urandom >keep1.bin
head -c 9000 /dev/urandom >split.bin
head -c 5000 /dev/urandom >taken.bin
head -c 6000 /dev/urandom >later.bin
head -c 0 /dev/urandom >empty.bin
mmd -i $I ::/DIR
mcopy -i $I whole.bin gap.bin keep1.bin ::/DIR/
mdel -i $I ::/DIR/gap.bin
hint "$@"
mcopy -i $I split.bin taken.bin empty.bin ::/DIR/
mdel -i $I ::/DIR/taken.bin
hint "$@"
mcopy -i $I later.bin ::/
mdel -i $I ::/DIR/split.bin ::/DIR/whole.bin ::/DIR/empty.bin
)";

std::vector<uint8_t> recovered(const DirEntry& entry, Recovery& plan) {
    plan = planRecovery(entry);
    std::vector<uint8_t> bytes;
    ClusterChain chain;
    openRecoveredChain(chain, plan);
    Block buffer = allocBlock(4096, 4, 1);
    ChainStop why = ChainStop::None;
    for (uint32_t at = 0; at < plan.bytes; at += 16384) {
        uint32_t want = std::min<uint32_t>(16384, plan.bytes - at);
        uint32_t got = readChainData(chain, at, want, buffer.segment, 0, why);
        const uint8_t* piece = farPointer(buffer.segment, 0, got);
        bytes.insert(bytes.end(), piece, piece + got);
        EXPECT_EQ(got, want);
    }
    freeBlock(buffer.segment);
    closeChain(chain);
    return bytes;
}

TEST(Recover, DeletedFilesComeBackWhereTheirClustersAreFree) {
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        std::string dir = tempRoot() + "/recover-" + v.name;
        std::filesystem::create_directories(dir);
        std::string image = dir + "/img";
        std::string log;
        ASSERT_EQ(run("cd " + quote(dir) + " && bash -c " + quote(script) + " x img " +
                          quote(v.mkfs) + " " + v.size + " " + v.name,
                      log),
                  0)
            << log;
        std::string before;
        run("sha256sum < " + quote(image), before);
        startMachine();
        std::string error;
        ASSERT_TRUE(attachImageFile(v.drive, image, OpenMode::ReadOnly, error)) << error;
        discoverDrives();
        select(v.letter);
        std::vector<NamedEntry> entries;
        ASSERT_TRUE(listEntries(0, entries));
        ASSERT_FALSE(entries.empty());
        ASSERT_TRUE(listEntries(startCluster(entries[0].entry), entries, DeletedRecords::Include));

        const uint32_t cluster = uint32_t(currentVolume.sectorsPerCluster) * 512;
        auto original = [&](const char* name) { return readFile(dir + "/" + name); };
        struct Case {
            const char* name; // the host file, and the record's name without its first byte
            uint32_t bytes;   // what comes back
        };
        const uint32_t hole = (3000 + cluster - 1) / cluster * cluster;
        const Case cases[] = {
            {"whole.bin", 7000},
            {"split.bin", std::min<uint32_t>(9000, hole)},
            {"taken.bin", 0},
            {"empty.bin", 0},
        };
        std::string deletedNames;
        for (const NamedEntry& e : entries) {
            if (e.deleted) {
                deletedNames +=
                    std::string(reinterpret_cast<const char*>(e.entry.name) + 1, 4) + " ";
            }
        }
        // fls -d names the same deleted records (gap.bin's slot was taken again by split.bin).
        std::string fls;
        run("fls -r -d " + quote(image) +
                " | sed 's/.*:\\t//; s|^DIR/||' | cut -c2-5 | sort | tr '\\n' ' '",
            fls);
        std::string ours;
        run("echo " + deletedNames +
                " | tr ' ' '\\n' | grep . | tr 'A-Z' 'a-z' | sort | tr '\\n' ' '",
            ours);
        EXPECT_EQ(ours, fls);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const NamedEntry* found = nullptr;
            for (const NamedEntry& e : entries) {
                std::string rest(reinterpret_cast<const char*>(e.entry.name) + 1, 4);
                std::string wanted(c.name + 1, 4);
                for (char& ch : wanted) {
                    ch = char(std::toupper(uint8_t(ch)));
                }
                if (e.deleted && rest == wanted) {
                    found = &e;
                }
            }
            ASSERT_NE(found, nullptr);
            Recovery plan{};
            std::vector<uint8_t> bytes = recovered(found->entry, plan);
            std::vector<uint8_t> want = original(c.name);
            EXPECT_EQ(plan.size, want.size());
            EXPECT_EQ(plan.bytes, c.bytes);
            ASSERT_EQ(bytes.size(), c.bytes);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), want.begin()));
        }
        detachAllImages();
        std::string after;
        run("sha256sum < " + quote(image), after);
        EXPECT_EQ(before, after);
    }
}

} // namespace
