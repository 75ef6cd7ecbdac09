/*
 * Exercises the emulated machine through its public calls: real-mode memory, extended memory, the
 * text screen and cursor, ticks, keys, the backend and the disk transfers. That state is shared by
 * the whole process, so the fixture resets the machine and installs a headless backend with no
 * keys before each test. Tests that install a backend of their own put the headless one back at
 * the end. Many checks sit right at a limit, with the last value that fits beside the first that
 * does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace {

// With an empty key list, a test that waits for a key it never scripted gets ScriptEnded and does
// not hang.
struct MachineTest : ::testing::Test {
    void SetUp() override {
        resetMachine();
        useHeadlessBackend({});
    }
};

TEST_F(MachineTest, SegmentOffsetAddressesOneArray) {
    // 0x3000:0x0010 and 0x3001:0x0000 are both linear 0x30010, so the byte must be visible through
    // either pair.
    poke8(0x3000, 0x0010, 0xAB);
    EXPECT_EQ(peek8(0x3001, 0x0000), 0xAB);
    poke16(0xB800, 0, 0x0741);
    EXPECT_EQ(peek8(0xB800, 0), 0x41);
    EXPECT_EQ(peek8(0xB800, 1), 0x07);
    poke32(0x1234, 2, 0x11223344);
    EXPECT_EQ(peek32(0x1234, 2), 0x11223344u);
    // The low byte is stored first: 0x11223344 lies as 44 33 22 11 from offset 2, so the word at
    // offset 4 is 0x1122.
    EXPECT_EQ(peek16(0x1234, 4), 0x1122);
    // Offsets above 64 KB reach the next segments, as blocks of 64 KB + 16 bytes need.
    poke8(0x4000, 0x10005, 0x5A);
    EXPECT_EQ(peek8(0x5000, 0x0005), 0x5A);
    EXPECT_EQ(linearAddress(0xB800, 0x10), 0xB8010u);
}

TEST_F(MachineTest, CopiesAndFills) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The four bytes run from linear 0x2FFFE to 0x30001, across the end of the segment's first 64
    // KB. 0x2FFF:0x000E names the same start.
    copyToFar(0x2000, 0xFFFE, bytes, 4);
    uint8_t back[4] = {};
    copyFromFar(back, 0x2FFF, 0x000E, 4);
    EXPECT_EQ(0, memcmp(bytes, back, 4));
    fillFar(0x2000, 0, 0xEE, 3);
    EXPECT_EQ(peek8(0x2000, 2), 0xEE);
    EXPECT_EQ(peek8(0x2000, 3), 0x00);
}

TEST_F(MachineTest, AccessOutsideMemoryIsFatal) {
    struct Case {
        uint32_t segment, offset, length;
    };
    // In the last case, adding offset and length in 32 bits would wrap to 0 and seem to fit, so
    // the bound has to be worked out more widely.
    const Case cases[] = {
        {0xFFFF, 0x0010, 1},                      // exactly 1 MiB: the first byte past the end
        {0xFFFF, 0x000F, 2},                      // last byte fits, the second does not
        {0xF000, 0xFFFF0, 0x11}, {0x10000, 0, 1}, // not a 16-bit segment
        {0, 0xFFFFFFFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.segment << ":" << c.offset);
        EXPECT_THROW(linearAddress(c.segment, c.offset, c.length), FatalError);
    }
    EXPECT_EQ(linearAddress(0xFFFF, 0x000F, 1), 0xFFFFFu);
    EXPECT_THROW(poke8(0xFFFF, 0x10, 1), FatalError);
    // The read would cover 0xFFFFD to 0x100000; its last byte alone is outside, and that is enough
    // to refuse it.
    EXPECT_THROW(peek32(0xFFFF, 0x0D), FatalError);
    uint8_t buffer[16];
    EXPECT_THROW(copyFromFar(buffer, 0xFFFF, 0x08, 16), FatalError);
    EXPECT_THROW(fillFar(0xFFFF, 0, 0, 17), FatalError);
}

TEST_F(MachineTest, ResetMachineClearsMemory) {
    poke8(0x9000, 0, 7);
    setCursorPosition(3, 4);
    resetMachine();
    EXPECT_EQ(peek8(0x9000, 0), 0);
    // The values differ from 0 so that the zeros below must come from getCursorPosition.
    uint8_t row = 9, col = 9;
    getCursorPosition(row, col);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
}

TEST_F(MachineTest, ExtendedMemoryBlocksMoveToAndFromRealModeMemory) {
    uint16_t handle = 0;
    // 2049 KB is one more than 2 MiB, so offset 2048 * 1024 is the start of the block's last
    // kilobyte.
    ASSERT_EQ(allocateExtended(2049, handle), 0);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(freeExtendedKilobytes(), extendedMemoryKilobytes - 2049);
    // Past the first 2 MiB and back, through an offset above 64 KB on the real-mode side.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    copyToFar(0x4000, 0x10002, bytes, 4);
    // A move lists the length, the source handle and offset, then the target handle and offset.
    // Handle 0 stands for real-mode memory, with the offset made by realModeAddress.
    ASSERT_EQ(moveExtended({4, 0, realModeAddress(0x4000, 0x10002), handle, 2048 * 1024}), 0);
    ASSERT_EQ(moveExtended({4, handle, 2048 * 1024, 0, realModeAddress(0x6000, 6)}), 0);
    uint8_t back[4] = {};
    copyFromFar(back, 0x6000, 6, 4);
    EXPECT_EQ(0, memcmp(bytes, back, 4));
    // Fresh blocks read as zeros; a move inside one block is allowed.
    ASSERT_EQ(moveExtended({2, handle, 8, handle, 2048 * 1024}), 0);
    ASSERT_EQ(moveExtended({4, handle, 2048 * 1024, 0, realModeAddress(0x6000, 6)}), 0);
    copyFromFar(back, 0x6000, 6, 4);
    // The move inside the block put two zero bytes over the 1 and the 2, so 0, 0, 3, 4 comes back.
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[2], 3);

    struct Case {
        const char* what;
        ExtendedMove move;
        uint8_t status;
    };
    const uint32_t end = 2049 * 1024;
    // Each request has one flaw, so the status shows which check refused it. Four bytes from `end
    // - 2` run two past the block, and four bytes at 0xFFFF:0x0E would end at 0x100002.
    const Case cases[] = {
        {"odd length", {3, handle, 0, 0, realModeAddress(0x6000, 0)}, xmsBadLength},
        {"no such source", {2, uint16_t(handle + 1), 0, handle, 0}, xmsBadSourceHandle},
        {"no such target", {2, handle, 0, 7, 0}, xmsBadDestHandle},
        {"past the block's end",
         {4, handle, end - 2, 0, realModeAddress(0x6000, 0)},
         xmsBadSourceOffset},
        {"past 1 MiB", {4, handle, 0, 0, realModeAddress(0xFFFF, 0x0E)}, xmsBadDestOffset},
        {"from past 1 MiB", {32, 0, realModeAddress(0xFFFF, 0), handle, 0}, xmsBadSourceOffset},
    };
    // A known pattern at the target shows whether a refused move wrote anything there.
    fillFar(0x6000, 0, 0x77, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(moveExtended(c.move), c.status);
        EXPECT_EQ(peek8(0x6000, 0), 0x77) << "a refused move copies nothing";
    }
    EXPECT_EQ(freeExtended(handle), 0);
    // A freed handle is no longer valid, either for a second free or as the source of a move.
    EXPECT_EQ(freeExtended(handle), xmsBadHandle);
    EXPECT_EQ(moveExtended({2, handle, 0, 0, realModeAddress(0x6000, 0)}), xmsBadSourceHandle);
    EXPECT_EQ(freeExtendedKilobytes(), extendedMemoryKilobytes);
}

TEST_F(MachineTest, ExtendedMemoryRunsOutOfRoomAndHandles) {
    uint16_t handle = 0;
    EXPECT_EQ(allocateExtended(uint16_t(extendedMemoryKilobytes + 1), handle), xmsOutOfMemory);
    // Blocks of 1 KB use up the handles before the memory, so the next status is about handles and
    // not room.
    for (uint16_t i = 0; i < extendedHandleCount; ++i) {
        ASSERT_EQ(allocateExtended(1, handle), 0) << i;
    }
    EXPECT_EQ(allocateExtended(1, handle), xmsNoHandles);
    // A new machine has all of it again.
    resetMachine();
    EXPECT_EQ(freeExtendedKilobytes(), extendedMemoryKilobytes);
    EXPECT_EQ(allocateExtended(1, handle), 0);
    EXPECT_EQ(handle, 1);
}

TEST_F(MachineTest, TextModeClearsTheWholeFiftyRowScreen) {
    // Sixteen bytes more than the screen are filled, so that a clear that runs too far would show.
    fillFar(0xB800, 0, 0x41, textScreenBytes + 16);
    setCursorPosition(10, 20);
    setTextMode();
    loadFont8x8();
    EXPECT_EQ(videoRows(), 50);
    // A cell is the character followed by its attribute: a blank, 0x20, with 0x07.
    for (uint32_t cell = 0; cell < textScreenBytes; cell += 2) {
        ASSERT_EQ(peek8(0xB800, cell), 0x20) << cell;
        ASSERT_EQ(peek8(0xB800, cell + 1), 0x07) << cell;
    }
    EXPECT_EQ(peek8(0xB800, textScreenBytes), 0x41); // beyond the 8000 bytes: untouched
    uint8_t row = 9, col = 9;
    getCursorPosition(row, col);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
}

TEST_F(MachineTest, CursorShapeBitsHideAndShow) {
    setTextMode();
    loadFont8x8();
    EXPECT_TRUE(cursorVisible());
    uint8_t start = 0, end = 0;
    getCursorShape(start, end);
    // Bit 0x20 of the start value hides the cursor. The value must read back with that bit still
    // set, and clearing both 0x20 and 0x40 shows the cursor again.
    setCursorShape(uint8_t((start | 0x20) & ~0x40), end);
    EXPECT_FALSE(cursorVisible());
    uint8_t start2 = 0, end2 = 0;
    getCursorShape(start2, end2);
    EXPECT_EQ(start2, (start | 0x20) & ~0x40);
    EXPECT_EQ(end2, end);
    setCursorShape(start2 & ~0x60, end2);
    EXPECT_TRUE(cursorVisible());
}

TEST_F(MachineTest, TerminateAndFatalErrorUnwind) {
    try {
        terminate(5);
        // Reached only if terminate returned instead of throwing.
        FAIL();
    } catch (const ProgramTerminated& ended) {
        EXPECT_EQ(ended.code, 5);
    }
    try {
        fatalError("broken");
        FAIL();
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "broken");
    }
}

TEST_F(MachineTest, HeadlessTicksAdvanceAtEachCallAndShowInTheBiosDataArea) {
    uint32_t first = tickCount();
    uint32_t second = tickCount();
    EXPECT_EQ(second, first + 1);
    // Reading the count from memory does not advance it, so it still equals the last value
    // tickCount gave.
    EXPECT_EQ(peek32(0x0040, 0x006C), second);
}

TEST_F(MachineTest, KeyboardServicesFollowTheScript) {
    useHeadlessBackend(
        {{0x48E0, 0}, {0xE00D, 0}, {0x4DE0, 0x0102}, {0x011B, 0}, {0xE00A, 0x0100}, {0x1E61, 0}});
    EXPECT_EQ(headlessKeysLeft(), 6u);
    EXPECT_EQ(waitKey(), 0x4800);         // grey key: 0xE0 becomes 0
    EXPECT_EQ(waitKey(), 0x1C0D);         // keypad Enter under the main Enter's scan code
    EXPECT_EQ(waitKeyEnhanced(), 0x4DE0); // the enhanced read keeps both
    // The shift state belongs to the key last taken, so it goes back to 0 once the plain Esc is
    // read.
    EXPECT_EQ(readShiftState(), 0x0102);
    EXPECT_EQ(waitKey(), 0x011B);
    EXPECT_EQ(readShiftState(), 0);
    EXPECT_EQ(waitKey(), 0x1C0A);
    EXPECT_EQ(waitKeyEnhanced(), 0x1E61);
    EXPECT_EQ(headlessKeysLeft(), 0u);
    EXPECT_THROW(waitKey(), ScriptEnded);
    EXPECT_THROW(waitKeyEnhanced(), ScriptEnded);
}

TEST_F(MachineTest, BackendReceivesPresentBeforeEachWaitAndTheTone) {
    // The lambdas capture nothing and count in static variables. These outlive the test, so they
    // are set to 0 by hand before use.
    static int presents;
    static int beeps;
    static int keysGiven;
    presents = beeps = keysGiven = 0;
    Backend backend = {
        [](ScriptKey& key) {
            // From the third request on there is no key, which waitKey turns into ScriptEnded.
            if (keysGiven == 2) {
                return false;
            }
            ++keysGiven;
            key = {0x3920, 0};
            return true;
        },
        [] { ++presents; },
        [] { ++beeps; },
        [] { return uint32_t(77); },
    };
    setBackend(backend);
    EXPECT_EQ(waitKey(), 0x3920);
    EXPECT_EQ(presents, 1);
    uint32_t tones = toneCount();
    speakerOn(2386);
    speakerOff();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(toneCount(), tones + 1);
    EXPECT_EQ(tickCount(), 77u);
    EXPECT_EQ(waitKey(), 0x3920);
    EXPECT_THROW(waitKey(), ScriptEnded);
    // The wait that failed also presented the screen before it asked for a key, which makes three.
    EXPECT_EQ(presents, 3);
    useHeadlessBackend({});
}

// The backend hears of the work between key waits before every transfer and flush, and is the
// one to drop typed-ahead keys; a key script keeps every key.
TEST_F(MachineTest, BackendHearsOfTransfersAndDropsTypeAhead) {
    std::vector<ScriptKey> keys;
    std::string error;
    ASSERT_TRUE(parseKeyScript("Del Enter", keys, error)) << error;
    useHeadlessBackend(keys);
    // The headless backend keeps its keys here, as a script's keys are all there from the start
    // and would otherwise be lost.
    discardTypeAhead();
    EXPECT_EQ(headlessKeysLeft(), 2u);

    static int working;
    static int discards;
    working = discards = 0;
    // The first four members are given in order: next key, present, tone and ticks. The two this
    // test is about are then set by name.
    Backend backend = {[](ScriptKey&) { return false; }, [] {}, [] {}, [] { return uint32_t(0); }};
    backend.working = [] { ++working; };
    backend.discardKeys = [] { ++discards; };
    setBackend(backend);
    // An image of 64 zeroed sectors of 512 bytes as drive 0x80, writable so that the write below
    // can succeed.
    attachImageMemory(0x80, std::vector<uint8_t>(64 * 512, 0), OpenMode::ReadWrite);
    EXPECT_EQ(extendedReadSectors(0x80, 1, 2, 0x2000, 0), 0);
    EXPECT_EQ(extendedWriteSectors(0x80, 1, 2, 0x2000, 0), 0);
    EXPECT_EQ(readDiskSectors(0x80, 0, 1, 0, 1, 0x2000, 0), 0);
    // One call for each of the three transfers, whether the sector is addressed by number or by
    // cylinder, head and sector.
    EXPECT_EQ(working, 3);
    flushDisks();
    EXPECT_EQ(working, 4);
    EXPECT_EQ(discards, 0);
    discardTypeAhead();
    EXPECT_EQ(discards, 1);
    // Takes the image away again and replaces the counting backend, so that neither is left for
    // the next test.
    detachAllImages();
    useHeadlessBackend({});
}

TEST_F(MachineTest, FocusAreaIsKept) {
    // Four different values, so that swapped members would be noticed.
    setFocusArea(4, 5, 17, 1);
    uint8_t row, col, width, height;
    getFocusArea(row, col, width, height);
    EXPECT_EQ(row, 4);
    EXPECT_EQ(col, 5);
    EXPECT_EQ(width, 17);
    EXPECT_EQ(height, 1);
}

} // namespace
