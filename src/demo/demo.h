// The built-in demo set: images held in the binary as their non-zero sectors.
#pragma once

#include <cstdint>
#include <vector>

struct DemoImage {
    uint8_t drive;     // 0x00 or 0x80
    uint32_t sectors;  // size of the image in 512-byte sectors
};

// Number of demo images and their descriptions.
int demoImageCount();
DemoImage demoImage(int index);
// The full bytes of demo image `index`.
std::vector<uint8_t> demoImageBytes(int index);
