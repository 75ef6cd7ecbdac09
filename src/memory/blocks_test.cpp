#include "memory/blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace {

class BlockTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetMachine();
        initBlockTable();
    }
};

uint32_t paragraphs(const Block& block) {
    return block.size / 16;
}

// Sets every byte of `length` at segment:0 to `value`, to see what allocBlock clears: those
// bytes may belong to no block yet, or no longer.
void scribble(uint32_t segment, uint32_t length, uint8_t value) {
    fillUnchecked(segment, 0, value, length);
}

TEST_F(BlockTableTest, StartUpDescribesTheTableItself) {
    EXPECT_EQ(blockCount, 1);
    BlockEntry table = blockEntry(0);
    EXPECT_EQ(table.segment, 0x3000u);
    EXPECT_EQ(table.size, 4096u);
    for (uint16_t i = 1; i < blockTableEntries; ++i) {
        ASSERT_EQ(blockEntry(i).segment, 0u) << i;
    }
    // The entries live at 0x3000:0000 as 8-byte records.
    EXPECT_EQ(peek32(0x3000, 0), 0x3000u);
    EXPECT_EQ(peek32(0x3000, 4), 4096u);
}

TEST_F(BlockTableTest, FirstBlockFollowsTheTable) {
    Block block = allocBlock(16, 1, 1);
    EXPECT_EQ(block.segment, 0x3100u);
    EXPECT_EQ(block.size, 32u);
    EXPECT_EQ(blockCount, 2);
    EXPECT_EQ(peek32(0x3000, 8), 0x3100u);
    EXPECT_EQ(peek32(0x3000, 12), 32u);
}

TEST_F(BlockTableTest, SizesAndPlacementOfTheShellBlocks) {
    struct Case {
        uint16_t count, unit, factor;
        uint32_t size;
    };
    // The shell's own requests, in its order.
    const std::vector<Case> cases = {
        {4096, 1, 1, 4112},   {4096, 1, 1, 4112}, {4096, 16, 1, 65552},
        {4096, 16, 1, 65552}, {4096, 2, 1, 8208}, {32768, 2, 1, 65552},
        {0, 1, 1, 16},        {1, 1, 1, 17},      {15, 1, 1, 31},
    };
    uint32_t expected = 0x3100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.unit << " x " << c.factor);
        Block block = allocBlock(c.count, c.unit, c.factor);
        EXPECT_EQ(block.size, c.size);
        EXPECT_EQ(block.segment, expected);
        expected += c.size / 16;
    }
    EXPECT_EQ(blockCount, cases.size() + 1);
}

TEST_F(BlockTableTest, NextBlockStarts257And4097ParagraphsLater) {
    Block small = allocBlock(0x1000, 1, 1);
    Block large = allocBlock(0x8000, 2, 1);
    Block after = allocBlock(1, 1, 1);
    EXPECT_EQ(large.segment - small.segment, 257u);
    EXPECT_EQ(large.size, 65552u);
    EXPECT_EQ(after.segment - large.segment, 4097u);
}

TEST_F(BlockTableTest, BlocksAreZeroFilledButTheirNeighboursAreNot) {
    Block first = allocBlock(100, 1, 1); // 116 bytes: 7 paragraphs
    Block second = allocBlock(64, 1, 1);
    scribble(first.segment, 7 * 16, 0xAA);
    scribble(second.segment, 80, 0x55);
    ASSERT_EQ(freeBlock(first.segment), 1);
    // The 7-paragraph gap is too small, so the block goes to the top, over old bytes.
    scribble(second.segment + 5, 7 * 16, 0xCC);
    Block again = allocBlock(100, 1, 1);
    EXPECT_EQ(again.segment, second.segment + 5);
    for (uint32_t i = 0; i < again.size / 16 * 16; ++i) {
        ASSERT_EQ(peek8(again.segment, i), 0) << i;
    }
    EXPECT_EQ(peek8(second.segment, 0), 0x55);
    EXPECT_EQ(peek8(second.segment, 79), 0x55);

    // A block whose size is not a multiple of 16 clears only its own paragraphs.
    Block odd = allocBlock(1, 1, 1); // 17 bytes: one paragraph
    Block next = allocBlock(16, 1, 1);
    scribble(next.segment, 32, 0x77);
    ASSERT_EQ(freeBlock(next.segment), 1);
    ASSERT_EQ(freeBlock(odd.segment), 1);
    scribble(next.segment, 32, 0x77);
    Block oddAgain = allocBlock(1, 1, 1);
    EXPECT_EQ(oddAgain.segment, odd.segment);
    EXPECT_EQ(peek8(oddAgain.segment, 15), 0);
    EXPECT_EQ(peekUnchecked(oddAgain.segment, 16), 0x77);
}

