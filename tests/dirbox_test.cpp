// The dirbox binary as a user and a script run it: the command line, headless runs with key
// scripts and screen dumps, exit codes and standard output, on images made by the standard tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::copyImage;
using testdata::fsckProblems;
using testdata::partitionOffset;
using testdata::readFile;
using testdata::runCommand;
// Paths and key scripts go through the shell, and a key script can hold spaces and double quotes,
// as in "Down Del \"n\"". Quoted this way it reaches dirbox as one argument.
constexpr auto quote = testdata::shellQuote;

// DIRBOX_BINARY comes from the build as a string literal, so the tests run the program as a
// separate process and see it only through its arguments, environment, output files and exit
// status.
const std::string binary = DIRBOX_BINARY;

// Standard output, standard error and the exit status of one run, kept apart.
struct Result {
    // 0 is a normal end, including runs where a disk error box was shown; 2 is a refused command
    // line or image; 4 is the simulated power loss.
    int status;
    std::string out;
    std::string err;
};

// Each test works on its own copies of the images and on uniquely named output files. Both helpers
// below enter the path in `scratch`, and TearDown removes what is listed there, also after a
// failed ASSERT has ended the test early.
class DirboxTest : public ::testing::Test {
  protected:
    // The error_code overload keeps remove from throwing. Some listed paths are names whose file a
    // run did not write, and their absence is no failure.
    void TearDown() override {
        for (const auto& path : scratch) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }

    // The copy belongs to this test, so a run may delete entries in it. Several runs on one
    // returned path see each other's changes, which the deletion tests use; call this again for an
    // image in its first state.
    std::string image(const std::string& name) {
        scratch.push_back(copyImage(name));
        return scratch.back();
    }

    // Only makes up a name and enters it for removal; the file itself is left to whoever writes to
    // the path. Tests that expect no dump depend on nothing existing there beforehand.
    std::string scratchFile(const std::string& suffix) {
        auto path = testdata::scratchRoot() / (testdata::uniqueName() + suffix);
        scratch.push_back(path.string());
        return path.string();
    }

    // Runs dirbox with the arguments (already quoted where needed).
    Result dirbox(const std::string& arguments, const std::string& environment = "") {
        // New files for each run, so one that prints nothing is not credited with the output of
        // the run before it.
        std::string out = scratchFile(".out");
        std::string err = scratchFile(".err");
        // `environment` is put unquoted before the program name, where the shell reads NAME=value
        // as an assignment for that one command; an empty string adds nothing. Standard input is
        // /dev/null, so dirbox finds no terminal there, even when the tests are started from one.
        CommandResult r = runCommand("( " + environment + " " + quote(binary) + " " + arguments +
                                     " >" + quote(out) + " 2>" + quote(err) + " </dev/null )");
        return {r.status, readFile(out), readFile(err)};
    }

    // A headless run whose text dump is returned in `screen`.
    Result headless(const std::string& keys, const std::string& images, std::string& screen,
                    const std::string& more = "", const std::string& environment = "") {
        // A dump path of its own for each call. When the program ends without writing a dump,
        // `screen` comes back empty instead of keeping the text of an earlier run; the power loss
        // test checks just that.
        std::string dump = scratchFile(".txt");
        Result r = dirbox("--keys " + quote(keys) + " --screen-out " + quote(dump) + " " + more +
                              " " + images,
                          environment);
        screen = readFile(dump);
        return r;
    }

    std::vector<std::string> scratch;
};

// Line `row` of a text dump (80 characters, UTF-8).
std::string line(const std::string& screen, int row) {
    // Rows count from 0, and a row past the end gives an empty string. The result is UTF-8 bytes,
    // so a byte offset equals a screen column only while everything before it is ASCII:
    // box-drawing characters take three bytes each. The tests that cut names out at offset 9 rely
    // on this.
    size_t start = 0;
    for (int i = 0; i < row; ++i) {
        start = screen.find('\n', start);
        if (start == std::string::npos) {
            return "";
        }
        ++start;
    }
    // On a last line without a newline `end` is npos, and substr then takes all that is left.
    size_t end = screen.find('\n', start);
    return screen.substr(start, end - start);
}

