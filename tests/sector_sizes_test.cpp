// The binary on volumes of 1024-, 2048- and 4096-byte sectors: superfloppies made by mkfs.fat -S
// and a 4Kn GPT disk made by fdisk -b 4096, listed as mtools lists them, the properties panel's
// sector numbers checked against The Sleuth Kit and the image's bytes, a file and a tree deleted
// with fsck.fat finding nothing wrong.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::readFile;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

struct Volume {
    const char* name;
    uint32_t bytes; // bytes per sector
    int fatBits;    // for mkfs.fat
    uint32_t mib;   // volume size
    bool gpt;       // on a GPT disk of sectors of that size, at 1 MiB
};

class SectorSizesTest : public testdata::ScratchDirTest {
  protected:
    SectorSizesTest() : ScratchDirTest("sectors") {}

    uint64_t offset(const Volume& v) const { return v.gpt ? 1 << 20 : 0; }

    // TOP.TXT, D1 with H.TXT and SUB/G.TXT, made by mkfs.fat and mtools; disk.img holds it.
    void make(const Volume& v) {
        std::string bytes = std::to_string(v.bytes);
        sh("printf top > top && printf hello > h && truncate -s " + std::to_string(v.mib) +
           "M vol.img && mkfs.fat -S " + bytes + " -s 1 -F " + std::to_string(v.fatBits) +
           " --invariant vol.img >/dev/null && export MTOOLS_SKIP_CHECK=1"
           " && mcopy -i vol.img top ::TOP.TXT && mmd -i vol.img ::D1 && mcopy -i vol.img h"
           " ::D1/H.TXT && mmd -i vol.img ::D1/SUB && mcopy -i vol.img h ::D1/SUB/G.TXT");
        if (!v.gpt) {
            sh("mv vol.img disk.img");
            return;
        }
        std::string first = std::to_string((1 << 20) / v.bytes);
        sh("truncate -s " + std::to_string(v.mib + 8) + "M disk.img && printf 'g\\nn\\n1\\n" +
           first + "\\n\\nw\\n' | fdisk -b " + bytes +
           " disk.img >/dev/null 2>&1 && dd if=vol.img of=disk.img bs=" + bytes + " seek=" + first +
           " conv=notrunc,sparse status=none && rm vol.img");
    }

    CommandResult dirbox(const std::string& keys) {
        return runCommand("cd " + quote(dir.string()) + " && " + quote(binary) +
                          " disk.img --keys " + quote(keys) +
                          " --screen-out screen.txt 2>err.txt </dev/null");
    }

    std::string mtools(const Volume& v, const std::string& command, const std::string& what) {
        return runCommand("cd " + quote(dir.string()) + " && MTOOLS_SKIP_CHECK=1 " + command +
                          " -i disk.img@@" + std::to_string(offset(v)) + " " + quote(what))
            .output;
    }

    // fsck.fat -n on a copy of the volume: its report when it finds something, else empty.
    std::string fsckProblems(const Volume& v) {
        std::string bytes = std::to_string(v.bytes);
        CommandResult r =
            runCommand("cd " + quote(dir.string()) + " && dd if=disk.img of=part.img bs=" + bytes +
                       " skip=" + std::to_string(offset(v) / v.bytes) +
                       " status=none && fsck.fat -n part.img; s=$?; rm -f part.img;"
                       " exit $s");
        return r.status == 0 ? "" : r.output;
    }

    // The number after `label` on the screen.
    uint64_t shown(const std::string& label) {
        std::smatch m;
        std::string screen = readFile(path("screen.txt"));
        if (!std::regex_search(screen, m, std::regex(label + " : (\\d+)"))) {
            ADD_FAILURE() << label << " not on the screen:\n" << screen;
            return 0;
        }
        return std::stoull(m[1]);
    }
};

TEST_F(SectorSizesTest, ListedShownAndDeletedLikeAnyOther) {
    const Volume volumes[] = {
        {"1024, FAT12", 1024, 12, 2, false},    {"2048, FAT16", 2048, 16, 40, false},
        {"4096, FAT16", 4096, 16, 40, false},   {"1024, FAT32", 1024, 32, 80, false},
        {"4Kn GPT, FAT16", 4096, 16, 40, true},
    };
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        sh("rm -f *.img *.txt");
        make(v);

        // Listed: what mdir lists, in its order.
        ASSERT_EQ(dirbox("").status, 0) << readFile(path("err.txt"));
        EXPECT_EQ(readFile(path("err.txt")), "");
        std::string screen = readFile(path("screen.txt"));
        EXPECT_NE(screen.find("__ TOP.TXT"), std::string::npos) << screen;
        EXPECT_NE(screen.find("__ D1"), std::string::npos) << screen;
        EXPECT_EQ(mtools(v, "mdir -b", "::/"), "::/TOP.TXT\n::/D1/\n");

        // Shown: TOP.TXT's start sector as The Sleuth Kit counts it (from the volume's start, in
        // its sectors), its entry's sector and offset where the image holds its name.
        ASSERT_EQ(dirbox("F2").status, 0);
        std::string where =
            v.gpt ? " -b " + std::to_string(v.bytes) + " -o " + std::to_string(offset(v) / v.bytes)
                  : "";
        CommandResult list =
            runCommand("cd " + quote(dir.string()) + " && fls" + where +
                       " disk.img | sed -n 's/^r\\/r \\([0-9]*\\):\tTOP.TXT$/\\1/p'");
        CommandResult stat = runCommand(
            "cd " + quote(dir.string()) + " && istat" + where + " disk.img " +
            list.output.substr(0, list.output.find('\n')) + " | sed -n '/^Sectors:/{n;p}'");
        EXPECT_EQ(shown("FILE START SECTOR") - offset(v) / v.bytes, std::stoull("0" + stat.output))
            << stat.output;
        std::string image = readFile(path("disk.img"));
        uint64_t at = shown("DIRENTRY SECTOR") * v.bytes + shown("DIRENTRY INDEX");
        ASSERT_LT(at + 11, image.size());
        EXPECT_EQ(image.substr(at, 11), "TOP     TXT");

        // Deleted: the file, then the tree.
        ASSERT_EQ(dirbox("Del Enter").status, 0);
        EXPECT_EQ(mtools(v, "mdir -b", "::/"), "::/D1/\n");
        EXPECT_EQ(fsckProblems(v), "");
        ASSERT_EQ(dirbox("Del Enter").status, 0);
        EXPECT_EQ(mtools(v, "mdir -b", "::/"), "");
        EXPECT_EQ(fsckProblems(v), "");
    }
}

} // namespace
