// Real-mode memory: the 1 MiB that segment:offset addresses reach, with every access checked.
#include <cstdio>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace realmode {

alignas(16) uint8_t memory[realMemorySize];

} // namespace realmode

namespace {

std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

} // namespace

uint8_t* realMemoryBase() {
    return realmode::memory;
}

void realmode::outsideMemory(uint32_t segment, uint32_t offset, uint32_t length) {
    fatalError("memory access outside real-mode memory: " + hex(segment, 4) + ":" + hex(offset, 4) +
               " length " + std::to_string(length));
}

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

void resetMachine() {
    std::memset(realmode::memory, 0, sizeof realmode::memory);
    resetExtendedMemory();
    resetVideoState();
    resetKeyboardState();
}

void terminate(uint8_t code) {
    throw ProgramTerminated{code};
}

void fatalError(const std::string& message) {
    throw FatalError(message);
}
