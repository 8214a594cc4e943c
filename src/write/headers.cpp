#include "write/headers.h"

#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "kernel/services.h"

// File header, 14 bytes
//  +0 u16 "BM"  +2 u32 file size  +6 u16 0  +8 u16 0  +10 u32 pixel data offset
constexpr uint32_t FILE_HEADER_BYTES = 14;

// Core header, 12 bytes
//  +0 u32 12  +4 u16 width  +6 u16 height  +8 u16 planes  +10 u16 bits per pixel
constexpr uint32_t CORE_HEADER_BYTES = 12;

// Information header, 40 bytes; the OS/2 2.x header is the same 40 bytes
// followed by 24 bytes written as 0 (units, reserved, recording, rendering,
// two size values, colour encoding, identifier).
//  +0 u32 size  +4 s32 width  +8 s32 height  +12 u16 planes  +14 u16 bits per pixel
//  +16 u32 compression  +20 u32 pixel data size  +24 s32 x ppm  +28 s32 y ppm
//  +32 u32 colours used  +36 u32 important colours
constexpr uint32_t INFO_HEADER_BYTES = 40;
constexpr uint32_t OS2_2_HEADER_BYTES = 64;

constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_RLE8 = 1;
constexpr uint32_t COMPRESSION_RLE4 = 2;

uint32_t savedPixelsPerMetre(int32_t dotsPerInch)
{
    // 64 bits: in 32 the product wraps from 429497 dots per inch on.
    if (dotsPerInch < 0)
        return 0;
    uint64_t ppm = ((uint64_t)dotsPerInch * 10000 + 127) / 254;
    if (ppm > INT32_MAX)
        return 0;
    return (uint32_t)ppm;
}

uint32_t savedPaletteEntries(int32_t bitsPerPixel)
{
    if (bitsPerPixel < 1 || bitsPerPixel > 8)
        return 0;
    return 1u << bitsPerPixel;
}

static bool writeAll(int32_t file, const void* bytes, uint32_t count)
{
    return krnFileWrite(file, bytes, count) == (int32_t)count;
}

static int32_t writePalette(int32_t file, const SavePalette* palette, uint32_t entries,
                            bool threeBytes)
{
    if (entries == 0)
        return FLT_SUCCESS;
    if (!threeBytes)
        return writeAll(file, palette->entries, 4 * entries) ? FLT_SUCCESS : FLT_ERR_WRITE;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t raw[3] = {palette->entries[i].blue, palette->entries[i].green,
                          palette->entries[i].red};
        if (!writeAll(file, raw, sizeof raw))
            return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

// The first 40 bytes shared by the information and OS/2 2.x headers.
static void fillInfoHeader(uint8_t* raw, uint32_t headerBytes, int32_t width, int32_t height,
                           int32_t bitsPerPixel, uint32_t compression, uint32_t imageBytes,
                           uint32_t xPpm, uint32_t yPpm)
{
    putU32le(raw, 0, headerBytes);
    putU32le(raw, 4, (uint32_t)width);
    putU32le(raw, 8, (uint32_t)height);
    putU16le(raw, 12, 1);
    putU16le(raw, 14, (uint32_t)bitsPerPixel);
    putU32le(raw, 16, compression);
    putU32le(raw, 20, imageBytes);
    putU32le(raw, 24, xPpm);
    putU32le(raw, 28, yPpm);
    putU32le(raw, 32, 0);
    putU32le(raw, 36, 0);
}

static int32_t writeBmpHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                               int32_t layout, const SavePalette* palette)
{
    uint32_t entries = savedPaletteEntries(bitsPerPixel);
    // Sizes of images the kernel holds; a file cannot hold more than 32 bits of them.
    uint32_t imageBytes = (uint32_t)((uint64_t)(uint32_t)rowDesc->bytesPerLine *
                                     (uint32_t)rowDesc->height);
    uint32_t dataOffset = FILE_HEADER_BYTES + INFO_HEADER_BYTES + 4 * entries;
    if (layout == LAYOUT_CORE)
        dataOffset = FILE_HEADER_BYTES + CORE_HEADER_BYTES + 3 * entries;
    else if (layout == LAYOUT_OS2_2)
        dataOffset = FILE_HEADER_BYTES + OS2_2_HEADER_BYTES + 4 * entries;

    uint8_t fileHeader[FILE_HEADER_BYTES] = {};
    fileHeader[0] = 'B';
    fileHeader[1] = 'M';
    putU32le(fileHeader, 2, dataOffset + imageBytes);
    putU32le(fileHeader, 10, dataOffset);
    if (!writeAll(file, fileHeader, sizeof fileHeader))
        return FLT_ERR_WRITE;

    uint8_t header[OS2_2_HEADER_BYTES] = {};
    uint32_t headerBytes = INFO_HEADER_BYTES;
    if (layout == LAYOUT_CORE) {
        headerBytes = CORE_HEADER_BYTES;
        putU32le(header, 0, CORE_HEADER_BYTES);
        putU16le(header, 4, (uint32_t)rowDesc->width);
        putU16le(header, 6, (uint32_t)rowDesc->height);
        putU16le(header, 8, 1);
        putU16le(header, 10, (uint32_t)bitsPerPixel);
    } else {
        uint32_t compression = COMPRESSION_NONE;
        if (layout == LAYOUT_BMP_RLE)
            compression = bitsPerPixel == 8 ? COMPRESSION_RLE8 : COMPRESSION_RLE4;
        if (layout == LAYOUT_OS2_2)
            headerBytes = OS2_2_HEADER_BYTES;
        fillInfoHeader(header, headerBytes, rowDesc->width, rowDesc->height, bitsPerPixel,
                       compression, imageBytes, savedPixelsPerMetre(rowDesc->xResolution),
                       savedPixelsPerMetre(rowDesc->yResolution));
    }
    if (!writeAll(file, header, headerBytes))
        return FLT_ERR_WRITE;
    return writePalette(file, palette, entries, layout == LAYOUT_CORE);
}

