// A bitmap's stored rows as the rows of an image file a person views: RGB
// or RGBA, 8 bits a channel, top row first, with an icon's transparency.
// Every image sink takes its rows here.
#pragma once

#include <cstdint>
#include <string>

#include "base/rows.h"
#include "zxkrn.h"

// Transparency of icon and cursor pages, decided in one place: a 32-bit
// page's fourth byte is its alpha (`alphaByte`, after iconPageAlpha) and its
// mask is not looked at; at other depths the mask kept with the bitmap
// clears alpha where its bit is 1.
bool hasTransparency(BitmapDesc* bitmap, bool alphaByte);

struct ImageRows {
    BitmapDesc* bitmap;
    RowConversion conversion;
    bool masked;
};

// Rows of `channels` (3 or 4) bytes a pixel; false with *problem for a
// depth the conversion does not know.
bool imageRowsInit(ImageRows* rows, BitmapDesc* bitmap, uint32_t channels, bool alphaByte,
                   std::string* problem);

// Image row `imageRow`, counted from the top, into `out`, which holds a
// row and ROW_SLACK bytes to spare.
void imageRow(const ImageRows& rows, int32_t imageRow, uint8_t* out);
