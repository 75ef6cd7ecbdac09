// Copying out of an image, by --extract and by F5: trees made by mtools read back to the byte,
// under the names and with the modification times mcopy gives them, names that would leave the
// folder kept inside it, nothing on the host overwritten or reached through a link, read faults
// that remove the partial file, and the image unchanged by every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"

namespace {

using testdata::CommandResult;
using testdata::runCommand;
// Each path and argument is quoted with this before it goes into a shell command line, so the
// backslashes, blanks and non-ASCII names used below reach the programs unchanged.
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

// One file system to run the tests on. `drive` also settles the letter an image path starts with:
// tests that run over the whole table take "0x00" as A: and "0x80" as C:.
struct Volume {
    const char* name;
    const char* mkfs; // mkfs.fat options, the image and its size in KiB follow
    const char* size;
    const char* drive; // the drive DIRBOX_FAULTS names
};
// The order matters, because tests that need just one volume index this table: [1] must stay
// FAT16, whose two-byte chain entries patchChain writes, and [2] FAT32. The sizes suit the FAT
// width asked for: 40000 KiB in clusters of one sector is about 80000 clusters, above the 65525 a
// FAT32 volume needs, while 20000 KiB in clusters of four sectors is about 10000, within FAT16's
// range.
const Volume volumes[] = {
    {"FAT12", "-C -F 12", "1440", "0x00"},
    {"FAT16", "-C -F 16 -s 4", "20000", "0x80"},
    {"FAT32", "-C -F 32 -s 1", "40000", "0x80"},
};

// The tree every test copies: long names, names in code page 437 and beyond it, twelve levels of
// directories, an empty file, files of several clusters and one fragmented by a deletion between
// its neighbours. Each file's time is set before mcopy -m takes it in.
const char* const makeTree = R"(set -e
export MTOOLS_SKIP_CHECK=1 TZ=UTC
rm -rf src && mkdir -p src/Tree
cd src/Tree
body() { head -c "$2" /dev/zero | tr '\0' "$1"; }
mkdir -p "Long directory name/Ünïcødé dir" D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12
echo hello >readme.txt
: >EMPTY.DAT
body a 9000 >"Long directory name/A file with a long name.bin"
printf 'caf\xc3\xa9 \xc3\x86\xc3\xb8\n' >"Long directory name/Ünïcødé dir/Café Æø.txt"
printf '\xe2\x82\xac uro\n' >"Long directory name/€uro ☺.txt"
echo deep >D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12/bottom.txt
head -c 5000 /dev/urandom >D1/D2/random.bin
body f 15000 >fragment.bin
find . -exec touch -h -d '2001-02-03 04:05:06' {} +
touch -d '1999-12-31 23:59:58' readme.txt
cd ../..
)";

// Builds the images and the two kinds of copy the tests compare, dirbox's through extract() and
// mcopy's through mcopyOut(). Paths in the sh() scripts are relative to the scratch folder, so
// "out" there and path("out") are the same place.
class CopyOut : public testdata::ScratchDirTest {
  protected:
    CopyOut() : ScratchDirTest("copyout") {}

    // The image of `v` holding src/Tree as \Tree, its fragment.bin cut into pieces by files
    // deleted between them.
    std::string makeImage(const Volume& v) {
        std::string image = path(std::string(v.name) + ".img");
        // Rebuilds src on each call, with new random bytes in random.bin. src/Tree therefore
        // matches the image made last, and a test that compares against it must do so before it
        // makes another image.
        sh(makeTree);
        // The order of the copies makes the fragmentation. gap1 and gap2 lie next to each other
        // and gap1 is deleted, so fragment.bin fills that hole and goes on behind gap2. On FAT16
        // its 15000 bytes take eight clusters of 2048, two in the hole and six after gap2. It has
        // to go in before the rest of the tree, which would otherwise take the hole, and gap2 has
        // to stay until the end. For FAT32, byte 1004 is offset 492 of the FSInfo sector at byte
        // 512, and all ones there means that no hint is known.
        sh("export MTOOLS_SKIP_CHECK=1 TZ=UTC; rm -f " + quote(image) + "; mkfs.fat " + v.mkfs +
           " " + quote(image) + " " + v.size + " >/dev/null; I=" + quote(image) +
           "; mmd -i $I ::/Tree; head -c 3000 /dev/zero >gap1; head -c 3000 /dev/zero >gap2"
           "; mcopy -m -i $I gap1 ::/Tree/; mcopy -m -i $I gap2 ::/Tree/"
           "; mdel -i $I ::/Tree/gap1; " +
           // FAT32: FSInfo's hint of the next free cluster forgotten, so the gap is used.
           (std::string(v.name) == "FAT32"
                ? "printf '\\377\\377\\377\\377' | dd of=$I bs=1 seek=1004 conv=notrunc "
                  "2>/dev/null"
                : "true") +
           "; mcopy -m -i $I src/Tree/fragment.bin ::/Tree/"
           "; cd src/Tree && for f in *; do [ \"$f\" = fragment.bin ] || "
           "mcopy -s -m -i $I \"$f\" ::/Tree/; done; mdel -i $I ::/Tree/gap2");
        return image;
    }

    // Runs one --extract and returns its status and output without judging them, since many tests
    // expect a failure. `faults` is a DIRBOX_FAULTS value such as "read:0x80:" and a sector
    // number; when it is empty the variable is not set here.
    CommandResult extract(const std::string& image, const std::string& what,
                          const std::string& dest, const std::string& faults = "") {
        // FAT stores times without a zone. The sources, mcopy and dirbox are all run in UTC, or
        // the modification times in treeFacts() would differ by the host's offset.
        std::string env = "TZ=UTC ";
        if (!faults.empty()) {
            env += "DIRBOX_FAULTS=" + quote(faults) + " ";
        }
        return runCommand(env + quote(binary) + " --extract " + quote(what) + " " + quote(dest) +
                          " " + quote(image) + " </dev/null");
    }

    std::string sha256(const std::string& file) {
        // Reading from standard input keeps the file's name out of the output, so two results
        // compare by content alone.
        return runCommand("sha256sum < " + quote(file)).output;
    }

    // Every file below `root` with its bytes' hash and its modification time, sorted, and every
    // directory: what two copies must agree on.
    std::string treeFacts(const std::string& root) {
        // Directories are listed by name only: grep drops their lines from the list with times, so
        // a difference in a folder's own time doesn't fail a comparison. A file gives a line such
        // as "f 981173106.0000000000 ./Tree/fragment.bin", which is 2001-02-03 04:05:06 UTC. Both
        // times set in makeTree have even seconds, because FAT keeps modification times in steps
        // of two seconds and an odd one would not survive.
        return runCommand("cd " + quote(root) +
                          " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum && "
                          "find . -printf '%y %T@ %p\\n' | grep -v '^d' | sort && "
                          "find . -type d | sort")
            .output;
    }

    // A sector inside fragment.bin (15000 bytes of 'f'), past its first cluster, as the image
    // numbers it.
    std::string sectorInsideFragment(const std::string& image) {
        // Finds the first 512 bytes of 'f', which is where the file's first cluster starts, and
        // goes 20 sectors on. The step has to pass gap2's hole and still end inside the file. On
        // FAT16 the first run and the hole take 8 sectors each, so image sector 20 from the start
        // is the file's sector 12, in its fourth cluster. Changing the gap sizes, the cluster
        // sizes or the file's length means checking this number again.
        std::string sector = runCommand("python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
                                        "print(d.find(b'f'*512)//512 + 20)\" " +
                                        quote(image))
                                 .output;
        // Drops the newline print adds. The test for empty matters because pop_back() on an empty
        // string is undefined, and the string is empty if python3 failed.
        if (!sector.empty()) {
            sector.pop_back();
        }
        return sector;
    }