int lineCount(const std::string& text) {
    // Counts newline characters, so text after the last newline is not a line here. Expecting 1
    // from an error message therefore also demands that the message ends in a newline.
    int n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

// ---- the command line ------------------------------------------------------------------------

TEST_F(DirboxTest, HelpIsAUsageSummaryOnStandardOutput) {
    // Holds the output of the first spelling; the others must match it to the byte.
    std::string help;
    // -rh and --hel as GNU tools take them: combined short options, an unambiguous abbreviation;
    // and as there, what follows the help option is not looked at.
    for (const char* option :
         {"--help", "-h", "-rh", "--hel", "-h --no-such-option", "--help -a"}) {
        SCOPED_TRACE(option);
        Result r = dirbox(option);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(r.out.rfind("Usage: dirbox [OPTION]... [IMAGE]...\n", 0), 0u) << r.out;
        for (const char* part :
             {"Options:", "--read-only", "--keys-file", "--screen-format", "--no-beep",
              "--no-blink", "--disk0", "--disk1", "-a IMG", "-b IMG", "--version", "Keys:", "PgUp",
              "F10", "Ctrl+C", "Examples:", "DIRBOX_FAULTS"}) {
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        }
        if (help.empty()) {
            help = r.out;
        }
        EXPECT_EQ(r.out, help);
    }
    // Every line fits a terminal of 80 columns with the cursor after it.
    size_t start = 0;
    // `start` moves past each newline in turn. A line of 79 characters passes and one of 80 fails.
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    }
    // After the loop `start` is just behind the last newline. Being equal to the size means that
    // the text ends in a newline, so no unmeasured tail is left.
    EXPECT_EQ(start, help.size());
    Result v = dirbox("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("dirbox ", 0), 0u);
    // Options are taken from left to right, and the first of --version and --help decides: the
    // later --help and the unknown option change nothing.
    EXPECT_EQ(dirbox("--version --help --no-such-option").out, v.out);
    // What comes before the help option still counts.
    Result bad = dirbox("--no-such-option --help");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(lineCount(v.out), 1);
}

TEST_F(DirboxTest, UsageErrorsAreOneLineAndExitTwoWithoutADump) {
    std::string main = image("main.img");
    std::string floppy = image("floppy.img");
    // Three files that fail at different points: 4096 bytes of 'x' are long enough to read but
    // carry no boot sector signature, three bytes are less than one sector, and the third has a
    // valid partition table with only zeros where the file system would begin.
    std::string garbage = scratchFile(".img");
    testdata::writeFile(garbage, std::string(4096, 'x'));
    std::string tiny = scratchFile(".img");
    testdata::writeFile(tiny, "abc");
    std::string dir = testdata::scratchRoot().string();
    // A partition table whose partition holds no file system.
    std::string blank = scratchFile(".img");
    runCommand("truncate -s 8M " + quote(blank) + " && echo 'start=2048, type=6' | sfdisk -q " +
               quote(blank));
    struct Case {
        // Put on the command line as it stands, so each case quotes its own paths and key scripts.
        std::string arguments;
        std::string environment;
        // Text the error line must contain, so that the user learns which option, key or file was
        // refused.
        std::string mentions;
    } cases[] = {
        {"--bogus", "", "--bogus"},
        {"-x " + quote(main), "", "-x"},
        {"--screen-out " + quote(scratchFile(".txt")) + " --keys", "", "--keys"},
        {"--screen-format pdf --keys ''", "", "pdf"},
        {"--keys 'Down Bogus'", "", "Bogus"},
        {"--keys '\"unterminated'", "", "unterminated"},
        {"--keys 'X-Down'", "", "X-Down"},
        {"--keys '' /no/such/image.img", "", "/no/such/image.img"},
        {"--keys '' " + quote(dir), "", dir},
        {"--keys '' " + quote(garbage), "", garbage},
        {"--keys '' " + quote(tiny), "", tiny},
        {"--keys '' " + quote(blank), "", blank},
        {"--keys '' -a " + quote(main), "", main},
        {"--keys '' -a " + quote(floppy) + " -a " + quote(floppy), "", "A:"},
        {"--keys '' " + quote(floppy) + " " + quote(floppy) + " " + quote(floppy), "", floppy},
        {"--keys '' " + quote(main) + " " + quote(main) + " " + quote(main), "", main},
        {"--keys '' --keys 'Down'", "", "--keys"},
        {"--keys '' --screen-out /no/such/dir/screen.txt", "", "/no/such/dir/screen.txt"},
        {"--keys-file /no/such/keys.txt", "", "/no/such/keys.txt"},
        {"--keys '' " + quote(main), "DIRBOX_FAULTS=read:0x80", "DIRBOX_FAULTS"},
        {"--keys '' " + quote(main), "DIRBOX_FAULTS=write:0x80:1,bogus", "DIRBOX_FAULTS"},
        {"--read-only=yes", "", "--read-only"},
        {quote(main), "", "terminal"}, // no key script and no terminal to run in
    };
    // Each case must end with status 2, nothing on standard output, one line on standard error and
    // no dump.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.environment);
        std::string dump = scratchFile(".txt");
        // A dump is asked for so that its absence can be checked. Cases with their own
        // --screen-out get no second one. For the case that ends in a bare --keys this matters: an
        // appended --screen-out would be taken as the value of --keys, and the missing value would
        // no longer be tested.
        Result r = dirbox(c.arguments + (c.arguments.find("--screen-out") == std::string::npos
                                             ? " --screen-out " + quote(dump)
                                             : ""),
                          c.environment);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        // Holds both when the file was not created and when it is empty.
        EXPECT_EQ(readFile(dump), "");
    }
}

TEST_F(DirboxTest, ALockedImageIsRefused) {
    std::string main = image("main.img");
    // flock holds an exclusive lock on the image while it runs dirbox, and passes on its exit
    // status. Reading alone does not get round the lock: -r is refused as well, since the holder
    // may be writing.
    for (const char* mode : {"", "-r"}) {
        SCOPED_TRACE(mode);
        CommandResult r = runCommand("flock -x " + quote(main) + " " + quote(binary) +
                                     " --keys '' " + mode + " " + quote(main));
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(main), std::string::npos) << r.output;
    }
    // Two read-only users share an image.
    CommandResult shared = runCommand("flock -s " + quote(main) + " " + quote(binary) +
                                      " --keys '' -r " + quote(main));
    EXPECT_EQ(shared.status, 0) << shared.output;
}

// ---- runs and their ends ---------------------------------------------------------------------

