// A PNG read a row at a time through libspng, top row first, with bounds on
// everything a hostile file could make it allocate: its width and height,
// the size of any chunk, the ancillary chunks kept, and all the decoder's
// memory together. An interlaced PNG cannot be handed out row by row before
// its last pass: it is decoded whole once (within the same memory bound).
// Built where libspng is (ZXBMP_HAVE_SPNG); elsewhere pngReadAvailable()
// says no and a caller takes another decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pngwrite.h"

// Where the bytes come from: the count read, 0 at the end, -1 on an error.
struct ByteSource {
    void* context = nullptr;
    int64_t (*read)(void* context, uint8_t* bytes, size_t count) = nullptr;
};

struct PngReadOptions {
    uint32_t maxWidth = 1u << 24;
    uint32_t maxHeight = 1u << 24;
    uint64_t maxMemory = 64ull << 20;   // every allocation of the decoder, together
    uint32_t maxChunkBytes = 4u << 20;  // any one chunk but the image data
    uint32_t maxChunkCache = 4u << 20;  // ancillary chunks kept, together (at least one chunk)
    bool keepPalette = true;            // palette images without tRNS: indices, not RGB
};

// What the rows will be.
enum PngRowKind {
    PNG_READ_INDICES,  // packed indices at `bitDepth` bits, leftmost pixel highest; `palette`
    PNG_READ_RGB,      // 3 bytes a pixel, 8 bits a channel (16-bit files reduced)
    PNG_READ_RGBA,     // 4 bytes a pixel
};

struct PngInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    PngRowKind kind = PNG_READ_RGB;
    uint8_t bitDepth = 8;        // of the indices for PNG_READ_INDICES; else 8
    uint8_t fileColourType = 0;  // as the file says
    uint8_t fileBitDepth = 0;
    bool interlaced = false;  // held whole once
    uint32_t paletteCount = 0;
    PngColour palette[256] = {};
    uint64_t rowBytes = 0;  // of each row pngReadRow gives
};

struct PngReader;

bool pngReadAvailable();

// Reads up to the image data and says what the rows will be. FLT_SUCCESS, or
// FLT_ERR_FORMAT (not a PNG, damaged), FLT_ERR_READ (cut short or a read
// failed), FLT_ERR_NOMEM (past a bound), with *problem in words.
int32_t pngReadBegin(ByteSource source, const PngReadOptions& options, PngReader** out,
                     PngInfo* info, std::string* problem);
// The next row, top first, into `row` of info.rowBytes bytes.
int32_t pngReadRow(PngReader* reader, uint8_t* row, std::string* problem);
// The decoder's memory now and at most so far.
uint64_t pngReadMemory(const PngReader* reader);
uint64_t pngReadPeakMemory(const PngReader* reader);
void pngReadDrop(PngReader* reader);
