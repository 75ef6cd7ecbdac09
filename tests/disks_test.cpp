// The binary on the disks users really have: images cut short, boot sectors that cannot be read,
// a volume label chosen with Enter. Images made here by mkfs.fat, mtools and sfdisk; standard
// error read for the start-up notes, the images compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::readFile;
using testdata::runCommand;
using testdata::screenLine;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::string screen;
};

// Cells [col, col + count) of a dump line, as UTF-8.
std::string cells(const std::string& line, size_t col, size_t count) {
    auto next = [&](size_t i) {
        unsigned char c = uint8_t(line[i]);
        return i + (c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4);
    };
    size_t at = 0;
    for (size_t i = 0; i < col && at < line.size(); ++i) {
        at = next(at);
    }
    size_t end = at;
    for (size_t i = 0; i < count && end < line.size(); ++i) {
        end = next(end);
    }
    return line.substr(at, end - at);
}

class DisksTest : public testdata::ScratchDirTest {
  protected:
    DisksTest() : ScratchDirTest("disks") {}

    // `runner`, when given, is a command that runs the dirbox command line given as its last
    // argument (nbdkit's --run), after `environment`.
    Outcome dirbox(const std::string& arguments, const std::string& keys,
                   const std::string& environment = "", const std::string& runner = "") {
        std::string out = path("stdout");
        std::string err = path("stderr");
        std::string screen = path("screen.txt");
        std::filesystem::remove(screen);
        std::string command = quote(binary) + " " + arguments + " --keys " + quote(keys) +
                              " --screen-out " + quote(screen) + " >" + quote(out) + " 2>" +
                              quote(err) + " </dev/null";
        if (!runner.empty()) {
            command = runner + " " + quote(command);
        }
        CommandResult r =
            runCommand("cd " + quote(dir.string()) + " && ( " + environment + " " + command + " )");
        return {r.status, readFile(out), readFile(err), readFile(screen)};
    }

    // A 1.44 MB floppy labelled MYFLOPPY: BIG.BIN (900,000 bytes), SUB with HI.TXT (its
    // cluster past the middle), HI.TXT; then half.img, the same cut to its first half.
    void makeHalfFloppy() {
        sh("head -c 900000 /dev/zero | tr '\\0' x > big && printf hi > hi"
           " && mkfs.fat -C -F 12 -n MYFLOPPY f.img 1440 >/dev/null"
           " && mcopy -i f.img big ::BIG.BIN && mmd -i f.img ::SUB && mcopy -i f.img hi "
           "::SUB/HI.TXT"
           " && mcopy -i f.img hi ::HI.TXT && cp f.img half.img && truncate -s 737280 half.img");
    }

    // A disk with one FAT16 primary at 2048 to its last sector, holding DOS and README.TXT.
    void makeDisk(const std::string& name) {
        sh("printf hi > hi && truncate -s $(((2048 + 30000) * 512)) " + name +
           " && printf 'label: dos\\nstart=2048, size=30000, type=6\\n' | sfdisk -q " + name +
           " && mkfs.fat -F 16 --offset 2048 " + name + " 15000 >/dev/null 2>&1 && mmd -i " + name +
           "@@1048576 ::DOS && mcopy -i " + name + "@@1048576 hi ::README.TXT");
    }
};

TEST_F(DisksTest, ACutFloppyListsWhatItHoldsAndFailsPastTheEnd) {
    makeHalfFloppy();
    Outcome r = dirbox("-a half.img", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "dirbox: half.img: the floppy: the volume runs 1440 sectors past the end of "
                     "the image\n");
    for (int row = 13; row <= 16; ++row) {
        const char* names[] = {"MYFLOPPY.", "BIG.BIN", "SUB", "HI.TXT"};
        EXPECT_NE(screenLine(r.screen, row).find(names[row - 13]), std::string::npos) << r.screen;
    }
    // SUB's cluster lies in the half that is gone.
    r = dirbox("-a half.img", "Down Down Enter");
    EXPECT_NE(r.screen.find(" DISK READ ERROR"), std::string::npos) << r.screen;
    // Deleting SUB needs that cluster: nothing is written.
    std::string before = readFile(path("half.img"));
    r = dirbox("-a half.img", "Down Down Del Enter");
    EXPECT_NE(r.screen.find(" DISK READ ERROR"), std::string::npos) << r.screen;
    EXPECT_TRUE(readFile(path("half.img")) == before);
    // A file whose sectors all exist is deleted as on the whole floppy.
    r = dirbox("-a half.img", "Down Down Down Del Enter");
    sh("head -c 737280 f.img > whole-half && cmp -s whole-half half.img && exit 1;"
       " mdel -i f.img ::HI.TXT && head -c 737280 f.img | cmp - half.img");
}

