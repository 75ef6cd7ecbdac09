// Virtual disks below the disk layer: header bytes of the images qemu-img writes, the NBD URIs
// accepted, and connections to qemu-nbd (as a subprocess and as a server of its own) that
// read, write, flush, refuse and fail as their contract says.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nbd/nbd.h"

namespace {

// Reads to the end of the stream instead of asking for a size, which suits /proc files too. A file
// that cannot be opened gives an empty string, so callers notice a missing file by its content.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs a shell command of the test's own (fixed words and quoted scratch paths); true on 0.
bool sh(const std::string& command) {
    // The subshell makes the redirection cover the whole chain of commands, not just its last one.
    // The sbin folders are added because mkfs.fat may lie outside an ordinary user's PATH.
    std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\"; ( " + command + " ) >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// Signal 0 delivers nothing and just asks whether the process exists. The check for a positive
// number matters because kill takes 0 and negative numbers as process groups. A child that has
// ended but is not yet reaped still counts as alive.
bool processAlive(pid_t pid) {
    return pid > 0 && kill(pid, 0) == 0;
}

// Whether `pid` is still a qemu-nbd (and not a process that took the number of one that ended).
bool isQemuNbd(pid_t pid) {
    return processAlive(pid) && readWhole("/proc/" + std::to_string(pid) + "/comm") == "qemu-nbd\n";
}

class VirtualDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/dirbox-nbd-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // A FAT16 volume with a file and a tree, made and filled by the standard tools.
        ASSERT_TRUE(sh("cd '" + dir +
                       "' && mkfs.fat -C -F 16 -n VIRT raw.img 16384"
                       " && printf hello >a && mcopy -i raw.img a ::A.TXT && mmd -i raw.img ::T"
                       " && mcopy -i raw.img a ::T/B.TXT"));
    }
    // The order counts: connections are closed before their servers are killed, and servers are
    // gone before the folder with their images and sockets is removed. The backing file setting
    // lives outside the fixture, so it is put back for the next test.
    void TearDown() override {
        setBackingFiles(BackingFiles::Refused);
        closeAllVirtual();
        endServers();
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // qemu-nbd serving `image` on a Unix socket of this test, as a daemon of its own: with
    // --fork it returns once it listens, so no connection can come too early.
    pid_t serve(const std::string& image, const std::string& socket,
                const std::string& options = "") {
        // A daemon started with --fork is no child of this process, so its number can be learned
        // only from the file it writes.
        std::string pidFile = socket + ".pid";
        EXPECT_TRUE(sh("qemu-nbd --fork --pid-file='" + pidFile + "' -k '" + socket + "' " +
                       options + " '" + image + "'"));
        // A missing or empty pid file becomes 0 here, which the next check reports and which
        // processAlive later treats as not running.
        pid_t pid = pid_t(std::atol(readWhole(pidFile).c_str()));
        EXPECT_GT(pid, 0);
        servers.push_back(pid);
        return pid;
    }

    // Waits (bounded) until a server has ended.
    static void awaitEnd(pid_t pid) {
        // Polls because waitpid works on children only. 500 rounds of 10 ms give a server about 5
        // seconds to go.
        for (int i = 0; i < 500 && processAlive(pid); ++i) {
            usleep(10000);
        }
        EXPECT_FALSE(processAlive(pid)) << "qemu-nbd " << pid << " runs on";
    }

    // A server may have ended by itself and its number gone to another process, hence the check
    // before the kill. SIGKILL also ends a server that a test has stopped. Clearing the list makes
    // a second call, as from TearDown, do nothing.
    void endServers() {
        for (pid_t pid : servers) {
            if (isQemuNbd(pid)) {
                kill(pid, SIGKILL);
                awaitEnd(pid);
            }
        }
        servers.clear();
    }

    std::string dir;
    // Daemons started by serve and still to be ended. A test that has seen its server end clears
    // the list itself.
    std::vector<pid_t> servers;
};

struct Conversion {
    const char* name;
    const char* command; // makes `name` from raw.img
    VirtualFormat format;
};

// The commands run inside the scratch folder. The VHD ones need force_size=on: without it the size
// may be rounded to a disk geometry, and the comparison with raw.img's size would fail.
const Conversion conversions[] = {
    {"d.qcow2", "qemu-img convert -f raw -O qcow2 raw.img d.qcow2", VirtualFormat::Qcow2},
    {"over.qcow2",
     "qemu-img convert -f raw -O qcow2 raw.img base.qcow2"
     " && qemu-img create -f qcow2 -b base.qcow2 -F qcow2 over.qcow2",
     VirtualFormat::Qcow2},
    {"d.vmdk", "qemu-img convert -f raw -O vmdk raw.img d.vmdk", VirtualFormat::Vmdk},
    {"d.vdi", "qemu-img convert -f raw -O vdi raw.img d.vdi", VirtualFormat::Vdi},
    {"d.vhd", "qemu-img convert -f raw -O vpc -o force_size=on raw.img d.vhd", VirtualFormat::Vhd},
    {"fixed.vhd",
     "qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on raw.img fixed.vhd",
     VirtualFormat::Vhd},
    {"d.vhdx", "qemu-img convert -f raw -O vhdx raw.img d.vhdx", VirtualFormat::Vhdx},
    // A name says nothing: a qcow2 file called .img is a qcow2 disk.
    {"disk.img", "qemu-img convert -f raw -O qcow2 raw.img disk.img", VirtualFormat::Qcow2},
};

// Hands over the start of the file and its last 512 bytes, since a fixed VHD carries its signature
// in a footer at the end and nothing at the front. At 1024 bytes or more, the first and last
// sectors do not overlap.
VirtualFormat formatOfFile(const std::string& file) {
    std::string bytes = readWhole(file);
    EXPECT_GE(bytes.size(), 1024u);
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    return virtualFormatOf(data, data + bytes.size() - 512);
}

// Each image is recognised, opened, read whole, changed in one sector and closed, and then read
// back by qemu-img, which shares no code with dirbox. The close has to come first, because an
// image held open for writing is locked against qemu-img.
TEST_F(VirtualDiskTest, EachFormatIsKnownByItsBytesAndReadAndWrittenThroughQemuNbd) {
    std::string raw = readWhole(path("raw.img"));
    EXPECT_EQ(formatOfFile(path("raw.img")), VirtualFormat::None);
    std::string sector(512, '\0');
    for (size_t i = 0; i < sector.size(); ++i) {
        // The values run 1, 8, 15 and so on, modulo 256. As 7 is odd, all 256 values occur before
        // the pattern repeats, so a sector shifted by a few bytes or filled with one value does
        // not match.
        sector[i] = char(i * 7 + 1);
    }
    constexpr uint64_t changedSector = 200;
    setBackingFiles(BackingFiles::Allowed); // over.qcow2 reads base.qcow2
    for (const Conversion& conversion : conversions) {
        SCOPED_TRACE(conversion.name);
        ASSERT_TRUE(sh("cd '" + dir + "' && " + conversion.command));
        std::string file = path(conversion.name);
        ASSERT_EQ(formatOfFile(file), conversion.format);

        VirtualDisk disk = noVirtualDisk;
        std::string error;
        ASSERT_TRUE(openVirtualFile(file, conversion.format, OpenMode::ReadWrite, disk, error))
            << error;
        EXPECT_EQ(disk.bytes, raw.size());
        std::vector<uint8_t> got(raw.size());
        // The whole 16 MiB are asked for in one call, so this also covers a transfer far longer
        // than a sector.
        ASSERT_TRUE(readVirtual(disk, 0, uint32_t(got.size()), got.data()));
        EXPECT_EQ(std::memcmp(got.data(), raw.data(), raw.size()), 0);
        ASSERT_TRUE(writeVirtual(disk, changedSector * 512, 512,
                                 reinterpret_cast<const uint8_t*>(sector.data())));
        EXPECT_TRUE(flushVirtual(disk));
        closeVirtual(disk);
        EXPECT_EQ(disk.slot, -1);

        // qemu-img check passes, where the format has checks at all (VHD has none: 63).
        std::string driver = qemuDriverName(conversion.format);
        // Of the failing statuses only 63, meaning that the format has no check, is let through; a
        // damaged or leaking image stops the test. Naming the driver with -f keeps qemu-img from
        // probing the format.
        ASSERT_TRUE(sh("cd '" + dir + "' && { qemu-img check -f " + driver + " '" +
                       conversion.name + "' || [ $? = 63 ]; } && qemu-img convert -f " + driver +
                       " -O raw '" + conversion.name + "' back.img"));
        std::string expected = raw;
        // Only bytes 102400 to 102911 change in the copy, so the comparison catches a write that
        // went astray as well as one that was lost.
        expected.replace(changedSector * 512, 512, sector);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two 16 MiB strings.
        EXPECT_TRUE(readWhole(path("back.img")) == expected);
    }
    // The backing file of the overlay took no write.
    ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O raw base.qcow2 base.img"));
    EXPECT_TRUE(readWhole(path("base.img")) == raw);
}

TEST_F(VirtualDiskTest, UrisOfTheTwoFormsOnly) {
    struct Case {
        const char* uri;
        bool looksLikeUri;
        bool accepted;
    };
    const Case cases[] = {
        {"nbd://localhost/disk", true, true},
        {"nbd://127.0.0.1:10809/disk", true, true},
        {"nbd://[::1]:10809/", true, true},
        {"nbd://host", true, true},
        {"nbd+unix:///disk?socket=/tmp/s.sock", true, true},
        {"nbd+unix:///?socket=rel%20name", true, true},
        {"nbd://user@host/disk", true, false},
        {"nbd://host:0/disk", true, false},
        {"nbd://host:65536/disk", true, false},
        {"nbd://host:/disk", true, false},
        {"nbd://host:80x/disk", true, false},
        {"nbd:///disk", true, false},
        {"nbd://ho$t/disk", true, false},
        {"nbd://host/disk?tls=require", true, false},
        {"nbd://host/disk#x", true, false},
        {"nbd://host/a b", true, false},
        {"nbd://host/%zz", true, false},
        {"nbd://host/%4", true, false},
        {"nbds://host/disk", true, false},
        {"nbd+vsock://1/disk", true, false},
        {"nbd+unix:///disk", true, false},
        {"nbd+unix:///disk?socket=", true, false},
        {"nbd+unix://host/disk?socket=/s", true, false},
        {"nbd+unix:///disk?socket=/s&tls-psk-file=/etc/shadow", true, false},
        {"nbd+unix:///disk?tls=on;socket=/s", true, false},
        {"disk.img", false, false},
        {"nbd:disk", false, false},
        {"./nbd://x", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(looksLikeNbdUri(c.uri), c.looksLikeUri);
        std::string why;
        EXPECT_EQ(checkNbdUri(c.uri, why), c.accepted) << why;
        // The reason must be filled in exactly when the URI is refused, which is why each case
        // starts with an empty one.
        EXPECT_EQ(why.empty(), c.accepted);
    }
}

TEST_F(VirtualDiskTest, AnExportOnAUnixSocketIsReadWrittenAndKeptForReuseOnce) {
    ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O qcow2 raw.img d.qcow2"));
    std::string socket = path("s.sock");
    // Served the default way: one client, then the server ends. The probe's connection must
    // be the one the drive gets.
    serve(path("d.qcow2"), socket, "-f qcow2");
    std::string uri = "nbd+unix:///?socket=" + socket;
    VirtualDisk probe = noVirtualDisk;
    std::string error;
    ASSERT_TRUE(openNbdExport(uri, OpenMode::ReadWrite, probe, error)) << error;
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(readVirtual(probe, 0, 512, sector.data()));
    // 0xEB is the jump opcode at the start of the FAT boot sector. A qcow2 file itself starts with
    // Q, so this shows that the guest's data are read and not the image file's own bytes.
    EXPECT_EQ(sector[0], 0xEB);
    // Parking keeps the connection open behind the closed handle. A real disconnect here would end
    // the server, and the next open would find nobody listening.
    closeVirtual(probe, Park::ForReuse);
    VirtualDisk disk = noVirtualDisk;
    ASSERT_TRUE(openNbdExport(uri, OpenMode::ReadWrite, disk, error)) << error;
    EXPECT_EQ(disk.bytes, readWhole(path("raw.img")).size());
    std::vector<uint8_t> ones(512, 0x11);
    EXPECT_TRUE(writeVirtual(disk, 512 * 300, 512, ones.data()));
    EXPECT_TRUE(flushVirtual(disk));
    // Closed without parking this time, so the server loses its one client and ends. Its end is
    // awaited before qemu-img opens the image, which would otherwise still be locked.
    closeVirtual(disk);
    awaitEnd(servers.back());
    servers.clear();
    ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O raw d.qcow2 back.img"));
    EXPECT_EQ(readWhole(path("back.img")).substr(512 * 300, 512), std::string(512, '\x11'));
}

TEST_F(VirtualDiskTest, ReadsAskedAheadBeyondThePipelineAreAnsweredAndNeverOlderThanAWrite) {
    ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O qcow2 raw.img d.qcow2"));
    std::string expected = readWhole(path("raw.img"));
    VirtualDisk disk = noVirtualDisk;
    std::string error;
    ASSERT_TRUE(
        openVirtualFile(path("d.qcow2"), VirtualFormat::Qcow2, OpenMode::ReadWrite, disk, error))
        << error;
    // Far more asks than go out at once: most of them wait their turn.
    constexpr uint32_t asks = 600;
    // Each ask covers 4096 bytes and the next starts 8192 bytes on, so no two touch. The last one
    // begins at 599 * 8192 = 4907008, well inside the 16 MiB disk.
    constexpr uint32_t askBytes = 4096;
    constexpr uint64_t stride = 8192;
    auto at = [](uint32_t ask) { return uint64_t(ask) * stride; };
    for (uint32_t i = 0; i < asks; ++i) {
        readVirtualAhead(disk, at(i), askBytes);
    }
    // Changes the disk and the expected bytes together, so a read answered from before the write
    // shows up as a mismatch. A failed ASSERT leaves just this lambda, with the expected bytes
    // unchanged.
    auto write = [&](uint64_t offset, char fill) {
        std::vector<uint8_t> bytes(512, uint8_t(fill));
        ASSERT_TRUE(writeVirtual(disk, offset, 512, bytes.data()));
        expected.replace(offset, 512, 512, fill);
    };
    std::vector<uint8_t> got(512);
    // Written over an ask sent at once, one still waiting, and one that a read used in part.
    ASSERT_TRUE(readVirtual(disk, at(2), 512, got.data()));
    // Byte 41984, the third sector of ask 5, so the write lands in the middle of an answer and not
    // at its edge.
    write(at(5) + 1024, '\x5A');
    write(at(500), '\x5B');
    // Byte 18432, the fifth sector of ask 2, whose first sector was read just above. The rest of
    // that answer must not be served as it was before this write.
    write(at(2) + 2048, '\x5C');
    // Makes 600 * 8 = 4800 reads in the order of the asks. The first sector of ask 2 is read a
    // second time here, so a part already taken must still be readable.
    for (uint32_t i = 0; i < asks; ++i) {
        // Sector by sector, as the FAT is read: each read takes its part of the same answer.
        for (uint32_t o = 0; o < askBytes; o += 512) {
            ASSERT_TRUE(readVirtual(disk, at(i) + o, 512, got.data()));
            ASSERT_EQ(std::memcmp(got.data(), expected.data() + at(i) + o, 512), 0)
                << "ask " << i << ", byte " << o;
        }
    }
    EXPECT_TRUE(flushVirtual(disk));
    closeVirtual(disk);
    ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O raw d.qcow2 back.img"));
    // Comparing the whole image also covers the gaps between the asks, which the loop above does
    // not read.
    EXPECT_TRUE(readWhole(path("back.img")) == expected);
}

TEST_F(VirtualDiskTest, OpeningFailsWithOneLineNamingTheImage) {
    // bad.qcow2 has the four magic bytes of qcow2 (octal 373 is 0xFB) followed by nonsense, and is
    // padded with zeros to 64 KiB. It passes for a qcow2 file by its first bytes, so the refusal
    // has to come from opening it.
    ASSERT_TRUE(sh("cd '" + dir +
                   "' && qemu-img convert -O qcow2 raw.img d.qcow2"
                   " && printf 'QFI\\373garbage' >bad.qcow2 && truncate -s 64K bad.qcow2"));
    struct Case {
        const char* name;
        std::string image;
        bool holdIt; // another qemu-nbd has it open for writing
        bool noQemuNbd;
        const char* says;
    };
    // The server of the first case runs on through the others. The last case uses the same locked
    // image, and must still report the missing program and not the lock.
    const Case cases[] = {
        {"held", path("d.qcow2"), true, false, ": in use: locked by another process"},
        {"broken", path("bad.qcow2"), false, false, ": cannot open a qcow2 disk: "},
        {"no qemu-nbd", path("d.qcow2"), false, true, "qemu-nbd is not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.holdIt) {
            serve(c.image, path("held.sock"), "-f qcow2 -t");
        }
        // Copied into a string, because the pointer getenv returns may not survive the setenv
        // below.
        std::string savedPath = std::getenv("PATH");
        if (c.noQemuNbd) {
            // The scratch folder holds no programs, so a search of PATH finds no qemu-nbd there.
            setenv("PATH", dir.c_str(), 1);
        }
        // Reading alone must fail too: the other server has the image open for writing, and its
        // lock shuts out readers as well.
        for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
            VirtualDisk disk = noVirtualDisk;
            std::string error;
            EXPECT_FALSE(openVirtualFile(c.image, VirtualFormat::Qcow2, mode, disk, error));
            EXPECT_EQ(disk.slot, -1);
            // rfind with position 0 matches at the start only, so this asks whether the message
            // begins with the image's name.
            EXPECT_EQ(error.rfind(c.image + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        setenv("PATH", savedPath.c_str(), 1);
    }
    std::string error;
    VirtualDisk disk = noVirtualDisk;
    // Nothing was ever bound to this socket path, so connecting itself fails; the URI in the
    // second call is already refused for its form. The two messages must tell these cases apart.
    EXPECT_FALSE(openNbdExport("nbd+unix:///?socket=" + path("none.sock"), OpenMode::ReadWrite,
                               disk, error));
    EXPECT_NE(error.find(": cannot connect: "), std::string::npos) << error;
    EXPECT_FALSE(openNbdExport("nbd://host/disk?tls=require", OpenMode::ReadWrite, disk, error));
    EXPECT_NE(error.find(": not an NBD URI dirbox accepts: "), std::string::npos) << error;
    // No qemu-nbd of ours was left behind by the refusals.
    endServers();
    // pgrep fails when it finds nothing, and the ! turns that into success. -P limits the search
    // to children of this process, which leaves out the daemons serve starts.
    EXPECT_TRUE(sh("! pgrep -P " + std::to_string(getpid()) + " qemu-nbd"));
}

TEST_F(VirtualDiskTest, AServerThatNeverAnswersIsGivenUpAfterTenSeconds) {
    std::string socketPath = path("silent.sock");
    // A bare listening socket stands in for the server. The kernel completes a connect into the
    // queue without any accept, so the client gets past connecting and then waits for a greeting
    // that does not come. That is why the message must speak of no answer and not of a failed
    // connection.
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed above and one byte is held back, so the path stays terminated
    // whatever its length.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0); // connections queue; nobody ever speaks
    VirtualDisk disk = noVirtualDisk;
    std::string error;
    std::string uri = "nbd+unix:///x?socket=" + socketPath;
    EXPECT_FALSE(openNbdExport(uri, OpenMode::ReadWrite, disk, error));
    EXPECT_EQ(error, uri + ": no answer from the NBD server within 10 seconds");
    close(listener);
}

TEST_F(VirtualDiskTest, ADroppedOrStalledConnectionFailsEveryTransferFromThenOn) {
    ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O qcow2 raw.img d.qcow2"));
    // The two signals fail differently. A killed server closes its socket, which the client can
    // notice at once; a stopped one keeps the connection open and says nothing, so only a time
    // limit can end the wait.
    for (int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal == SIGKILL ? "server killed" : "server stopped");
        // Each round gets its own socket name, so a socket file left by the killed server cannot
        // get in the way of the next one.
        std::string socket = path("s" + std::to_string(signal) + ".sock");
        pid_t server = serve(path("d.qcow2"), socket, "-f qcow2");
        VirtualDisk disk = noVirtualDisk;
        std::string error;
        ASSERT_TRUE(
            openNbdExport("nbd+unix:///?socket=" + socket, OpenMode::ReadWrite, disk, error))
            << error;
        std::vector<uint8_t> bytes(512);
        // A read that works first shows that the failures below come from the signal and not from
        // the setup.
        ASSERT_TRUE(readVirtual(disk, 0, 512, bytes.data()));
        kill(server, signal);
        EXPECT_FALSE(readVirtual(disk, 512, 512, bytes.data()));
        // Once one transfer has failed, the write and the flush must fail as well, so the caller
        // cannot take later data for stored.
        EXPECT_FALSE(writeVirtual(disk, 512, 512, bytes.data()));
        EXPECT_FALSE(flushVirtual(disk));
        closeVirtual(disk);
        // Ends the stopped server before the next round or the teardown; while it exists it still
        // holds its lock on d.qcow2.
        endServers();
    }
}

TEST_F(VirtualDiskTest, EveryWayOutEndsQemuNbdAndRemovesItsSocket) {
    // The folders of the Unix sockets process `pid` has bound or accepted on, found through
    // its descriptors and the kernel's table of Unix sockets.
    auto socketFolders = [](pid_t pid) {
        std::vector<std::string> inodes;
        std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(fds)) {
            // The error code form gives an empty path, not an exception, when a descriptor has
            // closed since the folder was listed.
            std::error_code ec;
            std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
            if (target.rfind("socket:[", 0) == 0) {
                // Cuts the number out of the link's text: socket:[12345] has 14 characters, so 14
                // - 9 = 5 are taken from position 8, giving 12345.
                inodes.push_back(target.substr(8, target.size() - 9));
            }
        }
        std::vector<std::string> folders;
        std::istringstream table(readWhole("/proc/net/unix"));
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            // Of the eight columns, the seventh is the inode and the eighth the path. A socket
            // without a name leaves the last one empty and is passed over; the table's heading
            // line drops out because its word Inode is not among the numbers.
            std::string field[8];
            for (std::string& f : field) {
                fields >> f;
            }
            if (!field[7].empty() &&
                std::find(inodes.begin(), inodes.end(), field[6]) != inodes.end()) {
                folders.push_back(std::filesystem::path(field[7]).parent_path().string());
            }
        }
        return folders;
    };
    struct Case {
        const char* name;
        int signal; // 0: the power loss of stop-after-writes (a drop, then _exit(4))
        bool crash;
    };
    const Case cases[] = {
        {"power loss", 0, false},  {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},
        {"SIGINT", SIGINT, false}, {"SIGSEGV", SIGSEGV, true},  {"SIGABRT", SIGABRT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O qcow2 raw.img d.qcow2"));
        // The disk is opened in a child, so that its death can be watched from outside. The child
        // must leave through _exit or a signal: returning from here would run the remaining tests
        // twice.
        pid_t child = fork();
        if (child == 0) {
            VirtualDisk disk = noVirtualDisk;
            std::string error;
            if (!openVirtualFile(path("d.qcow2"), VirtualFormat::Qcow2, OpenMode::ReadWrite, disk,
                                 error)) {
                _exit(1);
            }
            std::vector<uint8_t> ones(512, 0x22);
            // No flush follows, on purpose for this check: the final comparison asks whether a
            // write that was merely acknowledged survives the way out.
            if (!writeVirtual(disk, 512 * 400, 512, ones.data())) {
                _exit(1);
            }
            // Report the server and its socket folder, then go.
            std::string children =
                readWhole("/proc/self/task/" + std::to_string(getpid()) + "/children");
            // The temporary stream is closed at the end of this statement, so the parent finds the
            // number in the file however the child dies.
            std::ofstream(path("children")) << children;
            std::ofstream folders(path("folders"));
            for (const std::string& folder : socketFolders(pid_t(std::atol(children.c_str())))) {
                folders << folder << "\n";
            }
            // Closed by hand because neither _exit nor death by a signal runs destructors, and
            // buffered lines would be lost.
            folders.close();
            dup2(open("/dev/null", O_WRONLY), 2); // no crash report in the test's output
            if (c.signal == 0) {
                dropVirtualDisks();
                _exit(4);
            }
            if (c.signal == SIGABRT) {
                std::abort();
            }
            // Should this return, the exit with 0 below fails the parent's checks for plain
            // signals and for crashes alike.
            raise(c.signal);
            _exit(0); // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
        } else if (!c.crash) {
            // The child must be seen to die of the signal itself. A handler that cleans up and
            // then exits normally would not pass.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        } else {
            // Died of it, or of the sanitizer's report of it.
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        pid_t server = pid_t(std::atol(readWhole(path("children")).c_str()));
        ASSERT_GT(server, 0);
        // Asked once and without awaitEnd: the server has to be gone by the time its parent has
        // been reaped, not some time later.
        EXPECT_FALSE(processAlive(server));
        std::istringstream folders(readWhole(path("folders")));
        int count = 0;
        for (std::string folder; std::getline(folders, folder); ++count) {
            EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
        }
        // Without this, an empty list of folders would let the loop above pass without checking
        // anything.
        EXPECT_GE(count, 1);
        // What qemu-nbd was told was written reached the image; it needs no repair.
        ASSERT_TRUE(sh("cd '" + dir +
                       "' && qemu-img check d.qcow2 && "
                       "qemu-img convert -O raw d.qcow2 back.img"));
        // Sector 400 begins at byte 204800; 0x22 is the fill the child wrote there.
        EXPECT_EQ(readWhole(path("back.img")).substr(512 * 400, 512), std::string(512, '\x22'));
    }
}

TEST_F(VirtualDiskTest, QemuNbdGetsItsSocketAndNothingElseOfOurs) {
    ASSERT_TRUE(sh("cd '" + dir + "' && qemu-img convert -O qcow2 raw.img d.qcow2"));
    // A descriptor the caller left inheritable, and activation variables of another service.
    int marker = open(path("marker").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(marker, 0);
    // Values that are wrong for qemu-nbd: its socket count is 1 and its process number is not 1.
    // If they were passed on unchanged, the comparison further down would show it.
    setenv("LISTEN_FDS", "7", 1);
    setenv("LISTEN_PID", "1", 1);
    VirtualDisk disk = noVirtualDisk;
    std::string error;
    bool opened =
        openVirtualFile(path("d.qcow2"), VirtualFormat::Qcow2, OpenMode::ReadWrite, disk, error);
    // The environment and the descriptor are put back before the result is asserted, so a failed
    // open does not leave them to later tests.
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_PID");
    close(marker);
    ASSERT_TRUE(opened) << error;
    // The kernel lists children by the thread that started them, so the calling thread's number is
    // used. An empty list becomes 0, which the next line rejects.
    pid_t server = pid_t(
        std::atol(readWhole("/proc/self/task/" + std::to_string(gettid()) + "/children").c_str()));
    ASSERT_TRUE(isQemuNbd(server));
    std::string proc = "/proc/" + std::to_string(server);
    auto target = [&proc](int fd) {
        std::error_code ec;
        return std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), ec).string();
    };
    EXPECT_EQ(target(0), "/dev/null");
    EXPECT_EQ(target(1), "/dev/null");
    // Only the start is compared, because the kernel adds a note that the file is deleted to the
    // link of a memory file.
    EXPECT_EQ(target(2).rfind("/memfd:qemu-nbd messages", 0), 0u) << target(2);
    // Socket activation hands over descriptors from 3 upwards, so the one socket has to be exactly
    // here.
    EXPECT_EQ(target(3).rfind("socket:[", 0), 0u) << target(3);
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code ec;
        std::string file = std::filesystem::read_symlink(entry.path(), ec).string();
        EXPECT_NE(file, path("marker")) << entry.path();
    }
    // The activation variables name qemu-nbd itself and its one socket, once each.
    std::string environment = readWhole(proc + "/environ");
    std::vector<std::string> listen;
    std::istringstream entries(environment);
    // Entries in environ are separated by NUL bytes, not by line ends.
    for (std::string entry; std::getline(entries, entry, '\0');) {
        if (entry.rfind("LISTEN_", 0) == 0) {
            listen.push_back(entry);
        }
    }
    // Sorting makes the comparison independent of the order in the environment. Comparing the
    // whole list also catches a duplicate or any further LISTEN_ variable.
    std::sort(listen.begin(), listen.end());
    EXPECT_EQ(listen,
              (std::vector<std::string>{"LISTEN_FDS=1", "LISTEN_PID=" + std::to_string(server)}));
    // A normal close waits for qemu-nbd's exit: its image lock is gone when closeVirtual returns.
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(readVirtual(disk, 0, 512, sector.data()));
    closeVirtual(disk);
    // Checked with no wait. As an unreaped child would still count as alive, closeVirtual must
    // have collected the process, not merely told it to end.
    EXPECT_FALSE(processAlive(server));
}

} // namespace
