// Virtual disks through the binary: the fixture disk and floppy converted by qemu-img to qcow2
// (also over a backing file), VMDK, VDI, VHD and VHDX, and served by qemu-nbd as an NBD export,
// are listed and deleted from exactly as the raw images are; read-only, image locks, faults,
// a power loss, SIGTERM and the start-up errors.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::fsckProblems;
using testdata::partitionOffset;
using testdata::readFile;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::string screen; // the text dump, empty when none was written
};

// How a virtual disk is made from a raw image (IN) into OUT, the driver that reads it, and the
// options it needs.
struct Format {
    const char* name;
    const char* make;
    const char* driver;
    const char* options = "";
};

const Format formats[] = {
    {"qcow2", "qemu-img convert -f raw -O qcow2 IN OUT", "qcow2"},
    {"qcow2 over a backing file",
     "qemu-img convert -f raw -O qcow2 IN OUT.base && qemu-img create -q -f qcow2 -b OUT.base "
     "-F qcow2 OUT",
     "qcow2", "--allow-backing"},
    {"VMDK", "qemu-img convert -f raw -O vmdk IN OUT", "vmdk"},
    // qemu-img's own descriptor of a flat extent is shorter than a sector (342 bytes for 10M).
    {"VMDK descriptor shorter than a sector and a flat extent",
     "qemu-img create -q -f vmdk -o subformat=monolithicFlat OUT $(stat -c %s IN) && [ $(stat -c "
     "%s OUT) -lt 512 ] && dd if=IN of=\"$(sed -n 's/^RW .* FLAT \"\\(.*\\)\" 0$/\\1/p' OUT)\" "
     "conv=notrunc status=none",
     "vmdk"},
    {"VDI", "qemu-img convert -f raw -O vdi IN OUT", "vdi"},
    {"VHD", "qemu-img convert -f raw -O vpc -o force_size=on IN OUT", "vpc"},
    {"VHDX", "qemu-img convert -f raw -O vhdx IN OUT", "vhdx"},
};

class VirtualDiskTest : public testdata::ScratchDirTest {
  protected:
    VirtualDiskTest() : ScratchDirTest("virtual") {}

    void SetUp() override {
        if (runCommand("command -v qemu-img && command -v qemu-nbd").status != 0) {
            FAIL() << "qemu-img and qemu-nbd are not installed (scripts/install-deps installs "
                      "qemu-utils)";
        }
        ScratchDirTest::SetUp();
    }
    void TearDown() override {
        if (!tmux.empty()) {
            runCommand(tmux + "kill-server");
        }
        for (pid_t pid : servers) {
            // Only a qemu-nbd still running, not a process that took the number of one that
            // ended.
            if (readFile("/proc/" + std::to_string(pid) + "/comm") == "qemu-nbd\n") {
                kill(pid, SIGKILL);
                awaitEnd(pid);
            }
        }
        ScratchDirTest::TearDown();
    }

    // A private copy of fixture image `fixture` as `name`.
    std::string copy(const std::string& fixture, const std::string& name) {
        std::filesystem::copy_file(std::filesystem::path(testdata::imageDir()) / fixture,
                                   path(name));
        return path(name);
    }

    // Makes `out` from raw image `in` the way `format` says.
    void convert(const Format& format, const std::string& in, const std::string& out) {
        std::string command = format.make;
        for (const auto& [word, value] : {std::pair{"IN", in}, std::pair{"OUT", out}}) {
            std::string quoted = quote(value);
            for (size_t at = 0; (at = command.find(word, at)) != std::string::npos;) {
                command.replace(at, std::strlen(word), quoted);
                at += quoted.size();
            }
        }
        sh(command);
    }

    // The raw bytes a virtual disk holds now.
    std::string rawOf(const std::string& driver, const std::string& image) {
        std::string back = image + ".back";
        sh("qemu-img convert -f " + driver + " -O raw " + quote(image) + " " + quote(back));
        std::string bytes = readFile(back);
        std::filesystem::remove(back);
        return bytes;
    }

    // Runs dirbox headless; from folder `from` when one is given.
    Outcome dirbox(const std::string& arguments, const std::string& keys,
                   const std::string& environment = "", const std::string& from = "") {
        std::string dump = path("screen.txt");
        std::filesystem::remove(dump);
        std::string command = "( " + (from.empty() ? "" : "cd " + quote(from) + " && ") +
                              environment + " " + quote(binary) + " --keys " + quote(keys) +
                              " --screen-out " + quote(dump) + " " + arguments + " >" +
                              quote(path("out")) + " 2>" + quote(path("err")) + " </dev/null )";
        CommandResult r = runCommand(command);
        return {r.status, readFile(path("out")), readFile(path("err")), readFile(dump)};
    }

