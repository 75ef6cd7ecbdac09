/*
 * Walks the tree with an explicit stack of directory indices in place of recursion, so depth costs
 * no call stack. Reading a directory appends its subdirectories to tree.directories and their
 * indices to a list, which the walk then stacks. A set of start clusters already entered keeps
 * cycles and shared chains from being read twice.
 */
#include "fat/tree.h"

#include <unordered_set>

#include "fat/fat.h"
#include "fat/volume.h"
#include "platform/platform.h"

namespace {

bool isDotRecord(const uint8_t* slot) {
    return slot[0] == '.';
}

// Reads directory `index` of the tree whole, handing its records out and noting the
// subdirectories below it, in their order, in `below`.
void readTreeDirectory(VolumeTree& tree, int32_t index, const TreeWalkEvents& events,
                       std::vector<int32_t>& below, std::unordered_set<uint32_t>& entered) {
    DirectoryLoad load;
    startDirectoryLoad(load, tree.directories[size_t(index)].cluster);
    LongNameGatherer gatherer;
    startGathering(gatherer);
    LongName name;
    while (uint32_t bytes = loadDirectoryPart(load)) {
        const uint8_t* part = farPointer(directoryBufferSegment, 0, bytes);
        for (uint32_t offset = 0; offset + dirEntryBytes <= bytes; offset += dirEntryBytes) {
            const uint8_t* slot = part + offset;
            // Gathered before anything is skipped, since the pieces of a long name lie in slots of
            // their own ahead of the record.
            bool named = gatherLongName(gatherer, slot, name);
            if (!isValidEntry(slot) || isDotRecord(slot) || isVolumeLabel(slot[0x0B])) {
                continue;
            }
            DirEntry entry = decodeDirEntry(slot);
            events.record(TreeRecord{entry, named ? &name : nullptr, index});
            uint32_t cluster = startCluster(entry);
            // The set is asked last, so only a directory with a usable cluster is marked as
            // entered.
            if ((entry.attr & attrDirectory) != 0 && isDataCluster(cluster) &&
                entered.insert(cluster).second) {
                tree.directories.push_back(TreeDirectory{entry, index, cluster});
                below.push_back(int32_t(tree.directories.size() - 1));
            }
        }
    }
}

} // namespace

void walkVolumeTree(VolumeTree& tree, const TreeWalkEvents& events) {
    tree.directories.clear();
    tree.stopped = false;
    tree.directories.push_back(TreeDirectory{DirEntry{}, -1, 0});
    std::unordered_set<uint32_t> entered;
    // A root with a cluster of its own is marked too, so a record leading back to it is not
    // entered.
    if (currentVolume.rootCluster != 0) {
        entered.insert(currentVolume.rootCluster);
    }
    // Directories still to read, the next on top.
    std::vector<int32_t> pending = {0};
    std::vector<int32_t> below;
    while (!pending.empty()) {
        int32_t index = pending.back();
        pending.pop_back();
        below.clear();
        readTreeDirectory(tree, index, events, below, entered);
        if (events.directoryDone() == TreeStep::Stop) {
            tree.stopped = true;
            return;
        }
        // Stacked in reverse: with 3, 4, 5 below, 3 ends on top and is read next.
        pending.insert(pending.end(), below.rbegin(), below.rend());
    }
}
