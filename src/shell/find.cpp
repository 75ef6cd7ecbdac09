// F7 and Alt+F7: the search. A pattern with * and ? typed in a one-line field is matched,
// without regard to case, against the short and the long name of every record of the current
// volume, directory after directory from the root; the matches are listed as they are found,
// Esc stops the search between two directories, and Enter on a match opens its directory in
// the grid with the highlight on it.
#include <algorithm>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "fat/directory.h"
#include "fat/tree.h"
#include "fat/volume.h"
#include "layout/cp437.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "shell/report.h"
#include "shell/state.h"
#include "ui/fresh.h"
#include "ui/ui.h"

namespace {

constexpr uint16_t findWidth = 72;
constexpr uint16_t findHeight = 44;
constexpr uint16_t statusRow = 6;
constexpr uint16_t firstMatchRow = 8;
constexpr uint32_t patternChars = 64;
// What a character of a long name that code page 437 lacks stands as: it matches only '?' and
// '*'.
constexpr uint8_t noGlyph = 0;

struct Match {
    DirEntry entry;
    int32_t directory; // in the tree
};

struct FindState {
    ReportWindow window;
    ControlRecord field;
    std::string pattern; // upper case
    VolumeTree tree;
    std::vector<Match> matches;
    std::vector<ReportLine> lines;
};

FindState* session = nullptr;

std::string upperText(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        c = char(upperChar(uint8_t(c)));
    }
    return upper;
}

// Wildcard match of an upper-case pattern: '?' takes any one character, '*' any run of them.
bool wildcardMatch(const std::string& pattern, const std::string& name) {
    size_t p = 0;
    size_t n = 0;
    size_t star = std::string::npos;
    size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string unpadded(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != ' ') {
            text += char(bytes[i]);
        }
    }
    return text;
}

// The short name as it is matched: NAME.EXT, or NAME alone without an extension.
std::string shortName(const DirEntry& entry) {
    std::string name = unpadded(entry.name, sizeof entry.name);
    std::string ext = unpadded(entry.ext, sizeof entry.ext);
    return ext.empty() ? name : name + "." + ext;
}

std::string longNameText(const LongName& name) {
    std::string text;
    for (int i = 0; i < name.length; ++i) {
        uint8_t c = noGlyph;
        if (!cp437FromUnicode(name.chars[i], c)) {
            c = noGlyph;
        }
        text += char(c);
    }
    return text;
}

std::string crText(const uint8_t* text) {
    return std::string(reinterpret_cast<const char*>(text), textLength(text));
}

// The path of tree directory `index` as the path field shows it: C:\DOS\UTIL\.
std::string directoryPath(int32_t index) {
    std::vector<int32_t> chain;
    for (int32_t at = index; at > 0; at = session->tree.directories[size_t(at)].parent) {
        chain.push_back(at);
    }
    std::string path = std::string(1, char(currentVolume.letter)) + ":\\";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        uint8_t name[16];
        directoryName(session->tree.directories[size_t(*it)].entry, name);
        path += crText(name) + "\\";
    }
    return path;
}

ReportLine matchLine(const Match& match, const LongName* longName) {
    uint8_t name[16];
    displayedName(match.entry, name);
    std::string value = crText(name);
    if (longName != nullptr) {
        value += "  " + longNameText(*longName);
    }
    std::string path = directoryPath(match.directory);
    // A path too long for the line shows its end.
    const size_t room = findWidth - 4;
    if (path.size() + value.size() > room && value.size() + 3 < room) {
        size_t keep = room - value.size() - 2;
        path = ".." + path.substr(path.size() - keep);
    }
    return ReportLine{path, value};
}

void showStatus(const char* state) {
    ReportWindow& w = session->window;
    fillScreenRect(uint16_t(w.window.row + statusRow), uint16_t(w.window.col + 1),
                   uint16_t(w.window.width - 2), 1, panelAttr);
    uint16_t col = putWindowBytes(w, statusRow, 2, labelAttr, " MATCHES : ");
    col = putWindowBytes(w, statusRow, col, windowAttr, decimal(session->matches.size()));
    putWindowBytes(w, statusRow, col, labelAttr, state);
}

void takeRecord(const TreeRecord& record) {
    bool matched = wildcardMatch(session->pattern, shortName(record.entry));
    if (!matched && record.longName != nullptr) {
        matched = wildcardMatch(session->pattern, upperText(longNameText(*record.longName)));
    }
    if (!matched) {
        return;
    }
    Match match{record.entry, record.directory};
    session->matches.push_back(match);
    session->lines.push_back(matchLine(match, record.longName));
    const ReportWindow& w = session->window;
    if (session->lines.size() <= w.top + w.rows) {
        drawReportLines(w, session->lines);
    }
}

