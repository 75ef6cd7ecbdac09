// Real-mode memory: the 1 MiB that segment:offset addresses reach, with every access checked.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/host.h"
#include "platform/internal.h"
#include "platform/platform.h"

// With the memory check, AddressSanitizer sees it too: bytes no run owns are poisoned, so that a
// pointer used past the length it was taken for is caught as well.
#if DIRBOX_MEMORY_CHECK && defined(__SANITIZE_ADDRESS__)
#define DIRBOX_POISON 1
#elif DIRBOX_MEMORY_CHECK && defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a compiler without __has_feature could not parse the call, even
// behind a defined() in the same condition.
#define DIRBOX_POISON 1
#endif
#endif
#if DIRBOX_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace realmode {

// The alignment equals the paragraph size, so a segment's first byte is also aligned on the host
// and whole paragraphs can be poisoned exactly.
alignas(16) uint8_t memory[realMemorySize];

} // namespace realmode

namespace {

// `digits` is a minimum width, filled with zeros: 0x40 in 4 digits gives 0040, while 0x10005 keeps
// its five digits.
std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

} // namespace

uint8_t* realMemoryBase() {
    return realmode::memory;
}

// Ends in a throw, so the failed access never goes on. The segment arrives as 32 bits, which lets
// a value such as 0x10000 show in full.
void realmode::outsideMemory(uint32_t segment, uint32_t offset, uint32_t length) {
    fatalError("memory access outside real-mode memory: " + hex(segment, 4) + ":" + hex(offset, 4) +
               " length " + std::to_string(length));
}

namespace {

// The function itself may go unused, as no code calls it when the memory check is off; unpoison is
// called in every build.
[[maybe_unused]] void poison([[maybe_unused]] uint32_t address, [[maybe_unused]] uint32_t length) {
#if DIRBOX_POISON
    ASAN_POISON_MEMORY_REGION(realmode::memory + address, length);
#endif
}

void unpoison([[maybe_unused]] uint32_t address, [[maybe_unused]] uint32_t length) {
#if DIRBOX_POISON
    ASAN_UNPOISON_MEMORY_REGION(realmode::memory + address, length);
#endif
}

} // namespace

#if DIRBOX_MEMORY_CHECK

// One entry for each paragraph: 0 when nothing owns it, otherwise the segment where its run
// starts. Adjoining blocks therefore have different owners, and a run's end can be found without
// storing its length.
uint16_t realmode::paragraphOwner[realMemorySize / paragraphBytes];
// Off until startMemoryClaims has set up the table.
bool realmode::claimsChecked = false;

namespace {

using realmode::paragraphOwner;

constexpr uint32_t paragraphCount = realMemorySize / paragraphBytes;

// The devices' memory: the screen in whole paragraphs, owned as a run of its own; the firmware's
// tick count, four bytes inside a paragraph, is told apart by address.
constexpr uint32_t screenParagraphs = textScreenBytes / paragraphBytes;
// A remainder would leave the screen's last bytes in a paragraph that the run does not own.
static_assert(textScreenBytes % paragraphBytes == 0);
constexpr uint32_t tickCountAddress = 0x0040 * paragraphBytes + 0x006C;
constexpr uint32_t tickCountBytes = 4;

// The 64-bit sum cannot wrap for a 32-bit length. Four bytes at 0x46C pass; four at 0x46E end at
// 0x472, past the count's end at 0x470, and fail.
bool inTickCount(uint64_t address, uint64_t length) {
    return address >= tickCountAddress && address + length <= tickCountAddress + tickCountBytes;
}

// Changes the table and the poisoning together, so that both checks agree on what is owned. Owner
// 0 gives the run up.
void setOwner(uint32_t first, uint32_t count, uint16_t owner) {
    std::fill(paragraphOwner + first, paragraphOwner + first + count, owner);
    if (owner != 0) {
        unpoison(first * paragraphBytes, count * paragraphBytes);
    } else {
        poison(first * paragraphBytes, count * paragraphBytes);
    }
}

// Nothing owned, nothing poisoned, nothing checked: memory as the firmware alone sees it.
void stopMemoryClaims() {
    realmode::claimsChecked = false;
    std::fill(std::begin(paragraphOwner), std::end(paragraphOwner), uint16_t(0));
    unpoison(0, realMemorySize);
}

// Poisons again what an unchecked access to [address, address + length) laid open.
void closeUnowned(uint32_t address, uint32_t length) {
    // For length 0 the last address below would be one before the start, and at address 0 it would
    // wrap round.
    if (!realmode::claimsChecked || length == 0) {
        return;
    }
    // Ownership goes by whole paragraphs: 20 bytes at 0x1008 end at 0x101B, so paragraphs 0x100
    // and 0x101 are looked at. Owned ones stay open.
    for (uint32_t p = address / paragraphBytes; p <= (address + length - 1) / paragraphBytes; ++p) {
        if (paragraphOwner[p] == 0) {
            poison(p * paragraphBytes, paragraphBytes);
        }
    }
    // The count's paragraph may have no owner, in which case the loop has just closed it as well.
    unpoison(tickCountAddress, tickCountBytes);
}

// Writes a linear address as an offset from the given segment, so it must not lie below that
// segment's start.
std::string farAddress(uint32_t segment, uint64_t linear) {
    return hex(segment, 4) + ":" + hex(linear - uint64_t(segment) * paragraphBytes, 4);
}

} // namespace

// Returns only for the tick count; every other path throws. The block is found through the segment
// and not through the address reached, so an offset that runs into a neighbouring block is still
// an error.
void realmode::outsideClaims(uint32_t segment, uint32_t offset, uint32_t length) {
    uint64_t start = uint64_t(segment) * paragraphBytes + offset;
    if (inTickCount(start, length)) {
        return;
    }
    uint16_t owner = paragraphOwner[segment];
    if (owner == 0) {
        fatalError("memory access outside any block: " + farAddress(segment, start) + ", " +
                   std::to_string(length) + " bytes through segment " + hex(segment, 4) +
                   ", which no block holds");
    }
    // The first byte outside the block the segment belongs to.
    uint64_t paragraph = segment;
    while (paragraph < paragraphCount && paragraphOwner[paragraph] == owner) {
        ++paragraph;
    }
    // With a block of two paragraphs at 0x2000, four bytes from offset 0x1E start inside it, and
    // the report names 2000:0020, the first byte beyond. An access that starts past the block is
    // reported at its own start.
    uint64_t outside = std::max(start, paragraph * paragraphBytes);
    std::string what =
        owner == videoSegmentValue ? std::string("the screen") : "the block at " + hex(owner, 4);
    fatalError("memory access past " + what + ": " + farAddress(segment, outside) + ", in " +
               std::to_string(length) + " bytes from " + farAddress(segment, start));
}

// Drops all earlier claims, so blocks still in use must be claimed again. Everything is closed
// first, then the screen and the tick count are opened, and checking is turned on last.
void startMemoryClaims() {
    stopMemoryClaims();
    poison(0, realMemorySize);
    setOwner(videoSegmentValue, screenParagraphs, videoSegmentValue);
    unpoison(tickCountAddress, tickCountBytes);
    realmode::claimsChecked = true;
}

// Segment 0 is refused because owner 0 means unowned. The sum is made in 64 bits so that a huge
// count cannot wrap past the limit.
void claimMemory(uint32_t segment, uint32_t paragraphs) {
    if (segment == 0 || uint64_t(segment) + paragraphs > paragraphCount) {
        fatalError("claimMemory: " + std::to_string(paragraphs) + " paragraphs at " +
                   hex(segment, 4) + " are no block of real-mode memory");
    }
    // The whole range is looked at before any of it is marked, so a refused claim changes nothing.
    for (uint32_t p = segment; p < segment + paragraphs; ++p) {
        if (paragraphOwner[p] != 0) {
            fatalError("claimMemory: the block at " + hex(segment, 4) +
                       ":0000 overlaps the one at " + hex(paragraphOwner[p], 4) + ":0000");
        }
    }
    setOwner(segment, paragraphs, uint16_t(segment));
}

// Takes the segment a block was claimed at. A segment inside a block, one already released and the
// screen's are ignored without an error.
void releaseMemory(uint32_t segment) {
    if (segment == videoSegmentValue || segment >= paragraphCount ||
        paragraphOwner[segment] != segment || segment == 0) {
        return;
    }
    uint32_t end = segment;
    while (end < paragraphCount && paragraphOwner[end] == segment) {
        ++end;
    }
    setOwner(segment, end - segment, 0);
}

#else

namespace {
void stopMemoryClaims() {}
void closeUnowned(uint32_t, uint32_t) {}
} // namespace

#endif

// The far address is asked for even when the length is 0. memmove allows the source to lie in the
// same memory and overlap the target.
void copyToFar(uint32_t segment, uint32_t offset, const void* source, uint32_t length) {
    uint8_t* target = farPointer(segment, offset, length);
    if (length != 0) {
        std::memmove(target, source, length);
    }
}

void copyFromFar(void* destination, uint32_t segment, uint32_t offset, uint32_t length) {
    const uint8_t* source = farPointer(segment, offset, length);
    if (length != 0) {
        std::memmove(destination, source, length);
    }
}

void fillFar(uint32_t segment, uint32_t offset, uint8_t value, uint32_t length) {
    uint8_t* target = farPointer(segment, offset, length);
    if (length != 0) {
        std::memset(target, value, length);
    }
}

// Passes over block ownership but not the 1 MiB bound. The range is opened for the write and then
// closed again where no block owns it.
void fillUnchecked(uint32_t segment, uint32_t offset, uint8_t value, uint32_t length) {
    uint32_t address = realmode::boundedAddress(segment, offset, length);
    unpoison(address, length);
    std::memset(realmode::memory + address, value, length);
    closeUnowned(address, length);
}

uint8_t peekUnchecked(uint32_t segment, uint32_t offset) {
    uint32_t address = realmode::boundedAddress(segment, offset, 1);
    unpoison(address, 1);
    // The value is taken before the byte may be closed again.
    uint8_t value = realmode::memory[address];
    closeUnowned(address, 1);
    return value;
}

void resetMachine() {
    // Must come before the memset, which AddressSanitizer would otherwise report at the first
    // poisoned byte. Claims stay off until startMemoryClaims is called again.
    stopMemoryClaims();
    std::memset(realmode::memory, 0, sizeof realmode::memory);
    resetExtendedMemory();
    resetVideoState();
    resetKeyboardState();
}

// Unwinds to whoever catches ProgramTerminated, so destructors run on the way and the code after
// the call does not.
void terminate(uint8_t code) {
    throw ProgramTerminated{code};
}

void fatalError(const std::string& message) {
    throw FatalError(message);
}
