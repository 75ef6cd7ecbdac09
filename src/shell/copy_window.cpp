// F5: the selected file or directory copied out into a host folder. A window asks "COPY TO ?"
// with the folder in a one-line field (the working folder first, then the folder used last);
// Enter copies, Esc leaves everything as it was. A copy that takes longer than about half a
// second shows how far it has got, Esc stops it between two files, and a box gives the counts at
// the end. Nothing is written to the image.
#include <string>
#include <vector>

#include "edit/edit.h"
#include "fat/entries.h"
#include "layout/cp437.h"
#include "platform/folders.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "shell/copyout.h"
#include "shell/report.h"
#include "shell/state.h"
#include "ui/fresh.h"
#include "ui/ui.h"

namespace {

constexpr uint16_t copyWidth = 72;
constexpr uint16_t copyHeight = 8;
constexpr uint32_t folderChars = 255;
// Ticks (18.2 a second) a copy runs before its progress is shown.
constexpr uint32_t progressDelay = 9;

// The folder the last copy went to, UTF-8; empty before the first.
std::string lastFolder;

// UTF-8 as code page 437 bytes; a character the code page lacks, or a byte that starts none,
// becomes '?'.
std::string cp437Of(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = uint8_t(text[i]);
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        bool good = length == 1 ? lead < 0x80 : i + length <= text.size();
        for (size_t k = 1; good && k < length; ++k) {
            good = (uint8_t(text[i + k]) & 0xC0) == 0x80;
            code = code << 6 | (uint8_t(text[i + k]) & 0x3F);
        }
        uint8_t byte = '?';
        if (good && code >= 0x20 && code != 0x7F) {
            cp437FromUnicode(code, byte);
        }
        out += char(byte);
        i += good ? length : 1;
    }
    return out;
}

// The field's code page 437 bytes as UTF-8.
std::string utf8Of(const uint8_t* text) {
    std::string out;
    for (uint32_t i = 0; text[i] != cr; ++i) {
        appendUtf8(out, text[i] < 0x80 ? char32_t(text[i]) : cp437Glyph(text[i]));
    }
    return out;
}

std::string groupedText(uint64_t value) {
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ".");
    }
    return digits;
}

// The selected record with its long name, read again from its directory: the listing keeps the
// records only. The record alone when the directory no longer holds it at that place.
NamedEntry selectedNamed(const DirEntry& record) {
    std::vector<NamedEntry> entries;
    listEntries(currentDirCluster, entries,
                grid.withDeleted ? DeletedRecords::Include : DeletedRecords::Leave);
    if (grid.selected <= entries.size()) {
        const NamedEntry& there = entries[grid.selected - 1];
        if (std::equal(there.entry.name, there.entry.name + 11, record.name) &&
            startCluster(there.entry) == startCluster(record)) {
            return there;
        }
    }
    NamedEntry alone{record, {}};
    alone.deleted = isDeletedRecord(record);
    return alone;
}

enum class Asked { Copy, Cancel, Quit };

// The question window: Enter with a folder copies, Esc cancels, F10 quits.
Asked askFolder(std::string& folder) {
    ControlRecord window{};
    window.width = copyWidth;
    window.height = copyHeight;
    window.backAttr = messageWindowAttr;
    window.col = centreStart(0, screenCols, copyWidth);
    window.row = uint16_t(screenRows / 2 - 4);
    uint8_t title[8];
    crFromC("COPY", title);
    openWindow(window, title);
    ControlRecord field = fieldRecord(2, 3, uint16_t(copyWidth - 4), 0, folderChars);
    field.lineLength = folderChars + 3;
    std::string start = cp437Of(lastFolder.empty() ? hostWorkingFolder() : lastFolder);
    uint8_t text[folderChars + 3];
    size_t length = std::min<size_t>(start.size(), folderChars);
    for (size_t i = 0; i < length; ++i) {
        text[i] = uint8_t(start[i]);
    }
    text[length] = cr;
    createTextField(window, field, text);
    showWindow(window);
    uint8_t question[16];
    crFromC("COPY TO ?", question);
    putText(cellOffset(uint16_t(window.row + 2),
                       centreStart(window.col, uint16_t(window.col + window.width),
                                   uint16_t(textLength(question)))),
            messageTextAttr, question);
    setFocusArea(uint8_t(window.row), uint8_t(window.col), uint8_t(window.width),
                 uint8_t(window.height));
    Asked asked = Asked::Cancel;
    for (;;) {
        uint16_t key = runTextField(window, field, FieldEsc::Ends);
        uint8_t scan = scanOf(key);
        if (scan == scanF10) {
            asked = Asked::Quit;
            break;
        }
        if (scan == scanEsc) {
            break;
        }
        if (charOf(key) != charEnter) {
            continue;
        }
        fieldLine(field, text, sizeof text);
        if (text[0] == cr) {
            refuseBeep();
            continue;
        }
        folder = utf8Of(text);
        asked = Asked::Copy;
        break;
    }
    closeTopWindow();
    return asked;
}

// The progress window, once the copy has run long enough to need one.
struct Progress {
    uint32_t started;
    bool shown;
    ReportWindow window;
};
Progress progress;