// Between two directories: Esc, and only Esc, stops the search; any other key waits its turn.
TreeStep afterDirectory() {
    showStatus("   SEARCHING");
    uint16_t key = 0;
    if (checkKeyEnhanced(key) && scanOf(key) == scanEsc) {
        waitKeyEnhanced();
        return TreeStep::Stop;
    }
    return TreeStep::Go;
}

void search() {
    session->matches.clear();
    session->lines.clear();
    session->window.top = 0;
    session->window.selected = -1;
    drawReportLines(session->window, session->lines);
    showStatus("   SEARCHING");
    walkVolumeTree(session->tree, TreeWalkEvents{takeRecord, afterDirectory});
    showStatus(session->tree.stopped ? "   STOPPED" : "");
    session->window.selected = session->matches.empty() ? -1 : 0;
    drawReportLines(session->window, session->lines);
}

// The grid in the match's directory, its record highlighted, as if the user had walked there;
// false, nothing changed, when its path does not fit currentPath.
bool goToMatch(const Match& match) {
    std::string path = directoryPath(match.directory);
    if (path.size() + 1 > currentPathBytes) {
        return false;
    }
    closeTopWindow();
    for (size_t i = 0; i < path.size(); ++i) {
        currentPath[i] = uint8_t(path[i]);
    }
    currentPath[path.size()] = cr;
    currentDirCluster = session->tree.directories[size_t(match.directory)].cluster;
    openDirectory();
    for (uint32_t index = 1; index <= grid.entryCount; ++index) {
        DirEntry listed = listedEntry(index);
        if (std::equal(listed.name, listed.name + 8, match.entry.name) &&
            std::equal(listed.ext, listed.ext + 3, match.entry.ext) &&
            listed.attr == match.entry.attr && startCluster(listed) == startCluster(match.entry)) {
            if (index != grid.selected) {
                moveToEntry(index);
            }
            break;
        }
    }
    return true;
}

void openFindWindow() {
    ReportWindow& w = session->window;
    openReportWindow(w, "FIND", findWidth, findHeight, firstMatchRow);
    session->field = fieldRecord(2, 2, uint16_t(findWidth - 4), 0, patternChars);
    uint8_t empty[1] = {cr};
    createTextField(w.window, session->field, empty);
    showWindow(w.window);
    showStatus("");
}

enum class Step { Search, Close, Quit };

// The pattern field has the focus: Enter searches, Esc closes the window, F10 quits.
Step editPattern() {
    for (;;) {
        uint16_t key = runTextField(session->window.window, session->field, FieldEsc::Ends);
        uint8_t scan = scanOf(key);
        if (scan == scanF10) {
            return Step::Quit;
        }
        if (scan == scanEsc) {
            return Step::Close;
        }
        if (charOf(key) != charEnter) {
            continue;
        }
        uint8_t typed[patternChars + 1];
        fieldLine(session->field, typed, sizeof typed);
        if (typed[0] == cr) {
            refuseBeep();
            continue;
        }
        session->pattern = upperText(crText(typed));
        return Step::Search;
    }
}

// The list has the focus: the cursor keys move the bar, Enter goes to the match, Tab back to
// the pattern, Esc closes, F10 quits.
Step chooseMatch(bool& walked) {
    for (;;) {
        uint16_t key = waitKey();
        uint8_t scan = scanOf(key);
        if (scan == scanF10) {
            return Step::Quit;
        }
        if (scan == scanEsc) {
            return Step::Close;
        }
        if (scan == scanTab) {
            return Step::Search;
        }
        if (charOf(key) == charEnter && session->window.selected >= 0) {
            if (goToMatch(session->matches[size_t(session->window.selected)])) {
                walked = true;
                return Step::Close;
            }
            refuseBeep();
            continue;
        }
        scrollReport(session->window, session->lines, key);
    }
}

} // namespace

Next runFind() {
    FindState state;
    session = &state;
    openFindWindow();
    bool walked = false;
    Step step = Step::Search;
    for (;;) {
        step = editPattern();
        if (step != Step::Search) {
            break;
        }
        search();
        step = chooseMatch(walked);
        if (step != Step::Search) {
            break;
        }
    }
    session = nullptr;
    if (walked) {
        return Next::Nothing;
    }
    closeTopWindow();
    return step == Step::Quit ? Next::Quit : Next::Repaint;
}
