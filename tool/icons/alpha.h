// The alpha channel of a 32-bit bitmap file whose header names one: the
// longer Windows headers (56, 108 and 124 bytes) with bit fields hold an
// alpha mask after the colour masks. The module hands such rows on as
// stored; the command shows their alpha in PNG and PAM output.
#pragma once

#include <cstdint>
#include <string>

#include "zxkrn.h"

// The alpha mask that a bitmap file's first bytes (file header, then image
// header) name, or 0: not a 32-bit bit-field file with such a header, or a
// mask that overlaps the colour bits the module reads.
uint32_t bitmapAlphaMask(const uint8_t* head, size_t count);
// The same, read from the file at `path` (the path to open); 0 when it cannot be read.
uint32_t readBitmapAlphaMask(const std::string& path);

// Each 32-bit pixel's fourth byte becomes its alpha under `mask`, scaled to
// 0..255. No I/O.
void alphaFromMask(uint8_t* row, uint32_t width, uint32_t mask);

// Image rows topRow .. topRow + rowCount - 1 of the bitmap with their alpha
// from `mask`; when every alpha is 0 the image is shown opaque instead, as
// browsers show such files. The bitmap keeps its rows otherwise.
void applyBitmapAlpha(BitmapDesc* bitmap, uint32_t mask, int32_t topRow, int32_t rowCount);
