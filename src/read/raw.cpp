/*
 * Loads pixel data that has no header of its own, taking the geometry from the caller and the
 * palette, masks and start offset from the request's rawDataInfo. loadRawPixels sets the palette
 * first, then opens the file and lends it to rawFromOpenFile, which seeks, checks the masks and
 * passes a RowRequest to readPixelRows. A failed open therefore returns with the bitmap's palette
 * already set.
 */
#include "read/raw.h"

#include "kernel/services.h"
#include "read/bmpfile.h"
#include "read/image.h"
#include "read/rows.h"

// An id outside the three cases is not refused: its rows are read as uncompressed.
static uint32_t rawCompression(int32_t formatId)
{
    switch (formatId) {
    case FMT_RAW_RLE4:
        return BMP_COMPRESSION_RLE4;
    case FMT_RAW_RLE8:
        return BMP_COMPRESSION_RLE8;
    case FMT_RAW_BITFIELDS:
        return BMP_COMPRESSION_BITFIELDS;
    default:
        return BMP_COMPRESSION_NONE;
    }
}

static int32_t rawFromOpenFile(FltLoadParams* load, int32_t file, int32_t width, int32_t height,
                               int32_t bitsPerPixel, uint32_t compression)
{
    const FltRawDataInfo* raw = load->rawDataInfo;
    // Rows from anywhere but the offset asked for would be another picture.
    int32_t start = load->useDataOffset != 0 ? raw->dataOffset : 0;
    // Negative offsets stop here, so the cast of start to uint32_t below keeps its value.
    if (start < 0 || krnFileSeek(file, start, KRN_SEEK_SET) != start)
        return FLT_ERR_SEEK;
    bool convert565 = false;
    // At other depths, or without the flag, the masks are ignored and convert565 stays false.
    if ((raw->rawFlags & RAW_MASKS_GIVEN) != 0 && bitsPerPixel == 16) {
        int32_t rc = bitFieldMasks(16, raw->redMask, raw->greenMask, raw->blueMask, &convert565);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    RowRequest rows{
        .width = width,
        .height = height,
        .bitsPerPixel = (uint32_t)bitsPerPixel,
        .decoder = DECODE_PLAIN,
        .convert565 = convert565,
        .bufferWidth = width,
        .dataOffset = (uint32_t)start,
        .readIconMask = false,
    };
    rowDecoderFor(compression, rows.bitsPerPixel, &rows.decoder);  // every raw code has one
    return readPixelRows(load, file, rows);
}

int32_t loadRawPixels(FltLoadParams* load, int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (bitsPerPixel <= 8) {
        PaletteEntry palette[256] = {};
        if ((load->rawDataInfo->rawFlags & RAW_PALETTE_GIVEN) != 0) {
            // Copies 256 entries even for 1-bit data, so the caller's table must hold that many.
            for (int i = 0; i < 256; ++i)
                palette[i] = load->rawDataInfo->palette[i];
        } else {
            fillPaletteUnchecked(palette, bitsPerPixel);
        }
        // The bitmap takes as many entries as its colors says, up to the 256 there are.
        int32_t count = load->bitmap->colors > 256 ? 256 : load->bitmap->colors;
        setPaletteUnchecked(load->bitmap, palette, count);
    }
    uint32_t compression = rawCompression(load->fileInfo->formatId);
    int32_t file = krnFileOpen(load->fileName, KRN_OPEN_READ, KRN_PERM_READ);
    if (file == -1)
        return FLT_ERR_OPEN_READ;
    // The result is kept until the file is closed, so seek and mask errors also release the
    // handle.
    int32_t rc = rawFromOpenFile(load, file, width, height, bitsPerPixel, compression);
    closeUnwritten(file);
    return rc;
}
