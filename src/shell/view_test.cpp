// F3 (the file viewer) and F4 (the cluster chain) driven by key scripts through the headless
// backend, on images made by the standard tools (testdata/make-view-images.sh) and judged by
// mtools.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/testdata/support.h"

namespace {

using testdata::runCommand;
using testdata::scratchRoot;
using testdata::shellQuote;

// The images of make-view-images.sh. The tests open them read-only: nothing here writes to an
// image.
const std::string& viewImages() {
    static const std::string dir = testdata::buildFixtures("make-view-images.sh");
    return dir;
}

std::string imagePath(const std::string& name) {
    return viewImages() + "/" + name;
}

// Places in the root of view.img and damaged.img.
const char* const toCrlf = "";
const char* const toLf = "Down";
const char* const toBin = "Down Down";
const char* const toFrag = "Down Down Down";
const char* const toShort = "Down Down Down Down";
const char* const toLoop = "Down Down Down Down Down";
const char* const toRange = "Down Down Down Down Down Down";
const char* const toFree = "Down Down Down Down Down Down Down";
const char* const toDir = "Down Down Down Down Down Down Down Down";

// The pager's screen places: title bar row, first text line, first text column.
constexpr int titleRow = 5;
constexpr int firstLine = 7;
constexpr int textCol = 3;
constexpr int lines = 37;

enum class Ended { Script, Terminated };

class ViewTest : public ::testing::Test {
  protected:
    void TearDown() override {
        detachAllImages();
        clearFaults();
    }

    Ended run(const std::string& image, const std::string& keys, const std::string& faults = "") {
        detachAllImages();
        resetMachine();
        std::string error;
        uint8_t drive = image == "floppy.img" ? 0x00 : 0x80;
        EXPECT_TRUE(attachImageFile(drive, imagePath(image), OpenMode::ReadOnly, error)) << error;
        if (!faults.empty()) {
            EXPECT_TRUE(setFaults(faults, error)) << error;
        }
        countTransfers(true);
        clearTransferCounters();
        std::vector<ScriptKey> script;
        EXPECT_TRUE(parseKeyScript(keys, script, error)) << error;
        useHeadlessBackend(script);
        try {
            runFileManager();
        } catch (const ScriptEnded&) {
            return Ended::Script;
        } catch (const ProgramTerminated& end) {
            EXPECT_EQ(end.code, 0);
            return Ended::Terminated;
        }
        return Ended::Script;
    }
};

std::string trimmed(const std::string& text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string line(int index) {
    return trimmed(screenText(firstLine + index, textCol, 75));
}

std::string title() {
    return trimmed(screenText(titleRow, 1, 70));
}

// The file's bytes as mcopy copies them out.
std::string mcopyBytes(const std::string& image, const std::string& name) {
    auto out = scratchRoot() / ("mcopy-" + testdata::uniqueName());
    runCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + shellQuote(imagePath(image)) + " ::" + name +
               " " + shellQuote(out.string()));
    std::string bytes = testdata::readFile(out.string());
    std::filesystem::remove(out);
    return bytes;
}

// A hex line as the viewer shows it: offset, 16 bytes (a gap after 8), the glyphs left out.
std::string hexLine(const std::string& bytes, size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "%08zX ", offset);
    std::string out = text;
    for (size_t i = 0; i < 16 && offset + i < bytes.size(); ++i) {
        std::snprintf(text, sizeof text, i == 8 ? "  %02X" : " %02X",
                      unsigned(uint8_t(bytes[offset + i])));
        out += text;
    }
    return out;
}

// The shown hex line without its glyph column.
std::string shownHex(int index) {
    return trimmed(screenText(firstLine + index, textCol, 58));
}

// ---- the text view ----------------------------------------------------------------------

