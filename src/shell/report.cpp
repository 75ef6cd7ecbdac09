/*
 * Draws a list of label and value lines by writing character and attribute bytes straight into
 * video memory at the window's cells. openReportWindow has to run first, because it sets the view
 * fields that drawing and scrolling read; it draws no lines itself, so the caller draws them after
 * opening. From then on scrollReport takes the keys and draws again only when the view or the bar
 * moved. The lines stay with the caller, who passes the same vector to each call.
 */
#include "shell/report.h"

#include <algorithm>

#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "ui/ui.h"

namespace {

// Columns of text inside the window: from column 2 to the one before the last.
uint16_t lastColumn(const ReportWindow& report) {
    // Columns count from 0: a window 40 wide gives 38, and column 39 is left alone.
    return uint16_t(report.window.width - 2);
}

void drawLine(const ReportWindow& report, uint16_t row, const ReportLine& line, bool bar) {
    uint16_t col = putWindowBytes(report, row, 2, bar ? markAttr : labelAttr, line.label);
    col = putWindowBytes(report, row, col, bar ? markAttr : windowAttr, line.value);
    // Blanks carry the bar on to the last column. With width 40 and col 10 they are 29, for
    // columns 10 to 38; after a cut text col is 39 and the count is 0.
    if (bar) {
        putWindowBytes(report, row, col, markAttr, std::string(lastColumn(report) - col + 1, ' '));
    }
}

} // namespace

std::string decimal(uint64_t value) {
    return std::to_string(value);
}

void openReportWindow(ReportWindow& report, const char* title, uint16_t width, uint16_t height,
                      uint16_t firstRow) {
    ControlRecord& w = report.window;
    w = ControlRecord{};
    w.width = width;
    w.height = height;
    w.backAttr = panelAttr;
    w.col = centreStart(0, screenCols, width);
    w.row = centreStart(0, screenRows, height);
    uint8_t text[64];
    crFromC(title, text);
    openWindow(w, text);
    showWindow(w);
    setFocusArea(uint8_t(w.row), uint8_t(w.col), uint8_t(w.width), uint8_t(w.height));
    report.firstRow = firstRow;
    // Height 20 with firstRow 2 gives 17 rows, 2 to 18. firstRow has to stay below height - 1.
    report.rows = uint16_t(height - 1 - firstRow);
    report.top = 0;
    // A list sets its first selected index after this call.
    report.selected = -1;
}

uint16_t putWindowBytes(const ReportWindow& report, uint16_t row, uint16_t col, uint8_t attr,
                        const std::string& bytes) {
    const ControlRecord& w = report.window;
    uint32_t offset = cellOffset32(uint16_t(w.row + row), uint16_t(w.col + col));
    for (unsigned char c : bytes) {
        if (col > lastColumn(report)) {
            break;
        }
        poke8(videoSegment, offset, c);
        poke8(videoSegment, offset + 1, attr);
        // A cell is two bytes, the glyph and then its attribute.
        offset += 2;
        ++col;
    }
    return col;
}

void drawReportLines(const ReportWindow& report, const std::vector<ReportLine>& lines) {
    const ControlRecord& w = report.window;
    for (uint16_t r = 0; r < report.rows; ++r) {
        uint16_t row = uint16_t(report.firstRow + r);
        // Clearing first removes the text and the bar of the view before, also where no line
        // follows.
        fillScreenRect(uint16_t(w.row + row), uint16_t(w.col + 1), uint16_t(w.width - 2), 1,
                       panelAttr);
        uint32_t index = report.top + r;
        if (index < lines.size()) {
            bool bar = int32_t(index) == report.selected;
            drawLine(report, row, lines[index], bar);
            if (bar) {
                // A terminal smaller than the screen keeps the bar in view.
                setFocusArea(uint8_t(w.row + row), uint8_t(w.col), uint8_t(w.width), 1);
            }
        }
    }
}

bool scrollReport(ReportWindow& report, const std::vector<ReportLine>& lines, uint16_t key) {
    const uint32_t count = uint32_t(lines.size());
    const uint32_t page = report.rows;
    // 30 lines in 17 rows give 13, so the last page is full; a list that fits never scrolls.
    const uint32_t lastTop = count > page ? count - page : 0;
    uint8_t scan = scanOf(key);
    if (scan != scanUp && scan != scanDown && scan != scanPgUp && scan != scanPgDn &&
        scan != scanHome && scan != scanEnd) {
        return false;
    }
    uint32_t top = report.top;
    int32_t selected = report.selected;
    if (selected < 0) {
        // A report: the view moves.
        if (scan == scanUp && top > 0) {
            --top;
        } else if (scan == scanDown && top < lastTop) {
            ++top;
        } else if (scan == scanPgUp) {
            top = top > page ? top - page : 0;
        } else if (scan == scanPgDn) {
            top = std::min(lastTop, top + page);
        } else if (scan == scanHome) {
            top = 0;
        } else if (scan == scanEnd) {
            top = lastTop;
        }
    } else if (count > 0) {
        // A list: the bar moves and the view follows it.
        uint32_t at = uint32_t(selected);
        if (scan == scanUp && at > 0) {
            --at;
        } else if (scan == scanDown && at + 1 < count) {
            ++at;
        } else if (scan == scanPgUp) {
            at = at > page ? at - page : 0;
        } else if (scan == scanPgDn) {
            at = std::min(count - 1, at + page);
        } else if (scan == scanHome) {
            at = 0;
        } else if (scan == scanEnd) {
            at = count - 1;
        }
        if (at < top) {
            top = at;
        } else if (at >= top + page) {
            top = at - page + 1;
        }
        selected = int32_t(at);
    }
    if (top != report.top || selected != report.selected) {
        report.top = top;
        report.selected = selected;
        drawReportLines(report, lines);
    }
    // A key at either end is still handled, though nothing was drawn.
    return true;
}
