// The bitmap file family as it is read: image headers decoded, the depths
// read and the stored rows they give.
#pragma once

#include <cstdint>

#include "format/bitmap.h"
#include "icon/iconfile.h"
#include "interface/bytes.h"

// What an image header says, decoded once for the query and the load.
struct BmpHeader {
    BmpHeaderKind kind;
    uint32_t headerSize;
    int32_t width;
    int32_t height;  // as stored: negative means top row first
    uint32_t bitsPerPixel;
    uint32_t compression;
    uint32_t colorsUsed;  // information headers only, else 0
    int32_t xPixelsPerMetre;
    int32_t yPixelsPerMetre;
    // Information headers set a resolution only where it is not 0; other
    // headers of 32 bytes or more set both, 0 included; core headers none.
    bool resolutionGiven;
    bool zeroResolutionCounts;
};

// Where a decoded header was found.
struct ImagePlace {
    uint16_t iconType;  // 0: a bitmap file or array element; else the directory's type
    uint32_t offset;    // bitmap: the file header's pixel data offset; icon page: its image offset
};

// The size field that opens every image header; it selects the layout and
// how many bytes of the header are read.
inline uint32_t bmpHeaderSize(const uint8_t* header)
{
    return getU32le(header, BMP_HEADER_SIZE);
}

// Whether a header of this size reaches its depth: the core and information
// headers do, a header of any other size from 16 bytes on. The query reports
// a shorter one as a header it cannot use; the load refuses it unread.
inline bool bmpHeaderHoldsDepth(uint32_t headerSize)
{
    return headerSize == BMP_CORE_HEADER_BYTES || headerSize >= BMP_OTHER_HEADER_MIN;
}

// The one decoding of header bytes, however a request read them. A bitmap
// file or an array's first element: fileHeader holds its 14-byte file
// header, header the first bytes of its image header (12 for a core header,
// 40 for an information header, min(size, 64) for any other size that holds
// its depth). Fields the header lacks are 0.
void bmpDecodeBitmapFile(const uint8_t* fileHeader, const uint8_t* header, BmpHeader* out,
                         ImagePlace* place);
// An icon or cursor page: the 40-byte image header read at imageOffset.
void bmpDecodeIconPage(const IconDirHeader& dir, const uint8_t* header, uint32_t imageOffset,
                       BmpHeader* out, ImagePlace* place);

// Whether the module reads pixel data of this depth.
inline bool bmpDepthRead(uint32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
           bitsPerPixel == 24 || bitsPerPixel == 32;
}

// Stored row bytes for a depth, as the row reader steps through the file:
// bytes of the pixels, rounded up to 4. Depths without pixel data give 0.
// The width is not negative; the result is exact in 64 bits.
inline uint64_t bmpStrideBytes(uint32_t width, uint32_t bitsPerPixel)
{
    uint64_t w = width;
    uint64_t bytes = bitsPerPixel == 1    ? (w + 7) / 8
                     : bitsPerPixel == 2  ? (w + 3) / 4
                     : bitsPerPixel == 4  ? (w + 1) / 2
                     : bitsPerPixel == 8  ? w
                     : bitsPerPixel == 16 ? 2 * w
                     : bitsPerPixel == 24 ? 3 * w
                     : bitsPerPixel == 32 ? 4 * w
                                          : 0;
    return (bytes + 3) & ~(uint64_t)3;
}

// Whether rows of this width and depth can be read into a row buffer of
// 4 bytes a pixel for bufferWidth pixels: the width is not negative and the
// stride and the buffer fit a 32-bit signed size.
inline bool bmpRowsFit(int32_t width, uint32_t bitsPerPixel, int32_t bufferWidth)
{
    if (width < 0 || bufferWidth < 0)
        return false;
    return bmpStrideBytes((uint32_t)width, bitsPerPixel) <= INT32_MAX &&
           (uint64_t)bufferWidth * 4 <= INT32_MAX && (uint64_t)width * 4 <= INT32_MAX;
}
