#include "shell/commands.h"

#include <vector>

#include "fat/directory.h"
#include "fat/discovery.h"
#include "fat/fat.h"
#include "fat/volume.h"
#include "memory/blocks.h"
#include "screen/strings.h"
#include "shell/copyout.h"
#include "shell/state.h"

namespace {

std::string foldedCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return out;
}

// Whether `component` names the entry: its long name or its 8.3 name (with or without the dot
// a directory's extension has), case aside.
bool names(const std::string& component, const NamedEntry& named) {
    std::string wanted = foldedCase(component);
    if (!named.longName.empty() && foldedCase(utf8OfLongName(named.longName)) == wanted) {
        return true;
    }
    NamedEntry plain{named.entry, {}};
    plain.entry.reserved[0] = 0;
    std::string shortName = foldedCase(hostNameOf(plain));
    if (shortName == wanted) {
        return true;
    }
    std::string undotted = shortName;
    std::erase(undotted, '.');
    return (named.entry.attr & attrDirectory) && undotted == wanted;
}

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace

bool startScriptCommand() {
    initBlockTable();
    driveTableSegment = allocBlock(4096, 1, 1).segment;
    directoryBufferSegment = allocBlock(4096, 16, 1).segment;
    fatBufferSegment = allocBlock(4096, 16, 1).segment;
    currentPath[0] = cr;
    currentDirCluster = 0;
    discoverDrives();
    return driveCount() > 0;
}

void endScriptCommand() {
    freeBlock(fatBufferSegment);
    freeBlock(directoryBufferSegment);
    freeBlock(driveTableSegment);
}

PathFound findPath(const std::string& path, NamedEntry& entry) {
    if (path.size() < 2 || path[1] != ':') {
        return PathFound::Nothing;
    }
    uint8_t letter = upperChar(uint8_t(path[0]));
    VolumeRecord record;
    if (!findDrive(letter, record)) {
        return PathFound::Nothing;
    }
    currentPath[0] = cr;
    selectDrive(letter);
    if (currentVolume.fatType == fat12) {
        loadFat12Table();
    }
    std::vector<std::string> parts = componentsOf(path.substr(2));
    uint32_t directory = 0;
    for (size_t n = 0; n < parts.size(); ++n) {
        std::vector<NamedEntry> entries;
        listEntries(directory, entries);
        const NamedEntry* match = nullptr;
        for (const NamedEntry& candidate : entries) {
            if (!isVolumeLabel(candidate.entry.attr) && names(parts[n], candidate)) {
                match = &candidate;
                break;
            }
        }
        if (match == nullptr) {
            return PathFound::Nothing;
        }
        bool last = n + 1 == parts.size();
        if (!last &&
            (!(match->entry.attr & attrDirectory) || !isDataCluster(startCluster(match->entry)))) {
            return PathFound::Nothing;
        }
        if (last) {
            entry = *match;
            // ".." of a directory below the root names the root itself.
            if ((entry.entry.attr & attrDirectory) && startCluster(entry.entry) == 0) {
                return PathFound::Root;
            }
            return PathFound::Entry;
        }
        directory = startCluster(match->entry);
    }
    return PathFound::Root;
}
