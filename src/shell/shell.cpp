// The program's entry: start-up, the key cycle of the grid, and the orderly end.
#include "shell/shell.h"

#include <algorithm>
#include <cstring>

#include "edit/edit.h"
#include "fat/directory.h"
#include "fat/discovery.h"
#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/numbers.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "shell/state.h"
#include "ui/fresh.h"
#include "ui/ui.h"

bool fileChosen;
uint8_t chosenPath[chosenPathBytes];

namespace {

Block windowListBlock;

// The tail of `text` that fits `room` characters, so that a long path shows its end.
const uint8_t* tailThatFits(const uint8_t* text, uint32_t room) {
    uint32_t length = textLength(text);
    return length > room ? text + (length - room) : text;
}

void statusUpdate() {
    uint8_t name[16];
    selectedNameFromScreen(name);
    setText(nameField, name);

    uint32_t room = pathField.viewCols;
    if (pathField.lineLength >= 2 && pathField.lineLength - 2u < room) {
        room = pathField.lineLength - 2u;
    }
    setText(pathField, tailThatFits(currentPath, room));

    uint8_t total[64];
    crFromC(" TOTALFILES :  ", total);
    uint8_t number[32];
    formatGrouped(grid.fileCount, 10, number);
    appendText(total, number);
    if (grid.withDeleted) {
        uint8_t deleted[32];
        crFromC(" DELETED : ", deleted);
        appendText(total, deleted);
        formatGrouped(grid.deletedCount, 10, number);
        appendText(total, number);
    }
    setText(totalField, total);

    uint8_t hint[40];
    crFromC("PRESS F2 FOR FILE PROPERTIES ", hint);
    setText(hintField, hint);
}

// Removing the last directory name: C:\DOS\UTIL\ becomes C:\DOS\; the drive prefix stays.
void removeLastDirectory() {
    uint32_t length = textLength(currentPath);
    if (length <= 3) {
        return;
    }
    uint32_t end = length - 1; // the trailing backslash
    while (end > 3 && currentPath[end - 1] != '\\') {
        --end;
    }
    currentPath[end] = cr;
}

// Appends `name` and a backslash to currentPath; false (nothing changed) when it would not fit.
bool appendDirectory(const uint8_t* name) {
    uint32_t length = textLength(currentPath);
    uint32_t added = textLength(name) + 1;
    if (length + added + 1 > currentPathBytes) {
        return false;
    }
    appendText(currentPath, name);
    uint8_t backslash[2] = {'\\', cr};
    appendText(currentPath, backslash);
    return true;
}

// The parent through a ".." record: its start cluster, 0 meaning the root.
void goToParent(const DirEntry& dotDot) {
    uint32_t cluster = startCluster(dotDot);
    if (cluster != 0 && !isDataCluster(cluster)) {
        return;
    }
    currentDirCluster = cluster;
    removeLastDirectory();
    openDirectory();
}

// The parent found from the root by currentPath, as the path field shows it: the way up when
// the directory's ".." record could not be read. Nothing changes when the path no longer
// leads there.
void goToParentByPath() {
    uint32_t listedCluster = currentDirCluster;
    DirName last;
    if (!walkToParent(currentPath, last)) {
        currentDirCluster = listedCluster;
        return;
    }
    removeLastDirectory();
    openDirectory();
}

// Enter: a directory opens, a file is chosen and ends the program.
Next openSelected(uint16_t) {
    DirEntry record = listedEntry(grid.selected);
    // A volume label is listed and shown, but it is no file to choose.
    if (record.attr & attrVolumeLabel) {
        refuseBeep();
        return Next::Nothing;
    }
    if (!isDirectory(record)) {
        uint8_t name[16];
        selectedNameFromScreen(name);
        copyText(currentPath, chosenPath);
        appendText(chosenPath, name);
        fileChosen = true;
        return Next::Quit;
    }
    if (isDotDotEntry(record)) {
        goToParent(record);
    } else if (isDotEntry(record)) {
        // The reload puts the highlight at savedCursorCell, which may be left from an earlier
        // return to the grid; "." keeps it where it is.
        grid.savedCursorCell = grid.cursorCell;
        return Next::Reload;
    } else {
        // A record without a data cluster would list the root under this directory's name.
        uint32_t cluster = startCluster(record);
        if (!isDataCluster(cluster)) {
            return Next::Nothing;
        }
        uint8_t name[16];
        directoryName(record, name);
        if (!appendDirectory(name)) {
            return Next::Nothing;
        }
        currentDirCluster = cluster;
        openDirectory();
    }
    return Next::Nothing;
}

Next backspace(uint16_t) {
    if (currentDirCluster == 0) {
        return Next::Nothing;
    }
    if (grid.entryCount >= 2 && isDotDotEntry(listedEntry(2))) {
        goToParent(listedEntry(2));
    } else if (!firstClusterRead) {
        goToParentByPath();
    }
    return Next::Nothing;
}

void moveHighlightTo(uint16_t row, uint16_t column) {
    removeHighlight();
    grid.cursorRow = row;
    grid.cursorColumn = column;
    grid.cursorCell = gridCell(row, column);
    paintHighlight();
}

Next moveUp(uint16_t) {
    if (grid.cursorRow > 0) {
        --grid.selected;
        moveHighlightTo(grid.cursorRow - 1, grid.cursorColumn);
    } else if (grid.selected == 1) {
        return Next::Nothing;
    } else if (grid.cursorColumn > 0) {
        --grid.selected;
        moveHighlightTo(rowsPerColumn - 1, grid.cursorColumn - 1);
    } else {
        grid.firstShown -= rowsPerColumn;
        --grid.selected;
        grid.cursorRow = rowsPerColumn - 1;
        grid.cursorCell = gridCell(grid.cursorRow, 0);
        redraw();
    }
    return Next::Nothing;
}

Next moveDown(uint16_t) {
    if (grid.selected >= grid.entryCount) {
        return Next::Nothing;
    }
    if (grid.cursorRow < rowsPerColumn - 1) {
        ++grid.selected;
        moveHighlightTo(grid.cursorRow + 1, grid.cursorColumn);
    } else if (grid.cursorColumn < columnCount - 1) {
        ++grid.selected;
        moveHighlightTo(0, grid.cursorColumn + 1);
    } else {
        grid.firstShown += rowsPerColumn;
        ++grid.selected;
        grid.cursorRow = 0;
        grid.cursorCell = gridCell(0, columnCount - 1);
        redraw();
    }
    return Next::Nothing;
}

Next moveLeft(uint16_t) {
    if (grid.cursorColumn > 0) {
        grid.selected -= rowsPerColumn;
        moveHighlightTo(grid.cursorRow, grid.cursorColumn - 1);
    } else if (grid.firstShown > 0) {
        grid.firstShown -= rowsPerColumn;
        grid.selected -= rowsPerColumn;
        redraw();
    }
    return Next::Nothing;
}

Next moveRight(uint16_t) {
    if (grid.selected + rowsPerColumn > grid.entryCount) {
        return Next::Nothing;
    }
    if (grid.cursorColumn < columnCount - 1) {
        grid.selected += rowsPerColumn;
        moveHighlightTo(grid.cursorRow, grid.cursorColumn + 1);
    } else {
        grid.firstShown += rowsPerColumn;
        grid.selected += rowsPerColumn;
        redraw();
    }
    return Next::Nothing;
}

// The highlight to record `index` (1-based), the view scrolled by whole columns only as far as
// it takes to show it, as a run of arrow keys would leave it.
void moveTo(uint32_t index) {
    uint32_t place = index - 1;
    uint32_t first = grid.firstShown;
    constexpr uint32_t shown = uint32_t(rowsPerColumn) * columnCount;
    if (place < first) {
        first = place / rowsPerColumn * rowsPerColumn;
    } else if (place >= first + shown) {
        first = (place / rowsPerColumn - (columnCount - 1)) * rowsPerColumn;
    }
    grid.selected = index;
    uint16_t row = uint16_t((place - first) % rowsPerColumn);
    uint16_t column = uint16_t((place - first) / rowsPerColumn);
    if (first == grid.firstShown) {
        moveHighlightTo(row, column);
        return;
    }
    grid.firstShown = uint16_t(first);
    grid.cursorRow = row;
    grid.cursorColumn = column;
    grid.cursorCell = gridCell(row, column);
    redraw();
}

enum class Page { Up, Down };

// PgUp and PgDn: one grid's worth of entries, clamped to the first and the last.
Next movePage(Page way) {
    constexpr uint32_t page = uint32_t(rowsPerColumn) * columnCount;
    uint32_t target = way == Page::Down ? std::min(grid.selected + page, grid.entryCount)
                                        : (grid.selected > page ? grid.selected - page : 1);
    if (target != grid.selected) {
        moveTo(target);
    }
    return Next::Nothing;
}

Next pageUp(uint16_t) {
    return movePage(Page::Up);
}

Next pageDown(uint16_t) {
    return movePage(Page::Down);
}

Next moveHome(uint16_t) {
    if (grid.selected != 1) {
        moveTo(1);
    }
    return Next::Nothing;
}

Next moveEnd(uint16_t) {
    if (grid.selected != grid.entryCount) {
        moveTo(grid.entryCount);
    }
    return Next::Nothing;
}

// A typed character: the next entry after the highlight whose displayed name starts with it,
// in either case, wrapping round to the highlight itself; the tone when there is none.
Next jumpToName(uint16_t key) {
    uint8_t wanted = upperChar(charOf(key));
    for (uint32_t step = 1; step <= grid.entryCount; ++step) {
        uint32_t index = (grid.selected - 1 + step) % grid.entryCount + 1;
        uint8_t name[16];
        displayedName(listedEntry(index), name);
        if (name[0] != cr && upperChar(name[0]) == wanted) {
            if (index != grid.selected) {
                moveTo(index);
            }
            return Next::Nothing;
        }
    }
    refuseBeep();
    return Next::Nothing;
}

// After one Esc only a second Esc has any effect, or F10, the quit key of every state.
void waitForSecondEsc() {
    for (;;) {
        uint8_t scan = scanOf(waitKey());
        if (scan == scanEsc || scan == scanF10) {
            return;
        }
    }
}

// The first volume C:, or when there is none the first volume found.
uint8_t startLetter() {
    VolumeRecord record;
    if (findDrive('C', record) || !driveRecord(0, record)) {
        return 'C';
    }
    return record.letter;
}

void startUp() {
    setTextMode();
    loadFont8x8();
    initScreenGeometry();

    initBlockTable();
    windowListBlock = allocBlock(4096, 1, 1);
    fillFar(windowListBlock.segment, 0, 0, windowListBlock.size);
    WindowList = FarBuffer{windowListBlock.segment, 0, windowListBlock.size};
    openWindowCount = 0;

    Block driveTable = allocBlock(4096, 1, 1);
    driveTableSegment = driveTable.segment;
    Block directory = allocBlock(4096, 16, 1);
    directoryBufferSegment = directory.segment;
    Block fat = allocBlock(4096, 16, 1);
    fatBufferSegment = fat.segment;
    Block clip = allocBlock(4096, 2, 1);
    clipboard = FarBuffer{clip.segment, 0, clip.size};
    resetEditState();

    // A fresh start: no path yet, so that selecting the start drive always takes its volume.
    currentPath[0] = cr;
    currentDirCluster = 0;
    discoverDrives();
    if (driveCount() == 0) {
        // Nothing to show: the host prints what discovery passed over.
        terminate(exitNoVolume);
    }
    selectDrive(startLetter());
    resolvePath(currentPath);

    if (allocateExtended(listingKilobytes, grid.listing) != 0) {
        fatalError("no extended memory for the listing");
    }
    grid.listingPage = allocBlock(listingPageRecords, entryBytes, 1);
    grid.pageFirst = 0;

    directoryBox = ControlRecord{};
    directoryBox.height = rowsPerColumn + 16;
    directoryBox.width = columnPitch * columnCount + 3;
    directoryBox.backAttr = windowAttr;
    directoryBox.col = centreStart(0, screenCols, directoryBox.width);
    directoryBox.row = centreStart(0, screenRows, directoryBox.height);

    const uint16_t fieldWidth = uint16_t(directoryBox.width - 4);
    driveBox = fieldRecord(2, 0, fieldWidth, 1, 30);
    driveBox.lineLength = 30;
    nameField = fieldRecord(2, rowsPerColumn + 3, fieldWidth, 0, 255);
    pathField = fieldRecord(2, rowsPerColumn + 6, fieldWidth, 1, 255);
    totalField = fieldRecord(2, rowsPerColumn + 9, fieldWidth, 1, 255);
    hintField = fieldRecord(2, rowsPerColumn + 12, fieldWidth, 1, 255);

    uint8_t title[16];
    crFromC("DIRECTORY BOX", title);
    openWindow(directoryBox, title);
    uint8_t empty[1] = {cr};
    createDriveList(directoryBox, driveBox, currentPath);
    createTextField(directoryBox, nameField, empty);
    createStatusField(directoryBox, pathField, empty);
    createStatusField(directoryBox, totalField, empty);
    createStatusField(directoryBox, hintField, empty);
    showWindow(directoryBox);

    grid.listOrigin = cellOffset32(directoryBox.row + 4, directoryBox.col + 2);
    grid.firstShown = 0;
    grid.selected = 1;
    grid.cursorRow = 0;
    grid.cursorColumn = 0;
    grid.cursorCell = grid.listOrigin;
    grid.savedCursorCell = grid.listOrigin;
    grid.entryCount = 0;
    grid.fileCount = 0;
}

// How a row of the action table knows its key.
enum class KeyTest : uint8_t {
    Scan,      // the scan code, whatever the character
    Word,      // the whole key word
    Character, // the character, whatever the scan code (both Enter keys send 0x0D)
    Printable, // any character from 0x20 up but DEL
};

// Whether a row is tested when the directory lists nothing: the grid's rule is that an empty
// directory ignores every key past Backspace, so only the rows before it, and keys that need no
// entry, say Any.
enum class Listing : uint8_t { Any, Entries };

// Whether a row acts on a deleted record (F9) too: what changes or follows the entry (deleting,
// opening, its chain in the FAT) is refused with the tone; its facts, and its bytes as recovery
// takes them back, are not.
enum class OnDeleted : uint8_t { Acts, Refused };

struct GridAction {
    KeyTest test;
    uint16_t value; // the scan code, key word or character the test compares
    Listing listing;
    Next (*act)(uint16_t key);
    OnDeleted onDeleted = OnDeleted::Acts;
};

// F9: the listing with deleted records, or without them again, from its first entry.
Next toggleDeleted(uint16_t) {
    grid.withDeleted = !grid.withDeleted;
    openDirectory();
    return Next::Nothing;
}

// The grid's keys in the order they are tested; the first row that matches wins, and a key that
// matches none does nothing. Rows of keys that act on the highlighted entry say Entries. A new
// key is one more row, placed before the rows that test the character.
constexpr GridAction gridActions[] = {
    {KeyTest::Scan, scanEsc, Listing::Any, [](uint16_t) { return Next::Leave; }},
    {KeyTest::Scan, scanTab, Listing::Any, [](uint16_t) { return focusCycle(); }},
    {KeyTest::Scan, scanF1, Listing::Any, [](uint16_t) { return focusCycle(); }},
    {KeyTest::Scan, scanBackspace, Listing::Any, backspace},
    // Keys the grid's own table leaves free: F10 and Ctrl+C quit at once, an empty directory
    // included.
    {KeyTest::Scan, scanF10, Listing::Any, [](uint16_t) { return Next::Quit; }},
    {KeyTest::Word, keyCtrlC, Listing::Any, [](uint16_t) { return Next::Quit; }},
    // The volume report and the search work in an empty directory too.
    {KeyTest::Scan, scanF6, Listing::Any, [](uint16_t) { return showVolumeReport(); }},
    {KeyTest::Scan, scanF7, Listing::Any, [](uint16_t) { return runFind(); }},
    {KeyTest::Scan, scanAltF7, Listing::Any, [](uint16_t) { return runFind(); }},
    // Deleted records matter most where every file is deleted: F9 works in an empty listing.
    {KeyTest::Scan, scanF9, Listing::Any, toggleDeleted},

    {KeyTest::Scan, scanUp, Listing::Entries, moveUp},
    {KeyTest::Scan, scanDown, Listing::Entries, moveDown},
    {KeyTest::Scan, scanLeft, Listing::Entries, moveLeft},
    {KeyTest::Scan, scanRight, Listing::Entries, moveRight},
    {KeyTest::Scan, scanDel, Listing::Entries, [](uint16_t) { return deleteSelected(); },
     OnDeleted::Refused},
    {KeyTest::Scan, scanF2, Listing::Entries, [](uint16_t) { return showProperties(); }},
    {KeyTest::Scan, scanF3, Listing::Entries, [](uint16_t) { return viewSelected(); }},
    {KeyTest::Scan, scanF4, Listing::Entries, [](uint16_t) { return showChain(); },
     OnDeleted::Refused},
    {KeyTest::Scan, scanF5, Listing::Entries, [](uint16_t) { return copySelected(); }},
    {KeyTest::Scan, scanPgUp, Listing::Entries, pageUp},
    {KeyTest::Scan, scanPgDn, Listing::Entries, pageDown},
    {KeyTest::Scan, scanHome, Listing::Entries, moveHome},
    {KeyTest::Scan, scanEnd, Listing::Entries, moveEnd},
    // Tested by character after every scan code row, so that no key with one of the scan codes
    // above opens an entry or jumps to a name.
    {KeyTest::Character, charEnter, Listing::Entries, openSelected, OnDeleted::Refused},
    {KeyTest::Printable, 0, Listing::Entries, jumpToName},
};

bool matches(const GridAction& row, uint16_t key) {
    switch (row.test) {
    case KeyTest::Scan:
        return scanOf(key) == row.value;
    case KeyTest::Word:
        return key == row.value;
    case KeyTest::Character:
        return charOf(key) == row.value;
    case KeyTest::Printable:
        return charOf(key) >= 0x20 && charOf(key) != 0x7F;
    }
    return false;
}

Next actOnKey(uint16_t key) {
    for (const GridAction& row : gridActions) {
        if (matches(row, key)) {
            if (row.listing == Listing::Entries && grid.entryCount == 0) {
                return Next::Nothing;
            }
            if (row.onDeleted == OnDeleted::Refused &&
                isDeletedRecord(listedEntry(grid.selected))) {
                refuseBeep();
                return Next::Nothing;
            }
            return row.act(key);
        }
    }
    return Next::Nothing;
}

// What an action asked of the grid beyond its own drawing.
void carryOut(Next next) {
    switch (next) {
    case Next::Repaint:
        focusOnHighlight();
        break;
    case Next::Reload:
        reload();
        redraw();
        break;
    case Next::Nothing:
    case Next::Leave:
    case Next::Quit:
        break;
    }
}

// The program's own end, as after Esc Esc: closes the main window, gives back the blocks and
// terminates. Every window above the main one has closed by the time an action says Quit.
[[noreturn]] void quitProgram() {
    closeTopWindow();
    freeBlock(grid.listingPage.segment);
    freeExtended(grid.listing);
    freeBlock(driveTableSegment);
    freeBlock(directoryBufferSegment);
    freeBlock(fatBufferSegment);
    freeBlock(clipboard.segment);
    terminate(0);
}

} // namespace

