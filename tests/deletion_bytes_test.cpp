// What deletions leave on the disk, byte for byte: images made here with fixed volume ids,
// dates and disk ids, and the standard fixture images (logical drives, damaged chains);
// scripted deletions by the binary (files and trees, long names, multi-cluster chains, a tree
// of a few hundred files; FAT12, FAT16 and FAT32; floppy, partitioned and partition-less), and
// after each one the SHA-256 of the bytes it changed, against the values this code has always
// produced. A rewrite of how the FAT layer writes may
// change how often and in which order sectors are written, never what ends up on the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

// Fills the volume `$V` (an mtools image argument, `-i IMG@@OFFSET`) with the content above.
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
    const char* make;   // shell commands making img and setting V to the volume's mtools image argument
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

struct Step {
    std::string keys;
    const char* sha256; // of `cmp -l before after`, as in Layout
};

// The images of tests/images/make-images.sh, kept where the FAT layer's tests keep them, so
// that one making serves both.
std::string standardImages() {
    std::string out = std::string(DIRBOX_BUILD_DIR) + "/fat-images";
    CommandResult r = runCommand("bash " + quote(std::string(DIRBOX_SOURCE_DIR)) +
                                 "/tests/images/make-images.sh --cached " + quote(out));
    EXPECT_EQ(r.status, 0) << "make-images.sh failed: " << r.output;
    return out;
}

std::string repeat(const std::string& key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) {
        keys += key + " ";
    }
    return keys;
}

class DeletionBytesTest : public testdata::ScratchDirTest {
  protected:
    DeletionBytesTest() : ScratchDirTest("bytes") {}

    void SetUp() override {
        ScratchDirTest::SetUp();
        sh(makeContent);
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

    // Runs each step on img in a new run, and checks the bytes it changed and, where `clean`
    // names volumes (byte offsets), that fsck.fat finds nothing wrong with them.
    void deleteInSteps(const std::string& option, const std::vector<uint64_t>& clean,
                       const std::vector<Step>& steps) {
        std::string image = (dir / "img").string();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.keys);
            sh("cp img before");
            CommandResult r =
                run(quote(binary) + " --keys " + quote(step.keys) + " " + option + " img");
            ASSERT_EQ(r.status, 0) << r.output;
            for (uint64_t volume : clean) {
                EXPECT_EQ(testdata::fsckProblems(image, volume), "") << volume;
            }
            // cmp exits 1 when the files differ: a deletion that changed nothing fails here.
            CommandResult diff = run("cmp -l before img >changes; test $? = 1 && "
                                     "sha256sum <changes | cut -c1-64 && wc -l <changes");
            ASSERT_EQ(diff.status, 0) << diff.output;
            EXPECT_EQ(diff.output.substr(0, 64), step.sha256)
                << "changed bytes: " << diff.output.substr(65);
        }
    }
};

TEST_F(DeletionBytesTest, EachDeletionChangesTheBytesItAlwaysChanged) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        sh(std::string("rm -f img && ") + layout.make + " && " + fillVolume);
        std::string image = (dir / "img").string();
        ASSERT_EQ(testdata::fsckProblems(image, layout.volume), "");
        std::vector<Step> planned;
        for (size_t i = 0; i < stepCount; ++i) {
            planned.push_back({steps[i], layout.sha256[i]});
        }
        deleteInSteps(layout.option, {layout.volume}, planned);
        // What is left: KEEP.TXT alone.
        std::string volume = layout.volume ? "img@@" + std::to_string(layout.volume) : "img";
        CommandResult left = run("mdir -b -i " + volume + " ::");
        EXPECT_EQ(left.output, "::/KEEP.TXT\n");
    }
}