TEST_F(DirboxTest, NoImageShowsTheDemo) {
    std::string screen;
    Result r = headless("", "", screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The text dump has one line for each of the 50 screen rows, each ending in a newline. The
    // rows used throughout these tests are those of the window: 13 is the first row of the
    // listing, 29 the name field, 32 the path field and 35 the totals.
    EXPECT_EQ(lineCount(screen), 50);
    EXPECT_NE(line(screen, 9).find("DIRECTORY BOX"), std::string::npos);
    EXPECT_NE(line(screen, 11).find("C:\\"), std::string::npos);
    EXPECT_NE(line(screen, 32).find("C:\\"), std::string::npos);
    EXPECT_NE(line(screen, 35).find("TOTALFILES"), std::string::npos);
    EXPECT_NE(line(screen, 38).find("PRESS F2 FOR FILE PROPERTIES"), std::string::npos);
    // The demo offers A:, C:, D: and E:.
    headless("Tab Tab Down", "", screen);
    for (const char* drive : {"A:\\", "C:\\", "D:\\", "E:\\"}) {
        int found = 0;
        for (int row = 14; row < 22; ++row) {
            found += line(screen, row).find(drive) != std::string::npos;
        }
        EXPECT_GE(found, 1) << drive << "\n" << screen;
    }
}

TEST_F(DirboxTest, TheDemoChangesOnlyInMemory) {
    std::string screen;
    headless("Del Enter", "", screen);
    std::string before;
    headless("", "", before);
    std::string first = line(before, 13);
    std::string again;
    headless("", "", again);
    EXPECT_EQ(line(again, 13), first);
}

// The listing of the root starts with DOS, A.TXT and MAKEFILE, so one Down leads to A.TXT. In a
// subdirectory "." and ".." come first: Enter opens DOS, two Downs pass them and the last Enter
// chooses README.TXT. A name without an extension keeps its dot, as in MAKEFILE.
TEST_F(DirboxTest, EnterOnAFilePrintsItsPath) {
    std::string main = image("main.img");
    struct Case {
        const char* keys;
        const char* path;
    } cases[] = {
        {"Down Enter", "C:\\A.TXT\n"},
        {"Down Down Enter", "C:\\MAKEFILE.\n"},
        {"Enter Down Down Enter", "C:\\DOS\\README.TXT\n"},
        {"Down Down Down Down Enter Down Down Enter", "C:\\OLD.DIR\\X.TXT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::string screen;
        Result r = headless(c.keys, quote(main), screen);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.path);
        EXPECT_EQ(r.err, "");
        // The shutdown ran: the window is gone from the dump.
        EXPECT_EQ(screen.find("DIRECTORY BOX"), std::string::npos);
        // Row 13 held the first entry while the window was open; 80 blanks show that the listing
        // was cleared along with the frame.
        EXPECT_EQ(line(screen, 13), std::string(80, ' '));
    }
}

TEST_F(DirboxTest, TheChosenPathIsPrintedInUtf8) {
    // A.TXT renamed to "\x8E.TXT": code page 437's A with diaeresis.
    std::string main = image("main.img");
    std::string bytes = readFile(main);
    auto layout = testdata::layoutOf(bytes, partitionOffset);
    uint64_t slot = testdata::findSlot(bytes, layout.rootOffset, "A       TXT");
    // findSlot gives 0 when the name is not there. Without this check the patch below would land
    // in the first bytes of the image.
    ASSERT_NE(slot, 0u);
    // The word goes in low byte first: 0x8E replaces the "A", and 0x20 puts back the blank that
    // pads the name after it. The rest of the entry stays as it was.
    testdata::patch16(main, slot, 0x208E);
    std::string screen;
    Result r = headless("Down", quote(main), screen);
    EXPECT_NE(line(screen, 14).find("\u00C4.TXT"), std::string::npos) << screen;
    r = headless("Down Enter", quote(main), screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "C:\\\u00C4.TXT\n");
}

TEST_F(DirboxTest, EscEscEndsQuietlyAndAScriptEndStopsAtTheWait) {
    std::string main = image("main.img");
    std::string screen;
    // The first Esc does not end the run: Enter is still taken after it and prints no path. The
    // second Esc ends it, and the Downs left in the script have no effect on what is checked.
    Result r = headless("Down Esc Enter Esc Down Down", quote(main), screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(screen.find("DIRECTORY BOX"), std::string::npos);

    // The same script without the second Esc. It runs out while the window is up, which counts as
    // a normal end, and the dump shows the window with A.TXT in the name field.
    r = headless("Down Esc Enter", quote(main), screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(screen.find("DIRECTORY BOX"), std::string::npos);
    EXPECT_NE(line(screen, 29).find("A.TXT"), std::string::npos);
}

TEST_F(DirboxTest, ScreenFormats) {
    std::string main = image("main.img");
    std::string raw = scratchFile(".raw");
    Result r =
        dirbox("--keys Down --screen-format raw --screen-out " + quote(raw) + " " + quote(main));
    EXPECT_EQ(r.status, 0);
    std::string bytes = readFile(raw);
    // 80 columns by 50 rows, two bytes for each cell.
    ASSERT_EQ(bytes.size(), 8000u);
    // A row is 160 bytes long, and each cell is its character followed by its attribute. For row
    // 14, column 9 the character is at 14 * 160 + 9 * 2 = 2258 and the attribute at 2259. The cast
    // to uint8_t keeps values such as 0xC7 from turning negative where char is signed.
    auto cell = [&](int row, int col) { return uint8_t(bytes[row * 160 + col * 2]); };
    auto attr = [&](int row, int col) { return uint8_t(bytes[row * 160 + col * 2 + 1]); };
    EXPECT_EQ(cell(14, 6), '_');
    // 0xC7 is 0x47 with the top bit set, which text mode shows as blinking or as a bright
    // background.
    EXPECT_EQ(attr(14, 6), 0xC7);
    EXPECT_EQ(attr(13, 6), 0x47);
    EXPECT_EQ(cell(14, 9), 'A');
    EXPECT_EQ(attr(14, 9), 0xC7);
    // A.TXT fills columns 9 to 13, so this cell is the first one after the name. The next check is
    // on the entry below, in its ordinary colours.
    EXPECT_EQ(attr(14, 14), 0x00);
    EXPECT_EQ(attr(15, 9), 0x1F);
    EXPECT_EQ(cell(9, 4), 'D');

    for (const char* format : {"ansi", "html", "text"}) {
        SCOPED_TRACE(format);
        std::string out = scratchFile(".dump");
        r = dirbox("--keys '' --screen-format " + std::string(format) + " --screen-out " +
                   quote(out) + " " + quote(main));
        EXPECT_EQ(r.status, 0);
        std::string dump = readFile(out);
        EXPECT_NE(dump.find("DIRECTORY BOX"), std::string::npos);
        if (std::string(format) == "ansi") {
            EXPECT_NE(dump.find("\x1b["), std::string::npos);
        } else if (std::string(format) == "html") {
            EXPECT_NE(dump.find("<html"), std::string::npos);
        }
    }
}

TEST_F(DirboxTest, KeysFromAFileOrStandardInput) {
    std::string main = image("main.img");
    std::string keys = scratchFile(".keys");
    // The file mixes whole-line comments, a comment after a key and keys on separate lines; only
    // Down and Enter may come out of it. The piped script below has no newline at its end, and its
    // last key must still count.
    testdata::writeFile(keys, "# to A.TXT\nDown   # the second entry\nEnter\n");
    Result r = dirbox("--keys-file " + quote(keys) + " " + quote(main));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "C:\\A.TXT\n");
    CommandResult piped =
        runCommand("printf 'Down Down Enter' | " + quote(binary) + " --keys-file - " + quote(main));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.output, "C:\\MAKEFILE.\n");
}

// ---- images and drives -----------------------------------------------------------------------

TEST_F(DirboxTest, PlainImagesGoToTheNextDriveOfTheirKind) {
    std::string main = image("main.img");
    std::string floppy = image("floppy.img");
    std::string twenty = image("twenty.img");
    std::string screen;
    // floppy -> A:, main -> 0x80 (C:), twenty -> 0x81 (D:).
    Result r =
        headless("Tab Tab Down", quote(main) + " " + quote(floppy) + " " + quote(twenty), screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(line(screen, 14).find("A:\\"), std::string::npos) << screen;
    EXPECT_NE(line(screen, 15).find("C:\\"), std::string::npos) << screen;
    EXPECT_NE(line(screen, 16).find("D:\\"), std::string::npos) << screen;
    // Choosing D: lists twenty.img's root.
    headless("Tab Tab Down Down Down Enter Enter",
             quote(main) + " " + quote(floppy) + " " + quote(twenty), screen);
    EXPECT_NE(line(screen, 32).find("D:\\"), std::string::npos) << screen;
    EXPECT_NE(line(screen, 13).find("F01.TXT"), std::string::npos) << screen;

    // Named drives first: --disk1 main, then the plain twenty goes to 0x80 (C:).
    headless("", "--disk1 " + quote(main) + " " + quote(twenty), screen);
    EXPECT_NE(line(screen, 13).find("F01.TXT"), std::string::npos) << screen;
    // -b floppy: B: alone, no C:, so B: is listed.
    headless("", "-b " + quote(floppy), screen);
    EXPECT_NE(line(screen, 32).find("B:\\"), std::string::npos) << screen;
    EXPECT_NE(line(screen, 13).find("FLOPPY.TXT"), std::string::npos) << screen;
}

TEST_F(DirboxTest, DrivesOfTheStandardImages) {
    // The FAT layer's own fixture images, made afresh for this test and removed after it.
    auto out = testdata::scratchRoot() / ("fat-images-" + testdata::uniqueName());
    std::string command = "bash " +
                          quote(std::string(DIRBOX_SOURCE_DIR) + "/tests/images/make-images.sh") +
                          " " + quote(out.string()) + " >/dev/null 2>&1";
    // An empty `dir` marks a failed script. The check waits until `cleanup` exists, because a
    // failing ASSERT returns from the test at once, and the destructor then still removes a
    // half-filled directory.
    std::string dir = std::system(command.c_str()) == 0 ? out.string() : std::string();
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{out};
    ASSERT_FALSE(dir.empty()) << "tests/images/make-images.sh failed (are dosfstools, mtools "
                                 "and fdisk installed? scripts/install-deps installs them)";
    struct Case {
        const char* image;
        const char* drives; // expected lines of the drive list, in order
        const char* root;   // among the first two entries of the start-up listing
    } cases[] = {
        {"disk-ext.img", "C:\\ D:\\ E:\\", "README.TXT"},
        {"super-fat16.img", "C:\\", "README.TXT"},
        {"super-fat32.img", "C:\\", "README.TXT"},
        {"floppy144.img", "A:\\", "README.TXT"},
    };
    // Each image is run twice, once with the drive list open and once with the plain start-up
    // listing. Both runs use -r, as the images are used in place and not copied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        std::string path = dir + "/" + c.image;
        std::string screen;
        Result r = headless("Tab Tab Down", quote(path), screen, "-r");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string drives;
        for (int row = 14; row < 22; ++row) {
            std::string text = line(screen, row);
            size_t at = text.find(":\\");
            if (at != std::string::npos && at > 0) {
                drives += (drives.empty() ? "" : " ") + text.substr(at - 1, 3);
            }
        }
        EXPECT_EQ(drives, c.drives) << screen;
        headless("", quote(path), screen, "-r");
        EXPECT_NE((line(screen, 13) + line(screen, 14)).find(c.root), std::string::npos) << screen;
    }
}

// A raw dump (8000 bytes) read cell by cell.
struct RawScreen {
    std::string bytes;
    // at() throws on a dump that is too short instead of reading past its end.
    uint8_t character(int row, int col) const { return uint8_t(bytes.at(row * 160 + col * 2)); }
    uint8_t attr(int row, int col) const { return uint8_t(bytes.at(row * 160 + col * 2 + 1)); }
    // Characters come back as the raw bytes of the screen, one for each column, so offsets in the
    // result are columns, unlike in a UTF-8 text dump.
    std::string text(int row, int col, int width) const {
        std::string out;
        for (int i = 0; i < width; ++i) {
            out += char(character(row, col + i));
        }
        return out;
    }
};

uint32_t le32At(const std::string& b, uint64_t o) {
    // Each half is widened to 32 bits before the shift, so a set top bit does not reach the sign
    // of an int.
    return uint32_t(testdata::get16(b, o)) | uint32_t(testdata::get16(b, o + 2)) << 16;
}

TEST_F(DirboxTest, PropertiesAndDeletionOnAFat32Disk) {
    std::string disk = image("fat32.img");
    std::string bytes = readFile(disk);
    // The layout as the boot sector of the partition at sector 2048 gives it.
    const uint64_t volume = partitionOffset;
    // These are fields of the FAT32 boot sector: reserved sectors at offset 14, number of FATs at
    // 16, sectors for each FAT at 36 and sectors for each cluster at 13. The expected panel values
    // are worked out from them, so the test does not depend on how the image was formatted.
    uint32_t reserved = testdata::get16(bytes, volume + 14);
    uint32_t fats = uint8_t(bytes[volume + 16]);
    uint32_t perFat = le32At(bytes, volume + 36);
    uint32_t perCluster = uint8_t(bytes[volume + 13]);
    ASSERT_EQ(le32At(bytes, volume + 44), 2u); // the root directory's cluster
    // The data area follows the reserved sectors and all FATs, and begins with cluster 2. The root
    // directory is in that cluster, as checked above, so this is its first sector, counted from
    // the start of the disk and not of the partition.
    uint32_t rootStart = 2048 + reserved + fats * perFat;
    // Clusters are numbered from 2: with a cluster size of one sector, cluster 5 would begin three
    // sectors after `rootStart`.
    auto sectorOf = [&](uint32_t cluster) { return rootStart + (cluster - 2) * perCluster; };
    uint64_t rootOffset = uint64_t(rootStart) * 512;
    uint64_t readme = testdata::findSlot(bytes, rootOffset, "README  TXT", 16);
    uint64_t sub = testdata::findSlot(bytes, rootOffset, "SUB        ", 16);
    ASSERT_NE(readme, 0u);
    ASSERT_NE(sub, 0u);
    uint32_t subCluster = testdata::slotCluster(bytes, sub);
    uint64_t subOffset = uint64_t(sectorOf(subCluster)) * 512;
    uint64_t dated = testdata::findSlot(bytes, subOffset, "DATED   TXT", 16);
    // Slots are 32 bytes long, and "." and ".." take the first two, so the first file of SUB is at
    // 64. The key scripts below count on this order.
    ASSERT_EQ(dated, subOffset + 64);

    // All runs use the same `disk`, so a deletion made through this lambda is still there in the
    // next call.
    auto raw = [&](const std::string& keys) {
        std::string dump = scratchFile(".raw");
        Result r = dirbox("--keys " + quote(keys) + " --screen-format raw --screen-out " +
                          quote(dump) + " " + quote(disk));
        EXPECT_EQ(r.status, 0) << r.err;
        RawScreen screen{readFile(dump)};
        EXPECT_EQ(screen.bytes.size(), 8000u);
        // After a dump of the wrong size has been reported above, this gives the later checks
        // enough bytes to read, so the test goes on instead of ending in an exception.
        screen.bytes.resize(8000);
        return screen;
    };
    // A panel line from panel column 2 (screen column 24), up to its first blank pair.
    auto panelLine = [](const RawScreen& screen, int row) {
        // The value is followed by blanks up to the frame, so the line is cut at the first two
        // blanks in a row. Labels and values use single blanks only, and the leading one is kept.
        std::string text = screen.text(row, 24, 33);
        return text.substr(0, text.find("  "));
    };

    struct Case {
        const char* keys;
        int nameCol; // screen column of the name on panel row 2
        const char* name;
        // DIRENTRY INDEX is a byte offset within the sector and not a slot number: the second,
        // third and fourth slots of SUB show as 32, 64 and 96.
        std::vector<std::string> lines; // panel rows 4 to 9
    } cases[] = {
        {"F2",
         24,
         "README.TXT",
         {" FILE ATTRIBUTE : 32",
          " FILE START CLUSTER : " + std::to_string(testdata::slotCluster(bytes, readme)),
          " FILE START SECTOR : " + std::to_string(sectorOf(testdata::slotCluster(bytes, readme))),
          " FILE SIZE : 6", " DIRENTRY SECTOR : " + std::to_string(rootStart),
          " DIRENTRY INDEX : " + std::to_string(readme - rootOffset)}},
        {"Down Enter Down Down F2",
         26,
         "DATED.TXT",
         {" FILE ATTRIBUTE : 32",
          " FILE START CLUSTER : " + std::to_string(testdata::slotCluster(bytes, dated)),
          " FILE START SECTOR : " + std::to_string(sectorOf(testdata::slotCluster(bytes, dated))),
          " FILE SIZE : 10", " DIRENTRY SECTOR : " + std::to_string(sectorOf(subCluster)),
          " DIRENTRY INDEX : 64"}},
        // No cluster of its own: the root's first sector.
        {"Down Enter Down Down Down F2",
         26,
         "EMPTY.TXT",
         {" FILE ATTRIBUTE : 32", " FILE START CLUSTER : 0",
          " FILE START SECTOR : " + std::to_string(rootStart), " FILE SIZE : 0",
          " DIRENTRY SECTOR : " + std::to_string(sectorOf(subCluster)), " DIRENTRY INDEX : 96"}},
        // ".." of a directory in the root: cluster 0, found by its own name.
        {"Down Enter Down F2",
         26,
         "..",
         {" FILE ATTRIBUTE : 16", " FILE START CLUSTER : 0",
          " FILE START SECTOR : " + std::to_string(rootStart), " FILE SIZE : 0",
          " DIRENTRY SECTOR : " + std::to_string(sectorOf(subCluster)), " DIRENTRY INDEX : 32"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        RawScreen screen = raw(c.keys);
        EXPECT_EQ(screen.text(17, 22, 15), "FILE PROPERTIES");
        std::string name = c.name;
        EXPECT_EQ(screen.text(19, c.nameCol, int(name.size())), name);
        EXPECT_EQ(screen.attr(19, c.nameCol), 0x1F);
        EXPECT_EQ(screen.attr(19, c.nameCol - 1), 0x1D);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            SCOPED_TRACE(i);
            // Panel row 0 is screen row 17, which puts panel row 4 on row 21.
            int row = 21 + int(i);
            EXPECT_EQ(panelLine(screen, row), c.lines[i]);
            // The label, its colon and the blank after it have one colour, the value another. In "
            // FILE SIZE : 6" the colon is at offset 11, so columns 24 and 36 must be 0x1C and
            // column 37, where the 6 stands, 0x1F.
            size_t colon = c.lines[i].find(": ");
            EXPECT_EQ(screen.attr(row, 24), 0x1C);
            EXPECT_EQ(screen.attr(row, 24 + int(colon) + 1), 0x1C);
            EXPECT_EQ(screen.attr(row, 24 + int(colon) + 2), 0x1F);
        }
    }

    RawScreen screen = raw("Down Enter Down Down F2");
    EXPECT_EQ(panelLine(screen, 27), " FILE ACCESS DATE : 31/12/99");
    EXPECT_EQ(panelLine(screen, 28), " FILE ACCESS TIME : 23:59:58");
    // The text up to the day is 22 characters long, so the slash is in column 46. It must have the
    // colour of the value, as the digits around it do.
    int slash = 24 + int(std::string(" FILE ACCESS DATE : 31").size());
    EXPECT_EQ(screen.character(27, slash), '/');
    EXPECT_EQ(screen.attr(27, slash), 0x1F);

    // Deleting in the subdirectory keeps its listing; the highlight stays in its cell.
    screen = raw("Down Enter Down Down Del Enter");
    // DATED.TXT was on row 15, below "." and "..". With it gone EMPTY.TXT moves up into that row,
    // and the highlight is now on it.
    EXPECT_EQ(screen.text(15, 9, 9), "EMPTY.TXT");
    EXPECT_EQ(screen.attr(15, 9), 0xC7);
    EXPECT_EQ(screen.text(32, 7, 7), "C:\\SUB\\");
    EXPECT_EQ(fsckProblems(disk, volume), "");
    // The whole tree, then back to the parent of nothing: the root holds README.TXT alone.
    screen = raw("Down Del Enter");
    // SUB was the second entry, so row 14 must be blank and the total must have dropped to 1.
    EXPECT_EQ(screen.text(13, 9, 10), "README.TXT");
    EXPECT_EQ(screen.character(14, 6), ' ');
    EXPECT_EQ(screen.text(35, 7, 16), " TOTALFILES :  1");
    EXPECT_EQ(fsckProblems(disk, volume), "");
    CommandResult listing =
        runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(disk + "@@1M") + " ::");
    EXPECT_EQ(listing.output.find("SUB"), std::string::npos) << listing.output;
}

// ---- keys the grid's table leaves free ---------------------------------------------------------

TEST_F(DirboxTest, PagesHomeEndLettersAndTheQuitKeys) {
    std::string main = image("main.img");
    std::string original = readFile(main);
    struct Case {
        // Image `main` is shared by all cases, which works because none of these scripts may
        // change it.
        const char* keys;
        const char* out;  // Enter on a file names where the keys led
        bool windowStays; // false: the run ended as Esc Esc ends it
    };
    // In MANY entry 0 is ".", entry 1 is ".." and M0001.TXT is entry 2, so file n is entry n + 1.
    // A page is 60 entries: PgDn from the top reaches entry 60, M0059.TXT. End reaches M1234.TXT,
    // entry 1235, and PgUp from there entry 1175, M1174.TXT. A letter goes to the next name that
    // begins with it in either case, so "m" then "M" ends on M0002.TXT.
    const Case cases[] = {
        {"End Up Enter PgDn Enter", "C:\\MANY\\M0059.TXT\n", false},
        {"End Up Enter PgDn PgDn PgUp Enter", "C:\\MANY\\M0059.TXT\n", false},
        {"End Up Enter End Enter", "C:\\MANY\\M1234.TXT\n", false},
        {"End Up Enter End PgUp Enter", "C:\\MANY\\M1174.TXT\n", false},
        {"End Up Enter End Home Down Down Enter", "C:\\MANY\\M0001.TXT\n", false},
        {"End Up Enter \"m\" \"M\" Enter", "C:\\MANY\\M0002.TXT\n", false},
        {"\"e\" Enter", "C:\\EMPTY.TXT\n", false},
        {"\"a\" \"A\" Enter", "C:\\A.TXT\n", false}, // wraps round to itself
        {"\"z\"", "", true},                         // no name: the tone, nothing moves
        {"F10", "", false},
        {"C-c", "", false},
        {"Tab F10", "", false},
        {"Tab Tab F10", "", false},
        {"Tab Tab Down F10", "", false},
        {"F2 F10", "", false},
        {"Down Del F10", "", false},
        {"Esc F10", "", false},
        {"Tab C-c", "", true}, // the name field's copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::string screen;
        Result r = headless(c.keys, quote(main), screen);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // Compares two truth values: the title must be in the dump exactly when the case says that
        // the window stays.
        EXPECT_EQ(screen.find("DIRECTORY BOX") != std::string::npos, c.windowStays) << screen;
        // Leaving while the deletion question is open, as "Down Del F10" does, must not count as a
        // yes.
        EXPECT_EQ(readFile(main), original);
    }

    // Y and N answer the question at once.
    std::string screen;
    // The order matters: "n" has to leave A.TXT in place, because the run with "Y" after it works
    // on the same image and expects A.TXT to be the second entry.
    headless("Down Del \"n\"", quote(main), screen);
    EXPECT_EQ(readFile(main), original);
    EXPECT_EQ(line(screen, 24).find("DELETE FILE ?"), std::string::npos) << screen;
    headless("Down Del \"Y\"", quote(main), screen);
    // MAKEFILE has moved up into the row that A.TXT had.
    EXPECT_EQ(line(screen, 14).substr(9, 9), "MAKEFILE.");
    EXPECT_EQ(fsckProblems(main, partitionOffset), "");
    CommandResult listing =
        runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(main + "@@1M") + " ::");
    EXPECT_EQ(listing.output.find("A.TXT"), std::string::npos) << listing.output;
}

