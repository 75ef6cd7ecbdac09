// Firmware and hardware services as the rest of dirbox sees them: real-mode memory, the video,
// keyboard and disk services, the tick counter, the speaker and terminate. Only platform/ touches
// the host operating system; everything above talks to the machine through this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "layout/le.h"

// ---------------------------------------------------------------------------------------------
// Real-mode memory: one 1 MiB array, addressed as segment:offset (address = segment * 16 +
// offset). Offsets are 32-bit because blocks of 64 KB + 16 bytes exist. Every access is checked:
// an address past 1 MiB is a broken invariant of our own code and stops the program.
//
// Builds with DIRBOX_MEMORY_CHECK (the sanitizer and fuzz builds) check more: once the block
// table has been started, every access must lie inside the block the table handed out that holds
// its segment, or inside a device area (the 80x50 screen at 0xB800:0000, the tick count at
// 0040:006C); any other access is a fatal error naming the first address outside. Before the block
// table starts (firmware tests, start-up before it) only the 1 MiB bound applies. Release builds
// pay for nothing of it: the claims below are empty there.

constexpr uint32_t realMemorySize = 0x100000;
constexpr uint16_t videoSegmentValue = 0xB800;
constexpr uint16_t blockTableSegment = 0x3000;
constexpr uint32_t paragraphBytes = 16;

// The accessors are inline so that a cell costs a few instructions (a key repaints hundreds);
// the memory itself and the failure path stay in memory.cpp.
namespace realmode {
extern uint8_t memory[realMemorySize];
[[noreturn]] void outsideMemory(uint32_t segment, uint32_t offset, uint32_t length);
#if DIRBOX_MEMORY_CHECK
// The run each paragraph belongs to, named by the run's first paragraph; 0 for none.
extern uint16_t paragraphOwner[realMemorySize / paragraphBytes];
extern bool claimsChecked; // from the block table's start on
// Passes the access when it lies in a device area, otherwise fatal.
void outsideClaims(uint32_t segment, uint32_t offset, uint32_t length);
#endif
} // namespace realmode

namespace realmode {
// Linear address of segment:offset; fatal when the `length` bytes from there leave memory.
inline uint32_t boundedAddress(uint32_t segment, uint32_t offset, uint32_t length) {
    uint64_t address = uint64_t(segment) * 16 + offset;
    // Segments are 16-bit in real mode; a larger one is a mistake even if the sum still fits.
    if (segment > 0xFFFF || address + length > realMemorySize) [[unlikely]] {
        outsideMemory(segment, offset, length);
    }
    return uint32_t(address);
}
} // namespace realmode

// Linear address of segment:offset; fatal when the `length` bytes from there leave memory (or,
// checked, leave the block or device area that holds the segment).
// The check guards the fuzzed code, it is not what is fuzzed: inlined, its compares would be
// instrumented too, slowing the fuzzers and counting as coverage of their own.
#if defined(__clang__) && DIRBOX_MEMORY_CHECK
#define DIRBOX_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define DIRBOX_NO_COVERAGE
#endif
DIRBOX_NO_COVERAGE inline uint32_t linearAddress(uint32_t segment, uint32_t offset,
                                                 uint32_t length = 1) {
    uint32_t address = realmode::boundedAddress(segment, offset, length);
#if DIRBOX_MEMORY_CHECK
    // Runs are contiguous and named by their first paragraph, so the segment and the last byte
    // having the same owner puts the whole access inside the block the segment belongs to.
    if (realmode::claimsChecked && length != 0) {
        uint16_t owner = realmode::paragraphOwner[segment];
        if (owner == 0 || realmode::paragraphOwner[(address + length - 1) / paragraphBytes] !=
                              owner) [[unlikely]] {
            realmode::outsideClaims(segment, offset, length);
        }
    }
#endif
    return address;
}
// Pointer into real-mode memory, valid for `length` bytes (checked as above).
inline uint8_t* farPointer(uint32_t segment, uint32_t offset, uint32_t length = 1) {
    return realmode::memory + linearAddress(segment, offset, length);
}

// What the block table tells the check (memory/ calls these; they do nothing unchecked).
#if DIRBOX_MEMORY_CHECK
// The block table starts: no block is held, and from now on every access is checked.
void startMemoryClaims();
// `paragraphs` from `segment` were handed out as one block; fatal when they overlap a block
// held or a device area.
void claimMemory(uint32_t segment, uint32_t paragraphs);
// The block that starts at `segment` was given back.
void releaseMemory(uint32_t segment);
#else
inline void startMemoryClaims() {}
inline void claimMemory(uint32_t, uint32_t) {}
inline void releaseMemory(uint32_t) {}
#endif

