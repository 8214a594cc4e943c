// Everything in front of the pixel rows of a file that a save writes.
#pragma once

#include <cstdint>

#include "interface/records.h"

// Headers and palette of a new file in one of the LAYOUT_ layouts, written
// from the file's current position (offset 0); leaves the position at the
// first pixel row. FLT_SUCCESS or FLT_ERR_WRITE.
int32_t writeBitmapHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                           int32_t layout, const SavePalette* palette);

// The image data block of an icon or cursor page up to its rows: the 40-byte
// header (twice the height) and the 4-byte palette. FLT_SUCCESS or FLT_ERR_WRITE.
int32_t writeIconImageHeader(int32_t file, int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t bytesPerLine, const SavePalette* palette);