// ---- deletion, read-only and faults ----------------------------------------------------------

TEST_F(DirboxTest, DeletionReachesTheImageAndLeavesItClean) {
    std::string main = image("main.img");
    std::string screen;
    // The first Del Enter removes DOS, and the highlight is then on A.TXT, the new first entry.
    // OLD.DIR was four places below DOS, so three Downs now reach it.
    Result r = headless("Del Enter Down Down Down Del Enter", quote(main), screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(line(screen, 13).substr(9, 5), "A.TXT");
    EXPECT_EQ(fsckProblems(main, partitionOffset), "");
    CommandResult listing =
        runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(main + "@@1M") + " ::");
    EXPECT_EQ(listing.output.find("::/DOS"), std::string::npos) << listing.output;
    EXPECT_EQ(listing.output.find("OLD.DIR"), std::string::npos) << listing.output;
    // OLDDIR differs from OLD.DIR only by the dot. It must survive, which shows that the deletion
    // went by the exact entry.
    EXPECT_NE(listing.output.find("OLDDIR"), std::string::npos) << listing.output;

    std::string floppy = image("floppy.img");
    headless("Down Del Enter", quote(floppy), screen);
    EXPECT_EQ(fsckProblems(floppy, 0), "");
    CommandResult floppyList =
        runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(floppy) + " ::");
    EXPECT_EQ(floppyList.output.find("FDIR"), std::string::npos) << floppyList.output;
}