TEST_F(ViewTest, TextBreaksLinesAtCrLfAndLfAndWrapsLongOnes) {
    run("view.img", std::string(toCrlf) + " F3");
    EXPECT_EQ(title(), "VIEW CRLF.TXT  TEXT  OFFSET 0  SIZE 35");
    EXPECT_EQ(line(0), "first line");
    EXPECT_EQ(line(1), "second line");
    EXPECT_EQ(line(2), "");
    EXPECT_EQ(line(3), "fourth");
    EXPECT_EQ(line(4), "");

    run("view.img", std::string(toLf) + " F3");
    EXPECT_EQ(line(0), "one");
    EXPECT_EQ(line(1), "two");
    EXPECT_EQ(line(2), std::string(75, 'x'));
    EXPECT_EQ(line(3), std::string(25, 'x'));
    EXPECT_EQ(line(4), "last");

    // Down and Up move one row, the title following the first line's offset.
    run("view.img", std::string(toLf) + " F3 Down Down Down");
    EXPECT_EQ(title().substr(0, 30), "VIEW LF.TXT  TEXT  OFFSET 83  ");
    EXPECT_EQ(line(0), std::string(25, 'x'));
    run("view.img", std::string(toLf) + " F3 Down Down Down Up");
    EXPECT_EQ(line(0), std::string(75, 'x'));
}

TEST_F(ViewTest, EscClosesTheViewAndLeavesTheGridAsItWas) {
    run("view.img", toBin);
    std::string before = dumpScreen(DumpFormat::Raw);
    for (const char* keys : {" F3 Esc", " F3 Tab End Esc", " F4 Esc"}) {
        SCOPED_TRACE(keys);
        run("view.img", std::string(toBin) + keys);
        EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
    }
    EXPECT_EQ(run("view.img", std::string(toBin) + " F3 F10"), Ended::Terminated);
    EXPECT_EQ(run("view.img", std::string(toBin) + " F4 F10"), Ended::Terminated);
}

TEST_F(ViewTest, ADirectoryIsRefusedWithTheTone) {
    run("view.img", toDir);
    std::string before = dumpScreen(DumpFormat::Raw);
    uint32_t tones = toneCount();
    run("view.img", std::string(toDir) + " F3");
    EXPECT_EQ(toneCount(), tones + 1);
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
}

// ---- the hex view -------------------------------------------------------------------------

TEST_F(ViewTest, HexBytesAreTheFileAsMcopyCopiesIt) {
    struct Case {
        const char* image;
        const char* place;
        const char* name;
        const char* keys;
        size_t top;
    };
    // End shows the row holding the last byte on the last line.
    const Case cases[] = {
        {"view.img", toBin, "BIN.DAT", "", 0},
        {"view.img", toBin, "BIN.DAT", "Down Down", 32},
        {"view.img", toBin, "BIN.DAT", "PgDn", 36 * 16},
        {"view.img", toBin, "BIN.DAT", "End", (2999 / 16 - 36) * 16},
        // Past the first fragment (clusters 10-15) into the second and third.
        {"view.img", toFrag, "FRAG.DAT", "PgDn PgDn", 72 * 16},
        {"view.img", toFrag, "FRAG.DAT", "End", (19999 / 16 - 36) * 16},
        {"view.img", toFrag, "FRAG.DAT", "End PgUp", (19999 / 16 - 72) * 16},
        // FAT12: two fragments, the first of two clusters.
        {"floppy.img", "", "FRAG.DAT", "PgDn", 36 * 16},
        {"floppy.img", "", "FRAG.DAT", "End", (8999 / 16 - 36) * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.name + " " + c.keys);
        std::string bytes = mcopyBytes(c.image, c.name);
        ASSERT_FALSE(bytes.empty());
        run(c.image, std::string(c.place) + " F3 Tab " + c.keys);
        EXPECT_EQ(title(), "VIEW " + std::string(c.name) + "  HEX  OFFSET " +
                               std::to_string(c.top) + "  SIZE " + std::to_string(bytes.size()));
        for (int i = 0; i < lines; ++i) {
            size_t offset = c.top + size_t(i) * 16;
            EXPECT_EQ(shownHex(i), offset < bytes.size() ? hexLine(bytes, offset) : "")
                << "line " << i;
        }
        // The glyphs of the first line: each byte as its code page 437 character.
        std::string glyphs;
        for (size_t i = 0; i < 16 && c.top + i < bytes.size(); ++i) {
            glyphs += cp437ToUtf8(uint8_t(bytes[c.top + i]));
        }
        EXPECT_EQ(screenText(firstLine, textCol + 59, 16), glyphs);
    }
}

