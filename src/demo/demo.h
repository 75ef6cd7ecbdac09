// The built-in demo set: images held in the binary as their non-zero sectors.
#pragma once

#include <array>
#include <cstdint>
#include <map>

struct DemoImage {
    uint8_t drive;    // 0x00 or 0x80
    uint32_t sectors; // size of the image in 512-byte sectors
};

// Number of demo images and their descriptions.
int demoImageCount();
DemoImage demoImage(int index);
// The sectors of demo image `index` that are not all zero, by sector number; every other sector
// of the image is zero. Only these take memory, however large the image.
using SparseDemoImage = std::map<uint32_t, std::array<uint8_t, 512>>;
SparseDemoImage demoImageSectors(int index);
