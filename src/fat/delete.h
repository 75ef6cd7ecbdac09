// Deleting files and directory trees: entries marked 0xE5 (with their long-name slots), chains
// freed in every FAT copy, the FAT32 free-cluster count kept right.
#pragma once

#include <cstdint>

#include "fat/directory.h"

struct TreeFrame {
    uint32_t cluster; // cluster of the parent directory being scanned
    uint32_t offset;  // byte offset of the subdirectory's slot in it
};
constexpr int treeStackFrames = 254;
extern TreeFrame treeStack[treeStackFrames];
extern int treeDepth; // frames in use; 0 before and after every deleteTree

// Deletes the file the path's last component names (the others walked from the root).
void deleteFile(uint8_t* path);
// Deletes entry `name` of directory `cluster` and frees its chain; true when the entry was found.
// `labels` says whether a label slot of that name may be the entry (findEntry).
bool deleteEntry(uint32_t cluster, const DirName& name, LabelSlots labels = LabelSlots::Match);
// Deletes the directory the path's last component names, with everything below it: the chain of
// every used record in the tree goes, whether the listing would show the record or not.
void deleteTree(uint8_t* path);
// Deletes directory entry `name` of directory `cluster` with everything below it (the shell's
// delete of a selected record, OLD.DIR included); true when the entry was found.
bool deleteTreeEntry(uint32_t cluster, const DirName& name, LabelSlots labels = LabelSlots::Match);
