// Stored rows of a ZXKRN bitmap as the pixels of an image file: RGB or RGBA,
// 8 bits a channel, the leftmost pixel first. No I/O and no kernel calls, so
// the conversion is tested on its own.
#pragma once

#include <cstdint>

#include "interface/records.h"

// Bytes past a converted row that the conversion may overwrite: each pixel is
// stored as a whole word, and RGB ones overlap the next pixel's.
constexpr uint32_t ROW_SLACK = 4;

// The bytes of a stored row: whole 32-bit words, as every bitmap here keeps
// them. In 64 bits, so that no width and depth can wrap it.
inline uint64_t storedRowBytes(int32_t width, int32_t bitsPerPixel)
{
    return ((uint64_t)(uint32_t)width * (uint32_t)bitsPerPixel + 31) / 32 * 4;
}

// The stored row that holds image row `imageRow`, counted from the top.
inline int32_t storedRowOf(const BitmapDesc* bitmap, int32_t imageRow)
{
    return bitmap->viewPerspective == VIEW_BOTTOM_LEFT ? bitmap->height - 1 - imageRow : imageRow;
}

struct RowConversion {
    void (*convert)(const RowConversion& conversion, const uint8_t* row, uint32_t width,
                    uint8_t* out);
    uint32_t channels;  // 3: RGB; 4: RGBA
    // Output words (red in the low byte, alpha 255 in the high one): the
    // palette at 8 bits or fewer; at 16 bits, each byte of a pixel's share in
    // [0, 256) for the low byte and [256, 512) for the high one.
    uint32_t words[512];
};

// Sets up the conversion of rows of `bitsPerPixel` (1, 2, 4, 8, 16 as 5-5-5,
// 24 or 32) to `channels` (3 or 4) bytes a pixel. `palette` has 1 <<
// bitsPerPixel entries at 8 bits or fewer, else may be null. `alphaByte`: a
// 32-bit pixel's fourth byte is its alpha; else alpha is 255. False for a
// depth or channel count it does not know.
bool rowConversionInit(RowConversion* conversion, int32_t bitsPerPixel,
                       const PaletteEntry* palette, uint32_t channels, bool alphaByte);

// One stored row of `width` pixels into `out`, which holds width * channels
// + ROW_SLACK bytes.
inline void convertRow(const RowConversion& conversion, const uint8_t* row, uint32_t width,
                       uint8_t* out)
{
    conversion.convert(conversion, row, width, out);
}

// Alpha 0 in an RGBA row wherever the mask row's bit is 1 (the leftmost
// pixel in the high bit of the first byte).
void clearMasked(const uint8_t* maskRow, uint32_t width, uint8_t* rgba);
