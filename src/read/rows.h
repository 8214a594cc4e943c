// Stored pixel data to rows handed to the kernel, one at a time, as decoded.
#pragma once

#include <cstdint>

#include "interface/records.h"
#include "read/image.h"

// What one pass of the row reader reads.
struct RowRequest {
    int32_t width;   // pixels of a stored row: the stride follows width and depth
    int32_t height;  // stored rows
    uint32_t bitsPerPixel;
    RowDecoder decoder;
    bool convert565;      // 16-bit rows stored as 5-6-5, handed over as 5-5-5
    int32_t bufferWidth;  // pixels of the row buffer, 4 bytes each; at least width
    uint32_t dataOffset;  // where the file stands: the first byte of the pixel data
    bool readIconMask;    // an icon page: read its AND mask after the last colour row
};

// Reads the rows of one image from the file, positioned at its first byte of
// pixel data, and hands each to the request's rowCallback; bytes of the row
// buffer past the stride are 0. An icon page's AND mask is handed to the
// kernel before its last row is.
int32_t readPixelRows(FltLoadParams* load, int32_t file, const RowRequest& request);