TEST_F(BlockTableTest, FreeingTheTopBlockGivesItsPlaceBack) {
    Block a = allocBlock(4096, 1, 1);
    Block b = allocBlock(4096, 16, 1);
    ASSERT_EQ(freeBlock(b.segment), 1);
    EXPECT_EQ(blockCount, 2);
    EXPECT_EQ(blockEntry(2).segment, 0u);
    Block c = allocBlock(4096, 16, 1);
    EXPECT_EQ(c.segment, b.segment);
    EXPECT_EQ(blockEntry(2).segment, b.segment);
    // Stack order: free both, take both again.
    ASSERT_EQ(freeBlock(c.segment), 1);
    ASSERT_EQ(freeBlock(a.segment), 1);
    EXPECT_EQ(blockCount, 1);
    EXPECT_EQ(allocBlock(4096, 1, 1).segment, a.segment);
    EXPECT_EQ(allocBlock(4096, 16, 1).segment, b.segment);
}

TEST_F(BlockTableTest, FreeingAnUnknownSegmentChangesNothing) {
    Block a = allocBlock(4096, 1, 1);
    Block b = allocBlock(100, 1, 1);
    std::vector<BlockEntry> before;
    for (uint16_t i = 0; i < 4; ++i) {
        before.push_back(blockEntry(i));
    }
    // Unknown, inside a block, zero (the free marker) and the table's own segment.
    for (uint32_t segment : {a.segment + 1, b.segment + 100, 0u, 0x3000u, 0x9FFFu}) {
        SCOPED_TRACE(segment);
        EXPECT_EQ(freeBlock(segment), 0);
        EXPECT_EQ(blockCount, 3);
        for (uint16_t i = 0; i < 4; ++i) {
            EXPECT_EQ(blockEntry(i).segment, before[i].segment);
            EXPECT_EQ(blockEntry(i).size, before[i].size);
        }
    }
    // A block freed twice is found only once.
    EXPECT_EQ(freeBlock(a.segment, a.size), 1);
    EXPECT_EQ(freeBlock(a.segment, a.size), 0);
    EXPECT_EQ(blockCount, 2);
}

// Table: 0 table, 1 A, 2 B (101 paragraphs), 3 C. B is freed to leave a gap of 101 paragraphs.
class GapTest : public BlockTableTest {
  protected:
    void SetUp() override {
        BlockTableTest::SetUp();
        a = allocBlock(64, 1, 1);
        b = allocBlock(100, 16, 1); // 1616 bytes, 101 paragraphs
        c = allocBlock(64, 1, 1);
        ASSERT_EQ(paragraphs(b), 101u);
        ASSERT_EQ(freeBlock(b.segment), 1);
    }
    // A request of exactly `need` paragraphs.
    static Block allocParagraphs(uint32_t need) {
        return allocBlock(uint16_t(need * 16 - 16), 1, 1);
    }
    uint32_t top() const { return c.segment + paragraphs(c); }
    Block a{}, b{}, c{};
};

TEST_F(GapTest, GapIsUsedWhenSeventeenParagraphsStaySpare) {
    // need + 17 == gap: the block takes the freed entry; nothing after it is free.
    Block d = allocParagraphs(101 - 17);
    EXPECT_EQ(d.segment, b.segment);
    EXPECT_EQ(blockEntry(2).segment, b.segment);
    EXPECT_EQ(blockEntry(3).segment, c.segment);
    EXPECT_EQ(blockCount, 4);
    // The 17 paragraphs left are not marked, so even a tiny block goes to the top.
    EXPECT_EQ(allocBlock(0, 1, 1).segment, top());
}

