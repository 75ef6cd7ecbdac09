// Test support of the disk layer, shared by its tests and the fuzz harness: a machine started as
// the shell's start-up starts it, with no disk attached, no fault set and no volume selected.
#pragma once

#include <cstring>

#include "fat/directory.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace testsupport {

// The block table, DriveTable, DirectoryBuffer and FatBuffer taken in start-up's order, so that
// every segment is the one a real run gets.
inline void startDiskMachine() {
    detachAllImages();
    clearFaults();
    resetMachine();
    initBlockTable();
    driveTableSegment = allocBlock(4096, 1, 1).segment;
    directoryBufferSegment = allocBlock(4096, 16, 1).segment;
    fatBufferSegment = allocBlock(4096, 16, 1).segment;
    std::memset(currentPath, 0, sizeof currentPath);
    currentDirCluster = 0;
    currentVolume = VolumeRecord{};
    takeDiskFailures();
    clearTransferCounters();
}

} // namespace testsupport