TEST_F(DisksTest, ADiskOneSectorShortIsListed) {
    makeDisk("short.img");
    // Cut one sector short of the end its boot sector gives (the 16-bit total at 0x13).
    sh("total=$(od -An -tu2 -j $((2048 * 512 + 19)) -N2 short.img)"
       " && truncate -s $(((2048 + total - 1) * 512)) short.img");
    Outcome r = dirbox("short.img", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "dirbox: short.img: primary partition 1 (type 0x06): the volume runs 1 sector "
                     "past the end of the image\n");
    EXPECT_NE(screenLine(r.screen, 13).find("DOS"), std::string::npos) << r.screen;
    EXPECT_NE(screenLine(r.screen, 14).find("README.TXT"), std::string::npos) << r.screen;
}

TEST_F(DisksTest, ABootSectorThatCannotBeReadIsNamed) {
    makeDisk("disk.img");
    sh("mkfs.fat -C -F 12 a.img 1440 >/dev/null && printf hi > hi && mcopy -i a.img hi ::ON.A");
    const std::string note =
        "dirbox: disk.img: primary partition 1 (type 0x06): the boot sector could not be read: "
        "read error in sector 2048\n";
    // Alone: nothing to show, the note and exit 2 at once, whatever the keys.
    for (const char* keys : {"", "Tab \"DOS\" Enter", "Tab \"X\" Enter Enter Esc Esc"}) {
        SCOPED_TRACE(keys);
        Outcome r = dirbox("disk.img", keys, "DIRBOX_FAULTS=read:0x80:2048");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, note);
        EXPECT_EQ(r.out, "");
    }
    // Beside a good floppy: the floppy opens, the note comes when the run ends.
    Outcome r = dirbox("a.img disk.img", "Enter", "DIRBOX_FAULTS=read:0x80:2048");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, note);
    EXPECT_EQ(r.out, "A:\\ON.A\n");
}

