// Real-mode memory: the 1 MiB that segment:offset addresses reach, with every access checked.
#include <cstdio>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

alignas(16) uint8_t realMemory[realMemorySize];

std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

} // namespace

uint8_t* realMemoryBase() {
    return realMemory;
}

uint32_t linearAddress(uint32_t segment, uint32_t offset, uint32_t length) {
    uint64_t address = uint64_t(segment) * 16 + offset;
    // Segments are 16-bit in real mode; a larger one is a mistake even if the sum still fits.
    if (segment > 0xFFFF || address + length > realMemorySize) {
        fatalError("memory access outside real-mode memory: " + hex(segment, 4) + ":" +
                   hex(offset, 4) + " length " + std::to_string(length));
    }
    return uint32_t(address);
}

uint8_t* farPointer(uint32_t segment, uint32_t offset, uint32_t length) {
    return realMemory + linearAddress(segment, offset, length);
}

uint8_t peek8(uint32_t segment, uint32_t offset) {
    return *farPointer(segment, offset, 1);
}

uint16_t peek16(uint32_t segment, uint32_t offset) {
    return le16(farPointer(segment, offset, 2));
}

uint32_t peek32(uint32_t segment, uint32_t offset) {
    return le32(farPointer(segment, offset, 4));
}

void poke8(uint32_t segment, uint32_t offset, uint8_t value) {
    *farPointer(segment, offset, 1) = value;
}

void poke16(uint32_t segment, uint32_t offset, uint16_t value) {
    putLe16(farPointer(segment, offset, 2), value);
}

void poke32(uint32_t segment, uint32_t offset, uint32_t value) {
    putLe32(farPointer(segment, offset, 4), value);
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
    std::memset(realMemory, 0, sizeof realMemory);
    resetVideoState();
    resetKeyboardState();
}

void terminate(uint8_t code) {
    throw ProgramTerminated{code};
}

void fatalError(const std::string& message) {
    throw FatalError(message);
}
