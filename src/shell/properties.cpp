// The "FILE PROPERTIES" panel: where the selected entry lies on the disk and what its directory
// record holds. Read-only; any key closes it and the grid is as it was.
#include <cstring>
#include <vector>

#include "fat/directory.h"
#include "fat/entries.h"
#include "fat/fat.h"
#include "fat/longname.h"
#include "layout/cp437.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "shell/state.h"
#include "ui/ui.h"

namespace {

ControlRecord propertiesPanel;

uint32_t putCell(uint32_t offset, uint8_t character) {
    poke8(videoSegment, offset, character);
    poke8(videoSegment, offset + 1, windowAttr);
    return offset + 2;
}

// Decimal digits, one cell each, most significant first; 0 is a single '0'.
uint32_t putNumber(uint32_t offset, uint32_t value) {
    uint8_t digits[10];
    int count = 0;
    do {
        digits[count++] = uint8_t('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        offset = putCell(offset, digits[--count]);
    }
    return offset;
}

uint32_t putLabel(uint16_t panelRow, const char* label) {
    uint8_t text[32];
    crFromC(label, text);
    return putTextAt(propertiesPanel.row + panelRow, propertiesPanel.col + 2, labelAttr, text,
                     videoSegment);
}

void putValue(uint16_t panelRow, const char* label, uint32_t value) {
    putNumber(putLabel(panelRow, label), value);
}

// FAT date: day bits 0-4, month bits 5-8, years since 1980 in bits 9-15; shown D/M/Y with the
// year within its century (2000 as 0, 1999 as 99, 2100 as 100).
void putDate(uint16_t panelRow, const char* label, uint16_t date) {
    uint32_t offset = putLabel(panelRow, label);
    uint16_t years = date >> 9;
    offset = putNumber(offset, date & 0x1F);
    offset = putCell(offset, '/');
    offset = putNumber(offset, (date >> 5) & 0x0F);
    offset = putCell(offset, '/');
    putNumber(offset, years >= 20 ? years - 20 : years + 80);
}

// FAT time: hours bits 11-15, minutes bits 5-10, seconds / 2 in bits 0-4; shown H:M:S.
void putTime(uint16_t panelRow, const char* label, uint16_t time) {
    uint32_t offset = putLabel(panelRow, label);
    offset = putNumber(offset, time >> 11);
    offset = putCell(offset, ':');
    offset = putNumber(offset, (time >> 5) & 0x3F);
    offset = putCell(offset, ':');
    putNumber(offset, (time & 0x1F) * 2u);
}

// The long name a deleted record's deleted slots still hold, as the listing with deleted records
// rebuilds it; false when they hold none.
bool readDeletedLongName(const DirEntry& record, LongName& name) {
    uint8_t wanted[dirEntryBytes];
    encodeDirEntry(record, wanted);
    std::vector<NamedEntry> entries;
    listEntries(currentDirCluster, entries, DeletedRecords::Include);
    for (const NamedEntry& named : entries) {
        uint8_t slot[dirEntryBytes];
        encodeDirEntry(named.entry, slot);
        if (std::memcmp(slot, wanted, dirEntryBytes) != 0) {
            continue;
        }
        if (named.longName.empty() || named.longName.size() > size_t(maxLongNameChars)) {
            return false;
        }
        name.length = int(named.longName.size());
        std::copy(named.longName.begin(), named.longName.end(), name.chars);
        return true;
    }
    return false;
}

// Row 3: the long name, from the column of row 2 to the frame; characters code page 437 lacks
// show as '?', and a name that does not fit ends in a continuation mark.
void putLongName(const DirEntry& entry, const FoundEntry& where, uint16_t col) {
    LongName name;
    if (!where.found ||
        !(isDeletedRecord(entry) ? readDeletedLongName(entry, name) : readLongName(where, name))) {
        return;
    }
    constexpr uint8_t continuationMark = 0xAF; // >>
    uint32_t room = propertiesPanel.width - 1 - col;
    uint32_t shown = uint32_t(name.length) <= room ? uint32_t(name.length) : room - 1;
    uint32_t offset =
        (uint32_t(propertiesPanel.row + 3) * screenCols + propertiesPanel.col + col) * 2;
    for (uint32_t i = 0; i < shown; ++i) {
        uint8_t c = '?';
        cp437FromUnicode(name.chars[i], c);
        offset = putCell(offset, c);
    }
    if (shown < uint32_t(name.length)) {
        putCell(offset, continuationMark);
    }
}

} // namespace

Next showProperties() {
    DirEntry entry = listedEntry(grid.selected);

    propertiesPanel = ControlRecord{};
    propertiesPanel.width = 36;
    propertiesPanel.height = 15;
    propertiesPanel.backAttr = panelAttr;
    propertiesPanel.col = centreStart(0, screenCols, propertiesPanel.width);
    propertiesPanel.row = centreStart(0, screenRows, propertiesPanel.height);
    uint8_t title[20];
    crFromC("FILE PROPERTIES", title);
    openWindow(propertiesPanel, title);
    showWindow(propertiesPanel);
    setFocusArea(uint8_t(propertiesPanel.row), uint8_t(propertiesPanel.col),
                 uint8_t(propertiesPanel.width), uint8_t(propertiesPanel.height));

    uint8_t name[16];
    displayedName(entry, name);
    // As the grid marks it: the first character is lost.
    if (isDeletedRecord(entry)) {
        name[0] = '?';
    }
    const uint16_t nameCol = currentDirCluster != 0 ? 4 : 2;
    putTextAt(propertiesPanel.row + 2, propertiesPanel.col + nameCol, windowAttr, name,
              videoSegment);

    uint32_t cluster = startCluster(entry);
    putValue(4, " FILE ATTRIBUTE : ", entry.attr);
    putValue(5, " FILE START CLUSTER : ", cluster);
    putValue(6, " FILE START SECTOR : ", clusterToSector(cluster));
    putValue(7, " FILE SIZE : ", entry.size);

    // Looked up by the record's own 11 bytes, so that OLD.DIR, "." and ".." are found too, and
    // among slots of its kind, so that a file named like the volume is not taken for the label
    // or the label for it. A deleted record by all its 32 bytes: its first name byte is lost.
    FoundEntry where = isDeletedRecord(entry)
                           ? findRecord(currentDirCluster, entry)
                           : findEntry(currentDirCluster, ownDirName(entry), labelSlotsFor(entry));
    putValue(8, " DIRENTRY SECTOR : ", where.sector);
    putValue(9, " DIRENTRY INDEX : ", where.offset);
    putLongName(entry, where, nameCol);

    putDate(10, " FILE ACCESS DATE : ", entry.accessDate);
    putTime(11, " FILE ACCESS TIME : ", entry.accessTime);
    putDate(12, " FILE CREATION DATE : ", entry.createDate);
    putTime(13, " FILE CREATION TIME : ", entry.createTime);

    uint16_t key = waitKey();
    closeTopWindow();
    return scanOf(key) == scanF10 ? Next::Quit : Next::Repaint;
}
