// What deletions leave on the disk, byte for byte: images made here with fixed volume ids,
// dates and disk ids, scripted deletions by the binary (files and trees, long names,
// multi-cluster chains, a tree of a few hundred files; FAT12, FAT16 and FAT32; floppy,
// partitioned and partition-less), and after each one the SHA-256 of the bytes it changed,
// against the values this code has always produced. A rewrite of how the FAT layer writes may
// change how often and in which order sectors are written, never what ends up on the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::readFile;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

// Content every image gets: a file with a long name, BIG.BIN (48 KB: a chain of many clusters),
// TREE (D1: 100 files with long names; D2: 100 files of 1 to 3,001 bytes; D3: 50 files and
// SUB with 50 more) and KEEP.TXT. mtools stamps entries with SOURCE_DATE_EPOCH, so the images
// are the same on every run.
const char* const makeContent = R"(
mkdir -p src/d1 src/d2 src/d3 src/sub
yes 'The quick brown fox jumps over the lazy dog.' | head -c 49152 >src/big
printf 'keep me\n' >src/keep
printf 'a file whose name is long\n' >src/long
for n in $(seq 1 100); do
    i=$(printf %03d $n)
    printf 'report %s\n' $i >"src/d1/Report number $i.txt"
    yes $i | head -c $(( n % 7 * 500 + 1 )) >src/d2/F$i.TXT
done
for n in $(seq 1 50); do
    i=$(printf %02d $n)
    printf '%s\n' $i >src/d3/G$i.TXT
    yes $i | head -c $(( n * 40 )) >src/sub/H$i.DAT
done
)";

