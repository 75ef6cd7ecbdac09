// Every input the fuzzers ever found crashing, hanging or breaking a check, replayed through the
// harness they were found with. A new finding goes into fuzz/regressions/TARGET/ with the fix.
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

// A volume of 4096-byte sectors, held as the input's 512-byte units like any other: listed,
// looked up and deleted from with every check holding.
TEST(FuzzRegressions, AVolumeOfLargerSectorsPassesEveryTarget) {
    char dir[] = "/tmp/dirbox-fuzz-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string image = std::string(dir) + "/4k.img";
    std::string script = "set -e; cd " + std::string(dir) +
                         "; export MTOOLS_SKIP_CHECK=1; printf one > one; head -c 9000 /dev/zero"
                         " | tr '\\0' x > big; mkfs.fat -C -S 4096 -F 16 -s 1 --invariant 4k.img"
                         " 20000 >/dev/null; mmd -i 4k.img ::/A ::/A/B; mcopy -i 4k.img one"
                         " ::/ONE.TXT; mcopy -i 4k.img big '::/A/a long name.bin'; mcopy -i 4k.img"
                         " one ::/A/B/TWO";
    ASSERT_EQ(std::system(script.c_str()), 0);
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    ASSERT_EQ(bytes.size(), 20000u * 1024);
    uint32_t deletionsBefore = fuzzing::deletionsChecked();
    for (uint32_t pick = 0; pick < 8; ++pick) {
        SCOPED_TRACE("pick " + std::to_string(pick));
        std::vector<uint8_t> input =
            fuzzing::encodeInput(bytes, pick * 0x100, {8, 8, 23, 6, 8, 2, 8, 20, 14, 2, 0, 8, 2});
        EXPECT_EQ(fuzzing::exploreImage(input.data(), input.size()), "");
        EXPECT_EQ(fuzzing::deleteInImage(input.data(), input.size()), "");
        EXPECT_EQ(fuzzing::runKeys(input.data(), input.size()), "");
    }
    EXPECT_EQ(fuzzing::deletionsChecked() - deletionsBefore, 8u) << "every pick deletes an entry";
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
