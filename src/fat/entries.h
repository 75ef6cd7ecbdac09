// A directory's entries as the grid lists them (the slots isValidEntry passes), each with its long
// name when the slots right before it carry a complete one for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/directory.h"

struct NamedEntry {
    DirEntry entry;
    std::u16string longName; // UCS-2 as stored, empty when the entry has none
    uint32_t sector = 0;     // the disk sector that holds its record,
    uint32_t offset = 0;     // and the record's byte offset in it
    bool deleted = false;    // a deleted record (its first byte 0xE5 as stored)
};

// Whether deleted records are listed too (with the long names their deleted slots still hold).
enum class DeletedRecords { Leave, Include };

// Lists directory `cluster` (0: the root) of the current volume, in the order of its slots. False
// when part of it could not be read: what was read is listed all the same. The sticky failure
// flags are taken (cleared) before and after: the answer is the report.
bool listEntries(uint32_t cluster, std::vector<NamedEntry>& entries,
                 DeletedRecords deleted = DeletedRecords::Leave);

// A long name as UTF-8: surrogate pairs joined, a lone surrogate as U+FFFD.
std::string utf8OfLongName(const std::u16string& name);
