// The directory grid: the listing copied from the directory buffer, its drawing straight onto
// the screen cells, the highlight and the status fields under the grid.
#include <cstring>
#include <string>

#include "edit/edit.h"
#include "fat/directory.h"
#include "fat/fat.h"
#include "fat/volume.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/numbers.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "shell/state.h"

ControlRecord directoryBox;
ControlRecord driveBox;
ControlRecord nameField;
ControlRecord pathField;
ControlRecord totalField;
ControlRecord hintField;

GridState grid = {};

namespace {

constexpr uint16_t gridWidth = columnPitch * columnCount - 1; // window width - 4 = 67

uint8_t cellChar(uint32_t offset) {
    return peek8(videoSegment, offset);
}
uint8_t cellAttr(uint32_t offset) {
    return peek8(videoSegment, offset + 1);
}

void putCell(uint32_t offset, uint8_t character, uint8_t attribute) {
    poke8(videoSegment, offset, character);
    poke8(videoSegment, offset + 1, attribute);
}

// Where the grid's highlight is allowed to reach: the last cell of the screen row.
uint32_t rowEnd(uint32_t offset) {
    return (offset / rowBytes + 1) * rowBytes;
}

void showRecord(const DirEntry& record, uint32_t offset) {
    uint8_t marker = isDirectory(record) ? directoryMarkerAttr : fileMarkerAttr;
    putCell(offset, '_', marker);
    putCell(offset + 2, '_', marker);
    uint8_t name[16];
    displayedName(record, name);
    // The lost first character of a deleted name is not guessed.
    bool deleted = isDeletedRecord(record);
    if (deleted) {
        name[0] = '?';
    }
    putText(offset + 6, deleted ? deletedAttr : windowAttr, name);
}

} // namespace

namespace {

// A move the listing's own bounds allow cannot fail; one that does is a fault of this code.
void moveListing(const ExtendedMove& move) {
    if (uint8_t status = moveExtended(move); status != 0) {
        fatalError("listing: extended memory move refused, error " + std::to_string(status));
    }
}

} // namespace

DirEntry listedEntry(uint32_t index) {
    if (index == 0 || index > listingRecords) {
        fatalError("listing: record " + std::to_string(index) + " out of range");
    }
    uint32_t first = (index - 1) / listingPageRecords * listingPageRecords + 1;
    if (grid.pageFirst != first) {
        moveListing({listingPageRecords * entryBytes, grid.listing, (first - 1) * entryBytes, 0,
                     realModeAddress(grid.listingPage.segment, 0)});
        grid.pageFirst = first;
    }
    return decodeDirEntry(
        farPointer(grid.listingPage.segment, (index - first) * entryBytes, entryBytes));
}

bool isDirectory(const DirEntry& entry) {
    return (entry.attr & attrDirectory) != 0;
}
bool isDotEntry(const DirEntry& entry) {
    return entry.name[0] == '.' && entry.name[1] != '.';
}
bool isDotDotEntry(const DirEntry& entry) {
    return entry.name[0] == '.' && entry.name[1] == '.';
}

DirName ownDirName(const DirEntry& entry) {
    DirName name;
    std::memcpy(name.bytes, entry.name, sizeof entry.name);
    std::memcpy(name.bytes + sizeof entry.name, entry.ext, sizeof entry.ext);
    name.bytes[11] = cr;
    return name;
}

namespace {

// The name's bytes with the spaces left out, from `length` on; the new length.
uint32_t appendUnpadded(const uint8_t* bytes, int count, uint8_t* text, uint32_t length) {
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != ' ') {
            text[length++] = bytes[i];
        }
    }
    return length;
}

bool hasExtension(const DirEntry& entry) {
    return entry.ext[0] != ' ' || entry.ext[1] != ' ' || entry.ext[2] != ' ';
}

} // namespace

void displayedName(const DirEntry& entry, uint8_t* text) {
    uint32_t length = appendUnpadded(entry.name, sizeof entry.name, text, 0);
    if (!isDirectory(entry)) {
        text[length++] = '.';
    }
    length = appendUnpadded(entry.ext, sizeof entry.ext, text, length);
    text[length] = cr;
}

void directoryName(const DirEntry& entry, uint8_t* text) {
    uint32_t length = appendUnpadded(entry.name, sizeof entry.name, text, 0);
    if (hasExtension(entry)) {
        text[length++] = '.';
    }
    length = appendUnpadded(entry.ext, sizeof entry.ext, text, length);
    text[length] = cr;
}

uint32_t gridCell(uint16_t row, uint16_t column) {
    return grid.listOrigin + row * rowBytes + column * columnPitch * 2;
}

namespace {

// Appends the first `count` records of the run at DirectoryBuffer offset `from` to the listing.
void listRun(uint32_t from, uint32_t count) {
    if (count == 0) {
        return;
    }
    moveListing({count * entryBytes, 0, realModeAddress(directoryBufferSegment, from), grid.listing,
                 grid.entryCount * entryBytes});
    grid.entryCount += count;
}

// Lists the slots among the first `bytes` of DirectoryBuffer that are valid entries; a run of
// them moves to the listing in one piece. Returns how many "." and ".." records it listed.
uint32_t listValidSlots(uint32_t bytes) {
    const uint8_t* slots = farPointer(directoryBufferSegment, 0, bytes);
    uint32_t dots = 0;
    uint32_t runFrom = 0;
    uint32_t run = 0;
    for (uint32_t offset = 0; offset + entryBytes <= bytes; offset += entryBytes) {
        const uint8_t* slot = slots + offset;
        bool deleted = grid.withDeleted && isValidDeletedEntry(slot);
        if (grid.entryCount + run < listingRecords && (isValidEntry(slot) || deleted)) {
            if (run++ == 0) {
                runFrom = offset;
            }
            dots += slot[0] == '.';
            grid.deletedCount += deleted;
            continue;
        }
        listRun(runFrom, run);
        run = 0;
    }
    listRun(runFrom, run);
    return dots;
}

} // namespace

