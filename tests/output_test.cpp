// What dirbox writes never harms what it reads or where it is read: a screen dump that would
// land on an image is refused before anything is opened for writing, a dump that cannot be
// written fails the run, and standard error carries no byte a terminal would act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::readFile;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

struct Result {
    int status;
    std::string out;
    std::string err;
};

class OutputTest : public testdata::ScratchDirTest {
  protected:
    OutputTest() : ScratchDirTest("output") {}

    // Runs dirbox headless from the scratch folder; `arguments` are shell words.
    Result dirbox(const std::string& arguments) {
        CommandResult r = runCommand("cd " + quote(dir.string()) + " && ( " + quote(binary) + " " +
                                     arguments + " >" + quote(path("stdout")) + " 2>" +
                                     quote(path("stderr")) + " </dev/null )");
        return {r.status, readFile(path("stdout")), readFile(path("stderr"))};
    }
};

TEST_F(OutputTest, ADumpNamingAnOpenImageIsRefusedAndTheImageKeepsEveryByte) {
    sh("mkfs.fat -C -F 12 -n FLOPPY floppy.img 1440 >/dev/null && ln floppy.img hard.img"
       " && ln -s floppy.img soft.img && ln -s ../" +
       dir.filename().string() + "/soft.img chain.img");
    std::string before = readFile(path("floppy.img"));
    struct Case {
        const char* dump;
        const char* options;
    };
    const Case cases[] = {
        {"floppy.img", ""}, {"floppy.img", "-r"}, {"./floppy.img", ""},
        {"hard.img", ""},   {"hard.img", "-r"},   {"soft.img", ""},
        {"soft.img", "-r"}, {"chain.img", "-r"},  {"floppy.img", "--screen-format=raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dump) + " " + c.options);
        Result r = dirbox(std::string(c.options) + " --keys 'Del Enter' --screen-out " +
                          quote(c.dump) + " floppy.img");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("dirbox: --screen-out ") + c.dump +
                             ": the same file as the image floppy.img (the dump would "
                             "overwrite it)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(readFile(path("floppy.img")) == before) << "the image changed";
    }
    // The image named second, through a link, is found as well; another file is a dump as ever.
    sh("mkfs.fat -C -F 16 disk.img 16384 >/dev/null");
    Result second = dirbox("-r --keys '' --screen-out hard.img disk.img soft.img");
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("the same file as the image soft.img"), std::string::npos)
        << second.err;
    EXPECT_TRUE(readFile(path("floppy.img")) == before);
    Result other = dirbox("-r --keys '' --screen-out other.txt floppy.img");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_NE(readFile(path("other.txt")).find("DIRECTORY BOX"), std::string::npos);
}

TEST_F(OutputTest, ADumpThatCannotBeWrittenIsAnErrorLineAndExitTwo) {
    sh("mkfs.fat -C -F 12 floppy.img 1440 >/dev/null");
    // The script running out, the program's own end, and a file chosen with Enter.
    for (const char* keys : {"", "Esc Esc"}) {
        SCOPED_TRACE(keys);
        Result r = dirbox(std::string("--keys '") + keys + "' --screen-out /dev/full floppy.img");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "dirbox: /dev/full: cannot write the screen dump: No space left on "
                         "device\n");
    }
}

TEST_F(OutputTest, StandardErrorCarriesNoControlCharacterOrBrokenUtf8) {
    const std::string replaced = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes; // the file name given
        std::string shown; // as it appears on standard error
    };
    const Case cases[] = {
        {"window title", "\x1b]0;owned\x07.img", replaced + "]0;owned" + replaced + ".img"},
        {"clear screen", "\x1b[2J.img", replaced + "[2J.img"},
        {"8-bit CSI",
         "a\x9b"
         "31mb",
         "a" + replaced + "31mb"},
        {"C1 as UTF-8",
         "a\xc2\x9b"
         "31mb",
         "a" + replaced + "31mb"},
        {"DEL and a newline", "a\x7f\nb", "a" + replaced + replaced + "b"},
        {"overlong and cut short",
         "a\xc0\xaf"
         "b\xe2\x82",
         "a" + replaced + replaced + "b" + replaced + replaced},
        {"surrogate", "a\xed\xa0\x80", "a" + replaced + replaced + replaced},
        {"tab and UTF-8 stay", "t\tü€😀", "t\tü€😀"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = dirbox("--keys '' " + quote(c.bytes));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "dirbox: " + c.shown + ": No such file or directory\n");
    }
}

} // namespace
