// Tab or F1 in the grid: the focus goes to the name field, then to the drive list, then back to
// the grid, opening a typed directory or changing the drive on the way.
#include "edit/edit.h"
#include "fat/directory.h"
#include "fat/fat.h"
#include "fat/volume.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/strings.h"
#include "shell/state.h"
#include "ui/ui.h"

namespace {

void backToGrid() {
    grid.cursorCell = grid.savedCursorCell;
    redraw();
}

// Spaces and tabs out, upper case, '/' read as the separator it is to the path walk, and no
// empty component: currentPath never holds two backslashes in a row.
void cleanTypedName(uint8_t* text) {
    uint32_t out = 0;
    for (uint32_t in = 0; text[in] != cr; ++in) {
        uint8_t c = text[in];
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (c == '/') {
            c = '\\';
        }
        if (c == '\\' && (out == 0 || text[out - 1] == '\\')) {
            continue;
        }
        text[out++] = upperChar(c);
    }
    while (out > 0 && text[out - 1] == '\\') {
        --out;
    }
    text[out] = cr;
}

void openTypedName() {
    uint8_t typed[currentPathBytes];
    fieldLine(nameField, typed, sizeof typed);
    cleanTypedName(typed);
    uint32_t typedLength = textLength(typed);
    if (typedLength == 0 || (typedLength >= 2 && typed[1] == ':')) {
        backToGrid();
        return;
    }
    uint32_t pathLength = textLength(currentPath);
    // Room for the typed name, its backslash and the CR.
    if (pathLength + typedLength + 2 > currentPathBytes) {
        backToGrid();
        return;
    }
    uint8_t full[currentPathBytes];
    copyText(currentPath, full);
    appendText(full, typed);
    uint32_t dot = 0;
    if (findChar(full, '.', dot)) {
        backToGrid();
        return;
    }

    uint32_t listedCluster = currentDirCluster;
    uint8_t walk[currentPathBytes];
    copyText(full, walk);
    bool resolved = resolvePath(walk);
    // The last lookup left its window in the directory buffer: the name must be a directory
    // with a cluster of its own, or the root or a file's data would be listed under it.
    uint8_t attr = peek8(directoryBufferSegment, entryOffset - entryPartStart + 11);
    if (!resolved || (attr & attrDirectory) == 0 || !isDataCluster(currentDirCluster)) {
        currentDirCluster = listedCluster;
        backToGrid();
        return;
    }
    uint8_t backslash[2] = {'\\', cr};
    appendText(full, backslash);
    copyText(full, currentPath);
    openDirectory();
}

bool driveListed(uint8_t letter) {
    VolumeRecord record;
    return findDrive(letter, record);
}

} // namespace

void fieldLine(const ControlRecord& field, uint8_t* text, uint32_t room) {
    uint32_t length = 0;
    uint32_t offset = field.textBuffer.offset;
    while (length + 1 < room && offset + 1 < field.textBuffer.size) {
        uint8_t c = peek8(field.textBuffer.segment, offset);
        if (c == cr || c == lf || c == 0) {
            break;
        }
        text[length++] = c;
        offset += 2;
    }
    text[length] = cr;
}

Next focusCycle() {
    grid.savedCursorCell = grid.cursorCell;
    removeHighlight();

    uint16_t key = runTextField(directoryBox, nameField);
    nameField.cursorCol = 1;
    uint8_t scan = scanOf(key);
    if (scan == scanF10) {
        return Next::Quit;
    }
    if (scan != scanTab && scan != scanF1) {
        if (scan == scanEnter) {
            openTypedName();
        } else {
            backToGrid();
        }
        return Next::Nothing;
    }

    key = runDropDown(directoryBox, driveBox);
    if (scanOf(key) == scanEsc) {
        return Next::Leave;
    }
    if (scanOf(key) == scanF10) {
        return Next::Quit;
    }
    uint8_t letter = upperChar(driveBox.text[0]);
    if (letter == currentVolume.letter || !driveListed(letter)) {
        backToGrid();
        return Next::Nothing;
    }
    selectDrive(letter);
    grid.cursorRow = 0;
    grid.cursorColumn = 0;
    grid.selected = 1;
    grid.firstShown = 0;
    currentDirCluster = 0;
    enterVolume();
    return Next::Nothing;
}
