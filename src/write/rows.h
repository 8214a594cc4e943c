// The kernel's row source and the rows a save writes: shared by the save
// driver and by page saving into an icon or cursor file.
#pragma once

#include <cstdint>

#include "interface/records.h"

// What SaveRowsBegin hands out, and the flags word it works with.
struct RowSource {
    BitmapDesc* rowDesc;
    uint8_t* rowBuffer;
    SavePalette* palette;
    uint32_t flags;
};

// Starts the row source with a copy of saveFlags and stores back what the
// source leaves in it. Whatever this returns, endRowSource must follow once.
// FLT_SUCCESS, or the source's result when it is below 1.
int32_t beginRowSource(FltSaveParams* params, RowSource* source);
void endRowSource(FltSaveParams* params, RowSource* source);

constexpr int32_t ROWS_PLAIN = 0;
constexpr int32_t ROWS_RLE8 = 1;
constexpr int32_t ROWS_RLE4 = 2;

// How a layout's rows are written: run-length coded by depth in the
// run-length layout, else as they come.
inline int32_t rowCoding(int32_t layout, int32_t bitsPerPixel)
{
    if (layout != LAYOUT_BMP_RLE)
        return ROWS_PLAIN;
    return bitsPerPixel == 8 ? ROWS_RLE8 : ROWS_RLE4;
}

// Every row fetched from the source and written, plain (one write of
// bytesPerLine) or run-length coded. FLT_SUCCESS, the source's result, or
// FLT_ERR_WRITE.
int32_t writeImageRows(FltSaveParams* params, const RowSource* source, int32_t file,
                       int32_t coding);

// The AND mask: each mask row, complemented, in the order of the image rows.
// FLT_SUCCESS or FLT_ERR_WRITE.
int32_t writeMaskRows(FltSaveParams* params, const RowSource* source, BitmapDesc* mask,
                      int32_t file);