// Colour and mask rows of one icon page.
static uint32_t iconImageBytes(int32_t width, int32_t height, int32_t bytesPerLine)
{
    uint64_t rowBytes = (uint64_t)(uint32_t)bytesPerLine + iconMaskRowBytes((uint32_t)width);
    return (uint32_t)(rowBytes * (uint32_t)height);
}

void makeIconEntry(uint8_t entry[16], int32_t width, int32_t height, int32_t colourBits,
                   int32_t bitsPerPixel, int32_t bytesPerLine, uint32_t imageOffset)
{
    uint32_t entries = savedPaletteEntries(bitsPerPixel);
    entry[ICON_ENTRY_WIDTH] = (uint8_t)width;
    entry[ICON_ENTRY_HEIGHT] = (uint8_t)height;
    // 2^bits in 8 bits: 0 from 8 bits up.
    entry[ICON_ENTRY_COLOR_COUNT] =
        colourBits >= 0 && colourBits < 8 ? (uint8_t)(1u << colourBits) : (uint8_t)0;
    entry[ICON_ENTRY_RESERVED] = 0;
    putU16le(entry, ICON_ENTRY_PLANES_OR_HOT_X, 0);
    putU16le(entry, ICON_ENTRY_BIT_COUNT_OR_HOT_Y, 0);
    putU32le(entry, ICON_ENTRY_BYTES_IN_IMAGE,
             INFO_HEADER_BYTES + 4 * entries + iconImageBytes(width, height, bytesPerLine));
    putU32le(entry, ICON_ENTRY_IMAGE_OFFSET, imageOffset);
}

int32_t writeIconImageHeader(int32_t file, int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t bytesPerLine, const SavePalette* palette)
{
    uint8_t header[INFO_HEADER_BYTES] = {};
    fillInfoHeader(header, INFO_HEADER_BYTES, width, (int32_t)(2 * (uint32_t)height),
                   bitsPerPixel, COMPRESSION_NONE, iconImageBytes(width, height, bytesPerLine),
                   0, 0);
    if (!writeAll(file, header, sizeof header))
        return FLT_ERR_WRITE;
    return writePalette(file, palette, savedPaletteEntries(bitsPerPixel), false);
}

static int32_t writeIconHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                                int32_t layout, const SavePalette* palette)
{
    uint8_t dirHeader[ICON_DIR_HEADER_BYTES] = {};
    putU16le(dirHeader, ICON_DIR_RESERVED, 0);
    putU16le(dirHeader, ICON_DIR_TYPE, layout == LAYOUT_CUR ? ICON_TYPE_CURSOR : ICON_TYPE_ICON);
    putU16le(dirHeader, ICON_DIR_COUNT, 1);
    if (!writeAll(file, dirHeader, sizeof dirHeader))
        return FLT_ERR_WRITE;

    uint8_t entry[ICON_DIR_ENTRY_BYTES] = {};
    makeIconEntry(entry, rowDesc->width, rowDesc->height, rowDesc->bitsPerPixel, bitsPerPixel,
                  rowDesc->bytesPerLine, ICON_DIR_HEADER_BYTES + ICON_DIR_ENTRY_BYTES);
    if (!writeAll(file, entry, sizeof entry))
        return FLT_ERR_WRITE;
    return writeIconImageHeader(file, rowDesc->width, rowDesc->height, bitsPerPixel,
                                rowDesc->bytesPerLine, palette);
}

int32_t writeBitmapHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                           int32_t layout, const SavePalette* palette)
{
    if (layout == LAYOUT_ICO || layout == LAYOUT_CUR)
        return writeIconHeaders(file, rowDesc, bitsPerPixel, layout, palette);
    return writeBmpHeaders(file, rowDesc, bitsPerPixel, layout, palette);
}
