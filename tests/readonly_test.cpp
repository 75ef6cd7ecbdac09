// Read-only images: every kind of deletion under -r fails with " DISK WRITE ERROR" on the screen
// and leaves the image's SHA-256 as it was, on FAT12, FAT16 and FAT32.
#include "sweep.h"

namespace {

using namespace sweep;

std::string sha256(const std::string& path) {
    return runCommand("sha256sum < " + quote(path)).output;
}

TEST(ReadOnly, EveryDeletionReportsTheWriteErrorAndChangesNoByte) {
    std::string dir = scratchDir("readonly");
    std::string sources = dir + "/sources";
    makeSources(sources);
    // Root: TREE, KEEP, ONE.TXT, "Another long name.dat"; in KEEP: ".", "..", K1.TXT, ...
    const struct {
        const char* what;
        const char* keys;
    } deletions[] = {
        {"a tree", "Del Enter"},
        {"a directory of files", "Down Del Enter"},
        {"a file", "Down Down Del Enter"},
        {"a file with a long name", "Down Down Down Del Enter"},
        {"a file in a subdirectory", "Down Enter Down Down Del Enter"},
    };
    for (const VolumeKind& kind : volumeKinds) {
        std::string image = dir + "/" + kind.name + ".img";
        makeImage(kind, sources, image);
        std::string before = sha256(image);
        for (const auto& d : deletions) {
            SCOPED_TRACE(std::string(kind.name) + ", " + d.what);
            std::string screen = dir + "/screen.txt";
            CommandResult r = runDirbox(image, d.keys, "", "-r", screen);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(testdata::readFile(screen).find(" DISK WRITE ERROR"), std::string::npos)
                << testdata::readFile(screen);
            EXPECT_EQ(sha256(image), before);
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