inline uint8_t peek8(uint32_t segment, uint32_t offset) {
    return *farPointer(segment, offset, 1);
}
inline uint16_t peek16(uint32_t segment, uint32_t offset) {
    return le16(farPointer(segment, offset, 2));
}
inline uint32_t peek32(uint32_t segment, uint32_t offset) {
    return le32(farPointer(segment, offset, 4));
}
inline void poke8(uint32_t segment, uint32_t offset, uint8_t value) {
    *farPointer(segment, offset, 1) = value;
}
inline void poke16(uint32_t segment, uint32_t offset, uint16_t value) {
    putLe16(farPointer(segment, offset, 2), value);
}
inline void poke32(uint32_t segment, uint32_t offset, uint32_t value) {
    putLe32(farPointer(segment, offset, 4), value);
}
void copyToFar(uint32_t segment, uint32_t offset, const void* source, uint32_t length);
void copyFromFar(void* destination, uint32_t segment, uint32_t offset, uint32_t length);
void fillFar(uint32_t segment, uint32_t offset, uint8_t value, uint32_t length);
// Zeroes the whole of real-mode memory, frees every extended memory block and resets the video
// and keyboard state (tests call it between cases; the program's start-up does not need it).
void resetMachine();

// Little-endian field readers for on-disk data held in host buffers: le16, le32, putLe16,
// putLe32.

// ---------------------------------------------------------------------------------------------
// Extended memory, as an XMS driver serves it to a real-mode program: blocks beyond the 1 MiB,
// each named by a handle, whose bytes are reached only by moving them to and from real-mode
// memory. Each call returns 0 on success or the driver's error code.

constexpr uint32_t extendedMemoryKilobytes = 15 * 1024; // a 16 MiB machine's memory above 1 MiB
constexpr uint16_t extendedHandleCount = 32;

constexpr uint8_t xmsOutOfMemory = 0xA0; // not enough extended memory left
constexpr uint8_t xmsNoHandles = 0xA1;   // every handle is in use
constexpr uint8_t xmsBadHandle = 0xA2;   // freeExtended: no block has that handle
constexpr uint8_t xmsBadSourceHandle = 0xA3;
constexpr uint8_t xmsBadSourceOffset = 0xA4;
constexpr uint8_t xmsBadDestHandle = 0xA5;
constexpr uint8_t xmsBadDestOffset = 0xA6;
constexpr uint8_t xmsBadLength = 0xA7; // an odd length

// The driver's move record. Handle 0 names real-mode memory; its offset is then a segment and
// an offset packed as the driver takes them (realModeAddress).
struct ExtendedMove {
    uint32_t length; // bytes, even
    uint16_t sourceHandle;
    uint32_t sourceOffset;
    uint16_t destHandle;
    uint32_t destOffset;
};

// segment:offset as a move record names real-mode memory: the segment in the high word, the
// offset in the low one, normalised so that offsets above 64 KB are expressed too.
inline uint32_t realModeAddress(uint32_t segment, uint32_t offset) {
    return (segment + offset / 16) << 16 | (offset % 16);
}

// A block of `kilobytes` KB, zero-filled; its handle is never 0.
uint8_t allocateExtended(uint16_t kilobytes, uint16_t& handle);
uint8_t freeExtended(uint16_t handle);
// Copies `length` bytes as the record says; nothing is copied when it fails.
uint8_t moveExtended(const ExtendedMove& move);
// Kilobytes not yet allocated.
uint32_t freeExtendedKilobytes();

// ---------------------------------------------------------------------------------------------
// Video service. Screen memory is the 80x50 cells at 0xB800:0000 in real-mode memory.

constexpr int textCols = 80;
constexpr int textRows = 50;
constexpr uint32_t textScreenBytes = textCols * textRows * 2;

void setTextMode(); // mode 3: clears the screen to spaces of attribute 0x07, cursor at (0, 0)
void loadFont8x8(); // 50 rows of 80 cells
void getCursorShape(uint8_t& startLine, uint8_t& endLine);
void setCursorShape(uint8_t startLine, uint8_t endLine); // start bit 5 set, bit 6 clear: hidden
void setCursorPosition(uint8_t row, uint8_t col);
void getCursorPosition(uint8_t& row, uint8_t& col);
bool cursorVisible(); // what the backends show: the shape's start line has bits 5 and 6 clear
int videoRows();      // rows the mode shows: 25 after setTextMode, 50 after loadFont8x8

// ---------------------------------------------------------------------------------------------
// Keyboard service. Key word: scan code in the high byte, character in the low byte.

