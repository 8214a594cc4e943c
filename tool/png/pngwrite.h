// A PNG written a row at a time, top row first: each row is filtered (the
// filter of least absolute sum, or none for palette and sub-byte pixels),
// deflated on the machine's cores (deflate.h) and written as IDAT chunks as
// it goes, so memory stays the same for any size of image.
#pragma once

#include <cstdint>
#include <string>

#include "deflate.h"

// PNG colour types that this writer makes.
constexpr uint8_t PNG_GREY = 0;
constexpr uint8_t PNG_RGB = 2;
constexpr uint8_t PNG_PALETTE = 3;
constexpr uint8_t PNG_RGBA = 6;

struct PngColour {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t colourType = PNG_RGB;
    uint8_t bitDepth = 8;         // 1, 2, 4 or 8 for grey and palette; 8 otherwise
    uint32_t paletteCount = 0;    // 1 to 256 entries for PNG_PALETTE
    PngColour palette[256] = {};  // an alpha below 255 anywhere writes a tRNS chunk
};

// How a source's rows become the PNG's rows.
enum PngRowForm {
    PNG_ROWS_AS_STORED,    // the packed indices or grey levels as they are, leftmost pixel highest
    PNG_ROWS_GREY_LOOKUP,  // 8-bit indices of an all-grey palette: each byte becomes its grey
    PNG_ROWS_RGB,          // 3 bytes a pixel, red first
    PNG_ROWS_RGBA,         // 4 bytes a pixel, red first
};

struct PngLayout {
    uint8_t colourType = PNG_RGB;
    uint8_t bitDepth = 8;
    PngRowForm form = PNG_ROWS_RGB;
};

// What a picture is, as the writer's caller knows it before any row.
struct PngSource {
    uint32_t bitsPerPixel = 24;  // 1, 2, 4, 8 (indexed), 16, 24, 32
    uint32_t paletteCount = 0;   // entries of `palette` at 8 bits or fewer
    const PngColour* palette = nullptr;
    bool hasAlpha = false;  // an alpha channel or a mask that can hide pixels
};

// The smallest PNG layout that holds the picture: RGBA only with alpha;
// indexed pixels as a palette of their own depth, or grey when every entry
// is grey (at the same depth when the entries are exactly the grey levels of
// that depth, as 8-bit grey otherwise); RGB for the rest. No I/O.
PngLayout pngChooseLayout(const PngSource& source);

// Bytes of one row as the caller hands it over (packed at sub-byte depths).
uint64_t pngRowBytes(const PngImage& image);

struct PngWriteOptions {
    DeflateOptions deflate{};    // level 6 and the default strategy unless set
    bool chooseStrategy = true;  // let the writer pick zlib's level and strategy for the layout
    bool plainSteps = false;     // filter without SSE2 even where the processor has it
};

// The most the writer holds for such an image: its rows, the pieces in
// flight and the compressors' own state. Known before it starts.
uint64_t pngWriteMemory(const PngImage& image, const PngWriteOptions& options);

struct PngWriter;

// Writes the signature, IHDR, PLTE and tRNS, and starts the image data.
// FLT_SUCCESS, or FLT_ERR_PARAM for an image PNG cannot hold, FLT_ERR_NOMEM,
// FLT_ERR_WRITE, with *problem in words.
int32_t pngWriteBegin(const PngImage& image, const PngWriteOptions& options, ByteSink sink,
                      PngWriter** out, std::string* problem);
// One row of pngRowBytes(image) bytes, the next from the top.
int32_t pngWriteRow(PngWriter* writer, const uint8_t* row, std::string* problem);
// After the last row: the rest of the image data and IEND. Fewer rows than
// the image's height is FLT_ERR_PARAM.
int32_t pngWriteFinish(PngWriter* writer, std::string* problem);
// Frees the writer, finished or not (its threads stop first).
void pngWriteDrop(PngWriter* writer);
