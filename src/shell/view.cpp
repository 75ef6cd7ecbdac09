// F3 in the grid: the selected file's bytes, as text in code page 437 or, after Tab, as hex.
// The bytes come from the file's chain a window at a time as the view reaches them, so that a
// file of any size opens at once and End reads only the end.
#include <algorithm>
#include <cstdio>

#include "edit/edit.h"
#include "fat/chain.h"
#include "fat/directory.h"
#include "fat/recover.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "memory/blocks.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/strings.h"
#include "shell/pager.h"
#include "shell/state.h"

namespace {

enum class ViewMode { Text, Hex };

// The file's bytes are read into `cache` a window at a time; the window is aligned on its size,
// a multiple of every sector size.
constexpr uint32_t cacheBytes = 16384;
constexpr uint32_t hexRowBytes = 16;
constexpr uint32_t textRowChars = pagerColumns;
// How far back Up looks for the start of the line it is in. A line longer than that is taken
// to start there, which keeps a long line's rows whole rows apart (the bound is a number of
// rows) and Up as cheap as Down.
constexpr uint64_t lineSearchBytes = uint64_t(textRowChars) * 64;

constexpr uint8_t lineFeed = 0x0A;
constexpr uint8_t carriageReturn = 0x0D;

struct ViewState {
    DirEntry entry;
    ClusterChain chain;
    uint64_t size;
    uint64_t end;     // the bytes that can be shown: the size, or less once a stop is met
    ChainStop reason; // why the view ends before the size; None when it does not
    // A deleted file's view ends where its recovery does; its last line then says how many
    // bytes of the size came back.
    bool endsAtRecovery;
    Block cache;
    uint64_t cacheStart;
    uint32_t cacheValid; // bytes of the window read; 0: no window read
    ViewMode mode;
    uint64_t top; // offset of the first line shown
};
ViewState view;

// The view ends at `at` for `why`; a later stop further on changes nothing.
void endViewAt(uint64_t at, ChainStop why) {
    if (at < view.end) {
        view.end = at;
        view.reason = why;
        view.endsAtRecovery = false;
    }
}

// The byte at `offset`, or -1 past the view's end (which reading it may bring closer).
int byteAt(uint64_t offset) {
    if (offset >= view.cacheStart && offset < view.cacheStart + view.cacheValid) {
        return peek8(view.cache.segment, uint32_t(offset - view.cacheStart));
    }
    if (offset >= view.end) {
        return -1;
    }
    uint64_t start = offset / cacheBytes * cacheBytes;
    uint32_t wanted = uint32_t(std::min<uint64_t>(cacheBytes, view.end - start));
    ChainStop why = ChainStop::None;
    uint32_t read = readChainData(view.chain, start, wanted, view.cache.segment, 0, why);
    view.cacheStart = start;
    view.cacheValid = read;
    if (read < wanted) {
        endViewAt(start + read, why);
    }
    return offset < view.end ? peek8(view.cache.segment, uint32_t(offset - start)) : -1;
}

// Whether a row starts at `offset`: a row of bytes before the end, or the line that gives the
// reason at the end.
bool isRow(uint64_t offset) {
    return byteAt(offset) >= 0 || (offset == view.end && view.reason != ChainStop::None);
}

// The start of the text row after the one at `start`: up to textRowChars glyphs, and a line
// break (LF or CR LF) right after them belongs to the row too.
uint64_t nextTextRow(uint64_t start) {
    uint64_t at = start;
    uint32_t glyphs = 0;
    for (;;) {
        int c = byteAt(at);
        if (c < 0) {
            return at;
        }
        if (c == lineFeed) {
            return at + 1;
        }
        if (c == carriageReturn && byteAt(at + 1) == lineFeed) {
            return at + 2;
        }
        if (glyphs == textRowChars) {
            return at;
        }
        ++glyphs;
        ++at;
    }
}

// The start of the text row before the one at `offset` (a row start or the end): the rows of
// the line that holds byte offset - 1, counted from its start.
uint64_t textRowBefore(uint64_t offset) {
    if (offset == 0) {
        return 0;
    }
    uint64_t low = offset > lineSearchBytes ? offset - lineSearchBytes : 0;
    uint64_t lineStart = low;
    for (uint64_t at = offset - 1; at > low; --at) {
        if (byteAt(at - 1) == lineFeed) {
            lineStart = at;
            break;
        }
    }
    uint64_t row = lineStart;
    for (;;) {
        uint64_t next = nextTextRow(row);
        // A row that cannot go on: the end came closer while the line was read.
        if (next >= offset || next == row) {
            return row;
        }
        row = next;
    }
}

uint64_t rowAfter(uint64_t offset) {
    if (offset >= view.end) {
        return offset + 1;
    }
    if (view.mode == ViewMode::Hex) {
        uint64_t next = offset / hexRowBytes * hexRowBytes + hexRowBytes;
        return byteAt(next) >= 0 ? next : std::max(view.end, offset + 1);
    }
    return nextTextRow(offset);
}

uint64_t rowBefore(uint64_t offset) {
    if (view.mode == ViewMode::Hex) {
        return offset == 0 ? 0 : (offset - 1) / hexRowBytes * hexRowBytes;
    }
    return textRowBefore(offset);
}

const char* reasonText(ChainStop why) {
    switch (why) {
    case ChainStop::ReadError:
        return " DISK READ ERROR";
    case ChainStop::End:
        return " THE CLUSTER CHAIN ENDS BEFORE THE FILE'S SIZE";
    case ChainStop::Free:
        return " A FREE CLUSTER IN THE CHAIN";
    case ChainStop::OutOfRange:
        return " A CLUSTER OUT OF RANGE IN THE CHAIN";
    case ChainStop::Bad:
        return " A BAD CLUSTER IN THE CHAIN";
    case ChainStop::Loop:
        return " THE CLUSTER CHAIN LOOPS";
    case ChainStop::TooFragmented:
        return " THE CLUSTER CHAIN IS TOO FRAGMENTED TO FOLLOW";
    case ChainStop::None:
        break;
    }
    return "";
}

const char hexDigits[] = "0123456789ABCDEF";

uint16_t putHex(uint16_t line, uint16_t column, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        putPagerCell(line, column++, uint8_t(hexDigits[(value >> (4 * i)) & 0xF]), labelAttr);
    }
    return column;
}

