// What a file's header says that the module's answer to a query does not:
// whether a bitmap is the first image of an OS/2 bitmap array, its
// compression field (the query names run-length data only), and how an
// icon page is stored. Read with the layout names of src/format/bitmap.h and
// src/icon/iconfile.h; for words in `info`, never for a decision about
// pixels. Each takes the path to open: a spooled FILE's copy.
#pragma once

#include <cstdint>
#include <string>

enum PageStorage {
    STORAGE_UNKNOWN,  // the file could not be read that far
    STORAGE_BITMAP,   // an information header, as the module reads
    STORAGE_PNG,      // a PNG file inside the icon
    STORAGE_OTHER,    // neither
};

struct HeaderFacts {
    bool bitmapArray = false;
    bool hasCompression = false;  // the header holds a compression field
    uint32_t compression = 0;     // BMP_COMPRESSION_*
};

// The facts of a bitmap file or bitmap array; false when its first bytes
// cannot be read as one.
bool readHeaderFacts(const std::string& path, HeaderFacts* facts);

// How page `page` (from 1) of an icon or cursor file is stored.
PageStorage readPageStorage(const std::string& path, int32_t page);

// "bitmap", "png", "other", or "" when unknown.
const char* pageStorageName(PageStorage storage);

// What a PNG file's header says of its pixels: the depth of a palette or
// grey picture and whether it has alpha (an alpha channel or transparency).
struct PngFacts {
    uint32_t bitDepth = 0;  // 1, 2, 4, 8 or 16
    bool palette = false;
    bool grey = false;
    bool hasAlpha = false;
};
// False when the file does not start as a PNG file.
bool readPngFacts(const std::string& path, PngFacts* facts);
