// The block table: allocation is a walk of at most 512 entries plus zero-filling the block.
#include <benchmark/benchmark.h>

#include <vector>

#include "memory/blocks.h"
#include "platform/platform.h"

namespace {

// What a window's lifetime does: take a block at the top and give it back.
void allocFreeTop(benchmark::State& state) {
    resetMachine();
    initBlockTable();
    // The shell's long-lived blocks below, as at run time.
    allocBlock(4096, 1, 1);
    allocBlock(4096, 1, 1);
    allocBlock(4096, 16, 1);
    allocBlock(4096, 16, 1);
    allocBlock(4096, 2, 1);
    allocBlock(32768, 2, 1);
    const auto count = uint16_t(state.range(0));
    for (auto _ : state) {
        Block block = allocBlock(count, 2, 1);
        benchmark::DoNotOptimize(block.segment);
        freeBlock(block.segment, block.size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (count * 2 + 16));
}
BENCHMARK(allocFreeTop)->Arg(0)->Arg(80 * 3)->Arg(4000)->Arg(32768);

// The walk at its longest: `depth` blocks in use, with a gap too small to use near the bottom
// so that every allocation walks the whole table before appending.
void allocFreeDeepTable(benchmark::State& state) {
    resetMachine();
    initBlockTable();
    const auto depth = int(state.range(0));
    std::vector<Block> blocks;
    for (int i = 0; i < depth; ++i) {
        blocks.push_back(allocBlock(16, 1, 1));
    }
    freeBlock(blocks[1].segment);
    for (auto _ : state) {
        Block block = allocBlock(16, 1, 1);
        benchmark::DoNotOptimize(block.segment);
        freeBlock(block.segment);
    }
}
BENCHMARK(allocFreeDeepTable)->Arg(8)->Arg(128)->Arg(500);

// Freeing searches from the start: a block deep in the table costs the longest walk.
void allocFreeStack(benchmark::State& state) {
    resetMachine();
    initBlockTable();
    const auto depth = int(state.range(0));
    std::vector<Block> blocks(size_t(depth), Block{});
    for (auto _ : state) {
        for (int i = 0; i < depth; ++i) {
            blocks[size_t(i)] = allocBlock(64, 2, 1);
        }
        for (int i = depth - 1; i >= 0; --i) {
            freeBlock(blocks[size_t(i)].segment);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * depth);
}
BENCHMARK(allocFreeStack)->Arg(16)->Arg(256)->Arg(511);

} // namespace