    // mcopy's own copy of `what` (an image path) into a new folder.
    std::string mcopyOut(const std::string& image, const std::string& what) {
        // A new folder for each call, so that no earlier reference copy mixes into the comparison.
        // The copied tree or file lies directly below it, as it does below the folder given to
        // --extract, and treeFacts() of the two can be compared as they are.
        std::string ref = path("ref-" + testdata::uniqueName());
        sh("mkdir " + quote(ref) + " && TZ=UTC MTOOLS_SKIP_CHECK=1 mcopy -s -m -n -i " +
           quote(image) + " " + quote(what) + " " + quote(ref));
        return ref;
    }
};

// mcopy is the reference here: for each path, the names, bytes and times dirbox writes must equal
// those of mcopy's copy of the same entry.
TEST_F(CopyOut, ExtractCopiesTreesAndFilesAsMcopyDoes) {
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        std::string image = makeImage(v);
        std::string before = sha256(image);
        // mshowfat prints each run of clusters in angle brackets, so "> <" means at least two
        // runs. Without this check the test could pass on a file that was never fragmented.
        EXPECT_NE(
            runCommand("MTOOLS_SKIP_CHECK=1 mshowfat -i " + quote(image) + " ::/Tree/fragment.bin")
                .output.find("> <"),
            std::string::npos);
        // The spellings differ from the stored names on purpose: other case, forward slashes and a
        // trailing slash must all find the entry mtools is given by its exact name.
        const struct {
            const char* path; // as dirbox is given it
            const char* mtools;
        } cases[] = {
            {"C:\\Tree", "::/Tree"},
            {"c:/tree/long directory name/", "::/Tree/Long directory name"},
            {"C:\\Tree\\Long directory name\\Ünïcødé dir\\Café Æø.txt",
             "::/Tree/Long directory name/Ünïcødé dir/Café Æø.txt"},
            {"C:\\TREE\\FRAGMENT.BIN", "::/Tree/fragment.bin"},
            {"C:\\Tree\\D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\D9\\D10\\D11\\D12\\BOTTOM.TXT",
             "::/Tree/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12/bottom.txt"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            // Looks at the two digits after "0x": "00" gives A, "80" gives C. The next line puts
            // that letter in place of the one in the table, so "c:/tree/..." becomes "A:/tree/..."
            // for the floppy.
            std::string drive = v.drive[2] == '0' && v.drive[3] == '0' ? "A" : "C";
            std::string what = drive + std::string(c.path).substr(1);
            // A folder of its own for each case, because files left by an earlier case would be
            // skipped and counted, and the check for "0 skipped" would fail.
            std::string out = path("out-" + testdata::uniqueName());
            std::filesystem::create_directory(out);
            CommandResult r = extract(image, what, out);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find(" copied, 0 skipped, 0 failed, "), std::string::npos)
                << r.output;
            EXPECT_EQ(treeFacts(out), treeFacts(mcopyOut(image, c.mtools)));
        }
        // The tree's bytes are the sources' too.
        std::string out = path("whole");
        std::filesystem::create_directory(out);
        // A bare root as the path copies the volume's contents, so Tree lands directly in the
        // folder. The run must succeed before the diff means anything, hence the ASSERT.
        ASSERT_EQ(extract(image, std::string(v.drive) == "0x00" ? "A:\\" : "C:\\", out).status, 0);
        sh("diff -r src/Tree " + quote(out + "/Tree"));
        EXPECT_EQ(sha256(image), before);
        // The name "whole" is used again for the next volume, where leftover files would be
        // skipped instead of copied.
        std::filesystem::remove_all(out);
    }
}

} // namespace

namespace {

// Patches the UTF-16 long name `from` in the image to `to` (as many characters, \0 allowed).
const char* const patchName = R"(python3 - "$@" <<'PY'
import sys
image, pairs = sys.argv[1], sys.argv[2:]
data = bytearray(open(image, 'rb').read())
for frm, to in zip(pairs[0::2], pairs[1::2]):
    to = to.replace('\\0', '\0').replace('\\1', '\1').replace('\\e', '\x1b')
    assert len(frm) == len(to) <= 13
    # The first characters of a name stand in slot 1, at these offsets of the slot.
    places = [1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]
    at = data.find(frm[:5].encode('utf-16-le')) - 1
    assert at >= 0, frm
    for i, c in enumerate(to):
        data[at + places[i]:at + places[i] + 2] = c.encode('utf-16-le')
open(image, 'wb').write(bytes(data))
PY
)";

