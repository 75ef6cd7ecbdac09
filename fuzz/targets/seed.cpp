// fuzz_seed IMAGE OUTPUT [PICK ...]: writes the input form of a disk image (its non-zero
// sectors), so that fixture images can seed the corpora; with several picks, one input each,
// named OUTPUT-PICK.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_seed IMAGE OUTPUT [PICK ...]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "fuzz_seed: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> image(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
    image.resize((image.size() + 511) / 512 * 512, 0);
    // A few keys that open a directory, the properties panel and the delete question.
    const std::vector<uint8_t> keys{8, 8, 23, 6, 8, 2, 8, 20, 14, 2, 0, 8, 2};
    std::vector<std::string> picks(argv + 3, argv + argc);
    bool named = !picks.empty();
    if (!named)
        picks.push_back("0");
    for (const std::string& pick : picks) {
        std::vector<uint8_t> input =
            fuzzing::encodeInput(image, uint32_t(std::strtoul(pick.c_str(), nullptr, 0)), keys);
        std::string name = named ? std::string(argv[2]) + "-" + pick : std::string(argv[2]);
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
        if (!out)
            return 1;
    }
    return 0;
}
