// The operations that place a control in its window, the child tables and the window list.
#pragma once

#include <cstdint>

#include "types/control.h"

constexpr uint32_t childTableBytes = 8192;
constexpr int childTableCapacity = 27;

constexpr uint16_t titleBarRows = 1;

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
void drawControlFrame(const ControlRecord& window, const ControlRecord& control);
