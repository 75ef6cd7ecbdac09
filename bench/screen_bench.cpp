// Painting the screen: a full screen of text, row by row, as the grid and the panels do.
#include <benchmark/benchmark.h>

#include <cstring>

#include "memory/blocks.h"
#include "platform/platform.h"
#include "screen/numbers.h"
#include "screen/screen.h"
#include "screen/strings.h"

namespace {

void setUp() {
    resetMachine();
    setTextMode();
    loadFont8x8();
    initScreenGeometry();
    initBlockTable();
}

// 50 rows of 80 characters, each row one putTextAt.
void fullScreenOfText(benchmark::State& state) {
    setUp();
    uint8_t row[81];
    std::memset(row, 'W', 80);
    row[80] = cr;
    for (auto _ : state) {
        for (uint16_t r = 0; r < screenRows; ++r) {
            benchmark::DoNotOptimize(putTextAt(r, 0, uint8_t(0x17 + r), row, videoSegment));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 80 * 50);
}
BENCHMARK(fullScreenOfText);

// The grid's way: 60 short names of 12 characters at their cells.
void gridOfNames(benchmark::State& state) {
    setUp();
    uint8_t name[13];
    crFromC("README  .TXT", name);
    for (auto _ : state) {
        for (uint16_t i = 0; i < 60; ++i) {
            benchmark::DoNotOptimize(putTextAt(uint16_t(13 + i % 15), uint16_t(6 + (i / 15) * 17),
                                               0x1F, name, videoSegment));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 60);
}
BENCHMARK(gridOfNames);

// A window's surface in a block: frame and blank rows into a block laid out like the screen.
void frameAndFillIntoBlock(benchmark::State& state) {
    setUp();
    Block surface = allocBlock(80 * 50, 2, 1);
    for (auto _ : state) {
        fillScreenRect(9, 4, 71, 31, 0x1F);
        drawFrame(9, 4, 71, 31, surface.segment);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(frameAndFillIntoBlock);

void formatGroupedCount(benchmark::State& state) {
    uint8_t text[48];
    uint32_t value = 1;
    for (auto _ : state) {
        formatGrouped(value, 10, text);
        benchmark::DoNotOptimize(text[0]);
        value = value * 7 + 3;
    }
}
BENCHMARK(formatGroupedCount);

} // namespace
