// Everything in front of the pixel rows of a file that a save writes.
#pragma once

#include <cstdint>

#include "interface/records.h"

// Pixels per metre for the resolution fields, d / 0.0254 rounded. A value
// that does not fit the signed field (negative or absurd dots per inch) is
// written as 0, "no resolution".
uint32_t savedPixelsPerMetre(int32_t dotsPerInch);

// Palette entries written for a depth: 2^bpp up to 8 bits, else none.
uint32_t savedPaletteEntries(int32_t bitsPerPixel);

// Headers and palette of a new file in one of the LAYOUT_ layouts, written
// from the file's current position (offset 0); leaves the position at the
// first pixel row. FLT_SUCCESS or FLT_ERR_WRITE.
int32_t writeBitmapHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                           int32_t layout, const SavePalette* palette);

// The image data block of an icon or cursor page up to its rows: the 40-byte
// header (twice the height) and the 4-byte palette. FLT_SUCCESS or FLT_ERR_WRITE.
int32_t writeIconImageHeader(int32_t file, int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t bytesPerLine, const SavePalette* palette);

// Directory entry of an icon or cursor page; hot spot 0, 0 for a cursor.
// colourBits gives colorCount; bitsPerPixel sizes the palette.
void makeIconEntry(uint8_t entry[16], int32_t width, int32_t height, int32_t colourBits,
                   int32_t bitsPerPixel, int32_t bytesPerLine, uint32_t imageOffset);