TEST_F(GapTest, TooSmallGapsAreSkippedForTheTop) {
    struct Case {
        uint32_t need;
        const char* what;
    };
    const std::vector<Case> cases = {
        {101 - 16, "sixteen spare"},
        {101 - 1, "one spare"},
        {101, "exact fit"},
        {200, "larger than the gap"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Block d = allocParagraphs(k.need);
        EXPECT_EQ(d.segment, top());
        EXPECT_EQ(blockEntry(2).segment, 0u); // the gap stays marked
        EXPECT_EQ(blockEntry(4).segment, top());
        ASSERT_EQ(freeBlock(d.segment), 1);
    }
}

TEST_F(GapTest, LargerGapKeepsItsRestMarked) {
    Block d = allocParagraphs(50);
    EXPECT_EQ(d.segment, b.segment);
    // The entries above moved up one place, leaving a free marker right after the new block.
    EXPECT_EQ(blockEntry(2).segment, d.segment);
    EXPECT_EQ(blockEntry(3).segment, 0u);
    EXPECT_EQ(blockEntry(4).segment, c.segment);
    EXPECT_EQ(blockEntry(4).size, c.size);
    EXPECT_EQ(blockCount, 4);
    // 51 paragraphs remain: a block of 34 (34 + 17 = 51) fits there.
    Block e = allocParagraphs(34);
    EXPECT_EQ(e.segment, d.segment + 50);
    EXPECT_EQ(blockEntry(3).segment, e.segment);
    EXPECT_EQ(blockEntry(4).segment, c.segment);
    // Freeing everything out of order and taking the space again stays consistent.
    ASSERT_EQ(freeBlock(d.segment), 1);
    ASSERT_EQ(freeBlock(c.segment), 1);
    ASSERT_EQ(freeBlock(e.segment), 1);
    ASSERT_EQ(freeBlock(a.segment), 1);
    EXPECT_EQ(blockCount, 1);
    EXPECT_EQ(allocBlock(64, 1, 1).segment, 0x3100u);
}

TEST_F(GapTest, GapWithFreeEntryAfterItMovesNothing) {
    Block d = allocParagraphs(50); // entries: T A D free C
    ASSERT_EQ(blockEntry(3).segment, 0u);
    ASSERT_EQ(freeBlock(d.segment), 1); // entries: T A free free C
    Block e = allocParagraphs(20);
    EXPECT_EQ(e.segment, b.segment);
    EXPECT_EQ(blockEntry(2).segment, e.segment);
    EXPECT_EQ(blockEntry(3).segment, 0u);
    EXPECT_EQ(blockEntry(4).segment, c.segment);
}

TEST_F(BlockTableTest, FullTableIsFatal) {
    for (int i = 1; i < blockTableEntries; ++i) {
        allocBlock(0, 1, 1);
    }
    EXPECT_EQ(blockCount, blockTableEntries);
    BlockEntry last = blockEntry(blockTableEntries - 1);
    EXPECT_THROW(allocBlock(0, 1, 1), FatalError);
    EXPECT_EQ(blockCount, blockTableEntries);
    EXPECT_EQ(blockEntry(blockTableEntries - 1).segment, last.segment);
    // Nothing was written behind the table (the first block starts right there).
    EXPECT_EQ(blockEntry(1).segment, 0x3100u);
    try {
        allocBlock(0, 1, 1);
    } catch (const FatalError& error) {
        EXPECT_NE(std::string(error.what()).find("512"), std::string::npos) << error.what();
    }
}

TEST_F(BlockTableTest, TableFullAtItsLastEntryIsFatalEvenWithGaps) {
    std::vector<Block> blocks;
    for (int i = 1; i < blockTableEntries; ++i) {
        blocks.push_back(allocBlock(0, 1, 1));
    }
    ASSERT_EQ(freeBlock(blocks[10].segment), 1);
    // One paragraph of gap can never take a block (17 spare), and no entry follows the last.
    EXPECT_THROW(allocBlock(0, 1, 1), FatalError);
    EXPECT_EQ(blockCount, blockTableEntries - 1);
}

TEST_F(BlockTableTest, BlockReachingVideoMemoryIsFatal) {
    // 0x3100 .. 0xA000 is 0x6F00 paragraphs: six blocks of 4097 leave 0x6F00 - 24582 = 3834.
    for (int i = 0; i < 6; ++i) {
        allocBlock(0x8000, 2, 1);
    }
    uint32_t top = 0x3100 + 6 * 4097;
    uint32_t left = 0xA000 - top;
    ASSERT_EQ(left, 3834u);
    // Exactly up to 0xA000 is still conventional memory.
    Block fits = allocBlock(uint16_t(left * 16 - 16), 1, 1);
    EXPECT_EQ(fits.segment + fits.size / 16, 0xA000u);
    ASSERT_EQ(freeBlock(fits.segment), 1);
    fillUnchecked(0xA000, 0, 0x5A, 1);
    EXPECT_THROW(allocBlock(uint16_t(left * 16), 1, 1), FatalError);
    EXPECT_EQ(blockCount, 7);
    EXPECT_EQ(peekUnchecked(0xA000, 0), 0x5A);
    // A product too large for 32 bits must not wrap into a small block.
    EXPECT_THROW(allocBlock(0xFFFF, 0xFFFF, 0xFFFF), FatalError);
    EXPECT_THROW(allocBlock(0x1000, 0x1000, 0x100), FatalError); // 2^32: 0 in 32 bits
}

TEST_F(BlockTableTest, BlockSizeFindsUsedBlocksOnly) {
    Block a = allocBlock(4096, 1, 1);
    EXPECT_EQ(blockSize(a.segment), 4112u);
    EXPECT_EQ(blockSize(0x3000), 4096u);
    EXPECT_EQ(blockSize(a.segment + 1), 0u);
    EXPECT_EQ(blockSize(0), 0u);
    freeBlock(a.segment);
    EXPECT_EQ(blockSize(a.segment), 0u);
}

TEST(BlockTableStartUp, UseBeforeStartIsFatal) {
    resetMachine();
    blockCount = 0;
    EXPECT_THROW(allocBlock(1, 1, 1), FatalError);
}

} // namespace