void showProgress(const CopyProgress& at) {
    if (!progress.shown) {
        openReportWindow(progress.window, "COPYING", copyWidth, 8, 2);
        progress.shown = true;
    }
    const ReportWindow& w = progress.window;
    fillScreenRect(uint16_t(w.window.row + 2), uint16_t(w.window.col + 1),
                   uint16_t(w.window.width - 2), 4, panelAttr);
    uint16_t col = putWindowBytes(w, 2, 2, labelAttr, " FILES : ");
    putWindowBytes(w, 2, col, windowAttr,
                   groupedText(at.filesDone) + " OF " + groupedText(at.filesTotal));
    col = putWindowBytes(w, 3, 2, labelAttr, " BYTES : ");
    putWindowBytes(w, 3, col, windowAttr,
                   groupedText(at.bytesDone) + " OF " + groupedText(at.bytesTotal));
    std::string name = cp437Of(at.current);
    const size_t room = copyWidth - 4;
    if (name.size() > room) {
        name = ".." + name.substr(name.size() - (room - 2));
    }
    putWindowBytes(w, 5, 2, windowAttr, name);
}

// After each file: the progress once the copy has taken long enough, and Esc, only Esc, stops
// it; any other key waits its turn.
bool watchCopy(const CopyProgress& at) {
    if (progress.shown || tickCount() - progress.started >= progressDelay) {
        showProgress(at);
    }
    uint16_t key = 0;
    if (checkKeyEnhanced(key) && scanOf(key) == scanEsc) {
        waitKeyEnhanced();
        return false;
    }
    return true;
}

// A line of code page 437 bytes in the message box, cut to what fits the screen.
Next tell(const std::string& line) {
    constexpr size_t room = textCols - 14;
    uint8_t message[room + 1];
    size_t length = std::min(line.size(), room);
    for (size_t i = 0; i < length; ++i) {
        message[i] = uint8_t(line[i]);
    }
    message[length] = cr;
    return messageBox(message) == MessageEnd::Quit ? Next::Quit : Next::Repaint;
}

// The counts; and when some entry failed, each of them with its reason, in a list that scrolls.
Next showOutcome(const CopyOutcome& outcome) {
    std::string summary = std::string(outcome.stopped ? " STOPPED:" : "") + " " +
                          groupedText(outcome.copied) + " COPIED, " + groupedText(outcome.skipped) +
                          " SKIPPED, " + groupedText(outcome.failed) + " FAILED, " +
                          groupedText(outcome.bytes) + " BYTES";
    // A deleted file is copied alone: how much of its size came back is the bytes' count.
    if (outcome.recoveredFiles > 0) {
        summary = summary.substr(0, summary.rfind(',') + 1) + " " +
                  groupedText(outcome.recoveredBytes) + " OF " + groupedText(outcome.recoveredOf) +
                  " BYTES RECOVERED";
    }
    if (outcome.failures.empty()) {
        return tell(summary);
    }
    std::vector<ReportLine> lines = {{"", summary}, {"", ""}};
    for (const CopyFailure& failure : outcome.failures) {
        lines.push_back({cp437Of(failure.path) + " ", cp437Of(failure.reason)});
    }
    ReportWindow report;
    openReportWindow(report, "COPY", copyWidth, 20, 2);
    drawReportLines(report, lines);
    for (;;) {
        uint16_t key = waitKey();
        uint8_t scan = scanOf(key);
        if (scan == scanF10) {
            closeTopWindow();
            return Next::Quit;
        }
        if (scan == scanEsc || scan == scanEnter) {
            break;
        }
        scrollReport(report, lines, key);
    }
    closeTopWindow();
    return Next::Repaint;
}

} // namespace

Next copySelected() {
    DirEntry record = listedEntry(grid.selected);
    // A deleted directory's chain is gone with the FAT's entries: past its first cluster nothing
    // says where its records lie, so it is refused rather than copied in part.
    if (record.name[0] == '.' || isVolumeLabel(record.attr) ||
        (isDeletedRecord(record) && isDirectory(record))) {
        refuseBeep();
        return Next::Nothing;
    }
    std::string folder;
    switch (askFolder(folder)) {
    case Asked::Quit:
        return Next::Quit;
    case Asked::Cancel:
        return Next::Repaint;
    case Asked::Copy:
        break;
    }
    int opened = -1;
    std::string error;
    if (!openHostFolder(folder, opened, error)) {
        return tell(" " + cp437Of(folder) + ": " + error);
    }
    lastFolder = folder;
    uint8_t name[16];
    selectedNameFromScreen(name);
    std::string path;
    for (uint32_t i = 0; currentPath[i] != cr; ++i) {
        appendUtf8(path,
                   currentPath[i] < 0x80 ? char32_t(currentPath[i]) : cp437Glyph(currentPath[i]));
    }
    NamedEntry named = selectedNamed(record);
    path += named.longName.empty() ? hostNameOf(named) : utf8OfLongName(named.longName);
    progress = Progress{tickCount(), false, {}};
    CopyOutcome outcome = copyOut(CopySource{false, named, path}, opened, watchCopy);
    closeHostFolder(opened);
    if (progress.shown) {
        closeTopWindow();
        progress.shown = false;
    }
    return showOutcome(outcome);
}
