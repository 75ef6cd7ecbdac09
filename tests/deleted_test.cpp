// F9: deleted records made by mdel shown in the grid beside the live ones, marked with "?" and
// counted, in a directory whose plain listing is empty too; the keys that read or change an
// entry refused on them; the records the same as fls -d names; the image never written.
#include <gtest/gtest.h>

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
    // Del, Enter, F2, F3, F4 and F5 on a deleted record do nothing but sound the tone: no
    // question, no panel, and the image as it was.
    for (const char* key : {"Del", "Enter", "F2", "F3", "F4", "F5"}) {
        SCOPED_TRACE(key);
        std::string after = screenAfter(std::string("F9 ") + key);
        EXPECT_EQ(after, shown);
        EXPECT_EQ(sha(), before);
    }
    // F9 again: back to the plain listing.
    EXPECT_EQ(screenAfter("F9 F9"), plain);
    EXPECT_EQ(sha(), before);
}

} // namespace