    // qemu-nbd serving `image` on a Unix socket of this test, the default way (one client;
    // the server ends when it leaves), as a daemon: with --fork it returns once it listens.
    // Returns the socket's URI.
    std::string serve(const std::string& image, const std::string& driver,
                      const std::vector<std::string>& extra = {}) {
        std::string socket = path("export" + std::to_string(servers.size()) + ".sock");
        std::string options;
        for (const std::string& word : extra) {
            options += " " + word;
        }
        sh("qemu-nbd --fork --pid-file=" + quote(socket + ".pid") + " -f " + driver + " -k " +
           quote(socket) + options + " " + quote(image) + " </dev/null >/dev/null 2>&1");
        servers.push_back(pid_t(std::atol(readFile(socket + ".pid").c_str())));
        return "nbd+unix:///?socket=" + socket;
    }

    // Waits (bounded) until the server has ended, so that its image may be read.
    void awaitEnd(pid_t pid) {
        for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(kill(pid, 0), 0) << "qemu-nbd " << pid << " is still running";
    }

    // Opens the image raw and through each format (and as an export), listing it and deleting
    // with `keys`: every screen as on the raw image, every result byte for byte the raw one.
    void deleteEverywhere(const std::string& fixture, const std::string& keys, uint64_t volume) {
        std::string original = copy(fixture, "original.img");
        CommandResult listing = runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " +
                                           quote(original + (volume ? "@@1M" : "")) + " ::");
        ASSERT_EQ(listing.status, 0) << listing.output;
        std::string raw = copy(fixture, "raw.img");
        Outcome rawList = dirbox(quote(raw), "");
        Outcome rawDelete = dirbox(quote(raw), keys);
        ASSERT_EQ(rawDelete.status, 0) << rawDelete.err;
        ASSERT_EQ(fsckProblems(raw, volume), "");
        std::string deleted = readFile(raw);
        ASSERT_NE(deleted, readFile(original));