// Every image refused before discovery says why, in the words discovery uses: the BPB field of a
// boot sector that looks like FAT, "no FAT boot sector" for one that plainly is not, the file
// systems well known by their signatures, a damaged GPT. Beside a good image it is passed over
// and the good one opens; alone, or with other refused images only, the run ends with exit 2.
TEST_F(DisksTest, EveryRefusedImageSaysWhy) {
    const std::string gptType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    struct Case {
        const char* image;
        std::string make;
        std::string line; // after "dirbox: IMAGE: "
    };
    const Case cases[] = {
        {"pmbr.img",
         "truncate -s 20M pmbr.img && printf 'label: gpt\\nstart=2048, size=20480, type=" +
             gptType +
             "\\n' | sfdisk -q pmbr.img"
             " && dd if=/dev/zero of=pmbr.img bs=512 seek=1 count=33 conv=notrunc status=none"
             " && dd if=/dev/zero of=pmbr.img bs=512 seek=40927 count=33 conv=notrunc status=none",
         "both GPT headers are damaged (primary: no \"EFI PART\" signature in sector 1; backup: "
         "no \"EFI PART\" signature in sector 40959)"},
        {"nojump.img",
         "mkfs.fat -C -F 16 nojump.img 20000 >/dev/null"
         " && printf '\\000' | dd of=nojump.img bs=1 conv=notrunc status=none",
         "sector 0: no FAT boot sector (no jump instruction at byte 0)"},
        {"nogeometry.img",
         "mkfs.fat -C -F 16 nogeometry.img 20000 >/dev/null"
         " && printf '\\000\\000' | dd of=nogeometry.img bs=1 seek=24 conv=notrunc status=none",
         "sector 0: not a FAT boot sector the system can read (sectors per track 0)"},
        {"ext4.img", "truncate -s 20M ext4.img && mkfs.ext4 -q ext4.img",
         "no FAT boot sector and no partition table in sector 0 (ext2/3/4)"},
        {"ext4part.img",
         "truncate -s 30M ext4part.img"
         " && printf 'label: dos\\nstart=2048, size=40000, type=83\\n' | sfdisk -q ext4part.img"
         " && mkfs.ext4 -q -E offset=1048576 ext4part.img 20000",
         "primary partition 1 (type 0x83): no FAT boot sector (ext2/3/4)"},
        {"cd.iso",
         "mkdir -p iso && echo hi > iso/a.txt && xorriso -as mkisofs -quiet -o cd.iso iso",
         "no FAT boot sector and no partition table in sector 0 (ISO 9660)"},
        {"swap.img",
         "truncate -s 20M swap.img && chmod 600 swap.img && mkswap swap.img >/dev/null 2>&1",
         "no FAT boot sector and no partition table in sector 0 (swap)"},
        {"ntfs.img",
         "truncate -s 20M ntfs.img"
         " && printf 'label: dos\\nstart=2048, size=20000, type=7\\n' | sfdisk -q ntfs.img"
         " && printf '\\353R\\220NTFS    ' | dd of=ntfs.img bs=512 seek=2048 conv=notrunc"
         " status=none"
         " && printf '\\125\\252' | dd of=ntfs.img bs=1 seek=1049086 conv=notrunc status=none",
         "primary partition 1 (type 0x07): no FAT boot sector (NTFS)"},
        {"exfat.img",
         "truncate -s 20M exfat.img"
         " && printf '\\353v\\220EXFAT   ' | dd of=exfat.img bs=1 conv=notrunc status=none",
         "no FAT boot sector and no partition table in sector 0 (exFAT)"},
        {"empty-partition.img",
         "truncate -s 20M empty-partition.img"
         " && printf 'label: dos\\nstart=2048, size=20000, type=6\\n' | sfdisk -q "
         "empty-partition.img",
         "primary partition 1 (type 0x06): no FAT boot sector (the sector is all zeros)"},
    };
    sh("mkfs.fat -C -F 12 good.img 1440 >/dev/null && printf hi > hi && mcopy -i good.img hi "
       "::GOOD.TXT");
    std::string allRefused;
    std::string names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        sh(c.make);
        std::string line = std::string("dirbox: ") + c.image + ": " + c.line + "\n";
        Outcome alone = dirbox(c.image, "");
        EXPECT_EQ(alone.status, 2);
        EXPECT_EQ(alone.err, line);
        EXPECT_EQ(alone.screen, "");
        Outcome beside = dirbox(std::string(c.image) + " good.img", "Down Enter");
        EXPECT_EQ(beside.status, 0);
        EXPECT_EQ(beside.err, line);
        EXPECT_EQ(beside.out, "A:\\GOOD.TXT\n");
        allRefused += line;
        names += std::string(" ") + c.image;
    }
    // Named for a hard disk, the same: the line, and the other images open.
    Outcome named = dirbox("--disk0 ext4.img good.img", "Down Enter");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.err, "dirbox: ext4.img: no FAT boot sector and no partition table in sector 0 "
                         "(ext2/3/4)\n");
    EXPECT_EQ(named.out, "A:\\GOOD.TXT\n");
    // With nothing left to open: every line, exit 2 and no run at all, not the demo set.
    Outcome none = dirbox(names.substr(1), "");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, allRefused);
    EXPECT_EQ(none.screen, "");
}

