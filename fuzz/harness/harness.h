// What the fuzz targets run on one input, shared by the libFuzzer binaries (clang) and the
// replay of the committed regression inputs in the normal test suite (gcc).
//
// An input describes a disk image sparsely, so that small inputs can hold FAT16 and FAT32
// volumes and partitioned disks:
//   bytes 0-3   image size in sectors (little-endian; clamped to 1 .. imageSectorLimit)
//   bytes 4-7   pick: which volume and entry a deletion takes, which image the key run uses
//   bytes 8-9   number of key bytes K that follow (only the key run reads them)
//   K bytes     keys, one table index each
//   then records of a 4-byte sector number (taken modulo the image size) and 512 bytes
// A short tail is ignored. Sectors no record names are zero, and only the sectors named are
// held: the image is attached sparse, so that an input costs what it names, not its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

namespace fuzzing {

constexpr uint32_t imageSectorLimit = 1u << 18; // 128 MiB: room for the fixture disks

struct FuzzInput {
    uint32_t sectors;   // image size; 0 when the input is too short to describe one
    SparseSectors held; // the sectors records name, by number
    uint32_t pick;
    std::vector<uint8_t> keys;
};

FuzzInput decodeInput(const uint8_t* data, size_t size);
// The input form of an image (its non-zero sectors), for seeding.
std::vector<uint8_t> encodeInput(const std::vector<uint8_t>& image, uint32_t pick,
                                 const std::vector<uint8_t>& keys);

// Each returns "" when every check held, otherwise what broke. A crash or a hang is left to the
// sanitizers and the fuzzer's timeout.
//
// Discovery, every drive selected, every reachable directory loaded, each entry's properties
// computed, its name looked up and its path resolved; none of it may write.
std::string exploreImage(const uint8_t* data, size_t size);
// The same, then the deletion of one entry the pick chooses, checked against the image before:
// no sector outside the volume's FATs, root area, FSInfo and the directory clusters of the
// entry's parent and tree changed; no FAT entry outside the deleted chains changed, and those
// inside only to free (a later FAT16/FAT32 copy may also take the first copy's value, since a
// changed FAT sector is written to every copy from the first).
std::string deleteInImage(const uint8_t* data, size_t size);
// Deletions deleteInImage has made and checked since the program started.
uint32_t deletionsChecked();
// The file manager on the input's keys, on the image or (pick bit 0) the demo set, checked at
// every wait for a key: one "DIRECTORY BOX" on the screen, at most two windows open, the main
// window's frames as they were at the first wait wherever no other window or list covers them.
std::string runKeys(const uint8_t* data, size_t size);

} // namespace fuzzing
