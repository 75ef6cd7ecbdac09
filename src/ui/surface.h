// Cell access to a window's surface and rectangle copies between the screen and a buffer, shared
// by the toolkit's drawing operations. Nothing here leaves its buffer or the screen: cells that
// fall outside are left out, so a control that overhangs its window cannot write past a block.
#pragma once

#include <cstdint>

#include "ui/control.h"

// Writes one cell (character, attribute) at surface row, column; left out when outside the
// window's width x height or the surface block.
void putSurfaceCell(const ControlRecord& window, int row, int col, uint8_t ch, uint8_t attribute);
// Writes a whole cell word (character + attribute * 256).
void putSurfaceWord(const ControlRecord& window, int row, int col, uint16_t cell);
// Spaces of one attribute over a surface rectangle.
void fillSurfaceRect(const ControlRecord& window, int row, int col, int width, int height,
                     uint8_t attribute);
// Writes the CrString's characters from surface row, column, at most `limit` of them.
void putSurfaceText(const ControlRecord& window, int row, int col, const uint8_t* text,
                    uint8_t attribute, uint32_t limit);

enum class RectCopy { ScreenToBuffer, BufferToScreen };

// Copies `height` rows of `width` cells between the screen at (row, col) and a buffer whose rows
// are `stride` cells. Cells off the screen or past the buffer's size are left out.
void copyScreenRect(int row, int col, int width, int height, const FarBuffer& buffer,
                    uint32_t stride, RectCopy direction);
// Sets only the attribute byte of `count` screen cells from the screen offset on (cut at the end
// of the screen).
void setScreenAttrs(uint32_t offset, uint32_t count, uint8_t attribute);
// Copies the CrString `source` with its CR into `destination`, which holds `room` bytes; a
// longer source is cut so that its CR still fits.
void copyTextBounded(const uint8_t* source, uint8_t* destination, uint32_t room);
