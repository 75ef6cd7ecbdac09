// What the power-loss and fault sweeps share: a volume with a tree of a few hundred files made by
// mkfs.fat and mtools, runs of the binary with DIRBOX_FAULTS, fsck.fat as the judge of the volume
// afterwards, and the files outside the target read back by mcopy and compared by their hashes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/testdata/support.h"
#include "volume_check.h"

namespace sweep {

using testdata::CommandResult;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

struct VolumeKind {
    const char* name;
    int fatBits;
    const char* mkfs;  // mkfs.fat options and size in KiB, the image last
    const char* drive; // how dirbox names the volume's drive in DIRBOX_FAULTS
};

// A FAT12 floppy, FAT16 and FAT32 superfloppies (hard disk 0x80, C:).
inline const VolumeKind volumeKinds[] = {
    {"FAT12", 12, "-C -F 12 --invariant IMG 1440", "0x00"},
    {"FAT16", 16, "-C -F 16 --invariant IMG 16384", "0x80"},
    {"FAT32", 32, "-C -F 32 -s 1 --invariant IMG 40000", "0x80"},
};

// The files of the sweeps, written under `dir`: TREE (the target: 300 files in directories three
// levels deep, long names, every fifth file of several clusters) is made first so that it is the
// first entry of the root; KEEP (20 files), ONE.TXT, "Another long name.dat" and LARGE (BIG.BIN,
// 300,000 bytes: a chain over several FAT sectors) follow in that order.
inline void makeSources(const std::string& dir) {
    std::string script = "set -e; mkdir -p " + quote(dir) + " && cd " + quote(dir) + R"( && 
mkdir -p TREE KEEP
body() { head -c "$2" /dev/zero | tr '\0' "$1"; }
n=0
file() { n=$((n + 1)); if [ $((n % 5)) = 0 ]; then size=5000; else size=$((n % 400 + 10)); fi
         body $(printf '%x' $((n % 16))) $size >"$1"; }
for i in $(seq 1 20); do file "TREE/Top file $i.txt"; done
for s in 1 2 3 4; do
  d="TREE/Sub directory $s"; mkdir -p "$d/Deeper level/Deepest"
  for i in $(seq 1 40); do file "$d/File $i of $s.txt"; done
  for i in $(seq 1 20); do file "$d/Deeper level/D$i.BIN"; done
  for i in $(seq 1 10); do file "$d/Deeper level/Deepest/Last one $i"; done
done
for i in $(seq 1 20); do file "KEEP/K$i.TXT"; done
file ONE.TXT; body z 7000 >"Another long name.dat"
mkdir -p LARGE; body l 300000 >LARGE/BIG.BIN
)";
    CommandResult r = runCommand("bash -c " + quote(script));
    ASSERT_EQ(r.status, 0) << r.output;
}

// The image of `kind` holding the sources; TREE first in the root.
inline void makeImage(const VolumeKind& kind, const std::string& sources,
                      const std::string& image) {
    std::string mkfs = kind.mkfs;
    mkfs.replace(mkfs.find("IMG"), 3, quote(image));
    std::string s = quote(sources);
    CommandResult r = runCommand("set -e; export MTOOLS_SKIP_CHECK=1; rm -f " + quote(image) +
                                 "; mkfs.fat " + mkfs + " >/dev/null; cd " + s +
                                 " && mcopy -s -i " + quote(image) + " TREE ::/ && mcopy -s -i " +
                                 quote(image) + " KEEP ONE.TXT 'Another long name.dat' LARGE ::/");
    ASSERT_EQ(r.status, 0) << r.output;
}

// The names in the root a check reads back, each a shell word.
inline const char* const outsideTree = "KEEP ONE.TXT 'Another long name.dat' LARGE";