        // The grid of the first screen lists what mdir lists, in the same order (the grid
        // shows "MAKEFILE." and "OLDDIR" where mdir says MAKEFILE and OLD.DIR).
        std::string names;
        for (const std::string& line : screenLines(rawList.screen, 13, 15)) {
            std::string name = line.substr(9, 12);
            name.erase(name.find_last_not_of(' ') + 1);
            names += name.empty() ? "" : name + "\n";
        }
        std::string expected;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("::/", 0) == 0) {
                std::string name = line.substr(3);
                if (!name.empty() && name.back() == '/') {
                    name.pop_back();
                }
                expected += name + "\n";
            }
        }
        auto undotted = [](std::string text) {
            std::erase(text, '.');
            return text;
        };
        EXPECT_EQ(undotted(names), undotted(expected));

        for (const Format& format : formats) {
            SCOPED_TRACE(format.name);
            std::string image = path(std::string("disk-") + format.driver + ".virtual");
            convert(format, original, image);
            std::string base = image + ".base";
            std::string notes = std::filesystem::exists(base)
                                    ? "dirbox: " + image + ": backing file " +
                                          std::filesystem::canonical(base).string() +
                                          " (qcow2), opened read-only\n"
                                    : "";
            std::string baseSum = runCommand("sha256sum " + quote(base) + " 2>&1").output;
            std::string arguments = std::string(format.options) + " " + quote(image);
            Outcome list = dirbox(arguments, "");
            EXPECT_EQ(list.status, 0) << list.err;
            EXPECT_EQ(list.err, notes);
            EXPECT_EQ(list.screen, rawList.screen);
            Outcome erase = dirbox(arguments, keys);
            EXPECT_EQ(erase.status, 0) << erase.err;
            EXPECT_EQ(erase.err, notes);
            // The backing file was read, never written.
            EXPECT_EQ(runCommand("sha256sum " + quote(base) + " 2>&1").output, baseSum);
            EXPECT_EQ(erase.screen, rawDelete.screen);
            std::string after = rawOf(format.driver, image);
            EXPECT_TRUE(after == deleted) << "the deletion differs from the raw one";
            sh("qemu-img check -q -f " + std::string(format.driver) + " " + quote(image) +
               " || [ $? = 63 ]"); // VHD has no checks
            std::filesystem::remove_all(image);
            std::filesystem::remove_all(base);
            std::filesystem::remove_all(
                path(std::string("disk-") + format.driver + "-flat.virtual"));
        }

        SCOPED_TRACE("NBD export on a Unix socket");
        std::string served = path("served.qcow2");
        convert(formats[0], original, served);
        std::string uri = serve(served, "qcow2");
        Outcome erase = dirbox(quote(uri), keys);
        EXPECT_EQ(erase.status, 0) << erase.err;
        EXPECT_EQ(erase.screen, rawDelete.screen);
        awaitEnd(servers.back());
        EXPECT_TRUE(rawOf("qcow2", served) == deleted) << "the deletion differs from the raw one";
    }

    // Runs `command` in a terminal of 80x50 in a tmux of this test's own; the pane says
    // "EXITED status" when it ends.
    void startInTmux(const std::string& command) {
        if (runCommand("command -v tmux").status != 0) {
            FAIL() << "tmux is not installed (scripts/install-deps installs it)";
        }
        tmux = "tmux -S " + quote(path("tmux.sock")) + " ";
        std::string script =
            "TERM=xterm-256color; export TERM; " + command + "; echo \"EXITED $?\"; sleep 600";
        CommandResult r =
            runCommand(tmux + "-f /dev/null new-session -d -s v -x 80 -y 50 " + quote(script));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // Waits (bounded) until the pane shows `text`.
    bool paneShows(const std::string& text) {
        for (int i = 0; i < 150; ++i) {
            if (runCommand(tmux + "capture-pane -p -t v").output.find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the pane never showed " << text << ":\n"
                      << runCommand(tmux + "capture-pane -p -t v").output;
        return false;
    }

    void keys(const std::string& names) {
        for (std::istringstream words(names); !words.eof();) {
            std::string key;
            words >> key;
            runCommand(tmux + "send-keys -t v " + key);
            // One at a time: Esc is told apart from an escape sequence by time.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    static std::vector<std::string> screenLines(const std::string& screen, int from, int count) {
        std::vector<std::string> lines;
        std::istringstream text(screen);
        int row = 0;
        for (std::string line; std::getline(text, line); ++row) {
            if (row >= from && row < from + count) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::vector<pid_t> servers;
    std::string tmux; // the tmux command of this test's server, once one runs
};

TEST_F(VirtualDiskTest, APartitionedDiskInEachFormatIsListedAndDeletedFromAsTheRawOne) {
    // DOS (a tree) and then A.TXT (a file).
    deleteEverywhere("main.img", "Del Enter Del Enter", partitionOffset);
}

TEST_F(VirtualDiskTest, AFloppyInEachFormatIsListedAndDeletedFromAsTheRawOne) {
    // FLOPPY.TXT (a file) and then FDIR (a directory).
    deleteEverywhere("floppy.img", "Del Enter Del Enter", 0);
}

TEST_F(VirtualDiskTest, ReadOnlyChangesNoByteOfTheFile) {
    std::string image = path("d.qcow2");
    convert(formats[0], copy("main.img", "raw.img"), image);
    std::string before = readFile(image);
    std::string sum = runCommand("sha256sum " + quote(image)).output;
    Outcome r = dirbox("-r " + quote(image), "Del Enter");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(screenLines(r.screen, 24, 1).at(0).find(" DISK WRITE ERROR"), std::string::npos)
        << r.screen;
    EXPECT_EQ(runCommand("sha256sum " + quote(image)).output, sum);
    EXPECT_TRUE(readFile(image) == before);
}

TEST_F(VirtualDiskTest, FaultsAndAPowerLossActAsOnTheRawImage) {
    std::string raw = copy("main.img", "raw.img");
    std::string image = path("d.qcow2");
    convert(formats[0], raw, image);
    struct Case {
        const char* faults;
        const char* keys;
        int status;
    };
    const Case cases[] = {
        {"read:0x80:2180-2211", "", 0},
        {"write:0x80:2180", "Del Enter", 0},
        {"stop-after-writes:3", "Del Enter", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        std::string environment = std::string("DIRBOX_FAULTS=") + c.faults;
        Outcome onRaw = dirbox(quote(raw), c.keys, environment);
        Outcome onImage = dirbox(quote(image), c.keys, environment);
        EXPECT_EQ(onRaw.status, c.status);
        EXPECT_EQ(onImage.status, c.status);
        EXPECT_EQ(onImage.screen, onRaw.screen);
        // The power loss leaves no qemu-nbd behind, and what reached it is in the image.
        EXPECT_NE(runCommand("pgrep -a qemu-nbd | grep -F -- " + quote(image)).status, 0);
        sh("qemu-img check -q " + quote(image));
        EXPECT_TRUE(rawOf("qcow2", image) == readFile(raw));
    }
}

TEST_F(VirtualDiskTest, AnImageAnotherQemuNbdHoldsIsRefusedAsInUse) {
    std::string image = path("d.qcow2");
    convert(formats[0], copy("main.img", "raw.img"), image);
    serve(image, "qcow2", {"-t"});
    for (const char* option : {"", "-r"}) {
        SCOPED_TRACE(option);
        Outcome r = dirbox(std::string(option) + " " + quote(image), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("dirbox: " + image + ": in use: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.screen, "");
    }
}

TEST_F(VirtualDiskTest, StartUpErrorsAreOneLineNamingTheImage) {
    // nolib holds a libnbd.so.0 that is no library: found first, it cannot be loaded.
    sh("printf 'QFI\\373broken' >bad.qcow2 && truncate -s 1M bad.qcow2 && mkdir nopath nolib"
       " && : >nolib/libnbd.so.0 && qemu-img convert -f raw -O qcow2 " +
       quote(copy("floppy.img", "raw.img")) + " good.qcow2");
    struct Case {
        std::string argument;
        std::string environment;
        std::string says;
    };
    const Case cases[] = {
        {path("bad.qcow2"), "", ": cannot open a qcow2 disk: "},
        {path("good.qcow2"), "PATH=" + path("nopath"),
         ": a qcow2 disk, but qemu-nbd is not "
         "installed (package qemu-utils)"},
        {path("good.qcow2"), "LD_LIBRARY_PATH=" + path("nolib"),
         ": cannot start an NBD connection: libnbd.so.0 cannot be loaded: "},
        {"nbd+unix:///?socket=" + path("none.sock"), "", ": cannot connect: "},
        {"nbd://127.0.0.1:1/x", "", ": cannot connect: "},
        {"nbd://localhost/disk?tls=require", "", ": not an NBD URI dirbox accepts: "},
        {"nbd+unix:///x?socket=/s&tls-psk-file=/etc/passwd", "",
         ": not an NBD URI dirbox accepts: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        Outcome r = dirbox(quote(c.argument), "", c.environment);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("dirbox: " + c.argument + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.screen, "");
        // A qemu-nbd started for a file is ended before dirbox exits, even when libnbd could not
        // be loaded after it started: none is left holding the image.
        if (c.argument.rfind("nbd", 0) != 0) {
            std::string file = std::filesystem::canonical(c.argument).string();
            EXPECT_NE(runCommand("pgrep -a qemu-nbd | grep -F -- " + quote(file)).status, 0);
        }
    }
}

TEST_F(VirtualDiskTest, AFileNameIsNeverReadAsAProtocolOrAnOption) {
    std::string raw = copy("floppy.img", "raw.img");
    Outcome onRaw = dirbox(quote(raw), "");
    // Names QEMU would take for a protocol (a network connection, options as JSON) if it were
    // given them as they stand, and one qemu-nbd would take for an option.
    for (const char* name : {"nbd:localhost:10809", "json:{\"driver\":\"null-co\"}", "-f raw"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(path("names"));
        std::string image = path("names") + "/" + name;
        convert(formats[0], raw, image);
        // Named as it stands, from its own folder.
        Outcome r = dirbox("-- " + quote(name), "", "", path("names"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.screen, onRaw.screen);
        std::filesystem::remove(image);
    }
}

TEST_F(VirtualDiskTest, WhatAFormatCannotDoFailsCleanly) {
    std::string raw = copy("main.img", "raw.img");
    // A stream-optimized VMDK is written once, front to back: qemu reads it but cannot change
    // it in place, so the deletion is a write error and the disk keeps every byte.
    std::string stream = path("stream.vmdk");
    sh("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + quote(raw) + " " +
       quote(stream));
    std::string before = readFile(stream);
    Outcome erase = dirbox(quote(stream), "Del Enter");
    EXPECT_EQ(erase.status, 0) << erase.err;
    EXPECT_NE(screenLines(erase.screen, 24, 1).at(0).find(" DISK WRITE ERROR"), std::string::npos)
        << erase.screen;
    EXPECT_TRUE(readFile(stream) == before);
    // An encrypted qcow2 needs a secret dirbox has no way to take: refused at start.
    std::string locked = path("locked.qcow2");
    sh("qemu-img convert -f raw -O qcow2 --object secret,id=s0,data=word"
       " -o encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10 " +
       quote(raw) + " " + quote(locked));
    Outcome open = dirbox(quote(locked), "");
    EXPECT_EQ(open.status, 2);
    EXPECT_EQ(open.err.rfind("dirbox: " + locked + ": cannot open a qcow2 disk: ", 0), 0u)
        << open.err;
    EXPECT_EQ(open.screen, "");
}

TEST_F(VirtualDiskTest, TheSameExportTwiceIsRefusedAtOnce) {
    std::string image = path("d.qcow2");
    convert(formats[0], copy("main.img", "raw.img"), image);
    std::string uri = serve(image, "qcow2", {"-t"});
    for (const char* option : {"", "-r"}) {
        SCOPED_TRACE(option);
        Outcome r = dirbox(std::string(option) + " " + quote(uri) + " " + quote(uri), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "dirbox: " + uri +
                             ": already open as hard disk 0x80 (one export, one "
                             "drive)\n");
    }
}

TEST_F(VirtualDiskTest, AnEndBySignalEndsQemuNbdAndLeavesNoSocketAndASoundImage) {
    // SIGTERM runs dirbox's own end; SIGKILL runs nothing, so the socket must be gone already,
    // and qemu-nbd ends when its one client has.
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        std::string image = path("d.qcow2");
        std::filesystem::remove(image);
        convert(formats[0], copy("main.img", "raw" + std::to_string(signal) + ".img"), image);
        std::string pidFile = path("dirbox.pid");
        startInTmux("sh -c " + quote("echo $$ >" + quote(pidFile) + "; exec " + quote(binary) +
                                     " --no-beep " + quote(image)));
        EXPECT_TRUE(paneShows("DIRECTORY BOX"));
        std::string dirboxPid = readFile(pidFile);
        dirboxPid.erase(dirboxPid.find_last_not_of("\n") + 1);
        CommandResult server = runCommand("pgrep -P " + dirboxPid + " qemu-nbd");
        ASSERT_EQ(server.status, 0) << "no qemu-nbd under dirbox " << dirboxPid;
        std::string serverPid = server.output.substr(0, server.output.find('\n'));
        // The activation socket, found through the socket qemu-nbd holds: the kernel keeps
        // its name after the file is gone.
        std::string socketFile =
            runCommand(
                "for f in /proc/" + serverPid +
                "/fd/*; do readlink \"$f\"; done | sed -n 's/^socket:\\[\\(.*\\)\\]$/\\1/p' |"
                " while read i; do awk -v i=\"$i\" '$7 == i && $8 != \"\" {print $8}'"
                " /proc/net/unix; done | head -1")
                .output;
        socketFile.erase(socketFile.find_last_not_of("\n") + 1);
        ASSERT_NE(socketFile, "");
        EXPECT_FALSE(std::filesystem::exists(socketFile)) << socketFile << " while running";
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(socketFile).parent_path()));
        runCommand("kill -" + std::to_string(signal) + " " + dirboxPid);
        EXPECT_TRUE(paneShows("EXITED"));
        awaitEnd(pid_t(std::stol(serverPid)));
        EXPECT_FALSE(std::filesystem::exists(socketFile)) << socketFile;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(socketFile).parent_path()));
        sh("qemu-img check -q " + quote(image));
        runCommand(tmux + "kill-server");
    }
}

TEST_F(VirtualDiskTest, AConnectionLostMidRunIsADiskErrorNeitherAHangNorACrash) {
    std::string image = path("d.qcow2");
    convert(formats[0], copy("main.img", "raw.img"), image);
    std::string uri = serve(image, "qcow2");
    startInTmux(quote(binary) + " --no-beep " + quote(uri));
    ASSERT_TRUE(paneShows("DIRECTORY BOX"));
    kill(servers.back(), SIGKILL);
    keys("Enter"); // DOS: its directory cannot be read
    EXPECT_TRUE(paneShows(" DISK READ ERROR"));
    keys("Del Enter");
    keys("Escape Escape");
    EXPECT_TRUE(paneShows("EXITED 0"));
}

} // namespace
