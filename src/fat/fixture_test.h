// Shared helpers of the FAT tests: the images of tests/images/make-images.sh (made once per test
// binary), a machine started as start-up starts it, and the standard tools as oracles.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fat/delete.h"
#include "fat/directory.h"
#include "fat/discovery.h"
#include "fat/fat.h"
#include "fat/fat_testing.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "screen/screen_testing.h"
#include "screen/strings.h"

namespace fixture {

inline int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return -1;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        output.append(buf, n);
    }
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// This process's folder for image copies, removed with everything in it when the process ends:
// every test runs as a process of its own, and each left its copies behind.
inline std::string tempRoot() {
    static char made[] = "/tmp/dirbox-fat-XXXXXX";
    static std::string root = [] {
        if (mkdtemp(made) == nullptr) {
            return std::string("/tmp");
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return std::string(made);
    }();
    return root;
}

// The image directory in the build tree, made again when the script changes. Test processes
// running side by side share it under a lock; tests change only private copies.
inline const std::string& imageDir() {
    static std::string dir = [] {
        std::string out = std::string(DIRBOX_BINARY_DIR) + "/fat-images";
        std::string script = std::string(DIRBOX_SOURCE_DIR) + "/tests/images/make-images.sh";
        std::string log;
        int rc = run("bash " + quote(script) + " --cached " + quote(out), log);
        if (rc != 0) {
            ADD_FAILURE() << "make-images.sh failed: " << log;
        }
        return out;
    }();
    return dir;
}

inline std::string imagePath(const std::string& name) {
    return imageDir() + "/" + name;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(size_t(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A private copy of a fixture image, so that a test may change it.
inline std::string copyImage(const std::string& name) {
    static int serial = 0;
    std::string copy =
        tempRoot() + "/" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + name;
    std::string log;
    run("cp --sparse=always " + quote(imagePath(name)) + " " + quote(copy), log);
    return copy;
}

// Start-up as the shell does it: block table, DriveTable, DirectoryBuffer, FatBuffer.
// The FAT tests read the attempt counters, so they are kept.
inline void startMachine() {
    countTransfers(true);
    testsupport::startDiskMachine();
}

// Attaches a private copy of fixture `name` as `drive`; returns the copy's path.
inline std::string attach(uint8_t drive, const std::string& name) {
    std::string copy = copyImage(name);
    std::string error;
    EXPECT_TRUE(attachImageFile(drive, copy, OpenMode::ReadWrite, error)) << name << ": " << error;
    return copy;
}

inline std::vector<VolumeRecord> drives() {
    std::vector<VolumeRecord> all;
    VolumeRecord r;
    for (int i = 0; driveRecord(i, r); ++i) {
        all.push_back(r);
    }
    return all;
}

inline std::string letters() {
    std::string s;
    for (const VolumeRecord& r : drives()) {
        s += char(r.letter);
    }
    return s;
}

// Selects `letter` even when currentPath already names it.
inline void select(char letter) {
    currentPath[0] = 0;
    selectDrive(uint8_t(letter));
    if (currentVolume.fatType == fat12) {
        loadFat12Table();
    }
}

using testsupport::cr;

inline DirName dirName(const std::string& shown) {
    return dirNameOf(cr(shown).data());
}

// Volume of the current record as mtools and fsck.fat see it.
struct VolumeFile {
    std::string image;
    uint64_t offset;  // bytes
    uint64_t sectors; // volume size, in its own sectors
    uint32_t bytesPerSector = 512;
    std::string mtools() const { return quote(image + "@@" + std::to_string(offset)); }
};

inline VolumeFile volumeFile(const std::string& image) {
    uint32_t bytes = volumeSectorBytes(currentVolume);
    return VolumeFile{image, uint64_t(currentVolume.volumeStart) * bytes,
                      currentVolume.totalSectors, bytes};
}

// fsck.fat -n on the volume: exit 0 and nothing beyond its banner and summary lines.
inline void expectFsckClean(const VolumeFile& v) {
    flushDisks();
    std::string part = tempRoot() + "/fsck-part.img";
    std::string log;
    std::string bs = std::to_string(v.bytesPerSector);
    run("dd if=" + quote(v.image) + " of=" + quote(part) + " bs=" + bs +
            " skip=" + std::to_string(v.offset / v.bytesPerSector) +
            " count=" + std::to_string(v.sectors) + " status=none",
        log);
    std::string out;
    int rc = run("fsck.fat -n " + quote(part), out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::string line = out.substr(pos, end - pos);
        if (!line.empty() && line.rfind("fsck.fat ", 0) != 0 &&
            line.find(" files, ") == std::string::npos) {
            lines.push_back(line);
        }
        pos = end + 1;
    }
    EXPECT_TRUE(lines.empty()) << out;
}

// Every file of the volume (path -> bytes), as mcopy reads them.
inline std::map<std::string, std::vector<uint8_t>> volumeFiles(const VolumeFile& v) {
    flushDisks();
    static int serial = 0;
    std::string dir = tempRoot() + "/files-" + std::to_string(++serial);
    std::string log;
    run("rm -rf " + quote(dir) + " && mkdir -p " + quote(dir), log);
    run("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + v.mtools() + " '::/*' " + quote(dir), log);
    std::map<std::string, std::vector<uint8_t>> files;
    std::string list;
    run("cd " + quote(dir) + " && find . -type f | sort", list);
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find('\n', pos);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string f = list.substr(pos, end - pos);
        if (!f.empty()) {
            files[f] = readFile(dir + "/" + f);
        }
        pos = end + 1;
    }
    run("rm -rf " + quote(dir), log);
    return files;
}

// mdir -b of a directory (full names, one a line).
inline std::string mdir(const VolumeFile& v, const std::string& dir) {
    flushDisks();
    std::string out;
    run("MTOOLS_SKIP_CHECK=1 mdir -b -a -i " + v.mtools() + " " + quote("::" + dir), out);
    return out;
}

// Start cluster as mshowfat reports it; 0 when it shows none.
inline uint32_t mshowfatStart(const VolumeFile& v, const std::string& path) {
    flushDisks();
    std::string out;
    run("MTOOLS_SKIP_CHECK=1 mshowfat -i " + v.mtools() + " " + quote("::" + path), out);
    size_t lt = out.find('<');
    return lt == std::string::npos ? 0 : uint32_t(std::strtoul(out.c_str() + lt + 1, nullptr, 10));
}

// The clusters of a chain as mshowfat reports them.
inline std::vector<uint32_t> mshowfatChain(const VolumeFile& v, const std::string& path) {
    flushDisks();
    std::string out;
    run("MTOOLS_SKIP_CHECK=1 mshowfat -i " + v.mtools() + " " + quote("::" + path), out);
    std::vector<uint32_t> chain;
    size_t pos = 0;
    while ((pos = out.find('<', pos)) != std::string::npos) {
        size_t close = out.find('>', pos);
        std::string run = out.substr(pos + 1, close - pos - 1);
        size_t dash = run.find('-');
        uint32_t a = uint32_t(std::strtoul(run.c_str(), nullptr, 10));
        uint32_t b = dash == std::string::npos
                         ? a
                         : uint32_t(std::strtoul(run.c_str() + dash + 1, nullptr, 10));
        for (uint32_t c = a; c <= b; ++c) {
            chain.push_back(c);
        }
        pos = close;
    }
    return chain;
}

// The chain from `start` by getFatEntry.
inline std::vector<uint32_t> ourChain(uint32_t start) {
    std::vector<uint32_t> chain;
    uint32_t c = start;
    while (isDataCluster(c) && chain.size() <= currentVolume.clusterCount) {
        chain.push_back(c);
        c = getFatEntry(c);
    }
    return chain;
}

// Removes `gone` from `before` and expects the rest to equal `after`.
inline void expectOthersUnchanged(std::map<std::string, std::vector<uint8_t>> before,
                                  const std::map<std::string, std::vector<uint8_t>>& after,
                                  const std::vector<std::string>& gonePrefixes) {
    for (auto it = before.begin(); it != before.end();) {
        bool gone = false;
        for (const std::string& g : gonePrefixes) {
            if (it->first.rfind(g, 0) == 0) {
                gone = true;
            }
        }
        it = gone ? before.erase(it) : std::next(it);
    }
    EXPECT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) {
        auto found = after.find(name);
        if (found == after.end()) {
            ADD_FAILURE() << name << " is missing after the deletion";
            continue;
        }
        EXPECT_TRUE(found->second == bytes) << name << " changed";
    }
}

// Number of valid slots among the first `bytes` of DirectoryBuffer.
inline int validSlots(uint32_t bytes) {
    int n = 0;
    uint8_t slot[32];
    for (uint32_t o = 0; o + 32 <= bytes; o += 32) {
        copyFromFar(slot, directoryBufferSegment, o, 32);
        if (isValidEntry(slot)) {
            ++n;
        }
    }
    return n;
}

inline std::vector<std::string> validNames(uint32_t bytes) {
    std::vector<std::string> names;
    uint8_t slot[32];
    for (uint32_t o = 0; o + 32 <= bytes; o += 32) {
        copyFromFar(slot, directoryBufferSegment, o, 32);
        if (isValidEntry(slot)) {
            names.push_back(std::string(reinterpret_cast<char*>(slot), 11));
        }
    }
    return names;
}

} // namespace fixture