// Offset, the 16 bytes in hex, their glyphs.
void drawHexRow(uint16_t line, uint64_t start) {
    uint16_t column = putHex(line, 0, start, 8);
    for (uint32_t i = 0; i < hexRowBytes; ++i) {
        int c = byteAt(start + i);
        if (c < 0) {
            break;
        }
        uint16_t at = uint16_t(column + 2 + i * 3 + (i >= 8 ? 1 : 0));
        putPagerCell(line, at, uint8_t(hexDigits[c >> 4]), windowAttr);
        putPagerCell(line, uint16_t(at + 1), uint8_t(hexDigits[c & 0xF]), windowAttr);
        putPagerCell(line, uint16_t(column + 51 + i), uint8_t(c), windowAttr);
    }
}

void drawTextRow(uint16_t line, uint64_t start, uint64_t next) {
    uint16_t column = 0;
    for (uint64_t at = start; at < next; ++at) {
        int c = byteAt(at);
        if (c < 0 || c == lineFeed || (c == carriageReturn && byteAt(at + 1) == lineFeed)) {
            break;
        }
        putPagerCell(line, column++, uint8_t(c), windowAttr);
    }
}

void drawTitle() {
    uint8_t name[16];
    displayedName(view.entry, name);
    char text[96];
    int length = std::snprintf(text, sizeof text, "VIEW %.*s  %s  OFFSET %llu  SIZE %llu",
                               int(textLength(name)), reinterpret_cast<const char*>(name),
                               view.mode == ViewMode::Hex ? "HEX" : "TEXT",
                               static_cast<unsigned long long>(std::min(view.top, view.size)),
                               static_cast<unsigned long long>(view.size));
    setPagerTitle(reinterpret_cast<const uint8_t*>(text), uint32_t(std::max(length, 0)));
}

