// Test helpers shared by the shell's in-process tests and the end-to-end tests of the binary:
// the fixture images of make-shell-images.sh (built once per script version and shared between
// test processes), private copies of them, byte patches of directory entries and fsck.fat.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace testdata {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string uniqueName() {
    static std::mt19937_64 generator(std::random_device{}());
    std::ostringstream name;
    name << std::hex << generator();
    return name.str();
}

inline std::filesystem::path scratchRoot() {
    auto root = std::filesystem::temp_directory_path() / "dirbox-shell-tests";
    std::filesystem::create_directories(root);
    return root;
}

// The directory holding the images that testdata/`script` builds, made on first use and again
// when the script changes; test processes running side by side share it.
inline std::string buildFixtures(const std::string& script) {
    std::string path = std::string(DIRBOX_SOURCE_DIR) + "/src/shell/testdata/" + script;
    std::string text = readFile(path);
    if (text.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream version;
    version << std::hex << std::hash<std::string>{}(text);
    auto final = scratchRoot() / (script + "-" + version.str());
    if (!std::filesystem::exists(final / "done")) {
        auto building = scratchRoot() / ("building-" + uniqueName());
        std::string command = "bash '" + path + "' '" + building.string() + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error(script + " failed");
        }
        writeFile((building / "done").string(), "");
        std::error_code ec;
        std::filesystem::rename(building, final, ec);
        if (ec) { // another test process got there first
            std::filesystem::remove_all(building, ec);
        }
    }
    return final.string();
}

// The directory holding the fixture images of make-shell-images.sh.
inline const std::string& imageDir() {
    static const std::string dir = buildFixtures("make-shell-images.sh");
    return dir;
}

// A private, writable copy of fixture image `name`; removed by the caller's cleanup or left in
// the scratch directory.
inline std::string copyImage(const std::string& name) {
    auto target = scratchRoot() / (uniqueName() + "-" + name);
    std::filesystem::copy_file(std::filesystem::path(imageDir()) / name, target);
    return target.string();
}

constexpr uint64_t partitionOffset = 2048 * 512; // the FAT16 volume of main.img and twenty.img

inline uint16_t get16(const std::string& b, uint64_t o) {
    return uint16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8);
}

struct VolumeLayout {
    uint64_t volume;     // byte offset of the boot sector
    uint64_t rootOffset; // byte offset of the root area
    uint32_t rootStart;  // its sector number in the image
    uint64_t dataOffset; // byte offset of cluster 2
    uint32_t sectorsPerCluster;
};

inline VolumeLayout layoutOf(const std::string& image, uint64_t volume) {
    VolumeLayout l{};
    l.volume = volume;
    uint32_t reserved = get16(image, volume + 14);
    uint32_t fats = uint8_t(image[volume + 16]);
    uint32_t rootEntries = get16(image, volume + 17);
    uint32_t perFat = get16(image, volume + 22);
    l.sectorsPerCluster = uint8_t(image[volume + 13]);
    l.rootStart = uint32_t(volume / 512) + reserved + fats * perFat;
    l.rootOffset = uint64_t(l.rootStart) * 512;
    l.dataOffset = l.rootOffset + rootEntries * 32;
    return l;
}

// Byte offset of the entry whose 11-byte name is `name11` in the directory at `dirOffset`
// (`slots` slots long); 0 when absent.
inline uint64_t findSlot(const std::string& image, uint64_t dirOffset, const std::string& name11,
                         uint32_t slots = 512) {
    for (uint32_t i = 0; i < slots; ++i) {
        uint64_t o = dirOffset + i * 32;
        if (image.compare(o, 11, name11) == 0) {
            return o;
        }
    }
    return 0;
}

inline uint32_t slotCluster(const std::string& image, uint64_t slot) {
    return uint32_t(get16(image, slot + 20)) << 16 | get16(image, slot + 26);
}

inline uint64_t clusterOffset(const VolumeLayout& l, uint32_t cluster) {
    return l.dataOffset + uint64_t(cluster - 2) * l.sectorsPerCluster * 512;
}

inline void patch16(const std::string& path, uint64_t offset, uint16_t value) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    char bytes[2] = {char(value & 0xFF), char(value >> 8)};
    f.write(bytes, 2);
}

inline void patch32(const std::string& path, uint64_t offset, uint32_t value) {
    patch16(path, offset, uint16_t(value));
    patch16(path, offset + 2, uint16_t(value >> 16));
}

// Line `row` (0-based) of a text screen dump, without its newline; empty past the last.
inline std::string screenLine(const std::string& screen, int row) {
    size_t start = 0;
    for (int r = 0; r < row && start != std::string::npos; ++r) {
        start = screen.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    if (start == std::string::npos) {
        return "";
    }
    return screen.substr(start, screen.find('\n', start) - start);
}

// Output of a command (standard output and error) and its exit status.
struct CommandResult {
    int status;
    std::string output;
};

// The text as one single-quoted word for /bin/sh.
inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline CommandResult runCommand(const std::string& command) {
    CommandResult result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// fsck.fat -n on the volume at byte `volume` of the image; empty when clean, its report
// otherwise.
inline std::string fsckProblems(const std::string& imagePath, uint64_t volume) {
    std::string image = readFile(imagePath);
    std::string volumePath = imagePath + ".volume";
    writeFile(volumePath, image.substr(volume));
    CommandResult r = runCommand("fsck.fat -n '" + volumePath + "'");
    std::filesystem::remove(volumePath);
    return r.status == 0 ? std::string() : r.output;
}

// Cells [col, col + count) of screen row `row` of a text dump, as UTF-8.
inline std::string screenCells(const std::string& dump, size_t row, size_t col, size_t count) {
    size_t at = 0;
    for (size_t r = 0; r < row && at != std::string::npos; ++r) {
        at = dump.find('\n', at);
        at = at == std::string::npos ? at : at + 1;
    }
    if (at == std::string::npos) {
        return "";
    }
    auto next = [&](size_t i) {
        unsigned char c = uint8_t(dump[i]);
        return i + (c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4);
    };
    for (size_t c = 0; c < col && at < dump.size() && dump[at] != '\n'; ++c) {
        at = next(at);
    }
    size_t end = at;
    for (size_t c = 0; c < count && end < dump.size() && dump[end] != '\n'; ++c) {
        end = next(end);
    }
    return dump.substr(at, end - at);
}

} // namespace testdata