TEST_F(ViewTest, EndOfAFileOfFourGigabytesReadsNeitherItsMiddleNorAllOfIt) {
    run("huge.img", "F3 End");
    EXPECT_EQ(title().substr(0, 28), "VIEW HUGE.DAT  TEXT  OFFSET ");
    EXPECT_EQ(title().substr(title().size() - 16), " SIZE 4294967295");
    EXPECT_NE(line(lines - 1).find("THE LAST BYTES"), std::string::npos);

    // Clusters of 64 sectors from cluster 3 on: none of the file's data between its first and
    // its last 64 KiB was read.
    FILE* f = std::fopen(imagePath("huge.img").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t b[512];
    ASSERT_EQ(std::fread(b, 1, 512, f), 512u);
    std::fclose(f);
    uint32_t reserved = b[14] | b[15] << 8;
    uint32_t perFat = b[36] | b[37] << 8 | b[38] << 16 | uint32_t(b[39]) << 24;
    uint32_t dataStart = reserved + b[16] * perFat;
    uint32_t fileStart = dataStart + (3 - 2) * 64;
    uint32_t fileSectors = 131072 * 64;
    uint32_t readInMiddle = 0;
    for (uint32_t s = fileStart + 128; s < fileStart + fileSectors - 128; s += 7) {
        readInMiddle += readAttempts(0x80, s);
    }
    EXPECT_EQ(readInMiddle, 0u);
    EXPECT_GT(readAttempts(0x80, fileStart + fileSectors - 1), 0u);

    run("huge.img", "F3 Tab End");
    // The last row starts at 0xFFFFFFF0; the page above it holds 36 more.
    EXPECT_EQ(title(), "VIEW HUGE.DAT  HEX  OFFSET " + std::to_string(0xFFFFFFF0u - 36 * 16) +
                           "  SIZE 4294967295");
    EXPECT_EQ(shownHex(lines - 1).substr(0, 8), "FFFFFFF0");
    EXPECT_NE(screenText(firstLine + lines - 1, textCol + 59, 16).find("THE LAST BYTES"),
              std::string::npos);
}

// ---- where the view ends early -------------------------------------------------------------

TEST_F(ViewTest, AChainThatEndsEarlyEndsTheViewWithItsReason) {
    struct Case {
        const char* place;
        uint64_t end; // bytes the chain holds
        const char* reason;
    };
    const Case cases[] = {
        {toShort, 2 * 512, " THE CLUSTER CHAIN ENDS BEFORE THE FILE'S SIZE"},
        {toLoop, 3 * 512, " THE CLUSTER CHAIN LOOPS"},
        {toRange, 2 * 512, " A CLUSTER OUT OF RANGE IN THE CHAIN"},
        {toFree, 4 * 512, " A FREE CLUSTER IN THE CHAIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        run("damaged.img", std::string(c.place) + " F3 Tab End");
        // The reason stands on the last line, right after the last row of bytes.
        EXPECT_EQ(trimmed(screenText(firstLine + lines - 1, textCol, 75)), c.reason);
        char lastRow[16];
        std::snprintf(lastRow, sizeof lastRow, "%08llX", (unsigned long long)(c.end - 16));
        EXPECT_EQ(shownHex(lines - 2).substr(0, 8), lastRow);
    }
}

TEST_F(ViewTest, AReadErrorEndsTheViewThereAndIsNotReportedTwice) {
    // BIN.DAT starts in cluster 4 of view.img: sector 2 of the file is its third cluster.
    std::string image = testdata::readFile(imagePath("view.img"));
    uint32_t reserved = testdata::get16(image, 14);
    uint32_t perFat = testdata::get16(image, 22);
    uint32_t rootEntries = testdata::get16(image, 17);
    uint32_t dataStart = reserved + uint8_t(image[16]) * perFat + rootEntries * 32 / 512;
    uint64_t slot = testdata::findSlot(image, uint64_t(reserved + 2 * perFat) * 512, "BIN     DAT");
    uint32_t start = testdata::get16(image, slot + 26);
    uint32_t bad = dataStart + (start - 2) + 2;
    run("view.img", std::string(toBin) + " F3 Tab End", "read:0x80:" + std::to_string(bad));
    EXPECT_EQ(trimmed(screenText(firstLine + lines - 1, textCol, 75)), " DISK READ ERROR");
    EXPECT_EQ(shownHex(lines - 2).substr(0, 8), "000003F0");
    // The error was shown in the view: no message box follows it.
    run("view.img", std::string(toBin) + " F3 Tab End Esc", "read:0x80:" + std::to_string(bad));
    EXPECT_EQ(dumpScreen(DumpFormat::Text).find("DISK READ ERROR"), std::string::npos);
}

// ---- the cluster chain ---------------------------------------------------------------------

// The runs mshowfat gives for a file or directory: "<2-5> <9>" as pairs.
std::vector<std::pair<uint32_t, uint32_t>> mshowfatRuns(const std::string& image,
                                                        const std::string& name) {
    auto r = runCommand("MTOOLS_SKIP_CHECK=1 mshowfat -i " + shellQuote(imagePath(image)) +
                        " ::" + name);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    size_t at = 0;
    while ((at = r.output.find('<', at)) != std::string::npos) {
        unsigned first = 0, last = 0;
        // A run of one cluster reads "<82>".
        int fields = std::sscanf(r.output.c_str() + at, "<%u-%u>", &first, &last);
        if (fields >= 1) {
            runs.push_back({first, fields == 2 ? last : first});
        }
        ++at;
    }
    return runs;
}

TEST_F(ViewTest, TheChainIsTheRunsMshowfatGives) {
    struct Case {
        const char* image;
        const char* place;
        const char* name;
    };
    const Case cases[] = {
        {"view.img", toBin, "BIN.DAT"},     {"view.img", toFrag, "FRAG.DAT"},
        {"view.img", toShort, "SHORT.DAT"}, {"view.img", toDir, "DIR"},
        {"floppy.img", "", "FRAG.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.name);
        auto runs = mshowfatRuns(c.image, c.name);
        ASSERT_FALSE(runs.empty());
        run(c.image, std::string(c.place) + " F4");
        EXPECT_EQ(line(6), " FRAGMENTS : " + std::to_string(runs.size()));
        EXPECT_EQ(line(7).substr(0, 29), " CHAIN ENDS : AT AN END MARK ");
        for (size_t i = 0; i < runs.size(); ++i) {
            std::string shown = line(10 + int(i));
            std::string want = std::to_string(runs[i].first) + "-" + std::to_string(runs[i].second);
            EXPECT_EQ(shown.substr(1, want.size() + 1), want + " ") << shown;
            // Clusters of one sector each: the run's sectors follow from its clusters.
            EXPECT_NE(shown.find("CLUSTERS " + std::to_string(runs[i].second - runs[i].first + 1)),
                      std::string::npos);
        }
    }
    run("view.img", std::string(toFrag) + " F4");
    EXPECT_EQ(line(8), " AGAINST THE SIZE : AS THE SIZE CLAIMS");
    EXPECT_EQ(line(4), " CLUSTERS THE SIZE TAKES : 40");
}

TEST_F(ViewTest, DamagedChainsAreEachNamed) {
    struct Case {
        const char* place;
        const char* ends;
        const char* against;
    };
    const Case cases[] = {
        {toShort, " CHAIN ENDS : AT AN END MARK AFTER 17", "TOO FEW CLUSTERS: 2 OF 8"},
        {toLoop, " CHAIN ENDS : A LOOP: 60 LEADS BACK TO 58", "TOO FEW CLUSTERS: 3 OF 8"},
        {toRange, " CHAIN ENDS : A CLUSTER OUT OF RANGE: 65520 AFTER 67",
         "TOO FEW CLUSTERS: 2 OF 8"},
        {toFree, " CHAIN ENDS : A FREE CLUSTER INSIDE THE CHAIN: 77", "TOO FEW CLUSTERS: 4 OF 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends);
        run("damaged.img", std::string(c.place) + " F4");
        EXPECT_EQ(line(7), c.ends);
        EXPECT_EQ(line(8), std::string(" AGAINST THE SIZE : ") + c.against);
    }
}

} // namespace