// Start-up reads get the attempts of every transfer: one read failing anywhere in the probe,
// the attach or discovery of an NBD export (nbdkit counting its requests) costs nothing. A read
// that always fails is named with its sector, never taken for a missing volume.
TEST_F(DisksTest, StartUpReadsRetryAndNameTheReadThatFails) {
    makeDisk("disk.img");
    // Fails request number $FAIL, and every request for the bytes at offset $BAD.
    sh("cat > failing.sh <<'EOF'\n"
       "#!/bin/bash\n"
       "case \"$1\" in\n"
       "get_size) stat -c %s \"$IMG\" ;;\n"
       "pread)\n"
       "    n=$(( $(cat \"$COUNT\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$COUNT\"\n"
       "    if [ \"$n\" = \"$FAIL\" ] || [ \"$4\" = \"$BAD\" ]; then echo 'EIO injected' >&2; exit "
       "1; fi\n"
       "    dd if=\"$IMG\" skip=$4 count=$3 iflag=skip_bytes,count_bytes status=none ;;\n"
       "*) exit 2 ;;\n"
       "esac\n"
       "EOF\n"
       "chmod +x failing.sh");
    auto served = [&](const std::string& environment, const std::string& keys) {
        std::filesystem::remove(path("count"));
        return dirbox("-r \"$uri\"", keys, "export IMG=disk.img COUNT=count " + environment + ";",
                      "nbdkit -U - sh ./failing.sh --run");
    };
    // How many requests a run that lists the disk makes; then each of them failing once.
    Outcome clean = served("FAIL=0", "Down Enter");
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(clean.out, "C:\\README.TXT\n") << clean.screen;
    int requests = std::stoi(readFile(path("count")));
    ASSERT_GT(requests, 3);
    for (int n = 1; n <= requests; ++n) {
        SCOPED_TRACE(n);
        Outcome r = served("FAIL=" + std::to_string(n), "Down Enter");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "C:\\README.TXT\n");
    }
    // The partition's boot sector, never readable: named with its sector.
    Outcome bad = served("FAIL=0 BAD=1048576", "Enter");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(": primary partition 1 (type 0x06): the boot sector could not be read: "
                           "read error in sector 2048\n"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.err.find("no FAT volume"), std::string::npos) << bad.err;
}

// A server that completes the handshake and then never answers is named as such, with the read
// it left unanswered, after its 10 seconds.
TEST_F(DisksTest, AServerThatStopsAnsweringIsNamed) {
    makeDisk("disk.img");
    Outcome r = dirbox("-r \"$uri\"", "", "",
                       "nbdkit -U - --filter=delay file disk.img delay-read=60 --run");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(": read error in sector 0, the first of the image\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": the NBD server stopped answering (no reply within 10 seconds)\n"),
              std::string::npos)
        << r.err;
}

// The binary on a 2 TB sparse disk: FAT partitions after a 10 GiB Linux one (beyond cylinder
// 1023), one at 1.9 TiB and a logical drive, all lettered and each chosen through the drive list;
// a file deleted on each leaves the volume clean for fsck.fat.
TEST_F(DisksTest, PartitionsFarIntoALargeDiskAreLetteredAndDeletedFrom) {
    const uint64_t tenGib = 20971520;
    const uint64_t far = 4080000000u;
    const uint64_t starts[] = {tenGib + 2048, far, tenGib + 74096};
    sh("truncate -s 1992224M big.img && printf 'label: dos\\nstart=2048, size=" +
       std::to_string(tenGib) + ", type=83\\nstart=" + std::to_string(starts[0]) +
       ", size=70000, type=b\\nstart=" + std::to_string(far) +
       ", size=70000, type=c\\nstart=" + std::to_string(tenGib + 72048) +
       ", size=100000, type=5\\nstart=" + std::to_string(starts[2]) +
       ", size=70000, type=6\\n' | sfdisk -q --no-reread --no-tell-kernel big.img"
       " && printf x > x && for o in " +
       std::to_string(starts[0]) + " " + std::to_string(starts[1]) + " " +
       std::to_string(starts[2]) +
       "; do mkfs.fat -s 1 --offset $o big.img 35000 >/dev/null 2>&1 &&"
       " mcopy -i big.img@@$((o * 512)) x ::F$((o / 1024)).TXT || exit 1; done");
    for (int i = 0; i < 3; ++i) {
        std::string letter(1, char('C' + i));
        SCOPED_TRACE(letter);
        std::string select = "Tab Tab Down ";
        for (int k = 0; k < i; ++k) {
            select += "Down ";
        }
        select += "Enter Enter ";
        std::string file = "F" + std::to_string(starts[i] / 1024) + ".TXT";
        Outcome r = dirbox("big.img", select + "Enter");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, letter + ":\\" + file + "\n") << r.screen;
        EXPECT_EQ(r.err, "dirbox: big.img: primary partition 1 (type 0x83): no FAT boot sector "
                         "(the sector is all zeros)\n");
        r = dirbox("big.img", select + "Del Enter");
        EXPECT_EQ(r.status, 0);
        std::string at = std::to_string(starts[i]);
        sh("mdir -b -i big.img@@$((" + at +
           " * 512)) :: | grep -q AT && exit 1;"
           " dd if=big.img of=part.img bs=512 skip=" +
           at + " count=70000 status=none && fsck.fat -n part.img >/dev/null");
    }
}

