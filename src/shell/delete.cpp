// Del in the grid: the selected record, a file or a whole directory tree, after a question.
#include "fat/delete.h"
#include "fat/directory.h"
#include "fat/sectors.h"
#include "platform/platform.h"
#include "screen/strings.h"
#include "shell/state.h"
#include "ui/ui.h"

Next deleteSelected() {
    DirEntry record = listedEntry(grid.selected);
    if (record.name[0] == '.') {
        return Next::Nothing;
    }
    bool directory = isDirectory(record);
    uint8_t question[24];
    crFromC(directory ? "DELETE DIRECTORY ?" : "DELETE FILE ?", question);
    Answer answer = askYesNo(question);
    if (answer == Answer::Quit) {
        return Next::Quit;
    }
    // Before the deletion runs, so that a smaller terminal shows the grid while it works.
    focusOnHighlight();
    if (answer != Answer::Yes) {
        return Next::Nothing;
    }

    // The record's own 11 bytes in the listed directory: a path built from the displayed name
    // could not reach OLD.DIR, and could reach OLDDIR beside it instead. A file or directory
    // named like the volume, and the label itself, are each looked up among slots of their kind.
    DirName name = ownDirName(record);
    LabelSlots labels = labelSlotsFor(record);
    uint32_t listedCluster = currentDirCluster;
    beginDiskChange();
    if (directory) {
        deleteTreeEntry(listedCluster, name, labels);
    } else {
        deleteEntry(listedCluster, name, labels);
    }
    endDiskChange();
    currentDirCluster = listedCluster;
    if (!flushDisks()) {
        raiseWriteFailure();
    }

    // Where the shorter list will have an entry, from the values before the deletion.
    bool firstCell = grid.firstShown == 0 && grid.cursorRow == 0 && grid.cursorColumn == 0;
    if (!firstCell && grid.selected >= grid.entryCount) {
        --grid.selected;
        if (grid.cursorRow > 0) {
            --grid.cursorRow;
        } else if (grid.cursorColumn > 0) {
            grid.cursorRow = rowsPerColumn - 1;
            --grid.cursorColumn;
        } else {
            grid.firstShown -= rowsPerColumn;
            grid.cursorRow = rowsPerColumn - 1;
        }
    }
    grid.savedCursorCell = gridCell(grid.cursorRow, grid.cursorColumn);
    reload();
    redraw();
    // What was typed while the deletion ran was typed blind: a Del and an Enter among it would
    // ask and answer a second question before it was ever seen. The error boxes that follow
    // and the grid read only keys typed from here on.
    discardTypeAhead();
    return Next::Nothing;
}
