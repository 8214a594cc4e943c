// Stored pixel data to rows handed to the kernel, one at a time, as decoded.
#pragma once

#include <cstdint>

#include "interface/records.h"

// Reads the rows of one image from the file, positioned at its first byte of
// pixel data, and hands each to the request's rowCallback. Rows are read at
// the stride of width and depth; the row buffer holds 4 bytes a pixel for
// bufferWidth pixels (at least width), bytes past the stride being 0. With
// signature 0 (an icon or cursor) the AND mask after the last row is handed
// to the kernel before that row is.
int32_t readPixelRows(FltLoadParams* load, int32_t file, int32_t width, int32_t height,
                      int32_t bitsPerPixel, uint32_t compression, bool convert565,
                      uint16_t signature, int32_t bufferWidth);
