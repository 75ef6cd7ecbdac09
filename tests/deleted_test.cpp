// F9: deleted records made by mdel shown in the grid beside the live ones, marked with "?" and
// counted, in a directory whose plain listing is empty too; the keys that change or follow an
// entry refused on them; the records the same as fls -d names; F2 gives a deleted record's own
// slot, F3 and F5 its bytes as recovery takes them back; the image never written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scratch_dir.h"

namespace {

using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

class DeletedEntries : public testdata::ScratchDirTest {
  protected:
    DeletedEntries() : ScratchDirTest("deleted") {}

    // The screen after `keys`, as text.
    std::string screenAfter(const std::string& keys) {
        sh(quote(binary) + " --keys " + quote(keys) + " --screen-out screen.txt img");
        return runCommand("cat " + quote(path("screen.txt"))).output;
    }
    std::string sha() { return runCommand("sha256sum < " + quote(path("img"))).output; }
};

TEST_F(DeletedEntries, ShownCountedAndLeftAlone) {
    sh("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 12 img 1440 >/dev/null && echo hi >h.txt && "
       "mcopy -i img h.txt ::/ALPHA.TXT && mcopy -i img h.txt ::/BETA.TXT && "
       "mcopy -i img h.txt ::/KEPT.TXT && mdel -i img ::/ALPHA.TXT ::/BETA.TXT ::/KEPT.TXT");
    std::string before = sha();
    // Every file deleted: the plain listing is empty, F9 lists the three.
    std::string plain = screenAfter("");
    EXPECT_NE(plain.find(" TOTALFILES :  0"), std::string::npos);
    EXPECT_EQ(plain.find("?LPHA.TXT"), std::string::npos);
    std::string shown = screenAfter("F9");
    for (const char* name : {"?LPHA.TXT", "?ETA.TXT", "?EPT.TXT"}) {
        EXPECT_NE(shown.find(name), std::string::npos) << name << "\n" << shown;
    }
    EXPECT_NE(shown.find(" TOTALFILES :  3 DELETED : 3"), std::string::npos) << shown;
    // fls -d names the same three.
    EXPECT_EQ(runCommand("fls -d " + quote(path("img")) + " | wc -l").output, "3\n");
    // Del, Enter and F4 on a deleted record do nothing but sound the tone: no question, no
    // panel, and the image as it was.
    for (const char* key : {"Del", "Enter", "F4"}) {
        SCOPED_TRACE(key);
        std::string after = screenAfter(std::string("F9 ") + key);
        EXPECT_EQ(after, shown);
        EXPECT_EQ(sha(), before);
    }
    // F9 again: back to the plain listing.
    EXPECT_EQ(screenAfter("F9 F9"), plain);
    EXPECT_EQ(sha(), before);
}

// Where each deleted slot whose 10 name bytes after the first are `rest` lies in the 1440 KB floppy
// `img` (one-sector directory windows): "sector index" per slot, in order.
std::string slotsOf(const std::string& image, const std::string& rest) {
    return runCommand("python3 -c " +
                      quote("import sys\n"
                            "d = open(sys.argv[1], 'rb').read()[19 * 512:33 * 512]\n"
                            "for o in range(0, len(d), 32):\n"
                            "    if d[o] == 0xE5 and d[o + 1:o + 11] == sys.argv[2].encode():\n"
                            "        print((19 * 512 + o) // 512, (19 * 512 + o) % 512)\n") +
                      " " + quote(image) + " " + quote(rest))
        .output;
}

// The number after `label` on the screen, or -1.
long numberAfter(const std::string& screen, const std::string& label) {
    size_t at = screen.find(label);
    return at == std::string::npos ? -1
                                   : std::strtol(screen.c_str() + at + label.size(), nullptr, 10);
}

TEST_F(DeletedEntries, F2GivesEachDeletedRecordItsOwnSlot) {
    // ALPHA.TXT and BLPHA.TXT differ only in the byte deleting them overwrites.
    sh("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 12 img 1440 >/dev/null && echo one >1 && "
       "echo two2 >2 && mcopy -i img 1 ::/KEEP.TXT && mcopy -i img 1 ::/ALPHA.TXT && "
       "mcopy -i img 2 ::/BLPHA.TXT && mdel -i img ::/ALPHA.TXT ::/BLPHA.TXT");
    std::string before = sha();
    std::string slots = slotsOf(path("img"), "LPHA   TXT");
    long first = 0, firstIndex = 0, second = 0, secondIndex = 0;
    ASSERT_EQ(
        std::sscanf(slots.c_str(), "%ld %ld %ld %ld", &first, &firstIndex, &second, &secondIndex),
        4)
        << slots;
    // KEEP.TXT, then the two deleted records in slot order.
    struct Case {
        const char* keys;
        long sector, index, size;
    } cases[] = {{"F9 Down F2", first, firstIndex, 4}, {"F9 Down Down F2", second, secondIndex, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::string panel = screenAfter(c.keys);
        EXPECT_NE(panel.find("FILE PROPERTIES"), std::string::npos) << panel;
        EXPECT_NE(panel.find("?LPHA.TXT"), std::string::npos) << panel;
        EXPECT_EQ(numberAfter(panel, " DIRENTRY SECTOR : "), c.sector) << panel;
        EXPECT_EQ(numberAfter(panel, " DIRENTRY INDEX : "), c.index) << panel;
        EXPECT_EQ(numberAfter(panel, " FILE SIZE : "), c.size) << panel;
    }
    EXPECT_EQ(sha(), before);
}

TEST_F(DeletedEntries, F3ShowsTheRecoveredBytesOfAContiguousFile) {
    sh("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 12 img 1440 >/dev/null && "
       "python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + 3) % 256 for i in "
       "range(1500)))' >data && mcopy -i img data ::/DATA.BIN && mdel -i img ::/DATA.BIN");
    std::string before = sha();
    // The last page in hex: its rows, as the original's bytes give them, then the reason line.
    std::string page = screenAfter("F9 F3 Tab End");
    std::string expected =
        runCommand(
            "python3 -c " +
            quote(
                "d = open('" + path("data") +
                "', 'rb').read()\n"
                "for o in range(1500 // 16 * 16 - 34 * 16, 1500, 16):\n"
                "    h = ' '.join('%02X' % b for b in d[o:o + 8])\n"
                "    if len(d[o:o + 16]) > 8: h += '  ' + ' '.join('%02X' % b for b in d[o + 8:o + "
                "16])\n"
                "    print('%08X  %s' % (o, h))\n"))
            .output;
    size_t from = 0;
    for (size_t end; (end = expected.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string row = expected.substr(from, end - from);
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    }
    EXPECT_NE(page.find(" 1500 OF 1500 BYTES RECOVERED"), std::string::npos) << page;
    EXPECT_EQ(sha(), before);
}

TEST_F(DeletedEntries, F5CopiesWhatRecoveryTakesBack) {
    // FRAG.BIN (1500 bytes) starts in the cluster FIRST.TXT left free, before MID.TXT's: only
    // that first cluster comes back. WHOLE.BIN's clusters follow one another and are all free.
    sh("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 12 img 1440 >/dev/null && "
       "python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 5 + 1) % 251 for i in "
       "range(1500)))' >frag && head -c 2000 /dev/urandom >whole && echo m >mid && "
       "mcopy -i img mid ::/FIRST.TXT && mcopy -i img mid ::/MID.TXT && "
       "mdel -i img ::/FIRST.TXT && mcopy -i img frag ::/FRAG.BIN && "
       "mcopy -i img whole ::/WHOLE.BIN && mdel -i img ::/FRAG.BIN ::/WHOLE.BIN && mkdir out");
    std::string before = sha();
    std::string listing = screenAfter("F9");
    ASSERT_NE(listing.find("?RAG.BIN"), std::string::npos) << listing;
    // FRAG.BIN took FIRST.TXT's slot: ?RAG.BIN, MID.TXT, ?HOLE.BIN.
    struct Case {
        const char* keys;
        const char* file;
        const char* summary;
        std::string bytes;
    } cases[] = {
        {"F9 F5 End \"/out\" Enter", "_RAG.BIN",
         " 1 COPIED, 0 SKIPPED, 0 FAILED, 512 OF 1.500 BYTES RECOVERED",
         runCommand("head -c 512 " + quote(path("frag"))).output},
        {"F9 Down Down F5 End \"/out\" Enter", "_HOLE.BIN",
         " 1 COPIED, 0 SKIPPED, 0 FAILED, 2.000 OF 2.000 BYTES RECOVERED",
         testdata::readFile(path("whole"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::string done = screenAfter(c.keys);
        EXPECT_NE(done.find(c.summary), std::string::npos) << done;
        EXPECT_EQ(testdata::readFile(path(std::string("out/") + c.file)), c.bytes);
    }
    EXPECT_EQ(sha(), before);
}

} // namespace
