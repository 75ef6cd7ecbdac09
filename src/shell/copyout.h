// Copying files and directory trees out of the current volume into a host folder. Nothing is
// written to the image. Every name is made safe before it reaches the host, and the tree is made
// below the folder's descriptor only (platform/folders.h), so nothing lands outside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/entries.h"

// What is copied: one entry of the current volume, or a whole root (its entries go straight
// into the folder). `path` is the entry's path as the user names it (C:\DOS\README.TXT), UTF-8.
struct CopySource {
    bool root;
    NamedEntry entry; // when not the root
    std::string path;
};

// An entry that could not be copied, and why.
struct CopyFailure {
    std::string path;
    std::string reason;
};

struct CopyOutcome {
    uint32_t copied;
    uint32_t skipped; // files already on the host, kept as they were
    uint32_t failed;
    uint64_t bytes; // bytes of the files copied
    bool stopped;   // the watch asked to stop
    std::vector<CopyFailure> failures;
    // Deleted files copied as far as recovery takes them: the bytes that came back of their sizes.
    uint32_t recoveredFiles;
    uint64_t recoveredBytes;
    uint64_t recoveredOf;
};

// Where a copy stands, given to the watch after each file.
struct CopyProgress {
    uint32_t filesDone;
    uint32_t filesTotal;
    uint64_t bytesDone;
    uint64_t bytesTotal;
    const std::string& current; // the path of the file just done
};
// Called after each file; false stops the copy there.
using CopyWatch = bool (*)(const CopyProgress& progress);

// The host name of an entry: its long name where it has one, else the 8.3 name (the case flags
// some systems keep in the record applied). Made safe: '/', NUL and control characters become
// '_'. Empty when what is left is no name a host file can have ("", "." or "..").
std::string hostNameOf(const NamedEntry& entry);

// Copies `source` into the open host folder `folder`. An existing file is kept and counted as
// skipped; a folder that exists is filled. A file whose chain ends early, leads out of the
// volume or cannot be read is removed again and named; every directory is copied once, so a
// tree whose directories loop ends. A deleted file (`entry.deleted`) is copied as recovery takes
// it back (fat/recover.h), cut where a cluster is in use, and counted copied. Uses a 64 KB block of
// its own while it runs.
CopyOutcome copyOut(const CopySource& source, int folder, CopyWatch watch);

// The summary: "3 copied, 1 skipped, 0 failed, 12345 bytes", and after a deleted file
// ", 512 of 700 bytes recovered".
std::string copySummary(const CopyOutcome& outcome);