// Fills the volume `$V` (an mtools image spec) with the content above.
const char* const fillVolume = R"(
mcopy -i "$V" "src/long" "::Long File Name.txt"
mcopy -i "$V" src/big ::BIG.BIN
mmd -i "$V" ::TREE ::TREE/D1 ::TREE/D2 ::TREE/D3 ::TREE/D3/SUB
mcopy -i "$V" src/d1/* ::TREE/D1/
mcopy -i "$V" src/d2/* ::TREE/D2/
mcopy -i "$V" src/d3/* ::TREE/D3/
mcopy -i "$V" src/sub/* ::TREE/D3/SUB/
mcopy -i "$V" src/keep ::KEEP.TXT
)";

// Each step starts a new run on the image the previous one left. The root holds
// "Long File Name.txt", BIG.BIN, TREE and KEEP.TXT in that order.
const char* const steps[] = {
    "Down Down Enter Down Down Del Enter", // TREE\D1, from inside TREE
    "Del Enter",                           // "Long File Name.txt"
    "Del Enter",                           // BIG.BIN
    "Del Enter",                           // TREE, with D2, D3 and D3\SUB
};
constexpr size_t stepCount = sizeof steps / sizeof steps[0];

struct Layout {
    const char* name;
    const char* make;   // shell commands making img and setting V to the volume's mtools spec
    uint64_t volume;    // byte offset of the volume in the image
    const char* option; // how the image is named to dirbox
    // After each step, the SHA-256 of `cmp -l before after`: every changed byte with its
    // offset, old and new value.
    const char* sha256[stepCount];
};

const Layout layouts[] = {
    {"FAT12 1.44 MB floppy",
     "mkfs.fat -C -F 12 --invariant -i 1234ABCD img 1440 >/dev/null && V=img",
     0,
     "-a",
     {"96e5bd297b400466031a706ffaddeda6d0712ba153d3268d7c6878cfc795aa3b",
      "e311de422437e8b554045488d7cc27b807191f26534201ce976eb6ba85cd9d73",
      "57048653ac986a5f92726126ec556ffcf9f0c34e0b4182b2c4bfd2d1b64f134e",
      "92543b2f1bd010903532280d761b925704c9e30b6a68c880150ccfa93c0dc03b"}},
    {"FAT16 primary partition, 2 KB clusters",
     "truncate -s 20M img && printf 'label: dos\\nlabel-id: 0x0d1b0c50\\nstart=2048, type=6\\n'"
     " | sfdisk -q img && mkfs.fat -F 16 -s 4 --invariant -i 1234ABCD --offset 2048 img"
     " 9216 >/dev/null 2>&1 && V=img@@1048576",
     2048 * 512,
     "--disk0",
     {"d4bd012e4b5dcf206485a4d294530286de7889426c4e42246ec6b1b919f70905",
      "c83b63a5979163a32391d01ed848b8439949bcd05abf09e6d3966e6450b7f925",
      "09d8cb86669622456d174758b9731ea83e35b6c6f25d740f45b2cfef47c8055b",
      "1db3f3ef59221cbc7dda9380282d7a5555d57326c1d14f107a47373af65ad600"}},
    {"FAT32 primary partition, 512-byte clusters",
     "truncate -s 48M img && printf 'label: dos\\nlabel-id: 0x0d1b0c50\\nstart=2048, type=c\\n'"
     " | sfdisk -q img && mkfs.fat -F 32 -s 1 --invariant -i 1234ABCD --offset 2048 img"
     " 40960 >/dev/null 2>&1 && V=img@@1048576",
     2048 * 512,
     "--disk0",
     {"72c1d2fd2b215d47ffe07163820ea701d15c7566fece412c2f6c6dceafdd9425",
      "43129f0bef1e46a7ce33e546dffb8536da9efe25b7d602b6b87d9d8316d67225",
      "c7144e002eea9a82f1d7d1b58c5a195fecae2a96fbf6cad849e7d537c0440a64",
      "6c5540f4458c03cfbe015157b3f3284f9ffb598daef4d4b314611e20eb752491"}},
    {"FAT32 without partition table, one FAT",
     "truncate -s 40M img && mkfs.fat -F 32 -s 1 -f 1 --invariant -i 1234ABCD --mbr=n img"
     " >/dev/null && V=img",
     0,
     "--disk0",
     {"53a886a40a3e9c829a8bf2906306a45e3068de373f24d6e2b952e7878fffb97d",
      "1b0261b8fcee63ea1c0e7ecdf89814f1277dc3aed1e64f48a60c7f5fbd2f8295",
      "a5a992ccfc63a207b9c98fa277831e8291404b53088a8926a7f763f435851495",
      "6f1bc07c2c099ea5b804db94dcf7083facf85c491a6116cf994d784a6bd41b7b"}},
};

class DeletionBytesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testdata::scratchRoot() / ("bytes-" + testdata::uniqueName());
        std::filesystem::create_directories(dir);
        sh(makeContent);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    CommandResult run(const std::string& script) {
        return runCommand("cd " + quote(dir.string()) +
                          " && export TZ=UTC SOURCE_DATE_EPOCH=946684800 MTOOLS_SKIP_CHECK=1"
                          " && ( " +
                          script + " )");
    }
    void sh(const std::string& script) {
        CommandResult r = run(script);
        ASSERT_EQ(r.status, 0) << script << "\n" << r.output;
    }

    std::filesystem::path dir;
};

TEST_F(DeletionBytesTest, EachDeletionChangesTheBytesItAlwaysChanged) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        sh(std::string("rm -f img && ") + layout.make + " && " + fillVolume);
        std::string image = (dir / "img").string();
        ASSERT_EQ(testdata::fsckProblems(image, layout.volume), "");
        for (size_t i = 0; i < stepCount; ++i) {
            SCOPED_TRACE(steps[i]);
            sh("cp img before");
            CommandResult r =
                run(quote(binary) + " --keys " + quote(steps[i]) + " " + layout.option + " img");
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(testdata::fsckProblems(image, layout.volume), "");
            // cmp exits 1 when the files differ: a deletion that changed nothing fails here.
            CommandResult diff = run("cmp -l before img >changes; test $? = 1 && "
                                     "sha256sum <changes | cut -c1-64 && wc -l <changes");
            ASSERT_EQ(diff.status, 0) << diff.output;
            EXPECT_EQ(diff.output.substr(0, 64), layout.sha256[i])
                << "changed bytes: " << diff.output.substr(65);
        }
        // What is left: KEEP.TXT alone.
        std::string volume = layout.volume ? "img@@" + std::to_string(layout.volume) : "img";
        CommandResult left = run("mdir -b -i " + volume + " ::");
        EXPECT_EQ(left.output, "::/KEEP.TXT\n");
    }
}

} // namespace
