// What the streamed sources share: a band of stored rows held while a sink
// takes the image, sized to 512 KiB or ZXBMP_BAND_ROWS and to the memory
// limit, and the storage-less bitmap whose row provider hands the band out.
#pragma once

#include <cstdint>
#include <string>

#include "zxkrn.h"

// Bands of this many rows where ZXBMP_BAND_ROWS says so (0: no streaming, the
// whole image is held); else -1, and bands of 512 KiB.
int32_t bandRowsSetting();

// Stored rows first .. first + count - 1 of the image, in a band of `capacity` rows.
struct BandWindow {
    int32_t capacity = 0;
    int32_t first = 0;
    int32_t count = 0;
};

// Rows a band holds: ZXBMP_BAND_ROWS, or 512 KiB of them, at most the
// image's; fewer when the memory limit wants it. Each band row costs
// `rowBytes`, `extraRows` more are held beside the band, and `fixedBytes`
// the save's other buffers. FLT_SUCCESS, or FLT_ERR_NOMEM with *problem.
int32_t chooseBandRows(BandWindow* window, int32_t height, uint64_t rowBytes, int32_t extraRows,
                       uint64_t fixedBytes, bool wholeImage, std::string* problem);

// The first band below the row a sink asks for when it goes down the rows;
// else a band that starts at it.
int32_t bandStartFor(const BandWindow& window, int32_t storedRow);
bool inBand(const BandWindow& window, int32_t storedRow);

// The image's size and depth on a bitmap without storage, for a row provider.
int32_t describeStreamedImage(BitmapDesc* bitmap, int32_t width, int32_t height,
                              int32_t bitsPerPixel, std::string* problem);
