// F4 in the grid: the selected entry's cluster chain as runs, where it ends and how it compares
// with the size the entry claims.
#include <algorithm>
#include <cstdio>

#include "fat/chain.h"
#include "fat/directory.h"
#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/strings.h"
#include "shell/pager.h"
#include "shell/state.h"

namespace {

// What one showing of the report needs. showChain fills it before the pager starts, and the
// drawing and key functions read it from the single `report` below.
struct ChainReport {
    DirEntry entry;
    bool directory;
    bool rootArea; // a FAT12/FAT16 root: no chain, the fixed area
    ClusterChain chain;
    // Zero for directories, whose records claim no size.
    uint32_t claimed; // clusters the size takes (files)
    // An index into the report's lines, kept between 0 and lastTop() by act().
    uint32_t top;     // the line shown first
};
ChainReport report;

// Lines before the runs.
constexpr uint32_t headerLines = 10;

// Label, then its value.
void putField(uint16_t line, const char* label, const char* value) {
    putPagerText(line, putPagerText(line, 0, label, labelAttr), value, windowAttr);
}

void putFieldNumber(uint16_t line, const char* label, uint64_t value) {
    putPagerNumber(line, putPagerText(line, 0, label, labelAttr), value, windowAttr);
}

// Where and why the walk stopped, named with the clusters involved.
void chainEndText(char* text, size_t room) {
    // `stopCluster` is the cluster the walk had reached, `stopValue` the value that it found there
    // or, for an empty chain, the start value.
    const ClusterChain& c = report.chain;
    switch (c.stop) {
    case ChainStop::End:
        // The text for an empty chain has no %u; the surplus argument is then ignored, so one call
        // serves both texts.
        std::snprintf(text, room,
                      c.clusters == 0 ? "NO CLUSTERS (START CLUSTER 0)" : "AT AN END MARK AFTER %u",
                      c.stopCluster);
        return;
    case ChainStop::Free:
        std::snprintf(text, room, "A FREE CLUSTER INSIDE THE CHAIN: %u", c.stopCluster);
        return;
    case ChainStop::OutOfRange:
        // With no cluster walked, the start value itself was out of range and there is no cluster
        // to name as the one before it.
        if (c.clusters == 0) {
            std::snprintf(text, room, "A CLUSTER OUT OF RANGE: START %u", c.stopValue);
        } else {
            std::snprintf(text, room, "A CLUSTER OUT OF RANGE: %u AFTER %u", c.stopValue,
                          c.stopCluster);
        }
        return;
    case ChainStop::Bad:
        std::snprintf(text, room, "A BAD CLUSTER MARK AFTER %u", c.stopCluster);
        return;
    case ChainStop::Loop:
        std::snprintf(text, room, "A LOOP: %u LEADS BACK TO %u", c.stopCluster, c.stopValue);
        return;
    case ChainStop::ReadError:
        std::snprintf(text, room, "DISK READ ERROR IN THE FAT AFTER %u", c.stopCluster);
        return;
    case ChainStop::TooFragmented:
        std::snprintf(text, room, "TOO FRAGMENTED TO FOLLOW, AFTER %u", c.stopCluster);
        return;
    case ChainStop::None:
        break;
    }
    // Leaves an empty string, so the caller prints the label with nothing behind it.
    text[0] = 0;
}

// Compares whole clusters, not bytes: a chain of 3 where the size takes 5 reads "TOO FEW CLUSTERS:
// 3 OF 5".
void againstSizeText(char* text, size_t room) {
    uint32_t held = report.chain.clusters;
    if (report.directory) {
        std::snprintf(text, room, "A DIRECTORY CLAIMS NO SIZE");
    } else if (held == report.claimed) {
        std::snprintf(text, room, "AS THE SIZE CLAIMS");
    } else if (held < report.claimed) {
        std::snprintf(text, room, "TOO FEW CLUSTERS: %u OF %u", held, report.claimed);
    } else {
        std::snprintf(text, room, "TOO MANY CLUSTERS: %u FOR %u", held, report.claimed);
    }
}

// The root area has no runs, but takes one line for its sector range. The count must agree with
// what drawLine draws, since lastTop() and drawPage() rely on it to keep indexes valid.
uint32_t lineCount() {
    return headerLines + (report.rootArea ? 1 : uint32_t(report.chain.runs.size()));
}

void drawRun(uint16_t line, const ChainRun& run) {
    // The range is inclusive: first 5 and count 3 give "5-7".
    uint32_t last = run.first + run.count - 1;
    uint32_t perCluster = currentVolume.sectorsPerCluster;
    char text[80];
    std::snprintf(text, sizeof text, "%u-%u", run.first, last);
    uint16_t column = putPagerText(line, 1, text, windowAttr);
    // Columns 24 and 56 line the runs up; when the numbers before reach further, the label moves
    // right rather than covering them.
    column = putPagerText(line, std::max<uint16_t>(column, 24), "SECTORS ", labelAttr);
    // The end is the last sector of the last cluster, hence its first sector plus perCluster - 1.
    // With 4 sectors per cluster, a last cluster starting at sector 100 ends at 103.
    std::snprintf(text, sizeof text, "%u-%u", clusterToSector(run.first),
                  clusterToSector(last) + perCluster - 1);
    column = putPagerText(line, column, text, windowAttr);
    column = putPagerText(line, std::max<uint16_t>(column, 56), "CLUSTERS ", labelAttr);
    putPagerNumber(line, column, run.count, windowAttr);
}

// `line` is the row on the page and `index` the line of the report, which differ once the page is
// scrolled. Indexes 1 and 9 have no case and stay blank as spacing.
void drawLine(uint16_t line, uint32_t index) {
    char text[80];
    switch (index) {
    case 0: {
        uint8_t name[16];
        displayedName(report.entry, name);
        for (uint16_t i = 0; name[i] != cr; ++i) {
            putPagerCell(line, i, name[i], windowAttr);
        }
        return;
    }
    case 2:
        putFieldNumber(line, " START CLUSTER : ", startCluster(report.entry));
        return;
    case 3:
        if (report.directory) {
            putField(line, " SIZE : ", "A DIRECTORY");
        } else {
            putFieldNumber(line, " SIZE : ", report.entry.size);
        }
        return;
    case 4:
        if (!report.directory) {
            putFieldNumber(line, " CLUSTERS THE SIZE TAKES : ", report.claimed);
        }
        return;
    case 5:
        putFieldNumber(line, " CLUSTERS IN THE CHAIN : ", report.chain.clusters);
        return;
    case 6:
        putFieldNumber(line, " FRAGMENTS : ", report.chain.runs.size());
        return;
    case 7:
        if (!report.rootArea) {
            chainEndText(text, sizeof text);
            putField(line, " CHAIN ENDS : ", text);
        }
        return;
    case 8:
        if (!report.rootArea) {
            againstSizeText(text, sizeof text);
            putField(line, " AGAINST THE SIZE : ", text);
        }
        return;
    default:
        break;
    }
    if (index < headerLines) {
        return;
    }
    // lineCount() allows a single index past the header here, so this is drawn once.
    if (report.rootArea) {
        std::snprintf(text, sizeof text, "%u-%u", currentVolume.rootStart,
                      currentVolume.rootStart + currentVolume.rootSectors - 1);
        putField(line, " THE ROOT AREA, SECTORS ", text);
        return;
    }
    // Index 10 is run 0. The subscript is unchecked and depends on drawPage stopping at
    // lineCount().
    drawRun(line, report.chain.runs[index - headerLines]);
}

// The largest `top` that still fills the page; 0 when the report fits on one, which also avoids an
// unsigned underflow.
uint32_t lastTop() {
    return lineCount() > pagerLines ? lineCount() - pagerLines : 0;
}

void drawPage(uint32_t top) {
    clearPagerLines();
    for (uint16_t line = 0; line < pagerLines && top + line < lineCount(); ++line) {
        drawLine(line, top + line);
    }
    uint8_t name[16];
    displayedName(report.entry, name);
    char title[96];
    // The name ends in CR and not in zero, so its length is passed as the precision. Name and
    // number at their longest stay well under 96 bytes, so `length` is what was really written; a
    // negative result becomes 0 below.
    int length = std::snprintf(title, sizeof title, "CLUSTER CHAIN %.*s  FRAGMENTS %zu",
                               int(textLength(name)), reinterpret_cast<const char*>(name),
                               report.chain.runs.size());
    setPagerTitle(reinterpret_cast<const uint8_t*>(title), uint32_t(std::max(length, 0)));
}

void act(PagerKey key) {
    uint32_t& top = report.top;
    switch (key) {
    case PagerKey::Up:
        top = top > 0 ? top - 1 : 0;
        break;
    case PagerKey::Down:
        top = std::min(top + 1, lastTop());
        break;
    case PagerKey::PageUp:
        // Pages move by one line less than they show, so one line stays in view. The comparison
        // keeps the unsigned subtraction from wrapping near the top.
        top = top > pagerLines - 1 ? top - (pagerLines - 1) : 0;
        break;
    case PagerKey::PageDown:
        top = std::min(top + pagerLines - 1, lastTop());
        break;
    case PagerKey::Home:
        top = 0;
        break;
    case PagerKey::End:
        top = lastTop();
        break;
    default:
        break;
    }
}

} // namespace

// Reads the selected entry, walks its chain to the stop, then hands drawing and keys to the pager
// and returns the pager's answer.
Next showChain() {
    report.entry = listedEntry(grid.selected);
    report.directory = isDirectory(report.entry);
    uint32_t start = startCluster(report.entry);
    // A directory's cluster 0 is the root: FAT32 keeps it in a chain, FAT12 and FAT16 in the
    // fixed area after the FATs.
    report.rootArea = report.directory && start == 0 && currentVolume.fatType != fat32;
    if (report.directory && start == 0 && currentVolume.fatType == fat32) {
        start = currentVolume.rootCluster;
    }
    report.claimed = report.directory ? 0 : clustersForSize(report.entry.size);
    openChain(report.chain, report.rootArea ? 0 : start);
    walkWholeChain(report.chain);

    openPager("CLUSTER CHAIN");
    // `report` outlives the call, so the scroll position of the last showing has to be cleared.
    report.top = 0;
    Next next = runPager([] { drawPage(report.top); }, act);
    closePager();
    // A FAT sector that could not be read was named where the chain ends.
    takeDiskFailures();
    // Closed after the pager is done, because drawPage reads the chain's runs until then.
    closeChain(report.chain);
    return next;
}
