/*
 * Writes what stands before the pixel rows of a saved bitmap, icon or cursor. A new file enters at
 * writeBitmapHeaders, which branches on the layout to a BMP header chain or an icon directory with
 * one entry; a page added to an open icon file enters at writePageHeaders. The steps write in file
 * order, so each relies on the position the one before left, and the first short write ends the
 * save with an error. Both icon paths share the entry builder and the image header writer, which
 * keeps sizes and offsets consistent between them.
 */
#include "write/headers.h"

#include "format/bitmap.h"
#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "kernel/services.h"

// A short write counts as failure, not only an error return: the result must equal the count asked
// for.
static bool writeAll(int32_t file, const void* bytes, uint32_t count)
{
    return krnFileWrite(file, bytes, count) == (int32_t)count;
}

// With no entries nothing is written and the position stays, so the rows follow the header
// directly.
static int32_t writePalette(int32_t file, const SavePalette* palette, uint32_t entries,
                            bool threeBytes)
{
    if (entries == 0)
        return FLT_SUCCESS;
    // The four-byte form goes out in one write, just as the array lies in memory.
    if (!threeBytes)
        return writeAll(file, palette->entries, 4 * entries) ? FLT_SUCCESS : FLT_ERR_WRITE;
    // The three-byte form drops the fourth byte of each entry, so it cannot be written from the
    // array in one piece; 256 entries take 768 bytes instead of 1024.
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t raw[3] = {palette->entries[i].blue, palette->entries[i].green,
                          palette->entries[i].red};
        if (!writeAll(file, raw, sizeof raw))
            return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

// What a save writes into the first 40 bytes shared by the information and
// OS/2 2.x headers; planes are 1, colours used and important colours 0.
struct InfoHeaderFields {
    // Goes into the header's own size field, by which a reader tells the header kinds apart.
    uint32_t headerBytes;
    int32_t width;
    // For an icon page this is twice the picture's height.
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t compression;
    // Bytes of the rows alone, without headers or palette.
    uint32_t imageBytes;
    uint32_t xPpm;
    uint32_t yPpm;
};

// The OS/2 2.x header's other 24 bytes stay 0.
static void fillInfoHeader(uint8_t* raw, const InfoHeaderFields& f)
{
    // The buffer must hold at least the 40 bytes of the information header; the fields set here
    // are the same for either header kind.
    putU32le(raw, BMP_HEADER_SIZE, f.headerBytes);
    putU32le(raw, BMP_INFO_WIDTH, (uint32_t)f.width);
    putU32le(raw, BMP_INFO_HEIGHT, (uint32_t)f.height);
    putU16le(raw, BMP_INFO_PLANES, 1);
    putU16le(raw, BMP_INFO_BPP, (uint32_t)f.bitsPerPixel);
    putU32le(raw, BMP_INFO_COMPRESSION, f.compression);
    putU32le(raw, BMP_INFO_IMAGE_SIZE, f.imageBytes);
    putU32le(raw, BMP_INFO_X_PPM, f.xPpm);
    putU32le(raw, BMP_INFO_Y_PPM, f.yPpm);
    // By the BMP format, 0 here stands for the full palette of the depth.
    putU32le(raw, BMP_INFO_COLORS_USED, 0);
    putU32le(raw, BMP_INFO_IMPORTANT_COLORS, 0);
}

static int32_t writeBmpHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                               int32_t layout, const SavePalette* palette)
{
    uint32_t entries = savedPaletteEntries(bitsPerPixel);
    // Sizes of images the kernel holds; a file cannot hold more than 32 bits of them.
    uint32_t imageBytes = (uint32_t)((uint64_t)(uint32_t)rowDesc->bytesPerLine *
                                     (uint32_t)rowDesc->height);
    // Must match what is written below, palette included, or readers look for the rows in the
    // wrong place. With 256 entries it is 14 + 40 + 1024 = 1078; the core layout gives 14 + 12 +
    // 768 = 794.
    uint32_t dataOffset = BMP_FILE_HEADER_BYTES + BMP_INFO_HEADER_BYTES + 4 * entries;
    if (layout == LAYOUT_CORE)
        dataOffset = BMP_FILE_HEADER_BYTES + BMP_CORE_HEADER_BYTES + 3 * entries;
    else if (layout == LAYOUT_OS2_2)
        dataOffset = BMP_FILE_HEADER_BYTES + BMP_OS2_2_HEADER_BYTES + 4 * entries;

    // Zeroed first, because the reserved fields are not set below.
    uint8_t fileHeader[BMP_FILE_HEADER_BYTES] = {};
    putU16le(fileHeader, BMP_FILE_TYPE, BMP_SIGNATURE);
    // For a run-length layout this is the size with uncompressed rows; rleFinish patches it and
    // the image size once the rows are written.
    putU32le(fileHeader, BMP_FILE_SIZE, dataOffset + imageBytes);
    putU32le(fileHeader, BMP_FILE_DATA_OFFSET, dataOffset);
    if (!writeAll(file, fileHeader, sizeof fileHeader))
        return FLT_ERR_WRITE;

    // Sized for the largest of the three headers; only the first headerBytes of it are written.
    uint8_t header[BMP_OS2_2_HEADER_BYTES] = {};
    uint32_t headerBytes = BMP_INFO_HEADER_BYTES;
    // The core header has 16-bit sizes and no fields for compression, image size or resolution.
    if (layout == LAYOUT_CORE) {
        headerBytes = BMP_CORE_HEADER_BYTES;
        putU32le(header, BMP_HEADER_SIZE, BMP_CORE_HEADER_BYTES);
        putU16le(header, BMP_CORE_WIDTH, (uint32_t)rowDesc->width);
        putU16le(header, BMP_CORE_HEIGHT, (uint32_t)rowDesc->height);
        putU16le(header, BMP_CORE_PLANES, 1);
        putU16le(header, BMP_CORE_BPP, (uint32_t)bitsPerPixel);
    } else {
        // Only the run-length layout changes this; OS/2 2.x rows are uncompressed too.
        uint32_t compression = BMP_COMPRESSION_NONE;
        if (layout == LAYOUT_BMP_RLE)
            compression = bitsPerPixel == 8 ? BMP_COMPRESSION_RLE8 : BMP_COMPRESSION_RLE4;
        if (layout == LAYOUT_OS2_2)
            headerBytes = BMP_OS2_2_HEADER_BYTES;
        fillInfoHeader(header, {.headerBytes = headerBytes,
                                .width = rowDesc->width,
                                .height = rowDesc->height,
                                .bitsPerPixel = bitsPerPixel,
                                .compression = compression,
                                .imageBytes = imageBytes,
                                .xPpm = savedPixelsPerMetre(rowDesc->xResolution),
                                .yPpm = savedPixelsPerMetre(rowDesc->yResolution)});
    }
    if (!writeAll(file, header, headerBytes))
        return FLT_ERR_WRITE;
    return writePalette(file, palette, entries, layout == LAYOUT_CORE);
}

