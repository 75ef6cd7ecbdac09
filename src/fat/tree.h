// A walk of a volume's whole directory tree from its root, each directory read once, for the
// search: every listable record is handed to the caller with its long name, directory after
// directory, and the caller may stop the walk after each.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fat/directory.h"
#include "fat/longname.h"

// A directory the walk reached: its record in its parent (index 0 is the root, whose record is
// all zero) and its start cluster (0: the root).
struct TreeDirectory {
    DirEntry entry;
    int32_t parent; // index of the parent directory; -1 for the root
    uint32_t cluster;
};

// A listable record (no "." or "..", no volume label) of directory `directory`.
struct TreeRecord {
    const DirEntry& entry;
    const LongName* longName; // null when the record has none
    int32_t directory;
};

enum class TreeStep { Go, Stop };

struct TreeWalkEvents {
    std::function<void(const TreeRecord&)> record;
    // After each directory the walk has read whole; Stop ends the walk there.
    std::function<TreeStep()> directoryDone;
};

struct VolumeTree {
    std::vector<TreeDirectory> directories; // in the order reached, the root first
    bool stopped;                           // the caller ended the walk early
};

// Walks the current volume's tree depth first, each directory's records in their order before
// the directories below it, as `mdir -/` lists a tree. A directory is entered once, by the first
// record that leads to it: a subdirectory whose chain is the root's, an ancestor's or one
// already walked (a cycle, a cross-linked chain) is listed but not entered again, so the walk
// always ends. Records of a part that cannot be read are the zeroes left for it.
void walkVolumeTree(VolumeTree& tree, const TreeWalkEvents& events);
