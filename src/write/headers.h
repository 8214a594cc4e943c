// Everything in front of the pixel rows of a file that a save writes.
#pragma once

#include <cstdint>

#include "interface/records.h"

// Headers and palette of a new file in one of the LAYOUT_ layouts, written
// from the file's current position (offset 0); leaves the position at the
// first pixel row. FLT_SUCCESS or FLT_ERR_WRITE.
int32_t writeBitmapHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                           int32_t layout, const SavePalette* palette);

// A page put into an open icon or cursor file whose directory has its entry's
// place ready: the entry, pointing at the end of the file, then there the
// page's 40-byte header (twice the height) and 4-byte palette; leaves the
// position at the first pixel row. FLT_SUCCESS, FLT_ERR_SEEK or FLT_ERR_WRITE.
int32_t writePageHeaders(int32_t file, uint32_t page, const BitmapDesc* image,
                         int32_t bitsPerPixel, const BitmapDesc* rowDesc,
                         const SavePalette* palette);
