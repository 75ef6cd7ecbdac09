// The one record type of windows and controls, and the operations that place a control in its
// window. Records are trivially copyable: copies go into blocks (window list, child tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct FarBuffer {
    uint32_t segment; // 0 while no block is held
    uint32_t offset;  // always 0
    uint32_t size;
};

enum ControlKind : uint16_t {
    kindButton = 10,
    kindTextField = 20,
    kindStatusField = 30,
    kindDropDown = 70,
    kindDropList = 80,
};

constexpr int controlTextBytes = 288; // room for maxChars (255) and what setText appends
constexpr int copiedTextBytes = 64;   // what the copies in blocks keep of `text`

struct ControlRecord {
    uint16_t col;
    uint16_t row;
    uint16_t width;
    uint16_t height;
    uint8_t fillAttr;
    uint16_t windowId;
    uint16_t childIndex;
    uint16_t kind;
    uint32_t openWidth;
    uint32_t openHeight;
    uint16_t childCount;
    FarBuffer saveUnder;
    FarBuffer surface;
    FarBuffer childTable;
    FarBuffer textBuffer;
    FarBuffer viewBuffer;
    // Window: backAttr in the low byte. Control: innerRow, then innerCol.
    union {
        uint32_t backAttr;
        struct {
            uint16_t innerRow;
            uint16_t innerCol;
        };
    };
    uint16_t lineLength;
    uint16_t cursorLine;
    uint16_t cursorCol;
    uint16_t lineCount;
    uint16_t viewRows;
    uint16_t viewCols;
    uint16_t topLine;
    uint16_t leftCol;
    uint32_t textBytes;
    uint8_t plainAttr;
    uint8_t multiLine;
    uint32_t maxChars;
    uint16_t selectedLine;
    uint8_t typedAttr;
    uint8_t textAttr;
    uint8_t listOpen;
    uint8_t text[controlTextBytes];
};
static_assert(std::is_trivially_copyable_v<ControlRecord>);
static_assert(std::is_standard_layout_v<ControlRecord>);

// Bytes of a record kept in the window list and in child tables: every field and the first
// 64 bytes of `text`.
constexpr uint32_t recordCopyBytes = offsetof(ControlRecord, text) + copiedTextBytes;

constexpr uint32_t childTableBytes = 8192;
constexpr int childTableCapacity = 27;

extern uint16_t titleBarRows; // 1, defined in control.cpp

// The window list: copies (recordCopyBytes each) of the open windows' records, in slots of
// windowSlotBytes; an all-zero slot is free. The shell takes the block; openWindow fills a slot,
// closeTopWindow clears it. Defined in control.cpp because registerControl keeps the copy's
// childCount in step with the window's.
constexpr uint32_t windowListBytes = 4096;
constexpr uint32_t windowSlotBytes = recordCopyBytes;
constexpr int windowListSlots = 13;
extern FarBuffer WindowList;
extern uint16_t openWindowCount; // open windows; the topmost window's windowId
// Offset in WindowList of the slot that holds the window with this windowId; false when none.
bool findWindowSlot(uint16_t windowId, uint32_t& offset);

void layoutControl(const ControlRecord& window, ControlRecord& control);
// Counts the control in: childCount + 1 (in the window list's copy too), childIndex = the new
// count. A 28th control in one window is a fatal internal error.
void registerControl(ControlRecord& window, ControlRecord& control);
// The copy of the control, after it has been drawn, into the window's childTable.
void storeControlCopy(ControlRecord& window, const ControlRecord& control);
void clearViewBuffer(ControlRecord& control);
void clearViewArea(const ControlRecord& control);
void drawControlFrame(const ControlRecord& window, const ControlRecord& control);
