// The fuzz entry for the header checks of the virtual disk formats: what decides which files
// and addresses qemu-nbd is given, fed with hostile headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// The input taken as a whole virtual disk file and read as each format (qcow2, VMDK, VDI, VHD,
// VHDX) would read it; every name found must come out of the standard error cleaning as one
// line of well-formed UTF-8 without a control character. "" when every check held.
std::string inspectHeaders(const uint8_t* data, size_t size);

} // namespace fuzzing