TEST_F(DirboxTest, ReadOnlyReportsTheWriteErrorAndChangesNothing) {
    std::string main = image("main.img");
    std::string original = readFile(main);
    std::string screen;
    // The deletion can be asked for and confirmed as usual; it is the write that fails. The user
    // sees an error box, the exit status stays 0 and the file must be the same to the byte.
    for (const char* option : {"-r", "--read-only"}) {
        Result r = headless("Down Del Enter", quote(main), screen, option);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(line(screen, 24).find(" DISK WRITE ERROR"), std::string::npos) << screen;
        EXPECT_EQ(readFile(main), original);
    }
    // A further Enter dismisses the box. A.TXT must still be in its row, so the listing does not
    // show a deletion that did not reach the disk.
    headless("Down Del Enter Enter", quote(main), screen, "-r");
    EXPECT_EQ(line(screen, 24).find("DISK WRITE ERROR"), std::string::npos) << screen;
    EXPECT_EQ(line(screen, 14).substr(9, 5), "A.TXT");
}

TEST_F(DirboxTest, FaultsFromTheEnvironment) {
    std::string main = image("main.img");
    std::string screen;
    // A fault names the operation, the drive and a sector or a range of sectors. This one hits the
    // reading of the start-up listing, so the error box is up before any key. The write fault
    // below spells its drive 0X80, and that must be understood too.
    Result r = headless("", quote(main), screen, "", "DIRBOX_FAULTS=read:0x80:2180-2211");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(line(screen, 24).find(" DISK READ ERROR"), std::string::npos) << screen;
    r = headless("Down Del Enter", quote(main), screen, "", "DIRBOX_FAULTS=write:0X80:2180");
    EXPECT_NE(line(screen, 24).find(" DISK WRITE ERROR"), std::string::npos) << screen;
    // A power loss after the first written sector: exit 4, no dump.
    std::string original = readFile(main);
    r = headless("Down Del Enter", quote(main), screen, "", "DIRBOX_FAULTS=stop-after-writes:1");
    EXPECT_EQ(r.status, 4);
    // No dump was written, and since headless used a new path, the screen of the run before cannot
    // show up here.
    EXPECT_EQ(screen, "");
    EXPECT_EQ(r.out, "");
}

