// What a file's header says that the module's answer to a query does not:
// whether a bitmap is the first image of an OS/2 bitmap array, its
// compression field (the query names run-length data only); and what a PNG
// file's header says of its pixels. Read with the layout names of
// src/format/bitmap.h; for words in `info` and a save's depth, never for a
// decision about pixels (how an icon page is stored, icons/directory
// says). Each takes the path to open: a spooled FILE's copy.
#pragma once

#include <cstdint>
#include <string>

struct HeaderFacts {
    bool bitmapArray = false;
    bool hasCompression = false;  // the header holds a compression field
    uint32_t compression = 0;     // BMP_COMPRESSION_*
};

// The facts of a bitmap file or bitmap array; false when its first bytes
// cannot be read as one.
bool readHeaderFacts(const std::string& path, HeaderFacts* facts);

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

struct Source;
// A palette or grey PNG's own depth on `source`, whose bitmap holds it as
// 24 or 32 bits (stb_image, the PNG source's PAM): what a save without
// --bpp keeps. Nothing for other pictures.
void takePngDepth(const std::string& path, Source* source);
