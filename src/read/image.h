// What a decoded image header means for this module, decided once for the
// information query and the load; no I/O. Each request keeps its own reads,
// in its own order, and takes its answers from here.
//   fltInfo:  read header -> describeImage -> fill FltFileInfo
//   fltLoad:  read header -> describeImage -> palette, masks, seek -> readPixelRows
#pragma once

#include <cstdint>

#include "read/bmpfile.h"

enum RowDecoder : int32_t {
    DECODE_PLAIN,
    DECODE_RLE8,
    DECODE_RLE4,
};

// Where the three bit-field masks of an image are.
enum MaskPlace : int32_t {
    MASKS_NONE,          // no bit fields, or 8 bits per pixel or fewer
    MASKS_AFTER_HEADER,  // the 12 bytes after the header
    MASKS_IN_HEADER,     // header bytes 40 to 51 of a 52, 56, 108 or 124-byte header
};

struct ImageLayout {
    int32_t formatId;      // as the query names it
    int32_t width;
    int32_t storedHeight;  // the header's height, halved in an icon page; negative: top row first
    int32_t height;        // stored rows, positive
    uint32_t bitsPerPixel;
    bool hasDecoder;       // false for codes past bit fields: reported, never loaded
    RowDecoder decoder;
    uint32_t stride;       // bytes of a stored row
    int32_t viewPerspective;
    int32_t order;         // for a caller that asks for none
    int32_t imageSize;     // uncompressed pixel data, rows padded to 4 bytes; 0 when it does
                           // not fit the signed field (a run-length file may still load)
    bool runLengthName;    // the query names the compression "Run Length"
    bool xResolutionSet;
    bool yResolutionSet;
    int32_t xResolution;   // dots per inch
    int32_t yResolution;
    uint32_t paletteCount;       // entries handed on: 2^bpp up to 8 bits per pixel, else 0
    uint32_t paletteStored;      // entries the file stores
    uint32_t paletteEntryBytes;  // 3 after a core header, else 4
    MaskPlace masks;
    uint64_t pixelOffset;  // first byte of the pixel data
    bool readIconMask;     // an icon page: its AND mask follows the colour rows
};

// Fills out from the header. FLT_SUCCESS: the image can be loaded as far as
// its header tells (the load still refuses !hasDecoder). FLT_FAILURE: a
// header too short to hold the depth; out has formatId, width and
// storedHeight. FLT_ERR_FORMAT: a depth the module does not read, or sizes no
// load can take (a negative width, a height that cannot be made positive, a
// stored row or a row buffer of 4 bytes a pixel past a signed 32-bit size);
// out has everything but height, view, order and sizes.
int32_t describeImage(const BmpHeader& header, const ImagePlace& place, ImageLayout* out);

// The row decoder of a compression code at a depth: 8 and 4 bits per pixel
// decide whatever the code says. False for codes past bit fields.
bool rowDecoderFor(uint32_t compression, uint32_t bitsPerPixel, RowDecoder* out);

// The bit-field masks a depth accepts: FLT_SUCCESS with convert565 set for
// 5-6-5, FLT_ERR_FORMAT for any other set than 5-5-5, 5-6-5 and 8-8-8.
int32_t bitFieldMasks(uint32_t bitsPerPixel, uint32_t red, uint32_t green, uint32_t blue,
                      bool* convert565);
