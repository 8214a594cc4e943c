#include "sinks/imagerows.h"

bool hasTransparency(BitmapDesc* bitmap, bool alphaByte)
{
    return alphaByte || zxkBitmapMask(bitmap) != nullptr;
}

bool imageRowsInit(ImageRows* rows, BitmapDesc* bitmap, const ZxkRowProvider* provider,
                   uint32_t channels, bool alphaByte, std::string* problem)
{
    rows->bitmap = bitmap;
    rows->provider = provider != nullptr && provider->row != nullptr ? provider : nullptr;
    rows->masked = zxkBitmapMask(bitmap) != nullptr && !(alphaByte && bitmap->bitsPerPixel == 32);
    if (rowConversionInit(&rows->conversion, bitmap->bitsPerPixel, zxkBitmapPalette(bitmap),
                          channels, alphaByte))
        return true;
    *problem = "cannot convert pixels of " + std::to_string(bitmap->bitsPerPixel) + " bits";
    return false;
}

const uint8_t* storedImageRow(const ImageRows& rows, int32_t imageRow, int32_t* rc)
{
    int32_t storedRow = storedRowOf(rows.bitmap, imageRow);
    if (rows.provider != nullptr) {
        const uint8_t* row = rows.provider->row(rows.provider->context, storedRow, rc);
        if (row == nullptr && *rc == FLT_SUCCESS)
            *rc = FLT_ERR_PARAM;
        return row;
    }
    *rc = FLT_SUCCESS;
    return zxkBitmapRow(rows.bitmap, storedRow);
}

int32_t imageRow(const ImageRows& rows, int32_t imageRow, uint8_t* out)
{
    BitmapDesc* bitmap = rows.bitmap;
    int32_t rc = FLT_SUCCESS;
    const uint8_t* stored = storedImageRow(rows, imageRow, &rc);
    if (stored == nullptr)
        return rc;
    convertRow(rows.conversion, stored, (uint32_t)bitmap->width, out);
    BitmapDesc* mask = rows.masked ? zxkBitmapMask(bitmap) : nullptr;
    if (mask != nullptr)
        clearMasked(zxkBitmapRow(mask, storedRowOf(bitmap, imageRow)), (uint32_t)bitmap->width,
                    out);
    return FLT_SUCCESS;
}
