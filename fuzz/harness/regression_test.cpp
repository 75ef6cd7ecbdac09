// Every input the fuzzers ever found crashing, hanging or breaking a check, replayed through the
// harness they were found with. A new finding goes into fuzz/regressions/TARGET/ with the fix.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "harness.h"
#include "headers.h"

namespace {

struct Target {
    const char* name;
    std::string (*run)(const uint8_t*, size_t);
};

const Target targets[] = {
    {"explore", fuzzing::exploreImage},
    {"delete", fuzzing::deleteInImage},
    {"keys", fuzzing::runKeys},
    {"headers", fuzzing::inspectHeaders},
};

std::vector<std::filesystem::path> inputsOf(const std::string& target) {
    std::vector<std::filesystem::path> files;
    auto dir = std::filesystem::path(DIRBOX_SOURCE_DIR) / "fuzz" / "regressions" / target;
    if (std::filesystem::is_directory(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryCommittedInputPassesItsTarget) {
    int replayed = 0;
    for (const Target& target : targets) {
        for (const auto& file : inputsOf(target.name)) {
            SCOPED_TRACE(std::string(target.name) + ": " + file.filename().string());
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            EXPECT_EQ(target.run(bytes.data(), bytes.size()), "");
            ++replayed;
        }
    }
    std::printf("%d regression inputs replayed\n", replayed);
}

// The harness itself on the demo set: its checks hold on sound volumes, for every volume and
// for entries all through the tree, deletions of files and of trees alike.
TEST(FuzzRegressions, SoundVolumesPassEveryTarget) {
    uint32_t deletionsBefore = fuzzing::deletionsChecked();
    for (int i = 0; i < demoImageCount(); ++i) {
        std::vector<uint8_t> image(size_t(demoImage(i).sectors) * 512, 0);
        for (const auto& [sector, bytes] : demoImageSectors(i))
            std::copy(bytes.begin(), bytes.end(), image.begin() + size_t(sector) * 512);
        for (uint32_t pick = 0; pick < 24; ++pick) {
            SCOPED_TRACE("demo image " + std::to_string(i) + ", pick " + std::to_string(pick));
            std::vector<uint8_t> keys{8, 8, 23, 6, 8, 2, 8, 20, 14, 2, 0, 8, 2};
            std::vector<uint8_t> input =
                fuzzing::encodeInput(image, pick * 0x101 + (pick & 1), keys);
            if (pick == 0) {
                EXPECT_EQ(fuzzing::exploreImage(input.data(), input.size()), "");
            }
            EXPECT_EQ(fuzzing::deleteInImage(input.data(), input.size()), "");
            if (pick < 4) {
                EXPECT_EQ(fuzzing::runKeys(input.data(), input.size()), "");
            }
        }
    }
    EXPECT_EQ(fuzzing::deletionsChecked() - deletionsBefore, 2u * 24u)
        << "every pick deletes an entry";
}

// The same on volumes of 4096 and 2048-byte sectors made by mkfs.fat and mtools: the harness
// reads them in their own sectors, so its checks hold there too.
TEST(FuzzRegressions, SoundVolumesOfLargerSectorsPassEveryTarget) {
    std::string dir = testing::TempDir() + "fuzz-sectors-" + std::to_string(getpid());
    const char* const formats[] = {"-F 12 -S 4096 -s 1 v.img 4096",
                                   "-F 16 -S 2048 -s 1 v.img 9000"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        std::string image = dir + "/v.img";
        std::string script = "set -e; rm -rf '" + dir + "'; mkdir -p '" + dir + "'; cd '" + dir +
                             "'; printf one > one; mkfs.fat -C --invariant " + format +
                             " >/dev/null; export MTOOLS_SKIP_CHECK=1;"
                             " mmd -i v.img ::/A ::/A/B; mcopy -i v.img one ::/ONE.TXT;"
                             " mcopy -i v.img one '::/A/a longer name.bin';"
                             " mcopy -i v.img one ::/A/B/TWO";
        ASSERT_EQ(std::system(script.c_str()), 0);
        std::ifstream in(image, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        for (uint32_t pick = 0; pick < 8; ++pick) {
            SCOPED_TRACE(pick);
            std::vector<uint8_t> input = fuzzing::encodeInput(bytes, pick * 0x101, {8, 8, 2});
            EXPECT_EQ(fuzzing::exploreImage(input.data(), input.size()), "");
            EXPECT_EQ(fuzzing::deleteInImage(input.data(), input.size()), "");
        }
    }
    std::filesystem::remove_all(dir);
}

// The input form keeps an image's sectors where they were, so seeds made from the fixture
// images are those images.
TEST(FuzzRegressions, InputFormRoundTripsAnImage) {
    std::vector<uint8_t> image(64 * 512, 0);
    image[0] = 0xEB;
    image[511] = 0xAA;
    image[40 * 512 + 7] = 0x42;
    image[63 * 512] = 1;
    std::vector<uint8_t> input = fuzzing::encodeInput(image, 7, {1, 2, 3});
    EXPECT_EQ(input.size(), 10u + 3u + 3u * (4u + 512u));
    fuzzing::FuzzInput decoded = fuzzing::decodeInput(input.data(), input.size());
    ASSERT_EQ(decoded.sectors, 64u);
    std::vector<uint8_t> held(size_t(decoded.sectors) * 512, 0);
    for (const auto& [sector, bytes] : decoded.held)
        std::copy(bytes.begin(), bytes.end(), held.begin() + size_t(sector) * 512);
    EXPECT_EQ(held, image);
    EXPECT_EQ(decoded.held.size(), 3u) << "only the sectors the input names are held";
    EXPECT_EQ(decoded.pick, 7u);
    EXPECT_EQ(decoded.keys, (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
