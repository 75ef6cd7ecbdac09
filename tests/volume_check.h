// An independent reader of a FAT volume held in an image file, for the sweeps: which directory
// entries are live (reachable from the root through entries not marked deleted), and whether any
// of their chains runs into a free cluster in one of the FAT copies. Written apart from src/fat so
// that it can judge it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace volumecheck {

inline uint16_t rd16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Volume {
    int fd = -1;
    uint64_t base = 0; // byte offset of the boot sector in the file
    uint32_t sectorsPerCluster = 0, reserved = 0, fats = 0, rootEntries = 0, sectorsPerFat = 0;
    uint32_t totalSectors = 0, rootCluster = 0, fatBits = 0, clusters = 0;
    uint64_t rootStart = 0, dataStart = 0;
    std::vector<uint8_t> fat; // every copy, as on the disk

    std::vector<uint8_t> sectors(uint64_t first, uint32_t count) const {
        std::vector<uint8_t> out(size_t(count) * 512, 0);
        if (pread(fd, out.data(), out.size(), off_t(base + first * 512)) < 0)
            out.clear();
        return out;
    }

    uint32_t entry(uint32_t copy, uint32_t cluster) const {
        size_t at = size_t(copy) * sectorsPerFat * 512;
        switch (fatBits) {
        case 12: {
            size_t o = at + size_t(cluster) * 3 / 2;
            uint16_t w = rd16(&fat[o]);
            return cluster & 1 ? w >> 4 : w & 0xFFF;
        }
        case 16:
            return rd16(&fat[at + size_t(cluster) * 2]);
        default:
            return rd32(&fat[at + size_t(cluster) * 4]) & 0x0FFFFFFF;
        }
    }
    bool isData(uint32_t c) const { return c >= 2 && c < clusters + 2; }
    bool isEnd(uint32_t v) const {
        return v >= (fatBits == 12 ? 0xFF8u : fatBits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
    }
    uint64_t clusterSector(uint32_t c) const {
        return dataStart + uint64_t(c - 2) * sectorsPerCluster;
    }
};

// Opens the volume whose boot sector lies `base` bytes into `path`; false when it is no FAT
// volume the reader understands.
inline bool openVolume(const std::string& path, uint64_t base, Volume& v) {
    v.fd = open(path.c_str(), O_RDONLY);
    if (v.fd < 0)
        return false;
    v.base = base;
    std::vector<uint8_t> boot = v.sectors(0, 1);
    if (boot.size() != 512 || rd16(&boot[11]) != 512 || boot[13] == 0 || boot[16] == 0)
        return false;
    v.sectorsPerCluster = boot[13];
    v.reserved = rd16(&boot[14]);
    v.fats = boot[16];
    v.rootEntries = rd16(&boot[17]);
    v.totalSectors = rd16(&boot[19]) ? rd16(&boot[19]) : rd32(&boot[32]);
    v.sectorsPerFat = rd16(&boot[22]) ? rd16(&boot[22]) : rd32(&boot[36]);
    uint32_t rootSectors = (v.rootEntries * 32 + 511) / 512;
    v.rootStart = v.reserved + uint64_t(v.fats) * v.sectorsPerFat;
    v.dataStart = v.rootStart + rootSectors;
    v.clusters = uint32_t((v.totalSectors - v.dataStart) / v.sectorsPerCluster);
    v.fatBits = v.clusters < 4085 ? 12 : v.clusters < 65525 ? 16 : 32;
    v.rootCluster = v.fatBits == 32 ? rd32(&boot[44]) : 0;
    v.fat = v.sectors(v.reserved, v.fats * v.sectorsPerFat);
    return !v.fat.empty();
}

inline void closeVolume(Volume& v) {
    if (v.fd >= 0)
        close(v.fd);
    v.fd = -1;
}

// Problems of the live entries: a chain that meets a free cluster, or a value that is no data
// cluster and no end, in any FAT copy. Empty when there are none.
inline std::vector<std::string> liveChainProblems(const Volume& v) {
    std::vector<std::string> problems;
    auto checkChain = [&](uint32_t start, const std::string& name) {
        for (uint32_t copy = 0; copy < v.fats; ++copy) {
            std::set<uint32_t> seen;
            for (uint32_t c = start; !seen.count(c);) {
                seen.insert(c);
                uint32_t next = v.entry(copy, c);
                if (next == 0) {
                    problems.push_back(name + ": cluster " + std::to_string(c) +
                                       " is free in FAT " + std::to_string(copy + 1));
                    break;
                }
                if (v.isEnd(next))
                    break;
                if (!v.isData(next)) {
                    problems.push_back(name + ": cluster " + std::to_string(c) + " holds " +
                                       std::to_string(next) + " in FAT " +
                                       std::to_string(copy + 1));
                    break;
                }
                c = next;
            }
        }
    };
    // The slots of a directory: the root area or a chain (followed in the first copy).
    auto slotsOf = [&](uint32_t cluster) {
        std::vector<uint8_t> bytes;
        if (cluster == 0 && v.fatBits != 32)
            return v.sectors(v.rootStart, (v.rootEntries * 32 + 511) / 512);
        std::set<uint32_t> seen;
        for (uint32_t c = cluster == 0 ? v.rootCluster : cluster; v.isData(c) && !seen.count(c);
             c = v.entry(0, c)) {
            seen.insert(c);
            std::vector<uint8_t> part = v.sectors(v.clusterSector(c), v.sectorsPerCluster);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    };
    if (v.fatBits == 32)
        checkChain(v.rootCluster, "the root");
    std::vector<std::pair<uint32_t, std::string>> dirs{{0, ""}};
    std::set<uint32_t> entered{0};
    while (!dirs.empty()) {
        auto [cluster, path] = dirs.back();
        dirs.pop_back();
        std::vector<uint8_t> slots = slotsOf(cluster);
        for (size_t o = 0; o + 32 <= slots.size(); o += 32) {
            const uint8_t* s = &slots[o];
            if (s[0] == 0)
                break;
            if (s[0] == 0xE5 || s[11] == 0x0F || (s[11] & 0x08) || s[0] == '.')
                continue;
            std::string name = path + "/" + std::string(reinterpret_cast<const char*>(s), 11);
            uint32_t start = uint32_t(rd16(s + 20)) << 16 | rd16(s + 26);
            if (start == 0)
                continue;
            if (!v.isData(start)) {
                problems.push_back(name + ": start cluster " + std::to_string(start));
                continue;
            }
            checkChain(start, name);
            if ((s[11] & 0x10) && !entered.count(start)) {
                entered.insert(start);
                dirs.push_back({start, name});
            }
        }
    }
    return problems;
}

} // namespace volumecheck
