// Run-length coding of bitmap rows, RLE8 and RLE4.
#pragma once

#include <cstdint>

// Codes of one row, ending with the end-of-line code, at the file's current
// position. RLE8 codes `width` bytes; RLE4 the (width + 1) / 2 bytes that
// hold the pixel pairs. FLT_SUCCESS, or FLT_ERR_WRITE at the first short write.
int32_t rleWriteRow(int32_t file, const uint8_t* row, int32_t width, bool rle4);

// How many units a compare the row search takes: one, or 16 where the
// processor has SSE2. The codes are the same either way.
enum RleSteps {
    RLE_STEPS_PLAIN,
    RLE_STEPS_SSE2
};
RleSteps rleWidestSteps();
int32_t rleWriteRowSteps(int32_t file, const uint8_t* row, int32_t width, bool rle4, RleSteps steps);

// After the last row: the end-of-bitmap code, then the true file size and
// pixel data size patched into the headers of a 40-byte-header file with a
// 2^bpp palette. FLT_ERR_WRITE only when the end-of-bitmap code is short.
int32_t rleFinish(int32_t file, int32_t bitsPerPixel);