TEST_F(DeletionBytesTest, DeletionsOnTheStandardImagesChangeTheBytesTheyAlwaysChanged) {
    std::string images = standardImages();
    // disk-ext.img: C: (FAT16 primary) with the standard tree, D: (FAT12) and E: (FAT32)
    // logical drives with README.TXT, MAKEFILE, EMPTY.TXT and SUB.
    sh("cp " + quote(images + "/disk-ext.img") + " img");
    const std::string driveD = "Tab Tab Down Down Enter Enter ";
    const std::string driveE = "Tab Tab Down Down Down Enter Enter ";
    deleteInSteps("--disk0", {2048 * 512, 36864 * 512, 47104 * 512},
                  {
                      // C: MULTI (70 files), "Long File Name.txt", BIGFILE.BIN, the DOS tree
                      {repeat("Down", 8) + "Del Enter",
                       "70e765b2efeac37f68eb0d62b246371a79fa1bae49152b88160192bb3e07c837"},
                      {repeat("Down", 5) + "Del Enter",
                       "7b4e2860d40b74316a3adb47dd4a4d099a9b841b87ca686930d1117ecb544f3c"},
                      {repeat("Down", 4) + "Del Enter",
                       "9d579118c49b7cb0b48a5f6e1951ef0b019ebf8bda4ea76668462f4a5a7b6c11"},
                      {repeat("Down", 4) + "Del Enter",
                       "3f3dda2a90531505fbaf0e38e2f854d351589b9cab1521176e4d004d00255da2"},
                      // D: SUB, README.TXT; E: the same
                      {driveD + "Down Down Down Del Enter",
                       "de3a6b0b58c584d8e9e1d32b2aecc902392ca888d1e924caad38c80531bd1f8b"},
                      {driveD + "Del Enter",
                       "aa1db2479cd3d4fc0d0513a67ef7da9e205aceb8da199004b9e8bf7c1986dce5"},
                      {driveE + "Down Down Down Del Enter",
                       "5ec0987317eb042af109e55ce4d28a3b24caf578a0a5264149a289d79c3ada9c"},
                      {driveE + "Del Enter",
                       "8b27aa60c27080cf3bf5deb6a1ee252fdb0079b2dd655c1a711c859fe840a786"},
                  });
    struct Left {
        uint64_t start; // the volume's first sector
        const char* listing;
    } lefts[] = {
        {2048, "::/README.TXT\n::/MAKEFILE\n::/EMPTY.TXT\n::/NOEXT\n::/OLD.DIR/\n::/.HIDDEN\n"},
        {36864, "::/MAKEFILE\n::/EMPTY.TXT\n"},
        {47104, "::/MAKEFILE\n::/EMPTY.TXT\n"},
    };
    for (const Left& left : lefts) {
        SCOPED_TRACE(left.start);
        CommandResult r = run("mdir -b -i img@@" + std::to_string(left.start * 512) + " ::");
        EXPECT_EQ(r.output, left.listing);
    }

    // h-chains.img: a floppy with damaged chains. TREE (a loop back to itself, starts 0 and
    // 4000), LOOPDIR (its chain loops), BADSTART.BIN (start 4000), RANGE.BIN (its chain runs
    // to 4000) and LOOP.BIN (its chain loops back), the last five entries of the root.
    sh("cp " + quote(images + "/h-chains.img") + " img");
    deleteInSteps(
        "-a", {},
        {
            {"Right Del Enter", "45fd773acf8e816553b4468037b3def98bcf0744ec1aa3ebc213e74bc715bb65"},
            {repeat("Down", 14) + "Del Enter",
             "72bb8f159ec72df8897fd2a62fab2071d48c584726bb61f2fb147ac5cbf3abcb"},
            {repeat("Down", 13) + "Del Enter",
             "62d4d179fe4c60b119a0b20e4a766fdc3a27be77a238fbbb7c58535e86053498"},
            {repeat("Down", 12) + "Del Enter",
             "4b72ea422c8a01498457698e0e563400739871aa31f3ce4c3873ad48ffa07cf9"},
            {repeat("Down", 11) + "Del Enter",
             "5ed695d4da4b4642cf9c811fae17063492ebbf96b6ba5cd51c69aeb5ce6e218e"},
        });
    // What stays: the FAT entry that holds RANGE.BIN's damage, and the clusters behind it.
    CommandResult fsck = run("fsck.fat -n img");
    EXPECT_NE(fsck.output.find("Cluster 157 out of range (4000 > 2848). Setting to EOF.\n"
                               "Reclaimed 7 unused clusters (3584 bytes).\n\n"
                               "Leaving filesystem unchanged.\n"),
              std::string::npos)
        << fsck.output;
}

} // namespace
