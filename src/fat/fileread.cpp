#include "fat/fileread.h"

#include <algorithm>
#include <iterator>

#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"

namespace {

uint32_t bytesPerSector() {
    return volumeSectorBytes(currentVolume);
}

uint32_t clusterBytes() {
    return uint32_t(currentVolume.sectorsPerCluster) * bytesPerSector();
}

// What a chain value that is no data cluster says of the chain.
ReadEnd endOf(uint32_t value) {
    if (isEndOfChain(value)) {
        return ReadEnd::ChainEnded;
    }
    return value == 0 ? ReadEnd::FreeCluster : ReadEnd::BadCluster;
}

void stop(FileRead& read, ReadEnd why) {
    read.end = why;
    read.cluster = 0;
}

// Whether `cluster` lies in a run the read has passed.
bool passed(const FileRead& read, uint32_t cluster) {
    auto after = read.runs.upper_bound(cluster);
    return after != read.runs.begin() && std::prev(after)->second >= cluster;
}

// Moves the read on to `next`, the cluster after the current one in the chain: the current run
// grows when it follows on the disk, else a new run starts. False, the read stopped, when the
// chain has come back to a cluster it passed.
bool moveTo(FileRead& read, uint32_t next) {
    if (passed(read, next)) {
        stop(read, ReadEnd::Loop);
        return false;
    }
    if (next == read.cluster + 1) {
        read.runs[read.runStart] = next;
    } else {
        read.runStart = next;
        read.runs[next] = next;
    }
    read.cluster = next;
    read.clusterDone = 0;
    return true;
}

} // namespace

void startFileRead(FileRead& read, uint32_t start, uint32_t size) {
    read.cluster = start;
    read.clusterDone = 0;
    read.left = size;
    read.end = ReadEnd::Whole;
    read.runStart = start;
    read.runs.clear();
    read.runs[start] = start;
    if (size > 0 && (currentVolume.sectorsPerCluster == 0 || !isDataCluster(start))) {
        stop(read, start == 0 ? ReadEnd::ChainEnded : endOf(start));
    }
}

uint32_t readFilePiece(FileRead& read, uint32_t segment, uint32_t room) {
    if (read.left == 0 || read.cluster == 0) {
        return 0;
    }
    const uint32_t sector = bytesPerSector();
    const uint32_t cluster = clusterBytes();
    room = room / sector * sector;
    if (read.clusterDone == cluster) {
        uint32_t next = getFatEntry(read.cluster);
        if (!isDataCluster(next)) {
            stop(read, endOf(next));
            return 0;
        }
        if (!moveTo(read, next)) {
            return 0;
        }
    }
    const uint32_t first = clusterToSector(read.cluster) + read.clusterDone / sector;
    uint32_t runBytes = 0;  // sectors of the run, in bytes
    uint32_t fileBytes = 0; // the file's bytes among them
    for (;;) {
        uint32_t take = std::min(cluster - read.clusterDone, room - runBytes);
        uint32_t fileTake = std::min(take, read.left - fileBytes);
        take = (fileTake + sector - 1) / sector * sector;
        runBytes += take;
        fileBytes += fileTake;
        read.clusterDone += take;
        if (fileBytes == read.left || runBytes == room || read.clusterDone < cluster) {
            break;
        }
        // The cluster is done: the transfer goes on only into the cluster right after it, and
        // only when the chain does not come back there (it would be read again next time).
        uint32_t next = getFatEntry(read.cluster);
        if (next != read.cluster + 1 || !isDataCluster(next) || passed(read, next)) {
            break;
        }
        moveTo(read, next);
    }
    if (!readSectors(first, uint16_t(runBytes / sector), segment, 0)) {
        stop(read, ReadEnd::ReadFailed);
        return 0;
    }
    read.left -= fileBytes;
    if (read.left == 0) {
        read.cluster = 0;
    }
    return fileBytes;
}
