// Test fixture for the editing control: a fresh machine, controls placed as the toolkit places
// them, keys fed through the platform's keyboard service, and readers for the text and screen.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/screen_testing.h"
#include "types/control.h"
#include "ui/control.h" // layoutControl: the tests place controls as the toolkit does

inline FarBuffer takeBuffer(uint16_t count, uint16_t unit, uint16_t factor) {
    Block block = allocBlock(count, unit, factor);
    return FarBuffer{block.segment, 0, block.size};
}

struct EditTest : ::testing::Test {
    // The main window's geometry: 71 x 31 at screen row 9, column 4.
    ControlRecord window{};

    void SetUp() override {
        resetMachine();
        initScreenGeometry();
        initBlockTable();
        resetEditState();
        clipboard = takeBuffer(4096, 2, 1);
        useHeadlessBackend({});
        window.col = 4;
        window.row = 9;
        window.width = 71;
        window.height = 31;
    }

    // A framed control of the given outer size in `window`, laid out and with its blocks, as
    // the text field creation does; its text is then `text`.
    void place(ControlRecord& control, uint16_t col, uint16_t row, uint16_t width, uint16_t height,
               uint8_t multiLine, uint32_t maxChars, const char* text, uint16_t lineLength = 0) {
        control = ControlRecord{};
        control.col = col;
        control.row = row;
        control.width = width;
        control.height = height;
        control.fillAttr = 0x1F;
        control.multiLine = multiLine;
        control.maxChars = maxChars;
        control.plainAttr = 0x0A;
        control.lineLength = lineLength;
        control.kind = kindTextField;
        layoutControl(window, control);
        control.viewBuffer = takeBuffer(control.viewRows, uint16_t(control.lineLength * 2), 1);
        control.textBuffer = takeBuffer(0x1000, 2, 1);
        control.cursorLine = 1;
        control.cursorCol = 1;
        control.lineCount = multiLine ? 0 : 1;
        setText(control, cr(text).data());
    }

    // The shell's name field: 67 x 3 at col 2, row 18 of the main window.
    void nameField(ControlRecord& control, const char* text = "") {
        place(control, 2, 18, 67, 3, 0, 255, text);
    }

    // Puts several lines into a multi-line control's text directly, as a list fills its lines.
    static void putLines(ControlRecord& control, const std::vector<std::string>& lines) {
        uint32_t at = control.textBuffer.offset;
        for (const std::string& line : lines) {
            for (char c : line) {
                poke16(control.textBuffer.segment, at, uint16_t(uint8_t(c) | 0x1F00));
                at += 2;
            }
            poke16(control.textBuffer.segment, at, crCell);
            poke16(control.textBuffer.segment, at + 2, lfCell);
            at += 4;
        }
        poke16(control.textBuffer.segment, at, 0);
        control.textBytes = at - control.textBuffer.offset;
        control.lineCount = uint16_t(lines.size());
        layoutView(control);
        paintView(control);
    }

    static testsupport::CrText cr(std::string_view text) { return testsupport::cr(text); }

    // Feeds a key script through the keyboard service into handleKey, as the key loops do.
    static void keys(ControlRecord& control, const std::string& script) {
        std::vector<ScriptKey> parsed;
        std::string error;
        ASSERT_TRUE(parseKeyScript(script, parsed, error)) << error;
        size_t count = parsed.size();
        useHeadlessBackend(std::move(parsed));
        for (size_t i = 0; i < count; ++i) {
            handleKey(control, waitKeyEnhanced());
        }
    }

    // The text as lines: each CR and LF pair becomes '\n'; a last line without one has none.
    static std::string textOf(const ControlRecord& control) {
        std::string out;
        for (uint32_t at = control.textBuffer.offset;; at += 2) {
            uint8_t ch = peek8(control.textBuffer.segment, at);
            if (ch == 0) {
                return out;
            }
            if (ch == 0x0A) {
                out += '\n';
            } else if (ch != 0x0D) {
                out += char(ch);
            }
        }
    }

    static uint16_t textCellAt(const ControlRecord& control, uint32_t index) {
        return peek16(control.textBuffer.segment, control.textBuffer.offset + index * 2);
    }

    // The invariants every editing operation keeps: textBytes reaches the end cell, no zero
    // cell before it, every LF follows a CR, every line fits one view row, and (unless setText
    // left older text there) nothing but zero cells behind the end.
    static void expectSound(const ControlRecord& control, bool zeroBehind = true) {
        uint32_t cells = 0;
        uint32_t lineCells = 0;
        uint8_t previous = 0;
        for (;; ++cells) {
            uint8_t ch = peek8(control.textBuffer.segment, control.textBuffer.offset + cells * 2);
            if (ch == 0) {
                break;
            }
            ++lineCells;
            if (ch == 0x0A) {
                EXPECT_EQ(previous, 0x0D) << "LF without CR at cell " << cells;
                EXPECT_LE(lineCells, control.lineLength) << "line ending at cell " << cells;
                lineCells = 0;
            }
            previous = ch;
        }
        EXPECT_LE(lineCells, control.lineLength);
        EXPECT_EQ(control.textBytes, cells * 2);
        for (uint32_t i = cells + 1; zeroBehind && i < cells + 64; ++i) {
            EXPECT_EQ(textCellAt(control, i), 0) << "cell " << i << " behind the end";
        }
    }

    // The text area's row `row` (from 0) as characters.
    static std::string shownRow(const ControlRecord& control, int row) {
        std::string out;
        for (int c = 0; c < control.viewCols; ++c) {
            out += char(screenChar(control.innerRow + row, control.innerCol + c));
        }
        return out;
    }
};
