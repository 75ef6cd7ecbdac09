// Virtual disks that refer to other files or addresses, made by qemu-img and by hand: each is
// refused with one line naming the reference before qemu-nbd starts, so that no process opens
// the other file (an inotify watch sees nothing) or connects anywhere (a listener is never
// reached); --allow-backing opens a qcow2 backing chain read-only and names each file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::fsckProblems;
using testdata::readFile;
using testdata::runCommand;
using testdata::writeFile;
constexpr auto quote = testdata::shellQuote;

// DIRBOX_BINARY has to be defined as a string at build time. The path goes through quote wherever
// it enters a shell command, so it may contain spaces.
const std::string binary = DIRBOX_BINARY;

// What one run leaves behind. Standard output goes to a file in the scratch folder but is not
// returned, so no test here can check it through this type.
struct Outcome {
    int status;
    std::string err;
    std::string screen;
};

// Each byte passes through uint8_t because char may be signed: 0x80 would otherwise widen to
// 0xFFFFFF80 and set every higher bit of the result. The bytes 00 00 02 00 give 512. The caller
// must make sure that at + 3 lies inside the string.
uint32_t getBe32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

// Overwrites four bytes in place, the highest first (shifts of 24, 16, 8 and 0), so 4 becomes 00
// 00 00 04. The string is not grown and must already reach at + 3.
void putBe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char(value >> (24 - 8 * i));
    }
}

// Starts at the last byte, the most significant one, and shifts it up as the lower ones come in:
// the bytes 34 12 with width 2 give 0x12, then 0x1234. A width up to 8 fits the result.
uint64_t getLe(const std::string& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | uint8_t(bytes[at + i]);
    }
    return value;
}

// The hand-made kinds of differencing disk qemu-img does not make.
enum class Patch { None, VdiDifferencing, VhdDifferencing, VhdxHasParent };

// A VDI image of type 4 (differencing).
void vdiDifferencing(std::string& bytes) {
    // Only the low byte of the little-endian type field needs to change. The parent UUID is not
    // touched, so the matching case expects the one qemu-img left in the header.
    bytes[0x4C] = 4;
}

// A dynamic VHD turned differencing: both footers say type 4 (checksums kept right), and the
// dynamic header names the parent, in UTF-16 big-endian.
void vhdDifferencing(std::string& bytes, const std::string& parent) {
    // A dynamic VHD keeps a copy of its footer in the first 512 bytes and the footer itself in the
    // last 512. Both get the same change, so that the two agree whichever one a reader takes. The
    // file must be at least 512 bytes long, or the subtraction wraps round.
    for (size_t footer : {size_t(0), bytes.size() - 512}) {
        // The type goes in before the sum is taken, because the checksum covers it.
        putBe32(bytes, footer + 0x3C, 4);
        uint32_t sum = 0;
        for (size_t i = 0; i < 512; ++i) {
            // The checksum's own four bytes, 0x40 to 0x43, count as zero, so the old value has no
            // influence on the new one.
            sum += i >= 0x40 && i < 0x44 ? 0 : uint8_t(bytes[footer + i]);
        }
        // The stored checksum is the ones' complement of the sum. Going from type 3 (dynamic) to
        // type 4 raises the sum by one and so lowers the stored value by one.
        putBe32(bytes, footer + 0x40, ~sum);
    }
    // The footer copy at the start holds the dynamic header's 64-bit offset as two big-endian
    // halves. The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined. Halves of 0 and 512 give 512, right behind the footer copy.
    size_t dynamic = size_t(uint64_t(getBe32(bytes, 0x10)) << 32 | getBe32(bytes, 0x14));
    // Each character becomes a zero byte and its own byte, '.' giving 00 2E, which is right for
    // ASCII names only. The 20 characters of "../outside/other.img" fill 40 bytes. No terminator
    // is written: the end of the name rests on the bytes qemu-img left after it.
    for (size_t i = 0; i < parent.size(); ++i) {
        bytes[dynamic + 0x40 + i * 2] = 0;
        bytes[dynamic + 0x40 + i * 2 + 1] = parent[i];
    }
}