// Directory entry of a saved page; hot spot 0, 0 for a cursor. colourBits
// gives colorCount; bitsPerPixel sizes the palette; the colour rows are
// bytesPerLine each.
static void makeIconEntry(uint8_t (&entry)[ICON_DIR_ENTRY_BYTES], int32_t width, int32_t height,
                          int32_t colourBits, int32_t bitsPerPixel, int32_t bytesPerLine,
                          uint32_t imageOffset)
{
    uint32_t entries = savedPaletteEntries(bitsPerPixel);
    // One byte each: 48 is stored as 48, while 256 becomes 0, which the icon format reads as 256.
    entry[ICON_ENTRY_WIDTH] = (uint8_t)width;
    entry[ICON_ENTRY_HEIGHT] = (uint8_t)height;
    // 2^bits in 8 bits: 0 from 8 bits up.
    entry[ICON_ENTRY_COLOR_COUNT] =
        colourBits >= 0 && colourBits < 8 ? (uint8_t)(1u << colourBits) : (uint8_t)0;
    entry[ICON_ENTRY_RESERVED] = 0;
    // These two fields hold planes and bit count in an icon but the hot spot in a cursor, so 0
    // suits both.
    putU16le(entry, ICON_ENTRY_PLANES_OR_HOT_X, 0);
    putU16le(entry, ICON_ENTRY_BIT_COUNT_OR_HOT_Y, 0);
    // Counts the whole image block, so header and palette come on top of the row bytes; with 16
    // palette entries that adds 40 + 64 = 104.
    putU32le(entry, ICON_ENTRY_BYTES_IN_IMAGE,
             BMP_INFO_HEADER_BYTES + 4 * entries + iconImageBytes(width, height, bytesPerLine));
    putU32le(entry, ICON_ENTRY_IMAGE_OFFSET, imageOffset);
}

