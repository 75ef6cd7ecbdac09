// Host folders that files taken out of an image are written to. Each name is one component
// below a folder held open by its descriptor, so no path is looked up by name again above it;
// no symbolic link is followed and an existing file is never opened for writing: nothing lands
// outside the folder chosen, and nothing already there is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A name fit to create below a folder: not empty, not "." or "..", no '/' and no NUL. Every
// operation below refuses any other name, whatever its caller made of it.
bool isSafeHostName(const std::string& name);

// Opens the folder at `path` (a link to a folder is followed here, where the user named it).
// False with the reason in `error`.
bool openHostFolder(const std::string& path, int& folder, std::string& error);
void closeHostFolder(int folder);

enum class HostCreate { Created, Exists, Failed };

// Makes folder `name` in `parent` and opens it. A folder already there is opened as it is
// (Exists); a file or a link of that name is left alone and is Failed, with the reason.
HostCreate makeHostFolder(int parent, const std::string& name, int& folder, std::string& error);
// Creates file `name` in `folder` for writing; never one that exists, not even through a link
// (Exists, nothing opened).
HostCreate createHostFile(int folder, const std::string& name, int& file, std::string& error);
// Writes all `bytes`; false with the reason (a full disk, a quota).
bool writeHostFile(int file, const uint8_t* data, size_t bytes, std::string& error);
// Closes the file, making sure its bytes were taken; false with the reason.
bool closeHostFile(int file, std::string& error);
// Removes file `name` from `folder` (a partial copy); a folder is never removed.
void removeHostFile(int folder, const std::string& name);

// A local date and time as a FAT record holds it.
struct HostTime {
    int year, month, day, hour, minute, second;
};
// Sets the modification (and access) time of an open file or folder; false when it could not.
bool setHostTime(int fileOrFolder, const HostTime& time);

// The process's working folder, empty when it cannot be told.
std::string hostWorkingFolder();
