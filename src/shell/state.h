// What the parts of the shell share: the main window and its controls, the grid variables and
// the operations of the grid that the commands (properties, delete, focus cycle) call.
#pragma once

#include <cstdint>

#include "fat/directory.h"
#include "memory/blocks.h"
#include "screen/colours.h"
#include "ui/control.h"

// Grid geometry.
constexpr uint16_t rowsPerColumn = 15;
constexpr uint16_t columnCount = 4;
constexpr uint16_t columnPitch = 17;
constexpr uint16_t highlightCells = 17;
constexpr uint32_t entryBytes = 32;

extern ControlRecord directoryBox;
extern ControlRecord driveBox;
extern ControlRecord nameField;
extern ControlRecord pathField;
extern ControlRecord totalField;
extern ControlRecord hintField;

// The grid: what is listed and where the highlight stands. Between two keys selected =
// firstShown + rowsPerColumn x cursorColumn + cursorRow + 1, and cursorCell is grid cell
// (cursorRow, cursorColumn).
struct GridState {
    uint16_t listing;                   // extended memory handle: the listed records, 32 bytes
                                        // each, then a zero word
    Block listingPage;                  // listingPageRecords records of it, the ones read last
    uint32_t pageFirst;                 // 1-based index of the page's first record; 0: none
    uint32_t entryCount;                // records in listing
    uint32_t fileCount;                 // entryCount less the "." and ".." records listed
    uint16_t firstShown;                // 0-based index of the record in grid cell (0, 0)
    uint32_t selected;                  // 1-based index of the selected record
    uint16_t cursorRow;                 // grid cell of the highlight: row 0 to 14,
    uint16_t cursorColumn;              // column 0 to 3
    uint32_t cursorCell;                // screen offset of the highlighted entry's first cell
    uint32_t savedCursorCell;           // where the highlight goes after the next reload
    uint8_t savedAttrs[highlightCells]; // the cells' attributes under the highlight
    uint32_t listOrigin;                // screen offset of grid cell (0, 0)
    bool withDeleted;                   // F9: deleted records listed too
    uint32_t deletedCount;              // deleted records in listing
};
extern GridState grid;

// The listing lives in extended memory, so that a directory of any length the format allows is
// listed whole and each record is reached at the same cost; the records the grid reads are
// moved into conventional memory a page at a time.
constexpr uint32_t listingRecords = directoryMaxSlots;
constexpr uint16_t listingKilobytes = (listingRecords * entryBytes + 2 + 1023) / 1024;
constexpr uint32_t listingPageRecords = 64;

// Record `index` of `listing` (1-based, at most listingRecords).
DirEntry listedEntry(uint32_t index);
bool isDirectory(const DirEntry& entry);
bool isDotEntry(const DirEntry& entry);    // the "." record
bool isDotDotEntry(const DirEntry& entry); // the ".." record
// The record's own 11 name bytes as a DirName: what finds OLD.DIR, "." and ".." in their
// directory, where the displayed name could not.
DirName ownDirName(const DirEntry& entry);
// The displayed name (no spaces, a '.' before the extension of anything but a directory) as a
// CrString; at most 12 characters.
// A record listed by F9: deleted (its first byte 0xE5 as stored).
bool isDeletedRecord(const DirEntry& record);
void displayedName(const DirEntry& entry, uint8_t* text);
// A directory's real name, dot included when it has an extension, as a CrString.
void directoryName(const DirEntry& entry, uint8_t* text);

// Grid cell (row, column) as a screen offset.
uint32_t gridCell(uint16_t row, uint16_t column);

void reload();
void redraw();
void paintHighlight();
void removeHighlight();
// A terminal smaller than the screen keeps the highlight in view.
void focusOnHighlight();
void openDirectory();
void enterVolume();
// The displayed name of the selected entry as the screen shows it, a CrString.
void selectedNameFromScreen(uint8_t* text);

// A one-line field's line as typed, read from its cells (its `text` copy holds only 32 bytes of
// a line), as a CrString of at most room - 1 characters.
void fieldLine(const ControlRecord& field, uint8_t* text, uint32_t room);

// What the key cycle does once an action has run. Actions only report; the cycle alone
// repaints what they ask for and ends the program.
enum class Next : uint8_t {
    Nothing, // the action left the screen as it should be
    Repaint, // a window over the grid closed: a smaller terminal follows the highlight again
    Reload,  // list the directory again and redraw, the highlight at savedCursorCell
    Leave,   // the first Esc of the program's end: only a second Esc or F10 counts now
    Quit,    // the program's end (F10 in any state, Enter on a file)
};

// Disk errors met by the action that just ran, reported in message boxes; the flags are
// cleared before each action. Quit when F10 closed one of the boxes.
void clearDiskErrors();
Next reportDiskErrors();

// The highlight to record `index` (1-based), the view scrolled by whole columns only as far as
// it takes to show it, as a run of arrow keys would leave it.
void moveToEntry(uint32_t index);

// Commands of the grid.
Next showProperties();
Next deleteSelected();
// F3: the selected file's bytes, as text or hex; the refusal tone on a directory.
Next viewSelected();
// F4: the selected entry's cluster chain as runs, checked against its size.
Next showChain();
// Tab or F1: the name field, then the drive list. Leave for Esc in the drive list, Quit for F10.
Next focusCycle();
// F6: the volume report.
Next showVolumeReport();
// F7 and Alt+F7: the search of the volume's tree; Enter on a match leaves the grid in its
// directory with the highlight on it.
Next runFind();
// F5: the selected file or directory copied out into a host folder.
Next copySelected();