// First sector (in the image) of the directory `path` of the volume at `volume`, as sleuthkit's
// ifind and istat find it.
uint64_t firstSectorOf(const std::string& image, uint64_t volume, const std::string& path) {
    std::string offset = " -o " + std::to_string(volume) + " ";
    // ifind turns the path into sleuthkit's number for the entry, and istat lists the sectors of
    // that number. Both get the volume's start in sectors with -o.
    CommandResult inode = runCommand("ifind" + offset + "-n " + quote(path) + " " + quote(image));
    EXPECT_EQ(inode.status, 0) << inode.output;
    std::string number = inode.output.substr(0, inode.output.find('\n'));
    // The sed script skips to the "Sectors:" heading, prints the line after it and stops.
    CommandResult stat = runCommand("istat" + offset + quote(image) + " " + quote(number) +
                                    " | sed -n '/^Sectors:/{n;p;q}'");
    EXPECT_EQ(stat.status, 0) << stat.output;
    // stoull reads the first number of that line and stops at the blank after it. The number
    // counts from the start of the volume, while DIRBOX_FAULTS takes sectors of the whole image,
    // so the start is added.
    return volume + std::stoull(stat.output);
}

// With its first sector unreadable a directory has no ".." to follow, so Backspace has to find the
// parent by another way than the entry on the disk.
TEST_F(DirboxTest, BackspaceLeavesADirectoryWhoseFirstSectorCannotBeRead) {
    struct Case {
        std::string image;
        uint64_t volume; // first sector of the volume
        std::string directory;
        std::string enter; // keys that open the directory from the root
        std::string path;  // the path field in the directory, and after Backspace
        std::string parent;
        std::string firstAfter; // the first entry listed in the parent
    };
    const Case cases[] = {
        {"main.img", 2048, "/DEEP/DEEPDI01/DEEPDI02", "End Enter End Enter End Enter",
         "C:\\DEEP\\DEEPDI01\\DEEPDI02\\", "C:\\DEEP\\DEEPDI01\\", "."},
        // Entered by its real name: the way up finds it again, dot and all.
        {"main.img", 2048, "/OLD.DIR", "Down Down Down Down Enter", "C:\\OLD.DIR\\", "C:\\", "DOS"},
        // Its later clusters are read: the listing is not empty, but holds no "..".
        {"main.img", 2048, "/MANY", "End Up Enter", "C:\\MANY\\", "C:\\", "DOS"},
        {"floppy.img", 0, "/FDIR", "Down Enter", "A:\\FDIR\\", "A:\\", "FLOPPY.TXT"},
        {"fat32.img", 2048, "/SUB", "Down Enter", "C:\\SUB\\", "C:\\", "README.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image + " " + c.directory);
        std::string disk = image(c.image);
        // BIOS drive numbers: 0x00 is the first floppy and 0x80 the first hard disk. The fault
        // must name the drive the image will be given, or it would not take effect.
        uint8_t drive = c.image == "floppy.img" ? 0x00 : 0x80;
        std::string faults = "DIRBOX_FAULTS=read:0x" + std::string(drive ? "80" : "00") + ":" +
                             std::to_string(firstSectorOf(disk, c.volume, c.directory));
        std::string screen;
        // The read error's box, dismissed: the directory lists none of its first records.
        Result r = headless(c.enter + " Enter", quote(disk), screen, "", faults);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(line(screen, 32).find("\u2551" + c.path + "\u266a"), std::string::npos) << screen;
        // Row 14 is where ".." stands in a directory that can be read.
        EXPECT_EQ(line(screen, 14).find(".."), std::string::npos) << screen;

        // Each run starts in the root again, so the way into the directory is repeated before
        // Backspace is added. The fault is still in force then: the parent's listing must come up
        // without reading the bad sector.
        r = headless(c.enter + " Enter Backspace", quote(disk), screen, "", faults);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(line(screen, 32).find("\u2551" + c.parent + "\u266a"), std::string::npos)
            << screen;
        // The blank after the name is part of the comparison. In the DEEP case the first entry is
        // ".", which would otherwise also match "..".
        EXPECT_EQ(line(screen, 13).substr(9, c.firstAfter.size() + 1), c.firstAfter + " ")
            << screen;
        // The highlight on the parent's first entry, and no error box.
        EXPECT_NE(line(screen, 29).find("\u2551" + c.firstAfter + "\u266a"), std::string::npos)
            << screen;
        EXPECT_EQ(screen.find("DISK READ ERROR"), std::string::npos) << screen;
    }
}

} // namespace
