// The command line and the platform contract as the dirbox binary shows them: which images may
// go to which drive, what refuses a run, and what a refused run leaves behind.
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
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

struct Result {
    int status;
    std::string out;
    std::string err;
};

int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

class CliTest : public testdata::ScratchDirTest {
  protected:
    CliTest() : ScratchDirTest("cli") {}

    // An image made by mkfs.fat with `options` (sizes in KiB as mkfs.fat -C takes them).
    std::string makeFat(const std::string& name, const std::string& options,
                        const std::string& kib) {
        std::string file = path(name);
        CommandResult r =
            runCommand("mkfs.fat -C " + options + " " + quote(file) + " " + kib + " >/dev/null");
        EXPECT_EQ(r.status, 0) << r.output;
        return file;
    }

    Result dirbox(const std::string& arguments) {
        std::string out = path("stdout");
        std::string err = path("stderr");
        CommandResult r = runCommand("( " + quote(binary) + " " + arguments + " >" + quote(out) +
                                     " 2>" + quote(err) + " </dev/null )");
        return {r.status, readFile(out), readFile(err)};
    }
};

// A refused run: exit 2, one line on standard error naming the file, nothing on standard output
// and no dump, not even an empty file.
void expectRefused(const Result& r, const std::string& file, const std::string& dump) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST_F(CliTest, FloppyDrivesTakeOnlyAVolumeAFloppyDriveCanRead) {
    std::string floppy = makeFat("floppy.img", "-F 12", "1440");
    std::string fat16 = makeFat("fat16.img", "-F 16", "16384");
    // FAT12 with more than 65,535 sectors: its total is only in the 32-bit field, which a floppy
    // drive never reads, so as A: it would be a volume of no sectors.
    std::string largeFat12 = makeFat("large12.img", "-F 12 -s 64", "35000");
    ASSERT_EQ(testdata::get16(readFile(largeFat12).substr(0, 512), 0x13), 0);

    std::string dump = path("screen.txt");
    for (const char* option : {"-a", "-b"}) {
        for (const std::string& image : {fat16, largeFat12}) {
            SCOPED_TRACE(std::string(option) + " " + image);
            Result r =
                dirbox("--keys '' --screen-out " + quote(dump) + " " + option + " " + quote(image));
            expectRefused(r, image, dump);
        }
        SCOPED_TRACE(option);
        Result good = dirbox("--keys '' " + std::string(option) + " " + quote(floppy));
        EXPECT_EQ(good.status, 0) << good.err;
    }
    // As a plain image the large FAT12 volume is a superfloppy, a hard disk: C:.
    Result plain = dirbox("--keys '' --screen-out " + quote(dump) + " " + quote(largeFat12));
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(readFile(dump).find("C:\\"), std::string::npos);
}

TEST_F(CliTest, OneImageFileIsOneDriveUnlessReadOnly) {
    std::string floppy = makeFat("floppy.img", "-F 12", "1440");
    std::string before = readFile(floppy);
    std::string dump = path("screen.txt");
    Result twice =
        dirbox("--keys '' --screen-out " + quote(dump) + " " + quote(floppy) + " " + quote(floppy));
    expectRefused(twice, floppy, dump);
    // Our own lock on the first drive is not another process's.
    EXPECT_EQ(twice.err.find("another process"), std::string::npos) << twice.err;
    EXPECT_NE(twice.err.find("already open as A:"), std::string::npos) << twice.err;

    Result named = dirbox("--keys '' -a " + quote(floppy) + " -b " + quote(floppy));
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("already open as A:"), std::string::npos) << named.err;

    // Read-only, the same file may be both floppies: B: shows it as A: does.
    Result shared = dirbox("-r --keys 'Tab Tab Down Down Enter Tab' --screen-out " + quote(dump) +
                           " " + quote(floppy) + " " + quote(floppy));
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_NE(readFile(dump).find("B:\\"), std::string::npos);
    EXPECT_EQ(readFile(floppy), before);
}

