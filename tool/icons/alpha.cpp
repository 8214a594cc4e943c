/*
 * Finds a bitmap header's alpha mask and turns the masked bits of 32-bit pixels into a plain 0 to
 * 255 alpha byte. A mask of 0 means no usable alpha: the lookup answers it for a header it does
 * not accept, and both pixel functions then leave the rows alone. Pixels are rewritten in place,
 * four bytes each.
 */
#include "icons/alpha.h"

#include <cstdio>

#include "base/rows.h"
#include "format/bitmap.h"
#include "interface/bytes.h"

// The colour masks the module reads at 32 bits; an alpha mask lies beside them.
constexpr uint32_t COLOUR_BITS = 0x00FFFFFFu;

uint32_t bitmapAlphaMask(const uint8_t* head, size_t count)
{
    constexpr uint32_t INFO = BMP_FILE_HEADER_BYTES;
    if (count < INFO + BMP_INFO_MASKS + BMP_MASK_ALPHA + 4 ||
        getU16le(head, BMP_FILE_TYPE) != BMP_SIGNATURE)
        return 0;
    uint32_t headerSize = getU32le(head, INFO + BMP_HEADER_SIZE);
    if (!bmpHeaderHoldsAlphaMask(headerSize) || getU16le(head, INFO + BMP_INFO_BPP) != 32 ||
        getU32le(head, INFO + BMP_INFO_COMPRESSION) != BMP_COMPRESSION_BITFIELDS)
        return 0;
    uint32_t mask = getU32le(head, INFO + BMP_INFO_MASKS + BMP_MASK_ALPHA);
    // The fourth byte gets overwritten with alpha, so a mask reaching into the lower three bytes
    // would take colour bits for alpha.
    return (mask & COLOUR_BITS) != 0 ? 0 : mask;
}

uint32_t readBitmapAlphaMask(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return 0;
    uint8_t head[BMP_FILE_HEADER_BYTES + BMP_INFO_MASKS + BMP_MASKS_BYTES + 4];
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return bitmapAlphaMask(head, got);
}

// With mask 0xF0000000 the shift is 28 and top is 15, so a value of 7 gives (7 * 255 + 7) / 15 =
// 119, and 15 gives 255.
void alphaFromMask(uint8_t* row, uint32_t width, uint32_t mask)
{
    if (mask == 0)
        return;
    uint32_t shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    uint32_t top = mask >> shift;  // the bits as a number; not contiguous ones still scale
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        uint32_t pixel = getU32le(row, 0);
        uint32_t value = (pixel & mask) >> shift;
        row[3] = (uint8_t)(((uint64_t)value * 255 + top / 2) / top);
    }
}

void applyBitmapAlpha(BitmapDesc* bitmap, uint32_t mask, int32_t topRow, int32_t rowCount)
{
    if (bitmap->bitsPerPixel != 32 || mask == 0)
        return;
    // The choice needs a full pass first, because alphaFromMask overwrites the byte that holds the
    // mask bits. It rests on the rows of this call alone.
    bool anyAlpha = false;
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        uint8_t* row = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        for (int32_t x = 0; x < bitmap->width && !anyAlpha; ++x)
            anyAlpha = (getU32le(row, 4 * (uint32_t)x) & mask) != 0;
    }
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        uint8_t* row = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        if (anyAlpha) {
            alphaFromMask(row, (uint32_t)bitmap->width, mask);
        } else {
            for (int32_t x = 0; x < bitmap->width; ++x)
                row[4 * x + 3] = 255;
        }
    }
}
