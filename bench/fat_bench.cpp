// The FAT layer on in-memory images made once by mkfs.fat and mtools: listing a directory that
// fills the directory buffer, resolving a deep path, and deleting a large tree. Every FAT16 and
// FAT32 lookup goes to the (in-memory) disk with a reset first, as on the real firmware, so
// these figures count sector transfers more than arithmetic.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fat/census.h"
#include "fat/delete.h"
#include "fat/directory.h"
#include "fat/discovery.h"
#include "fat/fat.h"
#include "fat/fat_testing.h"
#include "fat/tree.h"
#include "fat/volume.h"
#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "screen/strings.h"

namespace {

constexpr int deepLevels = 40;

struct Images {
    std::vector<uint8_t> fat16; // 16 MB FAT16 superfloppy, 4 sectors per cluster
    std::vector<uint8_t> fat32; // 34 MB FAT32 superfloppy, 1 sector per cluster
    std::vector<uint8_t> fat12; // 1.44 MB floppy
};

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Each volume holds BIG (2046 empty files: with "." and ".." exactly the 2048 slots of the
// directory buffer), a path D1\D2\...\D40, and TREE: 10 directories of 10 directories of 10
// files of 2 KB (1110 entries). The floppy holds TREE only, with 10 x 5 x 5 files of 1 KB.
const Images& images() {
    static Images made = [] {
        char pattern[] = "/tmp/dirbox-fat-bench-XXXXXX";
        std::string dir = mkdtemp(pattern);
        std::string deep = "::/D1";
        std::string mmd = "mmd -i $v " + deep;
        for (int i = 2; i <= deepLevels; ++i) {
            deep += "/D" + std::to_string(i);
            mmd += " " + deep;
        }
        std::string script =
            "set -e; export MTOOLS_SKIP_CHECK=1; cd " + dir +
            "; mkdir big tree small; (cd big && for i in $(seq -w 1 2046); do : > E$i; done);"
            " for a in $(seq 0 9); do for b in $(seq 0 9); do mkdir -p tree/A$a/B$b;"
            " for c in $(seq 0 9); do head -c 2048 /dev/zero > tree/A$a/B$b/F$c.BIN; done;"
            " done; done;"
            " for a in $(seq 0 9); do for b in $(seq 0 4); do mkdir -p small/A$a/B$b;"
            " for c in $(seq 0 4); do head -c 1024 /dev/zero > small/A$a/B$b/F$c.BIN; done;"
            " done; done;"
            " fill() { v=$1; mmd -i $v ::/BIG; mcopy -i $v big/* ::/BIG/; " +
            mmd +
            "; mmd -i $v ::/TREE; mcopy -s -i $v tree/* ::/TREE/; };"
            " mkfs.fat -C --invariant -F 16 -s 4 f16.img 16384 >/dev/null; fill f16.img;"
            " mkfs.fat -C --invariant -F 32 -s 1 f32.img 34816 >/dev/null; fill f32.img;"
            " mkfs.fat -C --invariant f12.img 1440 >/dev/null; mmd -i f12.img ::/TREE;"
            " mcopy -s -i f12.img small/* ::/TREE/";
        if (std::system(("bash -c '" + script + "'").c_str()) != 0)
            std::fprintf(stderr, "fat_bench: making the images failed\n");
        Images i{slurp(dir + "/f16.img"), slurp(dir + "/f32.img"), slurp(dir + "/f12.img")};
        if (std::system(("rm -rf " + dir).c_str()) != 0)
            std::fprintf(stderr, "fat_bench: %s was not removed\n", dir.c_str());
        return i;
    }();
    return made;
}

// Start-up as the shell does it, with `image` as the only disk.
void start(const std::vector<uint8_t>& image, uint8_t drive) {
    testsupport::startDiskMachine();
    attachImageMemory(drive, image, OpenMode::ReadWrite);
    currentPath[0] = cr;
    discoverDrives();
    selectDrive(drive == 0 ? 'A' : 'C');
    if (currentVolume.fatType == fat12)
        loadFat12Table();
}

const std::vector<uint8_t>& imageFor(int type) {
    const Images& i = images();
    return type == 12 ? i.fat12 : type == 16 ? i.fat16 : i.fat32;
}

uint32_t clusterOf(const char* path) {
    uint8_t text[512];
    crFromC(path, text);
    resolvePath(text);
    return currentDirCluster;
}

// Loading BIG: 64 KB of slots, cluster by cluster, with a FAT sector read between clusters.
void loadFullDirectory(benchmark::State& state) {
    start(imageFor(int(state.range(0))), 0x80);
    uint32_t big = clusterOf("C:\\BIG");
    uint32_t bytes = 0;
    for (auto _ : state) {
        bytes = loadDirectory(big);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["bytes"] = bytes;
}
BENCHMARK(loadFullDirectory)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

// Resolving C:\D1\...\D40\NOPE.TXT: 40 lookups from the root, then one that fails.
void resolveDeepPath(benchmark::State& state) {
    start(imageFor(int(state.range(0))), 0x80);
    std::string path = "C:";
    for (int i = 1; i <= deepLevels; ++i)
        path += "\\D" + std::to_string(i);
    std::string dirOnly = path;
    path += "\\NOPE.TXT";
    uint8_t text[512];
    for (auto _ : state) {
        crFromC(path.c_str(), text);
        benchmark::DoNotOptimize(resolvePath(text));
    }
    // The walk reached D40 (not the root) and failed on the file only.
    uint32_t reached = currentDirCluster;
    state.counters["reachedD40"] = reached != 0 && reached == clusterOf(dirOnly.c_str());
}
BENCHMARK(resolveDeepPath)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

// Deleting TREE (1110 entries on FAT16/FAT32, 310 on the floppy) from a fresh copy of the image.
void deleteLargeTree(benchmark::State& state) {
    int type = int(state.range(0));
    const std::vector<uint8_t>& image = imageFor(type);
    uint8_t drive = type == 12 ? 0x00 : 0x80;
    std::string path = std::string(drive == 0 ? "A" : "C") + ":\\TREE";
    uint8_t text[64];
    for (auto _ : state) {
        state.PauseTiming();
        start(image, drive);
        crFromC(path.c_str(), text);
        state.ResumeTiming();
        deleteTree(text);
        benchmark::DoNotOptimize(clustersFreed);
    }
    state.counters["clustersFreed"] = double(clustersFreed);
}
BENCHMARK(deleteLargeTree)->Arg(12)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The search's walk of the whole tree (BIG, the D1..D40 path and TREE: 153 directories, 3200
// records on FAT16/FAT32), every record looked at.
void walkWholeTree(benchmark::State& state) {
    int type = int(state.range(0));
    start(imageFor(type), type == 12 ? 0x00 : 0x80);
    VolumeTree tree;
    uint32_t records = 0;
    for (auto _ : state) {
        records = 0;
        walkVolumeTree(tree, TreeWalkEvents{[&](const TreeRecord&) { ++records; },
                                            [] { return TreeStep::Go; }});
    }
    state.counters["directories"] = double(tree.directories.size());
    state.counters["records"] = records;
}
BENCHMARK(walkWholeTree)->Arg(12)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The volume report's one pass over the FAT, both copies compared.
void countAllClusters(benchmark::State& state) {
    int type = int(state.range(0));
    start(imageFor(type), type == 12 ? 0x00 : 0x80);
    Block scratch = allocBlock(4096, 16, 1);
    ClusterCensus census;
    for (auto _ : state) {
        countClusters(census, scratch.segment, nullptr);
        benchmark::DoNotOptimize(census.free);
    }
    freeBlock(scratch.segment);
    state.counters["clusters"] = double(currentVolume.clusterCount);
    state.counters["free"] = census.free;
}
BENCHMARK(countAllClusters)->Arg(12)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace
