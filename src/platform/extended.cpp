// Extended memory: the blocks an XMS driver would keep above 1 MiB, held by the host. Nothing
// but moveExtended reaches their bytes, so they stay apart from real-mode memory.
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

struct ExtendedBlock {
    uint8_t* bytes; // nullptr: the handle is free
    uint32_t size;
};

// Handle h names blocks[h - 1].
ExtendedBlock blocks[extendedHandleCount] = {};
uint32_t kilobytesInUse = 0;

ExtendedBlock* blockOf(uint16_t handle) {
    if (handle == 0 || handle > extendedHandleCount || blocks[handle - 1].bytes == nullptr) {
        return nullptr;
    }
    return &blocks[handle - 1];
}

// Where `length` bytes at `offset` of `handle` lie on the host; nullptr when they do not fit.
// Handle 0 is real-mode memory, its offset a packed segment:offset.
uint8_t* moveEnd(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle) {
    badHandle = false;
    if (handle == 0) {
        uint64_t address = uint64_t(offset >> 16) * 16 + (offset & 0xFFFF);
        if (address + length > realMemorySize) {
            return nullptr;
        }
        return realMemoryBase() + address;
    }
    ExtendedBlock* block = blockOf(handle);
    if (block == nullptr) {
        badHandle = true;
        return nullptr;
    }
    if (uint64_t(offset) + length > block->size) {
        return nullptr;
    }
    return block->bytes + offset;
}

} // namespace

uint8_t allocateExtended(uint16_t kilobytes, uint16_t& handle) {
    if (kilobytes > extendedMemoryKilobytes - kilobytesInUse) {
        return xmsOutOfMemory;
    }
    for (uint16_t i = 0; i < extendedHandleCount; ++i) {
        if (blocks[i].bytes != nullptr) {
            continue;
        }
        // calloc leaves untouched pages unmapped: a block costs only what is written to it.
        uint32_t size = uint32_t(kilobytes) * 1024;
        void* bytes = std::calloc(size == 0 ? 1 : size, 1);
        if (bytes == nullptr) {
            return xmsOutOfMemory;
        }
        blocks[i] = ExtendedBlock{static_cast<uint8_t*>(bytes), size};
        kilobytesInUse += kilobytes;
        handle = uint16_t(i + 1);
        return 0;
    }
    return xmsNoHandles;
}

uint8_t freeExtended(uint16_t handle) {
    ExtendedBlock* block = blockOf(handle);
    if (block == nullptr) {
        return xmsBadHandle;
    }
    std::free(block->bytes);
    kilobytesInUse -= block->size / 1024;
    *block = ExtendedBlock{};
    return 0;
}

uint8_t moveExtended(const ExtendedMove& move) {
    if (move.length % 2 != 0) {
        return xmsBadLength;
    }
    bool badHandle = false;
    const uint8_t* source = moveEnd(move.sourceHandle, move.sourceOffset, move.length, badHandle);
    if (source == nullptr) {
        return badHandle ? xmsBadSourceHandle : xmsBadSourceOffset;
    }
    uint8_t* target = moveEnd(move.destHandle, move.destOffset, move.length, badHandle);
    if (target == nullptr) {
        return badHandle ? xmsBadDestHandle : xmsBadDestOffset;
    }
    if (move.length != 0) {
        std::memmove(target, source, move.length);
    }
    return 0;
}

uint32_t freeExtendedKilobytes() {
    return extendedMemoryKilobytes - kilobytesInUse;
}

void resetExtendedMemory() {
    for (uint16_t handle = 1; handle <= extendedHandleCount; ++handle) {
        freeExtended(handle);
    }
}
