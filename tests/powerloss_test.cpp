// Power loss in the middle of a tree deletion: the binary deletes TREE (300 files, three levels
// deep, long names, files of several clusters) and is stopped right after its N-th written sector
// by stop-after-writes:N, for N from 1 to the number of sectors the deletion writes. After each
// stop no live entry may have a free cluster in its chain in either FAT; fsck.fat repairs the
// volume to one it finds clean; every file outside TREE reads back as it was.
#include "sweep.h"

namespace {

using namespace sweep;

// The deletion writes this many sectors at most points are tried; beyond it the points are
// spread evenly from 1 to the last written sector, both ends included.
constexpr uint32_t maxPoints = 750;

// Sectors the deletion writes: the smallest N at which the run is no longer stopped, less one.
uint32_t sectorsWritten(const std::string& image, const std::string& scratch) {
    auto stoppedAt = [&](uint32_t n) {
        std::string copy = scratch + "/count.img";
        runCommand("cp --sparse=always " + quote(image) + " " + quote(copy));
        return runDirbox(copy, "Del Enter", "stop-after-writes:" + std::to_string(n)).status == 4;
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

TEST(PowerLoss, EveryStopDuringATreeDeletionLeavesARepairableVolume) {
    std::string dir = scratchDir("powerloss");
    std::string sources = dir + "/sources";
    makeSources(sources);
    std::string expected = hashesOfSources(sources);
    ASSERT_NE(expected.find("K20.TXT"), std::string::npos) << expected;

    for (const VolumeKind& kind : volumeKinds) {
        SCOPED_TRACE(kind.name);
        std::string image = dir + "/" + kind.name + ".img";
        makeImage(kind, sources, image);
        ASSERT_EQ(fsckReport(image), "");

        // The deletion itself, to its end: TREE is gone, the rest is there and clean.
        std::string whole = dir + "/" + kind.name + "-whole.img";
        runCommand("cp --sparse=always " + quote(image) + " " + quote(whole));
        ASSERT_EQ(runDirbox(whole, "Del Enter", "").status, 0);
        ASSERT_EQ(fsckReport(whole), "");
        ASSERT_EQ(hashesOnImage(whole, whole), expected);
        ASSERT_EQ(runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(whole) + " ::/TREE").status,
                  1)
            << "TREE is still listed";

        uint32_t written = sectorsWritten(image, dir);
        ASSERT_GT(written, 1u);
        std::vector<uint32_t> stops = points(written);
        std::atomic<int> repairs[4] = {0, 0, 0, 0};
        std::atomic<int> differing{0};
        std::vector<std::string> failures = parallel(stops.size(), [&](size_t i) -> std::string {
            uint32_t n = stops[i];
            std::string copy = dir + "/" + kind.name + "-" + std::to_string(n) + ".img";
            std::string at = std::string(kind.name) + ", stopped after " + std::to_string(n) +
                             " of " + std::to_string(written) + " sectors: ";
            runCommand("cp --sparse=always " + quote(image) + " " + quote(copy));
            CommandResult run =
                runDirbox(copy, "Del Enter", "stop-after-writes:" + std::to_string(n));
            std::string failure;
            if (run.status != 4)
                failure = at + "exit " + std::to_string(run.status) + "\n" + run.output;
            else if (std::string live = liveChainReport(copy); !live.empty())
                failure = at + "live entries lost clusters:\n" + live;
            else {
                std::string log;
                if (fsckReport(copy).find("FATs differ") != std::string::npos)
                    ++differing;
                Repair how = repair(copy, log);
                ++repairs[int(how)];
                if (how == Repair::Failed)
                    failure = at + "fsck.fat cannot repair the volume:\n" + log;
            }
            if (!failure.empty()) {
            } else if (std::string hashes = hashesOnImage(copy, copy); hashes != expected)
                failure = at + "files outside TREE changed:\n" + hashes;
            std::filesystem::remove(copy);
            return failure;
        });
        for (size_t i = 0; i < failures.size() && i < 10; ++i)
            ADD_FAILURE() << failures[i];
        EXPECT_TRUE(failures.empty())
            << failures.size() << " of " << stops.size() << " points failed";
        std::printf("%s: the deletion writes %u sectors; %zu power-loss points tried, %zu passed; "
                    "clean %d, repaired by fsck.fat -a %d, by -r %d; FATs differing at %d\n",
                    kind.name, written, stops.size(), stops.size() - failures.size(),
                    repairs[0].load(), repairs[1].load(), repairs[2].load(), differing.load());
    }
    std::filesystem::remove_all(dir);
}

} // namespace