TEST_F(CliTest, HelpListsEveryExitStatus) {
    Result r = dirbox("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    size_t status = r.out.find("Exit status:");
    ASSERT_NE(status, std::string::npos);
    for (const char* code : {" 0 the run ended", " 2 a usage error", " 3 an\ninternal error",
                             " 4 stopped by stop-after-writes"}) {
        SCOPED_TRACE(code);
        EXPECT_NE(r.out.find(code, status), std::string::npos);
    }
}

// Options are taken the GNU way: combined short options, values attached or separate, long
// options with = or a space and abbreviated while unambiguous, options after images, "--".
TEST_F(CliTest, OptionsAreParsedAsGnuToolsParseThem) {
    std::string floppy = makeFat("floppy.img", "-F 12", "1440");
    std::string disk = makeFat("disk.img", "-F 16", "16384");
    std::filesystem::copy_file(floppy, path("-dash.img"));
    std::string keys = path("keys.txt");
    testdata::writeFile(keys, "");
    std::string dump = path("screen.txt");
    struct Case {
        std::string arguments;
        int status;
        std::string shows; // in the dump's path field, or in the message of a refusal
    };
    const Case cases[] = {
        {"--keys '' -a " + quote(floppy), 0, "A:\\"},
        {"--keys '' -a" + quote(floppy), 0, "A:\\"},
        {"--keys '' -ra" + quote(floppy), 0, "A:\\"},
        {"--keys '' -r -b " + quote(floppy), 0, "B:\\"},
        {"--keys '' --disk0=" + quote(disk), 0, "C:\\"},
        {"--keys '' --disk0 " + quote(disk), 0, "C:\\"},
        {"--keys= --disk1=" + quote(disk), 0, "C:\\"},
        {quote(disk) + " --keys ''", 0, "C:\\"},
        {"--keys-f=" + quote(keys) + " --read " + quote(floppy), 0, "A:\\"},
        {"--keys '' -- -dash.img", 0, "A:\\"},
        {"--keys '' --dis=" + quote(disk), 2, "'--dis' is ambiguous (--disk0, --disk1)"},
        {"--keys '' --no-b", 2, "'--no-b' is ambiguous (--no-beep, --no-blink)"},
        {"--keys '' -a", 2, "option '-a' needs a value"},
        {"--keys '' --disk0", 2, "option '--disk0' needs a value"},
        {"--keys '' -rx", 2, "unknown option '-x'"},
        {"--keys '' --no-beep=1", 2, "option '--no-beep' takes no value"},
        {"--keys '' -- --no-beep", 2, "--no-beep"}, // an image after "--": no such file
        {"--keys '' --disk0=", 2, "dirbox: '': No such file or directory"},
        {"--keys '' -a ''", 2, "dirbox: '': No such file or directory"},
        {"--keys '' ''", 2, "dirbox: '': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::filesystem::remove(dump);
        CommandResult r =
            runCommand("cd " + quote(dir.string()) + " && " + quote(binary) + " --screen-out " +
                       quote(dump) + " " + c.arguments + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.output;
        if (c.status == 0) {
            EXPECT_EQ(r.output, "");
            EXPECT_NE(readFile(dump).find("\u2551" + c.shows), std::string::npos) << readFile(dump);
        } else {
            EXPECT_EQ(lineCount(r.output), 1) << r.output;
            EXPECT_NE(r.output.find(c.shows), std::string::npos) << r.output;
            EXPECT_FALSE(std::filesystem::exists(dump));
        }
    }
}

// The grid's highlight (0xC7) in the dumps: blinking light grey over red by default, steady
// light grey on light red with --no-blink. The text and raw dumps know nothing of it.
TEST_F(CliTest, NoBlinkShowsBitSevenSteadyInTheDumps) {
    struct Case {
        std::string options;
        std::string format;
        std::string highlight;
    };
    const Case cases[] = {
        {"", "ansi", "\x1b[0;5;37;41m__ DIRBOX."},
        {"--no-blink", "ansi", "\x1b[0;37;101m__ DIRBOX."},
        {"", "html", "<span class=\"f7 b4 k\">__ DIRBOX."},
        {"--no-blink", "html", "<span class=\"f7 b12\">__ DIRBOX."},
    };
    std::string dump = path("screen");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " " + c.format);
        Result r = dirbox("--keys '' " + c.options + " --screen-format " + c.format +
                          " --screen-out " + quote(dump));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(readFile(dump).find(c.highlight), std::string::npos);
    }
    for (const char* format : {"text", "raw"}) {
        SCOPED_TRACE(format);
        dirbox("--keys '' --screen-format " + std::string(format) + " --screen-out " + quote(dump));
        std::string blinking = readFile(dump);
        dirbox("--keys '' --no-blink --screen-format " + std::string(format) + " --screen-out " +
               quote(dump));
        EXPECT_EQ(readFile(dump), blinking);
    }
}

// An image the user may read but not write: the refusal says how to open it anyway.
TEST_F(CliTest, AnImageThatCannotBeWrittenSuggestsReadOnly) {
    std::string floppy = makeFat("floppy.img", "-F 12", "1440");
    std::filesystem::permissions(dir, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(floppy, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    // Root may write any file; run as nobody then.
    std::string user = runCommand("id -u").output == "0\n"
                           ? "setpriv --reuid=65534 --regid=65534 --clear-groups "
                           : "";
    CommandResult r = runCommand(user + quote(binary) + " --keys '' " + quote(floppy));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(lineCount(r.output), 1) << r.output;
    EXPECT_NE(r.output.find(floppy + ": Permission denied (use -r to open it read-only)"),
              std::string::npos)
        << r.output;
    CommandResult readOnly = runCommand(user + quote(binary) + " -r --keys '' " + quote(floppy));
    EXPECT_EQ(readOnly.status, 0) << readOnly.output;
}

// `cmake --install` puts the binary and its manual page under the prefix; the page renders
// without a warning and documents what --help lists.
TEST_F(CliTest, InstallPutsTheBinaryAndAManualPageInPlace) {
    std::string prefix = path("prefix");
    CommandResult install = runCommand("cmake --install " + quote(DIRBOX_BUILD_DIR) + " --prefix " +
                                       quote(prefix) + " >/dev/null");
    ASSERT_EQ(install.status, 0) << install.output;
    std::string installed = prefix + "/bin/dirbox";
    std::string page = prefix + "/share/man/man1/dirbox.1";
    CommandResult version = runCommand(quote(installed) + " --version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output, runCommand(quote(binary) + " --version").output);

    CommandResult warnings =
        runCommand("LC_ALL=C MANWIDTH=80 man --warnings -l " + quote(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.output, "");
    std::string text = runCommand("LC_ALL=C MANWIDTH=80 man -l " + quote(page) +
                                  " 2>/dev/null | "
                                  "col -b")
                           .output;
    std::string number = version.output.substr(version.output.find(' ') + 1);
    number.pop_back();
    for (const std::string& part : std::vector<std::string>{"SYNOPSIS",
                                                            "OPTIONS",
                                                            "KEYS",
                                                            "KEY SCRIPTS",
                                                            "EXIT STATUS",
                                                            "ENVIRONMENT",
                                                            "FILES",
                                                            "EXAMPLES",
                                                            "DIRBOX_FAULTS",
                                                            "PgUp, PgDn",
                                                            "F10",
                                                            "Ctrl+C",
                                                            "-a IMG",
                                                            "--disk0 IMG",
                                                            "--disk1 IMG",
                                                            "--read-only",
                                                            "--keys SCRIPT",
                                                            "--keys-file FILE",
                                                            "--screen-out FILE",
                                                            "--screen-format FORMAT",
                                                            "--no-beep",
                                                            "--no-blink",
                                                            "--help",
                                                            "--version",
                                                            "dirbox " + number}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

} // namespace