void moveToEntry(uint32_t index) {
    moveTo(index);
}

void clearDiskErrors() {
    takeDiskFailures();
}

// Write first: a failed write is what may have left the disk different from what it shows.
Next reportDiskErrors() {
    DiskFailures failures = takeDiskFailures();
    if (failures.writeFailed) {
        uint8_t message[24];
        crFromC(" DISK WRITE ERROR", message);
        if (messageBox(message) == MessageEnd::Quit) {
            return Next::Quit;
        }
    }
    if (failures.readFailed) {
        uint8_t message[24];
        crFromC(" DISK READ ERROR", message);
        if (messageBox(message) == MessageEnd::Quit) {
            return Next::Quit;
        }
    }
    return failures.writeFailed || failures.readFailed ? Next::Repaint : Next::Nothing;
}

void runFileManager() {
    fileChosen = false;
    chosenPath[0] = cr;
    startUp();

    clearDiskErrors();
    enterVolume();
    Next reported = reportDiskErrors();
    if (reported == Next::Quit) {
        quitProgram();
    }
    carryOut(reported);

    // Quit ends the program before the errors of its action are reported: F10 is the way out
    // of every state, a message box's included.
    for (;;) {
        statusUpdate();
        uint16_t key = waitKey();
        clearDiskErrors();
        Next next = actOnKey(key);
        if (next == Next::Quit) {
            break;
        }
        carryOut(next);
        reported = reportDiskErrors();
        if (reported == Next::Quit) {
            break;
        }
        carryOut(reported);
        if (next == Next::Leave) {
            waitForSecondEsc();
            break;
        }
    }
    quitProgram();
}
