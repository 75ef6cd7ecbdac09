// The one record type of windows and controls, and the block reference it holds. Types only,
// below both the toolkit and the editing control, which work on the same records. Records are
// trivially copyable: copies go into blocks (window list, child tables).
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