bool isDeletedRecord(const DirEntry& record) {
    return record.name[0] == deletedMark;
}

void reload() {
    grid.entryCount = 0;
    grid.deletedCount = 0;
    grid.pageFirst = 0;
    uint32_t dots = 0;
    DirectoryLoad load;
    startDirectoryLoad(load, currentDirCluster);
    while (uint32_t bytes = loadDirectoryPart(load)) {
        dots += listValidSlots(bytes);
    }
    // The page's bytes past its records are never written: the zero word.
    moveListing({2, 0, realModeAddress(grid.listingPage.segment, listingPageRecords * entryBytes),
                 grid.listing, grid.entryCount * entryBytes});
    // The "." and ".." records are not files; only those actually listed are taken off.
    grid.fileCount = grid.entryCount - dots;
    grid.cursorCell = grid.savedCursorCell;

    // A directory that came back shorter than the highlight expects (a read that failed, a
    // disk changed underneath) must not leave the selection past the last record.
    if (grid.entryCount > 0 && grid.selected > grid.entryCount) {
        uint32_t index = grid.entryCount - 1;
        if (index < grid.firstShown) {
            grid.firstShown = uint16_t(index / rowsPerColumn * rowsPerColumn);
        }
        if ((index - grid.firstShown) / rowsPerColumn >= columnCount) {
            grid.firstShown = uint16_t((index / rowsPerColumn - (columnCount - 1)) * rowsPerColumn);
        }
        grid.selected = grid.entryCount;
        grid.cursorRow = uint16_t((index - grid.firstShown) % rowsPerColumn);
        grid.cursorColumn = uint16_t((index - grid.firstShown) / rowsPerColumn);
        grid.cursorCell = gridCell(grid.cursorRow, grid.cursorColumn);
        grid.savedCursorCell = grid.cursorCell;
    }
}

void redraw() {
    uint16_t row = 0;
    uint16_t col = 0;
    cellPosition(grid.listOrigin, row, col);
    fillScreenRect(row, col, gridWidth, rowsPerColumn, blankAttr);
    for (uint32_t index = grid.firstShown; index < grid.entryCount; ++index) {
        uint32_t place = index - grid.firstShown;
        if (place >= uint32_t(rowsPerColumn) * columnCount) {
            break;
        }
        showRecord(listedEntry(index + 1),
                   gridCell(uint16_t(place % rowsPerColumn), uint16_t(place / rowsPerColumn)));
    }
    paintHighlight();
}

void paintHighlight() {
    uint32_t end = rowEnd(grid.cursorCell);
    for (uint16_t i = 0; i < highlightCells; ++i) {
        uint32_t cell = grid.cursorCell + i * 2;
        grid.savedAttrs[i] = cell < end ? cellAttr(cell) : 0;
    }
    int blanks = 0;
    for (uint16_t i = 0; i < highlightCells; ++i) {
        uint32_t cell = grid.cursorCell + i * 2;
        if (cell >= end) {
            break;
        }
        poke8(videoSegment, cell + 1, highlightAttr);
        uint32_t next = cell + 2;
        if (next < end && cellChar(next) == ' ' && cellAttr(next) == blankAttr && ++blanks == 2) {
            break;
        }
    }
    focusOnHighlight();
}

void focusOnHighlight() {
    uint16_t row = 0;
    uint16_t col = 0;
    cellPosition(grid.cursorCell, row, col);
    setFocusArea(uint8_t(row), uint8_t(col), uint8_t(highlightCells), 1);
}

void removeHighlight() {
    uint32_t end = rowEnd(grid.cursorCell);
    for (uint16_t i = 0; i < highlightCells; ++i) {
        uint32_t cell = grid.cursorCell + i * 2;
        if (cell < end) {
            poke8(videoSegment, cell + 1, grid.savedAttrs[i]);
        }
    }
}

void openDirectory() {
    grid.cursorRow = 0;
    grid.cursorColumn = 0;
    grid.selected = 1;
    grid.firstShown = 0;
    grid.savedCursorCell = grid.listOrigin;
    reload();
    redraw();
}

void enterVolume() {
    if (currentVolume.fatType == fat12) {
        loadFat12Table();
    }
    grid.savedCursorCell = grid.listOrigin;
    reload();
    redraw();
}

void selectedNameFromScreen(uint8_t* text) {
    uint32_t length = 0;
    uint32_t end = rowEnd(grid.cursorCell);
    for (uint32_t cell = grid.cursorCell + 6; cell < end && length < 12; cell += 2) {
        uint8_t c = cellChar(cell);
        if (c == ' ') {
            break;
        }
        text[length++] = c;
    }
    text[length] = cr;
}