// The image data block of an icon or cursor page up to its rows.
static int32_t writeIconImageHeader(int32_t file, int32_t width, int32_t height,
                                    int32_t bitsPerPixel, int32_t bytesPerLine,
                                    const SavePalette* palette)
{
    uint8_t header[BMP_INFO_HEADER_BYTES] = {};
    // The height counts the colour rows and the mask rows; no resolution.
    fillInfoHeader(header, {.headerBytes = BMP_INFO_HEADER_BYTES,
                            .width = width,
                            .height = (int32_t)(2 * (uint32_t)height),
                            .bitsPerPixel = bitsPerPixel,
                            .compression = BMP_COMPRESSION_NONE,
                            .imageBytes = iconImageBytes(width, height, bytesPerLine),
                            .xPpm = 0,
                            .yPpm = 0});
    if (!writeAll(file, header, sizeof header))
        return FLT_ERR_WRITE;
    // Icon pages take four-byte palette entries.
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
    // The colour count follows the row bitmap's depth, the palette size the saved depth. The only
    // image starts right behind the directory, at 6 + 16 = 22.
    makeIconEntry(entry, rowDesc->width, rowDesc->height, rowDesc->bitsPerPixel, bitsPerPixel,
                  rowDesc->bytesPerLine, ICON_DIR_HEADER_BYTES + ICON_DIR_ENTRY_BYTES);
    if (!writeAll(file, entry, sizeof entry))
        return FLT_ERR_WRITE;
    return writeIconImageHeader(file, rowDesc->width, rowDesc->height, bitsPerPixel,
                                rowDesc->bytesPerLine, palette);
}

int32_t writePageHeaders(int32_t file, uint32_t page, const BitmapDesc* image,
                         int32_t bitsPerPixel, const BitmapDesc* rowDesc,
                         const SavePalette* palette)
{
    // The new image will start at the present end of the file, so that offset is needed before the
    // entry can be written.
    int32_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    if (end < 0)
        return FLT_ERR_SEEK;
    // Needs no zeroing: makeIconEntry sets all 16 bytes.
    uint8_t entry[ICON_DIR_ENTRY_BYTES];
    makeIconEntry(entry, image->width, image->height, bitsPerPixel, bitsPerPixel,
                  rowDesc->bytesPerLine, (uint32_t)end);
    if (!seekTo(file, iconEntryOffset(page)))
        return FLT_ERR_SEEK;
    if (!writeAll(file, entry, sizeof entry))
        return FLT_ERR_WRITE;

    // The entry lies inside the existing file, so writing it must not move the end. Any other end
    // would leave the entry pointing away from the image, and the save stops.
    if (krnFileSeek(file, 0, KRN_SEEK_END) != end)
        return FLT_ERR_SEEK;
    return writeIconImageHeader(file, image->width, image->height, bitsPerPixel,
                                rowDesc->bytesPerLine, palette);
}

int32_t writeBitmapHeaders(int32_t file, const BitmapDesc* rowDesc, int32_t bitsPerPixel,
                           int32_t layout, const SavePalette* palette)
{
    // Any layout other than these two is written as a BMP.
    if (layout == LAYOUT_ICO || layout == LAYOUT_CUR)
        return writeIconHeaders(file, rowDesc, bitsPerPixel, layout, palette);
    return writeBmpHeaders(file, rowDesc, bitsPerPixel, layout, palette);
}
