/*
 * Turns stored bitmap rows into RGB or RGBA rows, one call a row. imageRowsInit must run first: it
 * fixes the conversion and decides whether the mask counts, and imageRow only reads those choices.
 */
#include "sinks/imagerows.h"

bool hasTransparency(BitmapDesc* bitmap, bool alphaByte)
{
    return alphaByte || zxkBitmapMask(bitmap) != nullptr;
}

bool imageRowsInit(ImageRows* rows, BitmapDesc* bitmap, uint32_t channels, bool alphaByte,
                   std::string* problem)
{
    rows->bitmap = bitmap;
    // alphaByte switches the mask off at 32 bits only: an 8-bit page with a mask stays masked even
    // when alphaByte is true.
    rows->masked = zxkBitmapMask(bitmap) != nullptr && !(alphaByte && bitmap->bitsPerPixel == 32);
    if (rowConversionInit(&rows->conversion, bitmap->bitsPerPixel, zxkBitmapPalette(bitmap),
                          channels, alphaByte))
        return true;
    *problem = "cannot convert pixels of " + std::to_string(bitmap->bitsPerPixel) + " bits";
    return false;
}

void imageRow(const ImageRows& rows, int32_t imageRow, uint8_t* out)
{
    BitmapDesc* bitmap = rows.bitmap;
    int32_t storedRow = storedRowOf(bitmap, imageRow);
    convertRow(rows.conversion, zxkBitmapRow(bitmap, storedRow), (uint32_t)bitmap->width, out);
    BitmapDesc* mask = rows.masked ? zxkBitmapMask(bitmap) : nullptr;
    if (mask != nullptr)
        clearMasked(zxkBitmapRow(mask, storedRow), (uint32_t)bitmap->width, out);
}