// The hashes of every file under `names` (root entries, shell words), one "hash  path" a line,
// sorted: from the sources, or read back from the image by mcopy.
inline std::string hashesOfSources(const std::string& sources,
                                   const std::string& names = outsideTree) {
    return runCommand("cd " + quote(sources) + " && find " + names +
                      " -type f -print0 | sort -z | xargs -0 sha256sum")
        .output;
}
inline std::string hashesOnImage(const std::string& image, const std::string& scratch,
                                 const std::string& names = outsideTree) {
    std::string out = scratch + ".files";
    std::string q = quote(out);
    std::string onImage;
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find(' ', at);
        if (names[at] == '\'')
            end = names.find('\'', at + 1) + 1;
        if (end == std::string::npos)
            end = names.size();
        std::string word = names.substr(at, end - at);
        onImage += word[0] == '\'' ? " '::/" + word.substr(1) : " ::/" + word;
        at = end + 1;
    }
    std::string hashes =
        runCommand("rm -rf " + q + " && mkdir -p " + q + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " +
                   quote(image) + onImage + " " + q + " >/dev/null && cd " + q + " && find " +
                   names + " -type f -print0 | sort -z | xargs -0 sha256sum")
            .output;
    runCommand("rm -rf " + q);
    return hashes;
}

// fsck.fat -n: empty when it finds nothing wrong, its report otherwise.
inline std::string fsckReport(const std::string& image) {
    CommandResult r = runCommand("fsck.fat -n " + quote(image));
    bool clean = r.status == 0;
    size_t pos = 0;
    while (clean && pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        std::string line = r.output.substr(pos, end == std::string::npos ? end : end - pos);
        if (!line.empty() && line.rfind("fsck.fat ", 0) != 0 &&
            line.find(" files, ") == std::string::npos)
            clean = false;
        pos = end == std::string::npos ? r.output.size() : end + 1;
    }
    return clean ? std::string() : r.output;
}

enum class Repair { NotNeeded, Automatic, FirstChoice, Failed };

// Repairs the volume as a user would: fsck.fat -a, and where its automatic mode leaves the
// volume unclean, fsck.fat -r taking the first choice at every question. `log` receives what
// was said when the volume is still not clean afterwards.
inline Repair repair(const std::string& image, std::string& log) {
    std::string before = fsckReport(image);
    if (before.empty())
        return Repair::NotNeeded;
    CommandResult automatic = runCommand("fsck.fat -a " + quote(image));
    if (fsckReport(image).empty())
        return Repair::Automatic;
    CommandResult interactive = runCommand("yes 1 | head -1000 | fsck.fat -r " + quote(image));
    std::string left = fsckReport(image);
    if (left.empty())
        return Repair::FirstChoice;
    log = "fsck.fat -n found:\n" + before + "\nfsck.fat -a said:\n" + automatic.output +
          "\nfsck.fat -r said:\n" + interactive.output + "\nfsck.fat -n still says:\n" + left;
    return Repair::Failed;
}

// Problems of live entries whose chains run into free clusters, one a line.
inline std::string liveChainReport(const std::string& image) {
    volumecheck::Volume v;
    if (!volumecheck::openVolume(image, 0, v))
        return "the volume cannot be read\n";
    std::string report;
    for (const std::string& p : volumecheck::liveChainProblems(v))
        report += p + "\n";
    volumecheck::closeVolume(v);
    return report;
}

// One run of the binary on `image` (a plain IMAGE argument) with the keys and DIRBOX_FAULTS.
inline CommandResult runDirbox(const std::string& image, const std::string& keys,
                               const std::string& faults, const std::string& options = "",
                               const std::string& screenOut = "") {
    std::string env = faults.empty() ? "" : "DIRBOX_FAULTS=" + quote(faults) + " ";
    std::string dump = screenOut.empty() ? "" : " --screen-out " + quote(screenOut);
    return runCommand(env + quote(binary) + " " + options + " --keys " + quote(keys) + dump + " " +
                      quote(image) + " </dev/null");
}

// Runs work(i) for i in [0, count) on a few threads; the failures it returns (empty: none) come
// back in order of i.
inline std::vector<std::string> parallel(size_t count,
                                         const std::function<std::string(size_t)>& work) {
    std::vector<std::string> results(count);
    std::atomic<size_t> next{0};
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                results[i] = work(i);
        });
    for (std::thread& t : pool)
        t.join();
    std::vector<std::string> failures;
    for (const std::string& r : results)
        if (!r.empty())
            failures.push_back(r);
    return failures;
}

inline std::string scratchDir(const std::string& name) {
    auto dir = testdata::scratchRoot() / (name + "-" + testdata::uniqueName());
    std::filesystem::create_directories(dir);
    return dir.string();
}

} // namespace sweep
