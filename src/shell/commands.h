// Commands that run without the file manager's window (--extract and its kin): the blocks and
// the drives set up as start-up sets them up, and paths in which long names may stand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fat/entries.h"

// Takes the buffers the disk layer needs and discovers the drives. False when no drive holds a
// volume (discovery's notes say why).
bool startScriptCommand();
// Gives the buffers back.
void endScriptCommand();

// What a path such as C:\DOS\README.TXT names: an entry, a drive's root, or nothing.
enum class PathFound { Entry, Root, Nothing };
// Looks the path up from the root of its drive, which becomes the current volume. "\" and "/"
// both separate; each component is a long name or an 8.3 name, in any case. On Entry `entry` is
// what the last component names. Nothing also for a path with no drive, or one that goes on
// below a file.
PathFound findPath(const std::string& path, NamedEntry& entry);

// --drives: what discovery found for one volume.
struct VolumeFacts {
    uint8_t letter;
    uint8_t biosDrive;
    std::string partition; // "primary partition 1 (type 0x0C)", "floppy", "whole disk"
    uint32_t firstSector;  // of the disk, in the volume's sectors
    uint32_t sectors;
    uint16_t bytesPerSector;
    std::string fatType; // FAT12, FAT16, FAT32
    uint32_t clusterBytes;
    std::string label;  // UTF-8, trailing spaces gone; empty when the volume has none
    std::string serial; // XXXX-XXXX; empty when the boot sector keeps none
};
// Every volume in letter order. A boot sector that cannot be read leaves label and serial empty.
std::vector<VolumeFacts> volumeFacts();
// The facts as one tab-separated line, `image` the file the volume is on.
std::string volumeLine(const VolumeFacts& facts, const std::string& image);

// --list: the entries of a directory (or the one entry a file path names) as JSON objects.
struct ListRequest {
    bool recursive; // every directory below too, each once
    bool deleted;   // deleted records too, each with "deleted"
};
struct ListOutcome {
    bool found;                        // false: the path names nothing
    std::vector<std::string> failures; // a directory that could not be read whole, and why
};
// Each object is handed to `line` as it is made, in the order of the directory's slots; a
// directory's entries follow its own entry when the walk is recursive.
ListOutcome listPath(const std::string& path, const ListRequest& request,
                     const std::function<void(const std::string&)>& line);
// A JSON string holding UTF-8 `text`: quotes, backslashes and every control character (C0, DEL,
// C1) escaped.
std::string jsonString(const std::string& text);