// Enter on the volume label sounds the refusal and goes on: the label is no file to choose.
TEST_F(DisksTest, EnterOnTheVolumeLabelIsRefused) {
    makeHalfFloppy();
    Outcome r = dirbox("-a f.img", "Enter");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(screenLine(r.screen, 13).find("MYFLOPPY."), std::string::npos) << r.screen;
    r = dirbox("-a f.img", "Enter Down Enter");
    EXPECT_EQ(r.out, "A:\\BIG.BIN\n");
}

// A GPT disk named as a plain image is a hard disk, found by its partitions; one whose
// partitions hold no FAT volume is refused as any image without one is, saying why.
TEST_F(DisksTest, GptDisksAreClassifiedByTheirPartitions) {
    sh("printf hi > hi && truncate -s 40M gpt.img && truncate -s 40M linux.img"
       " && printf 'label: gpt\\nstart=2048, size=20480, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
       "\\nstart=22528, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q "
       "gpt.img"
       " && mkfs.fat -F 16 --offset 2048 gpt.img 10240 >/dev/null 2>&1"
       " && mkfs.fat -F 16 --offset 22528 gpt.img 20480 >/dev/null 2>&1"
       " && mcopy -i gpt.img@@$((2048 * 512)) hi ::ON.ESP && mcopy -i gpt.img@@$((22528 * 512)) hi "
       "::ON.D"
       " && printf 'label: gpt\\nstart=2048, size=20480, "
       "type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n'"
       " | sfdisk -q linux.img");
    Outcome r = dirbox("gpt.img", "Enter");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "C:\\ON.ESP\n");
    EXPECT_EQ(r.err, "");
    r = dirbox("gpt.img", "Tab Tab Down Down Enter Enter Enter");
    EXPECT_EQ(r.out, "D:\\ON.D\n") << r.screen;
    r = dirbox("linux.img", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dirbox: linux.img: GPT partition 1: no FAT boot sector (the sector is all "
                     "zeros)\n");
}

