// Commands that run without the file manager's window (--extract and its kin): the blocks and
// the drives set up as start-up sets them up, and paths in which long names may stand.
#pragma once

#include <string>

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
