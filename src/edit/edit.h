// The editing control: text held as cells in a control's textBuffer, laid out line by line into
// its viewBuffer, painted at its place on the screen, edited by keys, marked and copied through
// one clipboard. Every operation works on a ControlRecord that layoutControl has placed and that
// holds its textBuffer and viewBuffer blocks.
//
// Text layout in textBuffer: each line is its character cells, then crCell, then lfCell; the
// lines follow one another and the zero cell ends the text. An empty text is one empty line
// (CR, LF, end: textBytes 4). Offsets are byte offsets into the textBuffer's segment (they
// include textBuffer.offset) or into the viewBuffer's segment.
#pragma once

#include <cstdint>

#include "screen/colours.h"
#include "types/control.h"

// ---------------------------------------------------------------------------------------------
// Buffer model

constexpr uint16_t crCell = uint16_t(lineEndAttr << 8 | 0x0D); // carriage return
constexpr uint16_t lfCell = uint16_t(lineEndAttr << 8 | 0x0A); // line feed

// Puts the CrString `source` into the control as its text (and as bytes into `text`), lays it
// out and paints it. The source ends at its CR or at a zero byte, and is cut to maxChars and to
// what one view row holds (lineLength - 2). `source` may be the control's own `text`.
void setText(ControlRecord& control, const uint8_t* source);
// Commits the view and copies the cursor's line, as bytes through its LF (at most 32), into
// `text`.
void refreshText(ControlRecord& control);
// Offset of the cell at line, col (both from 1).
uint32_t textOffset(const ControlRecord& control, uint16_t line, uint16_t col);
// Offset of the end cell.
uint32_t textEnd(const ControlRecord& control);
// Moves the cells from `offset` through the end cell up by `bytes`; textBytes is not changed.
void openGap(ControlRecord& control, uint32_t offset, uint32_t bytes);
// Removes the `bytes` bytes just before `offset`, zeroing the cells left behind the end cell;
// textBytes is not changed.
void closeGap(ControlRecord& control, uint32_t offset, uint32_t bytes);

// ---------------------------------------------------------------------------------------------
// View: rendering and scrolling

// Zeroes the view rows (viewRows x lineLength cells); a view larger than its block is a fatal
// internal error.
void clearViewBuffer(ControlRecord& control);
// Blanks the control's text area on the screen.
void clearViewArea(const ControlRecord& control);
void layoutView(ControlRecord& control);
// Whether laying the view out and painting it again would change nothing: the view holds what
// layoutView lays out from the text and the screen shows what paintView paints.
bool viewIsCurrent(const ControlRecord& control);
void commitView(ControlRecord& control);
void paintView(const ControlRecord& control);
void paintCursorRow(const ControlRecord& control);
// Offset in viewBuffer of the cell under the cursor.
uint32_t viewOffset(const ControlRecord& control);
// Screen offset (row * rowBytes + col * 2) of the cursor cell.
uint16_t cursorScreenOffset(const ControlRecord& control);

// ---------------------------------------------------------------------------------------------
// Keys and cursor. The cursor and editing operations return true when they were refused (the
// refusal tone has sounded and nothing changed).

extern uint8_t insertMode; // 1: typed characters are inserted, 0: they overwrite
extern uint16_t pageLines; // 20: lines moved by PgUp and PgDn

// Acts on one key word (scan code high, character low; 0 for "no key"), then refreshText.
void handleKey(ControlRecord& control, uint16_t key);

bool cursorLeft(ControlRecord& control);
bool cursorRight(ControlRecord& control);
bool cursorUp(ControlRecord& control);
bool cursorDown(ControlRecord& control);
bool cursorHome(ControlRecord& control);
bool cursorEnd(ControlRecord& control);
bool pageUp(ControlRecord& control);
bool pageDown(ControlRecord& control);
bool insertChar(ControlRecord& control, uint8_t ch);
bool newLine(ControlRecord& control);
bool deleteForward(ControlRecord& control);
bool atTextStart(const ControlRecord& control);
bool atTextEnd(const ControlRecord& control);

// The short 500 Hz tone of every refusal: lasts until the tick counter moves on.
void refuseBeep();

// ---------------------------------------------------------------------------------------------
// Marking and clipboard. One marked stretch at a time, for all controls.

// The marked stretch: where it began and, once marking has ended, where it ends.
struct Selection {
    uint8_t selectionActive; // 1 while a stretch is being marked or stays marked
    uint32_t selCount;       // marked cells; a line break counts as its CR and LF cells
    uint16_t selBreaks;
    uint32_t selStartOffset;
    uint32_t selEndOffset;
    uint16_t selStartLine;
    uint16_t selStartCol;
    uint16_t selEndLine;
    uint16_t selEndCol;
    uint16_t selStartTop;
    uint16_t selStartLeft;
    uint16_t selEndTop;
};
extern Selection selection;

// The clipboard block, taken by the shell at start-up (segment 0 while none is held).
extern FarBuffer clipboard;
// Cells the clipboard holds, kept with it when copy or cut fills it: the length a paste
// inserts, whatever a later marking does to selCount.
extern uint32_t clipboardCells;

enum class MarkFrom { Left, Right };
enum class Copy { No, Yes };

// Begins marking at the cursor when the movement key `scanCode` can move.
void startSelection(ControlRecord& control, uint8_t scanCode);
// Marks or unmarks the cell under the cursor; true when refused (only from cursorRight, at the
// end of the last line).
bool markStep(ControlRecord& control, MarkFrom from);
void endSelection(ControlRecord& control);
void selectAll(ControlRecord& control);
void copySelection(ControlRecord& control);
void cutSelection(ControlRecord& control, Copy copy);
void pasteClipboard(ControlRecord& control);
// Zeroes the start of the clipboard (its first 1000 bytes) and forgets its content.
void clearClipboard();
// Puts the editing state (insert mode, marking, clipboard length) back to its start values;
// the clipboard block itself is left alone.
void resetEditState();