// The properties panel's row 3 shows the long name of the entry, from the column of row 2:
// one slot's worth, several slots (one across the boundary of two root windows), letters
// beyond ASCII, characters code page 437 lacks as '?', a name longer than the row cut with a
// continuation mark; nothing for a short name or a slot whose checksum does not match.
TEST_F(DisksTest, ThePropertiesPanelShowsTheLongName) {
    // Root entries 0-13 are short names, so that the three slots of the long name at 14-16
    // reach from the first root window (sector 19) into the second.
    sh("printf x > x && mkfs.fat -C -F 12 ln.img 1440 >/dev/null"
       " && for i in 0 1 2 3 4 5 6 7 8 9 A B C D; do mcopy -i ln.img x ::S$i.TXT; done"
       " && for n in 'A rather long file name indeed.text' 'Thirteen1.txt' 'exactly13.abc'"
       " 'Grüße aus Köln.txt' '日本語.txt' 'Checksum.txt' 'short.txt' 'Ab.txt'; do cp x \"$n\";"
       " mcopy -i ln.img \"$n\" ::; done"
       // The one slot of Checksum.txt stands at root entry 27: its checksum byte made wrong.
       " && printf '\\000' | dd of=ln.img bs=1 seek=$((19 * 512 + 27 * 32 + 13)) conv=notrunc"
       " status=none");
    struct Case {
        int entry; // in the grid, from 0
        const char* row2;
        const char* row3;
    };
    const Case cases[] = {
        {14, "ARATHE~1.TEX", "A rather long file name indeed.t\u00BB"},
        {15, "THIRTE~1.TXT", "Thirteen1.txt"},
        {16, "EXACTL~1.ABC", "exactly13.abc"},
        {17, "GR\u00DC\u00DFEA~1.TXT", "Gr\u00FC\u00DFe aus K\u00F6ln.txt"},
        {18, "___.TXT", "???.txt"},
        {19, "CHECKSUM.TXT", ""},
        {20, "SHORT.TXT", ""},
        {21, "AB.TXT", "Ab.txt"},
        {0, "S0.TXT", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row2);
        std::string keys;
        for (int i = 0; i < c.entry; ++i) {
            keys += "Down ";
        }
        Outcome r = dirbox("-a ln.img", keys + "F2");
        // Panel columns 2 to 34 of rows 2 and 3 (screen rows 19 and 20, from column 24).
        std::string row2 = cells(screenLine(r.screen, 19), 24, 33);
        std::string row3 = cells(screenLine(r.screen, 20), 24, 33);
        EXPECT_EQ(row2.substr(0, std::string(c.row2).size()), c.row2) << r.screen;
        std::string expected = c.row3;
        EXPECT_EQ(row3.substr(0, expected.size()), expected) << r.screen;
        EXPECT_EQ(row3.find_first_not_of(' ', expected.size()), std::string::npos) << r.screen;
    }
}

// A table entry is used when its first four bytes are not all zero, whatever its type byte
// says: such a partition, a primary or a logical drive, keeps its letter, is shown under the
// presented geometry like any other and is deleted from in place.
TEST_F(DisksTest, AnEntryOfTypeZeroIsListedAndDeletedFrom) {
    struct Case {
        const char* name;
        long typeByte; // where the type byte made 0 lies in the image
        const char* keys;
        const char* chosen;
        long volume; // its boot sector
    };
    const Case cases[] = {
        {"primary", 0x1BE + 4, "", "C:\\AT2048.TXT\n", 2048},
        {"second logical drive", 45056L * 512 + 0x1BE + 4, "Tab Tab Down Down Down Enter Enter ",
         "E:\\AT47104.TXT\n", 47104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -f disk.img && printf hi > hi && truncate -s 40M disk.img"
           " && printf 'label: dos\\nstart=2048, size=20480, type=6\\nstart=22528, type=5\\n"
           "start=24576, size=20480, type=6\\nstart=47104, size=20480, type=6\\n' | sfdisk -q "
           "disk.img"
           " && for o in 2048 24576 47104; do mkfs.fat -F 16 --offset $o disk.img 10240 >/dev/null"
           " 2>&1 && mcopy -i disk.img@@$((o * 512)) hi ::AT$o.TXT || exit 1; done"
           " && printf '\\000' | dd of=disk.img bs=1 seek=" +
           std::to_string(c.typeByte) + " conv=notrunc status=none");
        Outcome r = dirbox("disk.img", std::string(c.keys) + "Enter");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.chosen) << r.screen;
        EXPECT_EQ(r.err, "");
        r = dirbox("disk.img", std::string(c.keys) + "Del Enter");
        EXPECT_EQ(r.status, 0);
        std::string offset = std::to_string(c.volume * 512);
        sh("mdir -b -i disk.img@@" + offset + " :: | grep -q AT && exit 1; true");
        EXPECT_EQ(testdata::fsckProblems(path("disk.img"), uint64_t(c.volume) * 512), "");
    }
}

// --help names the layouts discovery follows and where what it passes over is said.
TEST_F(DisksTest, HelpDescribesTheSupportedLayouts) {
    CommandResult r = runCommand(quote(binary) + " --help 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    for (const char* part : {"MBR partition table", "primary partitions first", "logical drives",
                             "GPT disk", "backup header", "standard error"}) {
        EXPECT_NE(r.output.find(part), std::string::npos) << part;
    }
}

} // namespace