// A VHDX whose file parameters say it has a parent (bit 1 of their flags), found through both
// region tables and the metadata table.
void vhdxHasParent(std::string& bytes) {
    const std::string metadataRegion(
        "\x06\xA2\x7C\x8B\x90\x47\x9A\x4B\xB8\xFE\x57\x5F\x05\x0F\x88\x6E", 16);
    const std::string fileParameters(
        "\x37\x67\xA1\xCA\x36\xFA\x43\x4D\xB3\xB6\x33\xF0\xAA\x44\xE7\x6B", 16);
    // The region table is stored twice, at 192 KiB and at 256 KiB. Both normally lead to the same
    // metadata, so the flag may be set twice; that is harmless because it is or-ed in, where a
    // toggle would undo itself.
    for (size_t table : {size_t(192 * 1024), size_t(256 * 1024)}) {
        for (uint64_t i = 0; i < getLe(bytes, table + 8, 4); ++i) {
            // Entries of 32 bytes follow a 16-byte table header, so entry 1 starts at table + 48.
            // Each one begins with the 16-byte identifier compared below.
            size_t entry = table + 16 + i * 32;
            if (bytes.compare(entry, 16, metadataRegion) != 0) {
                continue;
            }
            // This offset counts from the start of the file, unlike the item offsets further down,
            // which count from the start of the region.
            size_t region = getLe(bytes, entry + 16, 8);
            // The metadata table has a layout of its own: a two-byte count at offset 10 and
            // 32-byte entries from offset 32.
            for (uint64_t j = 0; j < getLe(bytes, region + 10, 2); ++j) {
                size_t item = region + 32 + j * 32;
                if (bytes.compare(item, 16, fileParameters) == 0) {
                    // The item begins with a four-byte block size, and adding 4 reaches the low
                    // byte of the flags behind it. Or-ing in 2 keeps the other flags, so 1 becomes
                    // 3. Only metadata is modified here; the region tables and their checksums
                    // stay as they were.
                    bytes[region + getLe(bytes, item + 16, 4) + 4] |= 2;
                }
            }
        }
    }
}

// Fixture with two tripwires around a run of dirbox: an inotify watch on the folder "outside" and
// a listening socket on the loopback address. Tests build images in "images", from where
// "../outside/..." leads to the watched folder. They then run dirbox and ask watchedEvents() and
// someoneConnected() what happened. Both calls consume what they report, so events caused by
// preparing an image have to be drained before the run that is judged.
class ReferencesTest : public testdata::ScratchDirTest {
  protected:
    ReferencesTest() : ScratchDirTest("references") {}

