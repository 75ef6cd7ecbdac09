// Unsigned numbers as CrString text.
#pragma once

#include <cstdint>

// Fatal for a radix outside 2 to 36.
void formatNumber(uint32_t value, uint32_t radix, uint8_t* destination);
void groupThousands(uint8_t* text);
void formatGrouped(uint32_t value, uint32_t radix, uint8_t* destination);