void drawPage() {
    clearPagerLines();
    uint64_t row = view.top;
    for (uint16_t line = 0; line < pagerLines && isRow(row); ++line) {
        if (row >= view.end) {
            char recovered[64];
            std::snprintf(recovered, sizeof recovered, " %llu OF %llu BYTES RECOVERED",
                          static_cast<unsigned long long>(view.end),
                          static_cast<unsigned long long>(view.size));
            putPagerText(line, 0, view.endsAtRecovery ? recovered : reasonText(view.reason),
                         labelAttr);
            break;
        }
        uint64_t next = rowAfter(row);
        if (view.mode == ViewMode::Hex) {
            drawHexRow(line, row);
        } else {
            drawTextRow(line, row, next);
        }
        row = next;
    }
    drawTitle();
}

// Down by one row, as long as the last page is not shown whole already.
bool scrollDown() {
    uint64_t row = view.top;
    for (uint16_t line = 0; line < pagerLines; ++line) {
        row = rowAfter(row);
        if (!isRow(row)) {
            return false;
        }
    }
    view.top = rowAfter(view.top);
    return true;
}

bool scrollUp() {
    if (view.top == 0) {
        return false;
    }
    view.top = rowBefore(view.top);
    return true;
}

// The page whose last line is the file's last row (or the reason it ends early). The chain is
// walked to the size through the FAT alone; only the bytes of that page are read.
void showLastPage() {
    extendChain(view.chain, clustersForSize(view.size));
    if (view.chain.stop != ChainStop::None) {
        endViewAt(uint64_t(view.chain.clusters) * clusterBytes(), view.chain.stop);
    }
    // Reading what the page needs may meet a bad sector and bring the end closer.
    for (;;) {
        uint64_t end = view.end;
        if (end > 0) {
            byteAt(end - 1);
        }
        if (view.end != end) {
            continue;
        }
        uint64_t row = view.reason != ChainStop::None ? end : rowBefore(end);
        for (uint16_t line = 1; line < pagerLines && row > 0; ++line) {
            row = rowBefore(row);
        }
        if (view.end == end) {
            view.top = row;
            return;
        }
    }
}

void switchMode() {
    if (view.mode == ViewMode::Text) {
        view.mode = ViewMode::Hex;
        view.top = view.top / hexRowBytes * hexRowBytes;
    } else {
        view.mode = ViewMode::Text;
        view.top = view.top == 0 ? 0 : textRowBefore(view.top + 1);
    }
}

void act(PagerKey key) {
    switch (key) {
    case PagerKey::Up:
        scrollUp();
        break;
    case PagerKey::Down:
        scrollDown();
        break;
    // A page less one line, so that the line at its edge stays in view.
    case PagerKey::PageUp:
        for (uint16_t i = 1; i < pagerLines && scrollUp(); ++i) {
        }
        break;
    case PagerKey::PageDown:
        for (uint16_t i = 1; i < pagerLines && scrollDown(); ++i) {
        }
        break;
    case PagerKey::Home:
        view.top = 0;
        break;
    case PagerKey::End:
        showLastPage();
        break;
    case PagerKey::Tab:
        switchMode();
        break;
    default:
        break;
    }
}

} // namespace

Next viewSelected() {
    DirEntry entry = listedEntry(grid.selected);
    if (isDirectory(entry) || (entry.attr & attrVolumeLabel)) {
        refuseBeep();
        return Next::Nothing;
    }
    view.entry = entry;
    view.size = entry.size;
    view.end = entry.size;
    view.reason = ChainStop::None;
    view.cacheStart = 0;
    view.cacheValid = 0;
    view.mode = ViewMode::Text;
    view.top = 0;
    view.endsAtRecovery = false;
    if (isDeletedRecord(entry)) {
        // Its chain is gone from the FAT: the clusters recovery takes, and the view ends where
        // they do, with a line that says how much came back.
        Recovery recovery = planRecovery(entry);
        openRecoveredChain(view.chain, recovery);
        view.end = recovery.bytes;
        view.reason = ChainStop::End;
        view.endsAtRecovery = true;
    } else {
        openChain(view.chain, startCluster(entry));
    }

    openPager("VIEW");
    view.cache = allocBlock(cacheBytes / 16, 16, 1);
    Next next = runPager(drawPage, act);
    freeBlock(view.cache.segment);
    closePager();
    // The read errors met were shown as the view's last line.
    takeDiskFailures();
    closeChain(view.chain);
    return next;
}