    // FAIL returns from this function before anything is created. GoogleTest then skips the test
    // body but still calls TearDown, which is why both descriptors start at -1.
    void SetUp() override {
        if (runCommand("command -v qemu-img && command -v qemu-nbd").status != 0) {
            FAIL() << "qemu-img and qemu-nbd are not installed (scripts/install-deps installs "
                      "qemu-utils)";
        }
        ScratchDirTest::SetUp();
        // The files an image may refer to lie in a folder of their own, watched for any open.
        std::filesystem::create_directories(path("outside"));
        std::filesystem::create_directories(path("images"));
        std::filesystem::copy_file(std::filesystem::path(testdata::imageDir()) / "floppy.img",
                                   path("floppy.img"));
        // Copied before the watch is added, so that this copy leaves no event behind.
        std::filesystem::copy_file(path("floppy.img"), path("outside/other.img"));
        // Non-blocking, so that watchedEvents() can read until nothing is left instead of waiting
        // for more. Close-on-exec keeps the descriptor out of the programs the tests start.
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, path("outside").c_str(),
                                    IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB),
                  0);
        // A listener that no one may reach.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Zeroing the address leaves the port at 0, which makes bind pick a free one. Tests
        // running side by side then cannot collide on a fixed port.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Once the socket listens, the kernel completes connections by itself and queues them. A
        // connection made during a run can therefore still be found by accept after dirbox has
        // exited.
        ASSERT_EQ(listen(listener, 8), 0);
        socklen_t length = sizeof address;
        // Replaces port 0 in the address with the number bind picked. The length is read as the
        // room available and written back, so it must be set beforehand.
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = std::to_string(ntohs(address.sin_port));
    }
    // Also runs after a SetUp that stopped half way, so each descriptor is closed only if it was
    // opened. The base class comes last, mirroring the order in SetUp.
    void TearDown() override {
        if (watch >= 0) {
            close(watch);
        }
        if (listener >= 0) {
            close(listener);
        }
        ScratchDirTest::TearDown();
    }

    // The events the watch saw since it was last asked.
    int watchedEvents() {
        int events = 0;
        // The events are read in place through a cast pointer, hence the alignment. The size
        // leaves ample room for an event with the longest file name; read fails if the next event
        // does not fit.
        alignas(inotify_event) char buffer[4096];
        // Reads until the queue is empty, where the non-blocking read returns -1. The count thus
        // covers everything pending, and the next call starts from zero.
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                ++events;
                // Events vary in size: len counts the name that follows the fixed part, padding
                // included. A name padded to 16 bytes behind the 16-byte fixed part makes a step
                // of 32.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    }

    bool someoneConnected() {
        // Takes one waiting connection off the queue, if there is one, and does not wait, since
        // the listener is non-blocking.
        int accepted = accept(listener, nullptr, nullptr);
        if (accepted >= 0) {
            close(accepted);
            return true;
        }
        // Only an empty queue counts as "nobody came". Any other error is reported as a
        // connection, so that a broken listener fails the test instead of letting it pass
        // unnoticed.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }

    // `command` with IN, OUT, OTHER, OUTSIDE and PORT put in (OUTSIDE before OUT).
    std::string fill(std::string command, const std::string& out) {
        // With OUT first, "OUTSIDE/data.img" would turn into the image's path followed by
        // "SIDE/data.img". Words are matched anywhere, also inside values put in earlier, so
        // neither the commands nor the scratch path may contain these capitals for another
        // purpose.
        const std::pair<const char*, std::string> words[] = {
            {"IN", quote(path("floppy.img"))},
            {"OUTSIDE", quote(path("outside"))},
            {"OUT", quote(out)},
            {"OTHER", quote(path("outside/other.img"))},
            {"PORT", port},
        };
        for (const auto& [word, value] : words) {
            for (size_t at = 0; (at = command.find(word, at)) != std::string::npos;) {
                command.replace(at, std::strlen(word), value);
                // Continues behind the inserted value. A value that contained the word itself
                // would otherwise be replaced again without end.
                at += value.size();
            }
        }
        return command;
    }

    // `arguments` is pasted in as shell words, so callers quote the paths in it, while `keys` is
    // quoted here. With the default, no key is pressed and the dump shows the first screen.
    Outcome dirbox(const std::string& arguments, const std::string& keys = "") {
        std::string dump = path("screen.txt");
        // Without this, a refused run would hand back the screen of the run before it, and the
        // checks for an empty screen would mean nothing. A dump that does not exist is no error
        // here.
        std::filesystem::remove(dump);
        CommandResult r = runCommand(
            "( " + quote(binary) + " --keys " + quote(keys) + " --screen-out " + quote(dump) + " " +
            arguments + " >" + quote(path("out")) + " 2>" + quote(path("err")) + " </dev/null )");
        return {r.status, readFile(path("err")), readFile(dump)};
    }

    // -1 stands for "not open" in both descriptors; TearDown relies on it.
    int watch = -1;
    int listener = -1;
    // Decimal text, used both to replace PORT in the commands and to build the expected messages.
    std::string port;
};

TEST_F(ReferencesTest, AnImageReferringToAnotherFileOrAnAddressIsRefusedAndNothingOpensIt) {
    // EXTENT is a placeholder for descriptor() to fill. The 2880 sectors of 512 bytes make 1440
    // KiB, and a parentCID of ffffffff says that there is no parent, so the extent is the only
    // reference in the text.
    const std::string vmdkDescriptor =
        "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
        "createType=\"monolithicFlat\"\n\n# Extent description\nRW 2880 FLAT \"EXTENT\" 0\n";
    // Gives a shell command in which OUT is still open for fill(). The text is passed as an
    // argument to '%s', so printf does not interpret percent signs or backslashes in it.
    auto descriptor = [&](const std::string& extent) {
        std::string text = vmdkDescriptor;
        // The name lands between the descriptor's quotes unescaped, and one case uses that: a name
        // starting with x" 0 and a line break closes the first extent line and adds a second,
        // RDONLY one.
        text.replace(text.find("EXTENT"), 6, extent);
        return "printf '%s' " + quote(text) + " >OUT";
    };
    // One image to build and the refusal it must get. `make` is a shell command for fill();
    // `patch` names a change made to the finished file afterwards, for the kinds no command here
    // produces.
    struct Case {
        const char* name;
        std::string make; // in the images folder
        const char* options;
        std::string says; // after "dirbox: IMAGE: "
        Patch patch = Patch::None;
    };
    const std::string other = path("outside/other.img");
    const std::string convert = "qemu-img convert -f raw -O qcow2 IN OUT && ";
    const std::string rebase = convert + "qemu-img rebase -q -u -f qcow2 -F raw -b ";
    const std::string protocol = ": a protocol or network address, never opened";
    const std::string onlyWith = ": backing files are opened only with --allow-backing";
    const std::string beside = ": only a file beside the descriptor is opened";
    // The cases with --allow-backing show the limits of that option: network and json: names,
    // other formats, data files and parent disks are refused all the same. In the json: commands
    // the single quotes close before OTHER and open again after it, so the quoted path joins the
    // text around it as one shell word.
    const Case cases[] = {
        {"qcow2 backing, absolute", rebase + "OTHER OUT", "",
         "a qcow2 disk that refers to the backing file '" + other + "'" + onlyWith},
        {"qcow2 backing, ../", rebase + "../outside/other.img OUT", "",
         "a qcow2 disk that refers to the backing file '../outside/other.img'" + onlyWith},
        {"qcow2 backing, json:",
         rebase + "'json:{\"driver\":\"file\",\"filename\":\"'OTHER'\"}' OUT", "",
         "a qcow2 disk that refers to the backing file 'json:{\"driver\":\"file\",\"filename\":\"" +
             other + "\"}'" + onlyWith},
        {"qcow2 backing, json: allowed",
         rebase + "'json:{\"driver\":\"file\",\"filename\":\"'OTHER'\"}' OUT", "--allow-backing",
         "a qcow2 disk that refers to the backing file 'json:{\"driver\":\"file\",\"filename\":\"" +
             other + "\"}'" + protocol},
        {"qcow2 backing, nbd:// allowed", rebase + "nbd://127.0.0.1:PORT/x OUT", "--allow-backing",
         "a qcow2 disk that refers to the backing file 'nbd://127.0.0.1:" + port + "/x'" +
             protocol},
        {"qcow2 backing, nbd: allowed", rebase + "nbd:127.0.0.1:PORT OUT", "--allow-backing",
         "a qcow2 disk that refers to the backing file 'nbd:127.0.0.1:" + port + "'" + protocol},
        {"qcow2 backing, http:// allowed", rebase + "http://127.0.0.1:PORT/x OUT",
         "--allow-backing",
         "a qcow2 disk that refers to the backing file 'http://127.0.0.1:" + port + "/x'" +
             protocol},
        {"qcow2 backing, a VMDK allowed",
         "qemu-img convert -f raw -O vmdk OTHER base.vmdk && " + convert +
             "qemu-img rebase -q -u -f qcow2 -F vmdk -b base.vmdk OUT",
         "--allow-backing",
         "a qcow2 disk that refers to the backing file 'base.vmdk': its format 'vmdk' is not "
         "opened (qcow2 and raw only)"},
        {"qcow2 data file",
         "cp IN OUTSIDE/data.img && qemu-img create -q -f qcow2 -o data_file=OUTSIDE/data.img,"
         "data_file_raw=on OUT 1440K",
         "--allow-backing",
         "a qcow2 disk that refers to the external data file '" + path("outside/data.img") +
             "': the data would be read from and written to another file"},
        {"qcow2 over one with a data file, allowed",
         "cp IN OUTSIDE/data.img && qemu-img create -q -f qcow2 -o data_file=OUTSIDE/data.img,"
         "data_file_raw=on mid.qcow2 1440K && qemu-img create -q -f qcow2 -b mid.qcow2 -F qcow2 "
         "OUT",
         "--allow-backing",
         "its backing file " + path("images/mid.qcow2") +
             ", a qcow2 disk that refers to the external data file '" + path("outside/data.img") +
             "': the data would be read from and written to another file"},
        {"VMDK extent, absolute", descriptor(other), "",
         "a VMDK disk that refers to the extent '" + other + "'" + beside},
        {"VMDK extent, ../", descriptor("../outside/other.img"), "",
         "a VMDK disk that refers to the extent '../outside/other.img'" + beside},
        {"VMDK extent, a device", descriptor("/dev/zero"), "",
         "a VMDK disk that refers to the extent '/dev/zero'" + beside},
        {"VMDK extent, a link to a device", "ln -s /dev/zero zero.img && " + descriptor("zero.img"),
         "",
         "a VMDK disk that refers to the extent 'zero.img': not a regular file (a device or a "
         "link to one is never opened)"},
        {"VMDK extent, a link outside", "ln -sf OTHER link.img && " + descriptor("link.img"), "",
         "a VMDK disk that refers to the extent 'link.img': a link to " + other +
             ", outside the descriptor's folder"},
        {"VMDK extent, on a line QEMU passes over",
         "touch x && " + descriptor("x\" 0\nRDONLY 2880 FLAT \"" + other), "",
         "a VMDK disk that refers to the extent '" + other + "'" + beside},
        {"VMDK parent",
         "qemu-img convert -f raw -O vmdk IN OUTSIDE/base.vmdk && qemu-img create "
         "-q -f vmdk -b OUTSIDE/base.vmdk -F vmdk OUT",
         "--allow-backing",
         "a VMDK disk that refers to the parent disk '" + path("outside/base.vmdk") +
             "': differencing disks are not opened"},
        {"VDI differencing", "qemu-img convert -f raw -O vdi IN OUT", "",
         "a VDI disk that refers to the parent disk 'UUID 00000000-0000-0000-0000-000000000000': "
         "differencing disks are not opened",
         Patch::VdiDifferencing},
        {"VHD differencing", "qemu-img convert -f raw -O vpc IN OUT", "",
         "a VHD disk that refers to the parent disk '../outside/other.img': differencing disks "
         "are not opened",
         Patch::VhdDifferencing},
        {"VHDX with a parent", "qemu-img convert -f raw -O vhdx IN OUT", "",
         "a VHDX disk that refers to the parent disk: differencing disks are not opened",
         Patch::VhdxHasParent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = path("images/disk.virtual");
        // Emptying the folder first removes the links, bases and descriptors of the case before,
        // so each image sees only the neighbours its own command makes.
        sh("cd images && rm -f * && " + fill(c.make, image));
        if (c.patch != Patch::None) {
            std::string bytes = readFile(image);
            if (c.patch == Patch::VdiDifferencing) {
                vdiDifferencing(bytes);
            } else if (c.patch == Patch::VhdDifferencing) {
                // This name must match the one in the case's expected message.
                vhdDifferencing(bytes, "../outside/other.img");
            } else {
                vhdxHasParent(bytes);
            }
            writeFile(image, bytes);
        }
        // Taken after the patch, so the comparison covers the exact bytes dirbox is given.
        std::string before = readFile(image);
        watchedEvents(); // what making the image did
        // The refusal must not depend on the image being opened for writing, so each case runs
        // with and without -r.
        for (const char* readOnly : {"", "-r"}) {
            SCOPED_TRACE(readOnly);
            Outcome r = dirbox(std::string(readOnly) + " " + c.options + " " + quote(image));
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "dirbox: " + image + ": " + c.says + "\n");
            EXPECT_EQ(r.screen, "");
            EXPECT_EQ(watchedEvents(), 0) << "a file beside the image was opened";
            EXPECT_FALSE(someoneConnected()) << "something connected to the listener";
            // Compared inside EXPECT_TRUE so that a failure does not print two whole images.
            EXPECT_TRUE(readFile(image) == before) << "the image changed";
        }
    }
    // The watch does see a backing file opened, where it is allowed.
    sh("cd images && rm -f * && " + fill(rebase + "OTHER OUT", path("images/disk.virtual")));
    // Drops whatever building the image caused, so that the count below can only come from the
    // run.
    watchedEvents();
    Outcome allowed = dirbox("--allow-backing " + quote(path("images/disk.virtual")));
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    // The counterpart to the zero counts above: a watch that never reported anything would satisfy
    // all of them.
    EXPECT_GT(watchedEvents(), 0);
}

TEST_F(ReferencesTest, AReferenceNameReachesStandardErrorCleaned) {
    std::string image = path("images/escape.qcow2");
    // ESC ] 0 ; title BEL, ESC [ 2 J and an 8-bit CSI, written by qemu-img into the header.
    sh("qemu-img convert -f raw -O qcow2 floppy.img images/escape.qcow2 && qemu-img rebase -q -u "
       "-f qcow2 -F raw -b \"$(printf '\\033]0;owned\\007\\033[2J\\233x')\" images/escape.qcow2");
    // U+FFFD in UTF-8, the character expected in place of each byte that is not let through.
    const std::string fffd = "\xEF\xBF\xBD";
    for (const char* options : {"", "--allow-backing"}) {
        SCOPED_TRACE(options);
        Outcome r = dirbox(std::string(options) + " " + quote(image));
        EXPECT_EQ(r.status, 2);
        // Four bytes are replaced, one for one: ESC, BEL, the second ESC and the lone 0x9B. The
        // printable remains of the sequences, such as "]0;owned" and "[2J", stay readable.
        std::string shown = fffd + "]0;owned" + fffd + fffd + "[2J" + fffd + "x";
        // An empty option string selects the second text. With --allow-backing the name gets past
        // the option check and fails only because no such file exists, so the two runs cover two
        // different messages that both carry the name.
        std::string why = *options ? "cannot be opened: No such file or directory"
                                   : "backing files are opened only with --allow-backing";
        EXPECT_EQ(r.err, "dirbox: " + image + ": a qcow2 disk that refers to the backing file '" +
                             shown + "': " + why + "\n");
    }
}

TEST_F(ReferencesTest, AllowBackingOpensAReadOnlyChainNamesEachFileAndWritesOnlyTheTop) {
    // raw base <- qcow2 middle (absolute name) <- qcow2 top (relative name), the backing files
    // read-only on disk too.
    std::filesystem::copy_file(std::filesystem::path(testdata::imageDir()) / "main.img",
                               path("outside/base.img"));
    // A plain copy of the same disk, on which the deletion is repeated to get the screen and bytes
    // the chain must match.
    std::filesystem::copy_file(path("outside/base.img"), path("raw.img"));
    sh("qemu-img create -q -f qcow2 -b " + quote(path("outside/base.img")) +
       " -F raw outside/mid.qcow2 && qemu-img create -q -f qcow2 -b ../outside/mid.qcow2 -F qcow2 "
       "images/top.qcow2 && chmod a-w outside/base.img outside/mid.qcow2");
    std::string top = path("images/top.qcow2");
    // Taken before the first run, since file permissions alone would not hold back a test running
    // as root.
    std::string sums = runCommand("cd " + quote(path("outside")) + " && sha256sum *").output;
    // One line for each backing file, the one nearest the top first. Both lines start with the
    // image named on the command line, also for the base that the middle file refers to.
    std::string notes = "dirbox: " + top + ": backing file " + path("outside/mid.qcow2") +
                        " (qcow2), opened read-only\ndirbox: " + top + ": backing file " +
                        path("outside/base.img") + " (raw), opened read-only\n";

    Outcome refused = dirbox(quote(top), "Del Enter");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("only with --allow-backing"), std::string::npos) << refused.err;
    // Neither backing file may take the dump.
    for (const char* backing : {"outside/base.img", "outside/mid.qcow2"}) {
        SCOPED_TRACE(backing);
        // Run directly, because the helper dirbox() already passes a --screen-out of its own.
        CommandResult r = runCommand(quote(binary) + " --allow-backing --keys '' --screen-out " +
                                     quote(path(backing)) + " " + quote(top) + " 2>&1");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find("the same file as the image " + top), std::string::npos)
            << r.output;
    }

    // ASSERT, as the screen and the bytes compared below are worthless if this reference run
    // fails.
    Outcome raw = dirbox(quote(path("raw.img")), "Del Enter");
    ASSERT_EQ(raw.status, 0) << raw.err;
    Outcome chain = dirbox("--allow-backing " + quote(top), "Del Enter");
    EXPECT_EQ(chain.status, 0) << chain.err;
    EXPECT_EQ(chain.err, notes);
    EXPECT_EQ(chain.screen, raw.screen);
    EXPECT_EQ(runCommand("cd " + quote(path("outside")) + " && sha256sum *").output, sums);
    // Converting to raw reads through all three layers and yields the disk as seen from the top,
    // which can then be compared byte for byte with the raw copy.
    sh("qemu-img check -q images/top.qcow2 && qemu-img convert -O raw images/top.qcow2 back.img");
    EXPECT_TRUE(readFile(path("back.img")) == readFile(path("raw.img")))
        << "the deletion differs from the raw one";
    // The disk is partitioned, so the check is pointed at the volume's offset instead of the start
    // of the file.
    EXPECT_EQ(fsckProblems(path("back.img"), testdata::partitionOffset), "");
}

