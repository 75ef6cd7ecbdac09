// Shared set-up of the toolkit's tests: a fresh machine with the screen, the block table and the
// window list, key scripts, a hand-filled DriveTable and the main window's records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "fat/volume.h"
#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/screen_testing.h"
#include "ui/fresh.h"
#include "ui/ui.h"

using testsupport::cr;

inline void useKeys(const std::string& script) {
    std::vector<ScriptKey> keys;
    std::string error;
    ASSERT_TRUE(parseKeyScript(script, keys, error)) << error;
    useHeadlessBackend(std::move(keys));
}

inline std::vector<uint8_t> screenBytes() {
    std::vector<uint8_t> bytes(textScreenBytes);
    copyFromFar(bytes.data(), videoSegmentValue, 0, textScreenBytes);
    return bytes;
}

// Every cell different, so that a copy to the wrong place shows.
inline void paintPattern() {
    for (uint32_t i = 0; i < textScreenBytes / 2; ++i) {
        poke8(videoSegmentValue, i * 2, uint8_t('!' + i % 90));
        poke8(videoSegmentValue, i * 2 + 1, uint8_t(i * 7 + 1));
    }
}

inline uint16_t surfaceCell(const ControlRecord& window, int row, int col) {
    return peek16(window.surface.segment,
                  window.surface.offset + (uint32_t(row) * window.width + uint32_t(col)) * 2);
}

inline uint16_t textCell(const ControlRecord& control, uint32_t index) {
    return peek16(control.textBuffer.segment, control.textBuffer.offset + index * 2);
}

inline std::string textBytesOf(const ControlRecord& control) {
    std::string text;
    for (int i = 0; i < 64 && control.text[i] != 0x0D; ++i) {
        text += char(control.text[i]);
    }
    return text;
}

inline void fillDriveTable(const std::string& letters) {
    Block table = allocBlock(4096, 1, 1);
    driveTableSegment = table.segment;
    for (size_t i = 0; i < letters.size(); ++i) {
        VolumeRecord record{};
        record.letter = uint8_t(letters[i]);
        record.biosDrive = letters[i] < 'C' ? uint8_t(letters[i] - 'A') : 0x80;
        copyToFar(table.segment, uint32_t(i * sizeof(VolumeRecord)), &record, sizeof record);
    }
}

class UiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetMachine();
        setTextMode();
        loadFont8x8();
        initScreenGeometry();
        initBlockTable();
        Block list = allocBlock(4096, 1, 1);
        WindowList = FarBuffer{list.segment, 0, list.size};
        openWindowCount = 0;
        driveTableSegment = 0;
        resetEditState();
        useHeadlessBackend({});
    }

    // The main window's records as the file manager gives them.
    ControlRecord mainWindow{};
    ControlRecord driveBox{};
    ControlRecord nameField{};
    ControlRecord pathField{};

    void openMainWindow() {
        mainWindow = ControlRecord{};
        mainWindow.width = 71;
        mainWindow.height = 31;
        mainWindow.col = 4;
        mainWindow.row = 9;
        mainWindow.backAttr = windowAttr;
        openWindow(mainWindow, cr("DIRECTORY BOX"));
    }

    // The shell's fields, 67 wide at column 2 of the main window.
    static ControlRecord fieldRecord(uint16_t row, uint8_t multiLine) {
        return ::fieldRecord(2, row, 67, multiLine, 255);
    }

    void createDriveBox() {
        driveBox = ::fieldRecord(2, 0, 67, 1, 30);
        driveBox.lineLength = 30;
        createDriveList(mainWindow, driveBox, cr("C:\\"));
    }

    // The main window with its drive box and name field, shown.
    void showMainWindow(const std::string& drives) {
        fillDriveTable(drives);
        openMainWindow();
        createDriveBox();
        nameField = fieldRecord(18, 0);
        createTextField(mainWindow, nameField, cr(""));
        pathField = fieldRecord(21, 1);
        createStatusField(mainWindow, pathField, cr("C:\\"));
        showWindow(mainWindow);
    }
};