// With the memory check, every access must stay inside the block its segment belongs to, or in
// a device area; anything else stops the program naming the first address outside.
class MemoryCheckTest : public BlockTableTest {
  protected:
    void SetUp() override {
#if !DIRBOX_MEMORY_CHECK
        GTEST_SKIP() << "built without the memory check";
#endif
        BlockTableTest::SetUp();
    }
};

// The fatal error's text, "" when the access went through.
template <typename Access> std::string fatalText(Access access) {
    try {
        access();
    } catch (const FatalError& error) {
        return error.what();
    }
    return "";
}

TEST_F(MemoryCheckTest, AnOverrunOfABlockIsFatalNamingTheAddress) {
    Block small = allocBlock(64, 1, 1); // 80 bytes at 0x3100
    Block next = allocBlock(64, 1, 1);  // right behind it, at 0x3105
    ASSERT_EQ(small.segment, 0x3100u);
    ASSERT_EQ(next.segment, 0x3105u);
    std::vector<uint8_t> bytes(200, 0x5A);
    uint16_t s = uint16_t(small.segment);
    struct Case {
        const char* what;
        std::function<void()> access;
        std::string fatal; // "" when allowed
    };
    const Case cases[] = {
        {"200 bytes into 80", [&] { copyToFar(s, 0, bytes.data(), 200); },
         "memory access past the block at 3100: 3100:0050, in 200 bytes from 3100:0000"},
        {"the whole block", [&] { fillFar(s, 0, 1, 80); }, ""},
        {"its last byte", [&] { poke8(s, 79, 1); }, ""},
        {"one byte past it, in the next block", [&] { poke8(s, 80, 1); },
         "memory access past the block at 3100: 3100:0050, in 1 bytes from 3100:0050"},
        {"a word across the end", [&] { (void)peek16(s, 79); },
         "memory access past the block at 3100: 3100:0050, in 2 bytes from 3100:004F"},
        {"a segment inside the block", [&] { poke32(s + 4, 12, 1); }, ""},
        {"read into a host buffer", [&] { copyFromFar(bytes.data(), s, 8, 73); },
         "memory access past the block at 3100: 3100:0050, in 73 bytes from 3100:0008"},
        {"behind the last block", [&] { poke8(0x310A, 0, 1); },
         "memory access outside any block: 310A:0000, 1 bytes through segment 310A, which no "
         "block holds"},
        {"below the table", [&] { (void)peek8(0x2FFF, 0x10); },
         "memory access outside any block: 2FFF:0010, 1 bytes through segment 2FFF, which no "
         "block holds"},
        {"the table itself", [&] { (void)peek32(blockTableSegment, 4092); }, ""},
        {"nothing at all", [&] { copyToFar(0x9000, 0, bytes.data(), 0); }, ""},
        {"the screen's last cell", [&] { poke16(videoSegmentValue, textScreenBytes - 2, 0); }, ""},
        {"past the screen", [&] { poke8(videoSegmentValue, textScreenBytes, 0); },
         "memory access past the screen: B800:1F40, in 1 bytes from B800:1F40"},
        {"the tick count", [&] { (void)tickCount(); }, ""},
        {"beside the tick count", [&] { (void)peek32(0x0040, 0x006A); },
         "memory access outside any block: 0040:006A, 4 bytes through segment 0040, which no "
         "block holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fatalText(c.access), c.fatal);
    }
    // Nothing of a refused access was written.
    EXPECT_EQ(peek8(next.segment, 0), 0);
}

TEST_F(MemoryCheckTest, FreedBlocksAndGapsAreOutsideUntilTakenAgain) {
    Block a = allocBlock(4096, 1, 1);
    Block b = allocBlock(4096, 1, 1);
    Block c = allocBlock(16, 1, 1);
    ASSERT_EQ(freeBlock(b.segment), 1);
    EXPECT_NE(fatalText([&] { poke8(b.segment, 0, 1); }), "");
    EXPECT_NE(fatalText([&] { fillFar(a.segment, 4000, 0, 200); }), "") << "runs into the gap";
    Block again = allocBlock(16, 1, 1); // the gap's start
    ASSERT_EQ(again.segment, b.segment);
    EXPECT_EQ(fatalText([&] { fillFar(again.segment, 0, 1, 32); }), "");
    EXPECT_NE(fatalText([&] { poke8(again.segment, 32, 1); }), "") << "the rest of the gap";
    EXPECT_EQ(fatalText([&] { poke8(c.segment, 31, 1); }), "");
    // A new start of the table frees everything.
    initBlockTable();
    EXPECT_NE(fatalText([&] { poke8(a.segment, 0, 1); }), "");
}

// The disk service writes into memory through the same check: a transfer into a block too
// small for it stops before any byte lands.
TEST_F(MemoryCheckTest, ADiskReadIntoTooSmallABlockIsFatal) {
    std::vector<uint8_t> image(8 * 512, 0x77);
    attachImageMemory(0x80, image, OpenMode::ReadOnly);
    Block small = allocBlock(64, 1, 1);
    Block next = allocBlock(512, 1, 1);
    EXPECT_EQ(fatalText([&] { extendedReadSectors(0x80, 0, 1, small.segment, 0); }),
              "memory access past the block at 3100: 3100:0050, in 512 bytes from 3100:0000");
    EXPECT_EQ(peek8(small.segment, 0), 0);
    EXPECT_EQ(peek8(next.segment, 0), 0);
    EXPECT_EQ(extendedReadSectors(0x80, 1, 1, next.segment, 0), 0);
    EXPECT_EQ(peek8(next.segment, 511), 0x77);
    detachAllImages();
}

// Before the block table starts, only the 1 MiB bound applies: the firmware's own tests and
// start-up before the table reach memory as the machine has it.
TEST(MemoryCheckBeforeTheTable, OnlyTheBoundApplies) {
    resetMachine();
    EXPECT_NO_THROW(poke8(0x5000, 0, 1));
    EXPECT_THROW(poke8(0xFFFF, 0x10, 1), FatalError);
}