TEST_F(ReferencesTest, ARefusedDiskBesideAGoodOneLeavesTheRunToTheOther) {
    sh("qemu-img convert -f raw -O qcow2 floppy.img images/over.qcow2 && qemu-img rebase -q -u "
       "-f qcow2 -F raw -b ../outside/other.img images/over.qcow2");
    std::string over = path("images/over.qcow2");
    Outcome r = dirbox(quote(over) + " " + quote(path("floppy.img")));
    // One usable image is enough for exit status 0, although the refused one still gets its line
    // on standard error.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "dirbox: " + over +
                         ": a qcow2 disk that refers to the backing file '../outside/other.img': "
                         "backing files are opened only with --allow-backing\n");
    EXPECT_NE(r.screen.find("DIRECTORY BOX"), std::string::npos);
    // No draining is needed before this run: SetUp copies other.img before it adds the watch, and
    // rebase -u only writes the name into the header.
    EXPECT_EQ(watchedEvents(), 0);
}

TEST_F(ReferencesTest, TheFlatExtentOfADescriptorCannotTakeTheDump) {
    // qemu-img's own descriptor (about 342 bytes, by its CID) and its extent, with a FAT volume
    // in it.
    sh("cd images && qemu-img create -q -f vmdk -o subformat=monolithicFlat d.vmdk 10M && "
       "mkfs.fat -F 16 d-flat.vmdk >/dev/null");
    // Holds the premise of this test: the descriptor is shorter than one 512-byte sector and must
    // be recognised all the same.
    EXPECT_LT(std::filesystem::file_size(path("images/d.vmdk")), 512u);
    std::string extent = readFile(path("images/d-flat.vmdk"));
    // Run from inside the folder with bare names, because the message repeats both names as they
    // were given. The dump names the extent, not the descriptor on the command line, and must
    // still count as the same file as the image.
    CommandResult r = runCommand("cd " + quote(path("images")) + " && " + quote(binary) +
                                 " --keys '' --screen-out d-flat.vmdk d.vmdk 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "dirbox: --screen-out d-flat.vmdk: the same file as the image d.vmdk (the "
                        "dump would overwrite it)\n");
    EXPECT_TRUE(readFile(path("images/d-flat.vmdk")) == extent);
    // The same descriptor opens normally when the dump goes elsewhere, so the refusal above was
    // about the dump and not about the disk.
    Outcome opened = dirbox(quote(path("images/d.vmdk")));
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.screen.find("C:\\"), std::string::npos);
}

} // namespace
