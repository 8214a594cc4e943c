// The pages of an icon or cursor file as requests read them: the directory's
// checks, the page clamp and the entry's image header, the same for the
// query and the load, each answering a fault with its own code.
#pragma once

#include <cstdint>

#include "format/bitmap.h"
#include "icon/iconfile.h"

// Whether a directory header is that of an icon or cursor file a request
// can read: typed as one, with at least one image.
bool iconDirectoryValid(const IconDirHeader& dir);

// The page a request asks for, brought into 1 to imageCount.
int32_t iconClampPage(int32_t asked, uint16_t imageCount);

// What a request answers when the page cannot be read.
struct IconPageCodes {
    bool entryMayBeShort;     // a short entry reads its missing bytes as 0
    int32_t entryShort;       // the entry read gives nothing (or, unless allowed, less than 16)
    int32_t offsetUnreached;  // the image offset lies past what a 32-bit seek reaches
    int32_t headerShort;      // fewer than 40 bytes at the image offset
    int32_t notInfoHeader;    // the image is not a 40-byte bitmap header (PNG, ...)
};

// Seeks to the directory entry of page (in range), reads it, seeks to its
// image offset and reads the 40-byte image header into raw. The file is left
// right after that header.
int32_t iconReadPageHeader(int32_t file, int32_t page, const IconPageCodes& codes,
                           uint8_t (&raw)[BMP_INFO_HEADER_BYTES], uint32_t* imageOffset);
