// Power loss in the middle of a deletion: the binary deletes TREE (300 files, three levels deep,
// long names, files of several clusters), or a file whose chain spans several FAT sectors, and is
// stopped right after its N-th written sector by stop-after-writes:N, for N from 1 to the number
// of sectors the deletion writes. After each stop no live entry may have a free cluster in its
// chain in either FAT; fsck.fat repairs the volume to one it finds clean; every file outside the
// target reads back as it was.
#include "sweep.h"

namespace {

using namespace sweep;

// The deletion writes this many sectors at most points are tried; beyond it the points are
// spread evenly from 1 to the last written sector, both ends included.
constexpr uint32_t maxPoints = 750;

// Sectors the deletion writes: the smallest N at which the run is no longer stopped, less one.
uint32_t sectorsWritten(const std::string& image, const std::string& keys,
                        const std::string& scratch) {
    auto stoppedAt = [&](uint32_t n) {
        std::string copy = scratch + "/count.img";
        runCommand("cp --sparse=always " + quote(image) + " " + quote(copy));
        return runDirbox(copy, keys, "stop-after-writes:" + std::to_string(n)).status == 4;
    };
    uint32_t low = 1, high = 1;
    while (stoppedAt(high)) {
        low = high + 1;
        high *= 2;
        if (high > (1u << 22))
            return 0;
    }
    while (low < high) { // the first N that is not stopped lies in [low, high]
        uint32_t mid = low + (high - low) / 2;
        if (stoppedAt(mid))
            low = mid + 1;
        else
            high = mid;
    }
    return low - 1;
}

std::vector<uint32_t> points(uint32_t written) {
    std::vector<uint32_t> n;
    if (written <= maxPoints) {
        for (uint32_t i = 1; i <= written; ++i)
            n.push_back(i);
        return n;
    }
    for (uint32_t i = 0; i < maxPoints; ++i)
        n.push_back(1 + uint32_t(uint64_t(i) * (written - 1) / (maxPoints - 1)));
    return n;
}

// The deletions swept: TREE from the root, and BIG.BIN (a chain over several FAT sectors) from
// the subdirectory LARGE; `outside` is what must read back unchanged.
struct Deletion {
    const char* what;
    const char* keys;
    const char* outside;
    const char* gone; // an mdir path that no longer exists afterwards
};
const Deletion deletions[] = {
    {"TREE", "Del Enter", outsideTree, "::/TREE"},
    {"LARGE\\BIG.BIN", "Down Down Down Down Enter Down Down Del Enter",
     "TREE KEEP ONE.TXT 'Another long name.dat'", "::/LARGE/BIG.BIN"},
};

TEST(PowerLoss, EveryStopDuringADeletionLeavesARepairableVolume) {
    std::string dir = scratchDir("powerloss");
    std::string sources = dir + "/sources";
    makeSources(sources);

    for (const VolumeKind& kind : volumeKinds) {
        std::string image = dir + "/" + kind.name + ".img";
        makeImage(kind, sources, image);
        ASSERT_EQ(fsckReport(image), "");
        for (const Deletion& deletion : deletions) {
            std::string name = std::string(kind.name) + ", " + deletion.what;
            SCOPED_TRACE(name);
            std::string expected = hashesOfSources(sources, deletion.outside);
            ASSERT_NE(expected.find("K20.TXT"), std::string::npos) << expected;

            // The deletion itself, to its end: the target is gone, the rest there and clean.
            std::string whole = dir + "/" + kind.name + "-whole.img";
            runCommand("cp --sparse=always " + quote(image) + " " + quote(whole));
            ASSERT_EQ(runDirbox(whole, deletion.keys, "").status, 0);
            ASSERT_EQ(fsckReport(whole), "");
            ASSERT_EQ(hashesOnImage(whole, whole, deletion.outside), expected);
            ASSERT_NE(
                runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(whole) + " " + deletion.gone)
                    .status,
                0)
                << deletion.gone << " is still listed";

            uint32_t written = sectorsWritten(image, deletion.keys, dir);
            ASSERT_GT(written, 1u);
            std::vector<uint32_t> stops = points(written);
            std::atomic<int> repairs[4] = {0, 0, 0, 0};
            std::atomic<int> differing{0};
            std::vector<std::string> failures =
                parallel(stops.size(), [&](size_t i) -> std::string {
                    uint32_t n = stops[i];
                    std::string copy = dir + "/" + kind.name + "-" + std::to_string(n) + ".img";
                    std::string at = name + ", stopped after " + std::to_string(n) + " of " +
                                     std::to_string(written) + " sectors: ";
                    runCommand("cp --sparse=always " + quote(image) + " " + quote(copy));
                    CommandResult run =
                        runDirbox(copy, deletion.keys, "stop-after-writes:" + std::to_string(n));
                    std::string failure;
                    if (run.status != 4) {
                        failure = at + "exit " + std::to_string(run.status) + "\n" + run.output;
                    } else if (std::string live = liveChainReport(copy); !live.empty()) {
                        failure = at + "live entries lost clusters:\n" + live;
                    } else {
                        std::string log;
                        if (fsckReport(copy).find("FATs differ") != std::string::npos)
                            ++differing;
                        Repair how = repair(copy, log);
                        ++repairs[int(how)];
                        if (how == Repair::Failed)
                            failure = at + "fsck.fat cannot repair the volume:\n" + log;
                    }
                    if (failure.empty()) {
                        std::string hashes = hashesOnImage(copy, copy, deletion.outside);
                        if (hashes != expected)
                            failure = at + "files outside the target changed:\n" + hashes;
                    }
                    std::filesystem::remove(copy);
                    return failure;
                });
            for (size_t i = 0; i < failures.size() && i < 10; ++i)
                ADD_FAILURE() << failures[i];
            EXPECT_TRUE(failures.empty())
                << failures.size() << " of " << stops.size() << " points failed";
            std::printf("%s: the deletion writes %u sectors; %zu power-loss points tried, %zu "
                        "passed; clean %d, repaired by fsck.fat -a %d, by -r %d; FATs differing "
                        "at %d\n",
                        name.c_str(), written, stops.size(), stops.size() - failures.size(),
                        repairs[0].load(), repairs[1].load(), repairs[2].load(), differing.load());
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