uint16_t waitKey();         // service 00h: grey keys' 0xE0 character turned into 0, KpEnter 0x1C0D
uint16_t waitKeyEnhanced(); // service 10h: as the key script gives it
uint16_t readShiftState();  // service 12h: the shift state of the key read last
// Service 11h: whether a key is waiting, and its word as waitKeyEnhanced will return it; the key
// stays for the next read. A key script's next key is always waiting while the script lasts.
bool checkKeyEnhanced(uint16_t& word);
// Empties the keyboard buffer: keys typed while the program was busy are dropped, so that none
// answers a question the user has not seen. A key script keeps every key.
void discardTypeAhead();

// Shift state bits.
constexpr uint16_t shiftRightShift = 0x0001;
constexpr uint16_t shiftLeftShift = 0x0002;
constexpr uint16_t shiftLeftCtrl = 0x0100;
constexpr uint16_t shiftRightCtrl = 0x0400;
// Alt: low byte bit 3, left Alt in high byte bit 1.
constexpr uint16_t shiftAlt = 0x0208;

// ---------------------------------------------------------------------------------------------
// Disk service. Drives 0x00, 0x01 (floppies), 0x80, 0x81 (hard disks). Status 0 is success.
// The address bytes are packed as the firmware takes them (cylinder bits 8-9 in the sector byte's
// bits 6-7, cylinder bits 10-11 in the head byte's bits 6-7 when the geometry has <= 64 heads).

void resetDisk(uint8_t drive);
uint8_t readDiskSectors(uint8_t drive, uint8_t cylinderByte, uint8_t sectorByte, uint8_t headByte,
                        uint8_t count, uint32_t segment, uint32_t offset);
uint8_t writeDiskSectors(uint8_t drive, uint8_t cylinderByte, uint8_t sectorByte, uint8_t headByte,
                         uint8_t count, uint32_t segment, uint32_t offset);
// Extended read and write by logical sector (interrupt 13h, functions 42h and 43h).
uint8_t extendedReadSectors(uint8_t drive, uint32_t sector, uint16_t count, uint32_t segment,
                            uint32_t offset);
uint8_t extendedWriteSectors(uint8_t drive, uint32_t sector, uint16_t count, uint32_t segment,
                             uint32_t offset);
// Syncs every open image to stable storage (after each command that wrote). False when one could
// not be synced, or a write to it that was sent without waiting was refused after all.
bool flushDisks();
// A hint beside the firmware's services: these sectors (by logical sector, as the extended read
// numbers them) are read soon. A virtual disk asks its server for them now, so that the answer
// arrives while other work goes on; an image file asks the kernel to read them into its cache;
// on an image held in memory nothing happens. Faults, presentation and the counters apply when
// they are read.
void readDiskSectorsAhead(uint8_t drive, uint32_t sector, uint16_t count);
// Whether the drive's reads gain from such hints now: a virtual disk always, an image file
// until hint after hint found its sectors cached already (then one ask in 64, so that a part
// of it that is not cached is noticed).
bool driveTakesReadAhead(uint8_t drive);

// Geometry G under which a drive's addresses are unpacked; false when no image is attached.
// `totalSectors` counts logical sectors.
bool driveGeometry(uint8_t drive, uint16_t& heads, uint16_t& sectorsPerTrack,
                   uint32_t& totalSectors);
// Bytes per logical sector of a drive, as the extended services move them and as the firmware's
// drive parameters (interrupt 13h function 48h) report them: 512, 1024, 2048 or 4096; 0 when the
// drive has no image. The CHS services move 512-byte sectors only: on a disk whose logical sectors
// are larger they transfer nothing (status 0x01).
uint16_t driveSectorBytes(uint8_t drive);

// ---------------------------------------------------------------------------------------------
// Timer, speaker, terminate.

uint32_t tickCount();             // real time in the terminal, one more at each call when headless
void speakerOn(uint16_t divisor); // timer channel 2 gated to the speaker: the backend beeps
void speakerOff();

// DOS terminate: the process ends with this code. On the host it unwinds to the caller of the
// program (main or a test) as a ProgramTerminated exception.
[[noreturn]] void terminate(uint8_t code);

// A broken invariant of our own code: the program cannot go on safely. Unwinds as FatalError;
// main restores the terminal, writes the dump and exits with code 3.
[[noreturn]] void fatalError(const std::string& message);

struct ProgramTerminated {
    int code;
};
struct ScriptEnded {}; // the key script ran out while the program waited for a key
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What has the focus on the screen (the highlight, an open panel or box); a terminal smaller
// than 80x50 keeps this area in view. The text cursor, when shown, counts as focus too.
void setFocusArea(uint8_t row, uint8_t col, uint8_t width, uint8_t height);
void getFocusArea(uint8_t& row, uint8_t& col, uint8_t& width, uint8_t& height);