// mtools will not create such names, so the files first get harmless names of the same length,
// which are then overwritten inside the image.
TEST_F(CopyOut, NamesThatWouldLeaveTheFolderLandInsideOrAreRefused) {
    std::string image = path("hostile.img");
    // A two-letter name such as q+ would fit a short entry, but '+' is not allowed there, so mcopy
    // has to write a long name as well, and that is what the patch needs to find.
    sh("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 " + quote(image) +
       " 16384 >/dev/null && mkdir -p h/dirXname && cd h && echo 1 >PPxPPxevil.txt && echo 2 >q+ "
       "&& echo 3 >'ctl Z name.txt' && echo 4 >dirXname/inner.txt && echo 5 >r+ && echo 6 >ok.txt"
       " && mcopy -s -i " +
       quote(image) + " * ::/");
    // Passes the image and the pairs of old and new names to the script as "$@". The new name has
    // as many characters as the old, as with PPxPPxevil and ../../evil, so it fits the same slot.
    // The slot's checksum covers the short name, which is not touched, so the long name still
    // counts as valid. "r+" becomes a dot and a NUL, which ends the name after the dot.
    sh(std::string("set -- ") + quote(image) +
       " PPxPPxevil ../../evil q+ .. 'ctl Z' 'ctl \\e' dirXname 'dir/name' 'r+' '.\\0'; " +
       patchName);
    std::string before = sha256(image);
    std::string out = path("out");
    std::filesystem::create_directory(out);
    // Taken after the target folder exists and before the run, so that the same listing afterwards
    // means no name was added or removed beside it.
    std::string around = runCommand("cd " + quote(dir.string()) + " && ls -a").output;
    CommandResult r = extract(image, "C:\\", out);
    EXPECT_EQ(r.status, 1) << r.output;
    // Slashes and the escape character turn into underscores, so "../../evil.txt" becomes the
    // single name ".._.._evil.txt". LC_ALL=C fixes the sort order whatever the host's locale.
    EXPECT_EQ(runCommand("cd " + quote(out) + " && find . | LC_ALL=C sort").output,
              ".\n./.._.._evil.txt\n./ctl _ name.txt\n./dir_name\n./dir_name/inner.txt\n"
              "./ok.txt\n");
    // Refused and named: ".." and "."; nothing beside the folder changed.
    EXPECT_NE(r.output.find("C:\\..: its name cannot be a host file's name"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("C:\\.: its name cannot be a host file's name"), std::string::npos)
        << r.output;
    // The four files copied hold a digit and a newline each, 4 x 2 = 8 bytes. The two refused ones
    // add to the failures but not to the bytes.
    EXPECT_NE(r.output.find("4 copied, 0 skipped, 2 failed, 8 bytes"), std::string::npos)
        << r.output;
    EXPECT_EQ(runCommand("cd " + quote(dir.string()) + " && ls -a").output, around);
    EXPECT_EQ(sha256(image), before);
}

TEST_F(CopyOut, HostFilesAndLinksInTheWayAreLeftAsTheyAre) {
    std::string image = makeImage(volumes[1]);
    std::string before = sha256(image);
    std::string out = path("out");
    // Puts one obstacle of each kind in the way: a regular file, a link to a file, a link to a
    // folder where a folder is due, and a link whose target does not exist.
    sh("mkdir -p out/Tree outside && echo mine >out/Tree/readme.txt && echo victim >victim && "
       "ln -s ../../victim out/Tree/EMPTY.DAT && ln -s ../../outside out/Tree/D1 && "
       "ln -s ../../nowhere out/Tree/fragment.bin");
    CommandResult r = extract(image, "C:\\Tree", out);
    EXPECT_EQ(r.status, 1) << r.output;
    // Of the tree's eight files, readme.txt, EMPTY.DAT and fragment.bin are skipped. D1 is one
    // failure, and the two files below it are not counted at all. The three under the long
    // directory name are copied: 9000 bytes and 46 in the two small text files.
    EXPECT_NE(r.output.find("3 copied, 3 skipped, 1 failed, 9046 bytes"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("C:\\Tree\\D1: something that is no folder is there"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(testdata::readFile(out + "/Tree/readme.txt"), "mine\n");
    EXPECT_EQ(testdata::readFile(path("victim")), "victim\n");
    EXPECT_TRUE(std::filesystem::is_symlink(out + "/Tree/EMPTY.DAT"));
    EXPECT_TRUE(std::filesystem::is_symlink(out + "/Tree/fragment.bin"));
    // Opening a dangling link for creation would make its target, so the missing file shows that
    // the link was not written through.
    EXPECT_FALSE(std::filesystem::exists(path("nowhere")));
    EXPECT_TRUE(std::filesystem::is_empty(path("outside")));
    EXPECT_EQ(sha256(image), before);
}

TEST_F(CopyOut, AReadFaultRemovesThePartialFileAndIsNamed) {
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        std::string image = makeImage(v);
        std::string before = sha256(image);
        std::string sector = sectorInsideFragment(image);
        std::string out = path(std::string("out-") + v.name);
        std::filesystem::create_directory(out);
        // The fault names the drive by number and the path names it by letter, and both must mean
        // the same drive or the fault would not be met.
        CommandResult r = extract(image, std::string(v.drive) == "0x00" ? "A:\\Tree" : "C:\\Tree",
                                  out, std::string("read:") + v.drive + ":" + sector);
        EXPECT_EQ(r.status, 1) << r.output;
        // The other seven files are still copied after the fault: 29057 bytes in the whole tree
        // less fragment.bin's 15000.
        EXPECT_NE(r.output.find("7 copied, 0 skipped, 1 failed, 14057 bytes"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("\\Tree\\fragment.bin: a sector of it could not be read"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/Tree/fragment.bin"));
        EXPECT_TRUE(std::filesystem::exists(out + "/Tree/readme.txt"));
        EXPECT_EQ(sha256(image), before);
    }
}

// These runs are refused as a whole with status 2, unlike a copy in which some files fail, which
// ends with 1.
TEST_F(CopyOut, ExtractUsageErrors) {
    std::string image = makeImage(volumes[1]);
    std::filesystem::create_directory(path("out"));
    // Messages about paths in the image are lower case, while the one for the missing host folder
    // is the system's own text and starts with a capital.
    const struct {
        std::string arguments;
        const char* says;
    } cases[] = {
        {"--extract 'C:\\Nothing' out", "C:\\Nothing: no such file or directory"},
        {"--extract 'C:\\Tree\\readme.txt\\x' out", "no such file or directory"},
        {"--extract 'Q:\\Tree' out", "no such file or directory"},
        {"--extract 'C:\\Tree' missing", "missing: No such file or directory"},
        {"--extract 'C:\\Tree' out --keys Esc", "--extract runs without a screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandResult r = runCommand("cd " + quote(dir.string()) + " && " + quote(binary) + " " +
                                     c.arguments + " " + quote(image) + " </dev/null");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // No image is given here, because it would be taken as the missing DEST and the option would
    // then be complete.
    CommandResult r = runCommand(quote(binary) + " --extract 'C:\\Tree' </dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("option '--extract' needs PATH and DEST"), std::string::npos)
        << r.output;
    // Checked once after all the refusals, so it covers each of them.
    EXPECT_TRUE(std::filesystem::is_empty(path("out")));
}

} // namespace

namespace {

// Row `row` of a text dump.
std::string dumpRow(const std::string& dump, int row) {
    // Looking in one row, not the whole dump, keeps a match elsewhere on the screen from passing
    // the test.
    return testdata::screenCells(dump, size_t(row), 0, 80);
}

// Adds F5 to the same images and helpers. Each run() is a new process, so its keys start from the
// first screen and nothing carries over except the files on the host.
class CopyKey : public CopyOut {
  protected:
    // dirbox with `keys`, run in folder `cwd`; the screen dump is returned.
    std::string run(const std::string& image, const std::string& cwd, const std::string& keys,
                    const std::string& faults = "") {
        std::string screen = path("screen-" + testdata::uniqueName() + ".txt");
        std::string env = "TZ=UTC ";
        if (!faults.empty()) {
            env += "DIRBOX_FAULTS=" + quote(faults) + " ";
        }
        CommandResult r = runCommand("cd " + quote(cwd) + " && " + env + quote(binary) +
                                     " --keys " + quote(keys) + " --screen-out " + quote(screen) +
                                     " " + quote(image) + " </dev/null");
        // The status is 0 even when files could not be copied: with F5 the failures are reported
        // on the screen, so tests look for them in the dump.
        EXPECT_EQ(r.status, 0) << r.output;
        return testdata::readFile(screen);
    }
};

TEST_F(CopyKey, F5CopiesTheSelectedTreeIntoTheWorkingFolder) {
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        std::string image = makeImage(v);
        std::string before = sha256(image);
        std::string out = path(std::string("out-") + v.name);
        std::filesystem::create_directory(out);
        // The question, its field holding the working folder.
        std::string asked = run(image, out, "F5");
        EXPECT_NE(dumpRow(asked, 23).find("COPY TO ?"), std::string::npos) << asked;
        // ♪ and ◙ are code page 437's pictures for bytes 13 and 10, here right behind the field's
        // text. With the frame on the left they pin both ends, so a longer or shortened path would
        // not match.
        EXPECT_NE(dumpRow(asked, 26).find("║" + out + "♪◙"), std::string::npos) << asked;
        // Enter copies; the box gives the counts.
        std::string done = run(image, out, "F5 Enter");
        // The screen groups thousands with a dot, so this is 29057 bytes, the sum of the eight
        // files.
        EXPECT_NE(done.find(" 8 COPIED, 0 SKIPPED, 0 FAILED, 29.057 BYTES"), std::string::npos)
            << done;
        EXPECT_EQ(treeFacts(out), treeFacts(mcopyOut(image, "::/Tree")));
        // Again: everything is there already and is kept.
        done = run(image, out, "F5 Enter");
        EXPECT_NE(done.find(" 0 COPIED, 8 SKIPPED, 0 FAILED, 0 BYTES"), std::string::npos) << done;
        EXPECT_EQ(sha256(image), before);
    }
}

TEST_F(CopyKey, F5OnAFileIntoATypedFolderThenTheLastFolderIsOffered) {
    std::string image = makeImage(volumes[1]);
    std::string before = sha256(image);
    sh("mkdir -p here/sub");
    // Into Tree, down to readme.txt (., .., D1, fragment.bin, EMPTY.DAT, LONGDI~1, readme.txt).
    std::string keys = "Enter Down Down Down Down Down Down F5 End \"/sub\" Enter Enter F5";
    // End goes behind the offered folder and "/sub" is added to it. The first Enter copies, the
    // second closes the box with the counts, and the last F5 opens the question again so that the
    // dump shows what it offers.
    std::string screen = run(image, path("here"), keys);
    EXPECT_EQ(testdata::readFile(path("here/sub/readme.txt")), "hello\n");
    EXPECT_NE(dumpRow(screen, 26).find("║" + path("here/sub") + "♪◙"), std::string::npos) << screen;
    // Nothing may land in the working folder itself once another folder has been typed.
    EXPECT_EQ(runCommand("ls -A " + quote(path("here"))).output, "sub\n");
    EXPECT_EQ(sha256(image), before);
}

TEST_F(CopyKey, EscStopsTheCopyAfterTheFileAtWorkAndEscInTheQuestionCopiesNothing) {
    std::string image = makeImage(volumes[2]);
    std::string out = path("out");
    std::filesystem::create_directory(out);
    std::string screen = run(image, out, "F5 Esc");
    // Not even the folder Tree may be made before the question is answered.
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_EQ(dumpRow(screen, 23).find("COPY TO ?"), std::string::npos) << screen;
    // Esc is already waiting when the copy begins, yet the file at work is finished first, so
    // exactly one is there afterwards.
    screen = run(image, out, "F5 Enter Esc");
    EXPECT_NE(screen.find(" STOPPED: 1 COPIED, 0 SKIPPED, 0 FAILED, "), std::string::npos)
        << screen;
    EXPECT_EQ(runCommand("cd " + quote(out) + " && find . -type f | wc -l").output, "1\n");
}

TEST_F(CopyKey, AReadFaultIsListedWithItsReasonAndThePartialFileRemoved) {
    std::string image = makeImage(volumes[1]);
    std::string before = sha256(image);
    std::string sector = sectorInsideFragment(image);
    std::string out = path("out");
    std::filesystem::create_directory(out);
    std::string screen = run(image, out, "F5 Enter", "read:0x80:" + sector);
    EXPECT_NE(screen.find(" 7 COPIED, 0 SKIPPED, 1 FAILED, 14.057 BYTES"), std::string::npos)
        << screen;
    // In the box a blank stands between path and reason, where --extract prints a colon.
    EXPECT_NE(screen.find("C:\\Tree\\fragment.bin a sector of it could not be read"),
              std::string::npos)
        << screen;
    EXPECT_FALSE(std::filesystem::exists(out + "/Tree/fragment.bin"));
    EXPECT_EQ(sha256(image), before);
}

} // namespace

namespace {

// Sets entry `which` of fragment.bin's chain in both FAT copies of a FAT16 image: "end" (the last
// cluster of its first run), "second" (the cluster after the first of its second run).
const char* const patchChain = R"(python3 - "$@" <<'PY'
import re, struct, subprocess, sys
image, which, value = sys.argv[1], sys.argv[2], sys.argv[3]
shown = subprocess.run(['mshowfat', '-i', image, '::/Tree/fragment.bin'], capture_output=True,
                       text=True, env={'MTOOLS_SKIP_CHECK': '1'}).stdout
runs = [tuple(map(int, r)) for r in re.findall(r'<(\d+)-(\d+)>', shown)]
first_end, second_start = runs[0][1], runs[1][0]
cluster = first_end if which == 'end' else second_start + 1
value = second_start if value == 'back' else int(value, 0)
data = bytearray(open(image, 'rb').read())
reserved, fats, per_fat = struct.unpack_from('<H', data, 14)[0], data[16], \
    struct.unpack_from('<H', data, 22)[0]
for copy in range(fats):
    struct.pack_into('<H', data, (reserved + copy * per_fat) * 512 + 2 * cluster, value)
open(image, 'wb').write(bytes(data))
PY
)";

// The breaks come after the second of the eight clusters, or inside the second run for the loop.
// Following the loop until 15000 bytes were read would yield a file of the right size with wrong
// contents, so the size alone cannot reveal it. 0xFFF0 is far above the roughly 10000 clusters of
// this volume.
TEST_F(CopyOut, AChainCutShortLeadingNowhereOrLoopingStopsTheFileAndRemovesIt) {
    const struct {
        const char* which;
        const char* value;
        const char* says;
    } cases[] = {
        {"end", "0xFFFF", "its cluster chain ends before its size"},
        {"end", "0", "its cluster chain leads to a free cluster"},
        {"end", "0xFFF7", "its cluster chain leads to a cluster marked bad"},
        {"end", "0xFFF0", "its cluster chain leads out of the volume's clusters"},
        {"second", "back", "its cluster chain loops back on itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.which) + " " + c.value);
        // The patch changes the image for good, so each case starts from a new one.
        std::string image = makeImage(volumes[1]);
        sh(std::string("set -- ") + quote(image) + " " + c.which + " " + c.value + "; " +
           patchChain);
        // Hashed after the patch, since it is the damaged image that the run must leave unchanged.
        std::string before = sha256(image);
        std::string out = path("out-" + testdata::uniqueName());
        std::filesystem::create_directory(out);
        CommandResult r = extract(image, "C:\\Tree", out);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("C:\\Tree\\fragment.bin: ") + c.says),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("7 copied, 0 skipped, 1 failed, 14057 bytes"), std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/Tree/fragment.bin"));
        EXPECT_EQ(sha256(image), before);
    }
}

} // namespace
