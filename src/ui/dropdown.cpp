#include "ui/dropdown.h"

#include "edit/edit.h"
#include "fat/volume.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/strings.h"
#include "ui/button.h"
#include "ui/field.h"
#include "ui/fresh.h"
#include "ui/surface.h"

ControlRecord dropButton = sizedRecord(1, 1, buttonAttr);

namespace {

const uint8_t dropCaption[] = {0x1F, cr}; // the down triangle

// Rows of the drop-down's view buffer: the drop list lays its rows out in the same block.
constexpr uint16_t dropViewRows = 10;

constexpr uint32_t driveLineBytes = 10; // letter, ':', '\', CR cell, LF cell

} // namespace

void createDropDown(ControlRecord& window, ControlRecord& dropDown, const uint8_t* text) {
    layoutControl(window, dropDown);
    int cols = int(dropDown.width) - int(dropButtonWidth) - 2;
    dropDown.viewCols = uint16_t(cols > 0 ? cols : 0);
    if (dropDown.viewCols > dropDown.lineLength) {
        dropDown.lineLength = dropDown.viewCols;
    }
    registerControl(window, dropDown);
    dropDown.kind = kindDropDown;
    dropDown.viewBuffer = takeFarBlock(dropViewRows, uint16_t(dropDown.lineLength * 2), 1);
    dropDown.textBuffer = takeFarBlock(0x1000, 2, 1);
    startFresh(dropDown);
    dropDown.selectedLine = 0;

    fillSurfaceRect(window, titleBarRows + dropDown.row, dropDown.col, dropDown.width,
                    dropDown.height, dropDown.fillAttr);
    paintControlText(window, dropDown, text);
    drawControlFrame(window, dropDown);
    storeControlCopy(window, dropDown);

    dropButton.row = uint16_t(dropDown.row + 1);
    dropButton.col = uint16_t(dropDown.col + dropDown.width - 2);
    createButton(window, dropButton, dropCaption);
}

void createDriveList(ControlRecord& window, ControlRecord& dropDown, const uint8_t* currentPath) {
    dropDown.width = uint16_t(window.width - 4);

    uint8_t root[4];
    uint32_t rootLength = 0;
    while (rootLength < 3 && currentPath[rootLength] != cr) {
        root[rootLength] = currentPath[rootLength];
        ++rootLength;
    }
    root[rootLength] = cr;
    createDropDown(window, dropDown, root);

    // One line per DriveTable record, in table order; the cursor goes on the current drive's
    // line so that whatever key comes first, the control's text names a listed drive.
    const uint32_t segment = dropDown.textBuffer.segment;
    uint32_t offset = dropDown.textBuffer.offset;
    const uint8_t letter = rootLength > 0 ? upperChar(root[0]) : 0;
    uint16_t currentLine = 0;
    dropDown.textBytes = 0;
    dropDown.lineCount = 1;
    for (int index = 0; index < driveTableRecords; ++index) {
        VolumeRecord record;
        if (!driveRecord(index, record) || record.letter == 0) {
            break;
        }
        if (dropDown.textBytes + driveLineBytes + 2 > dropDown.textBuffer.size) {
            break;
        }
        const uint8_t attr = dropDown.textAttr;
        poke16(segment, offset + 0, uint16_t(record.letter | (attr << 8)));
        poke16(segment, offset + 2, uint16_t(':' | (attr << 8)));
        poke16(segment, offset + 4, uint16_t('\\' | (attr << 8)));
        poke16(segment, offset + 6, crCell);
        poke16(segment, offset + 8, lfCell);
        offset += driveLineBytes;
        dropDown.textBytes += driveLineBytes;
        ++dropDown.lineCount;
        if (currentLine == 0 && upperChar(record.letter) == letter) {
            currentLine = uint16_t(index + 1);
        }
    }
    poke16(segment, offset, 0); // the end cell

    if (currentLine == 0) {
        // The current drive is not listed: start on the first drive, and name it, so that even
        // Enter as the first key gives a listed drive.
        currentLine = 1;
        if (dropDown.textBytes > 0) {
            root[0] = uint8_t(peek16(segment, dropDown.textBuffer.offset));
            root[1] = ':';
            root[2] = '\\';
            rootLength = 3;
        }
    }
    dropDown.cursorLine = currentLine;
    dropDown.cursorCol = 1;
    dropDown.leftCol = 0;
    dropDown.topLine = uint16_t(currentLine - 1);
    dropDown.selectedLine = uint16_t(currentLine - 1);

    for (uint32_t i = 0; i < rootLength; ++i) {
        dropDown.text[i] = root[i];
    }
    dropDown.text[rootLength] = cr;
    dropDown.text[rootLength + 1] = lf;
    dropDown.text[rootLength + 2] = 0;

    layoutView(dropDown);
    paintView(dropDown);
}
