/*
 * Converts pictures held as RGBA pixels to and from PNG bytes in memory and ZXKRN bitmaps.
 * Decoding takes one of two routes, chosen at run time: row by row through a PngReader, or whole
 * through stb_image; both end in the same four-byte layout. The row route and the bitmap reader
 * get their pixel buffer from holdRgba, which checks the size before allocating. Results travel as
 * codes, and the words in *problem are emptied where encoding or decoding runs out of memory.
 */
#include "base/picture.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <stb_image.h>

#include "base/rows.h"
#include "base/stb.h"
#include "interface/codes.h"
#include "png/pngread.h"
#include "base/threads.h"
#include "png/pngwrite.h"

// The vector's exception is turned into false here, so it doesn't unwind through the PNG writer
// that calls this sink.
static bool appendPng(void* context, const uint8_t* bytes, size_t count)
{
    std::vector<uint8_t>* png = (std::vector<uint8_t>*)context;
    try {
        png->insert(png->end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Icon pages stay RGBA whatever they hold: that is the PNG every icon
// reader takes.
int32_t encodePng(const RgbaImage& image, std::vector<uint8_t>* png, std::string* problem)
{
    png->clear();
    PngImage header{};
    header.width = (uint32_t)image.width;
    header.height = (uint32_t)image.height;
    header.colourType = PNG_RGBA;
    PngWriter* writer = nullptr;
    int32_t rc = pngWriteBegin(header, jobPngWriteOptions(), ByteSink{png, appendPng}, &writer,
                               problem);
    size_t rowBytes = (size_t)image.width * 4;
    // The code is tested before each row, so the first failure ends the loop and is the one
    // returned; the writer is dropped on every path.
    for (int32_t y = 0; rc == FLT_SUCCESS && y < image.height; ++y)
        rc = pngWriteRow(writer, image.pixels.data() + (size_t)y * rowBytes, problem);
    if (rc == FLT_SUCCESS)
        rc = pngWriteFinish(writer, problem);
    pngWriteDrop(writer);
    // appendPng fails only when the vector cannot grow, so a write error is reported as lack of
    // memory.
    if (rc == FLT_ERR_WRITE) {
        // The only sink here is memory.
        problem->clear();
        rc = FLT_ERR_NOMEM;
    }
    if (rc == FLT_ERR_NOMEM)
        problem->clear();
    return rc;
}

namespace {

// A read position over borrowed bytes, which must outlive the reader. `at` never passes `size`, so
// the subtraction in readMemory cannot wrap.
struct MemoryBytes {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

int64_t readMemory(void* context, uint8_t* bytes, size_t count)
{
    MemoryBytes* from = (MemoryBytes*)context;
    size_t left = from->size - from->at;
    // With 10 bytes, 8 of them read, a request for 4 takes 2; the next one takes 0, which marks
    // the end.
    size_t taken = count < left ? count : left;
    std::memcpy(bytes, from->bytes + from->at, taken);
    from->at += taken;
    return (int64_t)taken;
}

// Room for an RGBA copy of a width x height picture (and `slack` bytes
// more), taken where the copy fits the memory limit and the process: four
// bytes a pixel pass a 32-bit size_t from 2^30 pixels on.
static int32_t holdRgba(RgbaImage* image, uint64_t width, uint64_t height, size_t slack,
                        std::string* problem)
{
    // Sides of up to 2^31 - 1 give at most 2^64 - 2^34 + 4 bytes, so the 64-bit product does not
    // wrap.
    uint64_t bytes = width * 4 * height;
    // The size in the message is rounded up to whole MiB: 1000 x 1000 pixels are 4000000 bytes,
    // shown as 4 MiB.
    auto refused = [&](const char* why) {
        *problem = "its RGBA copy needs " + std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB" + why;
        return FLT_ERR_NOMEM;
    };
    if (bytes > zxkMemoryLimit())
        return refused(", more than the memory limit; raise it with --memory-limit SIZE");
    // Tested in 64 bits before the cast below, so that neither the cast nor adding the slack can
    // wrap.
    if (bytes > SIZE_MAX - slack)
        return refused(", more than this 32-bit program can hold");
    try {
        image->pixels.assign((size_t)bytes + slack, 0);
    } catch (const std::bad_alloc&) {
        return refused(", which the system refused");
    }
    return FLT_SUCCESS;
}

// Rows of an open reader, RGB or RGBA, into the picture as RGBA.
int32_t readRgbaRows(PngReader* reader, const PngInfo& info, RgbaImage* image,
                     std::string* problem)
{
    int32_t held = holdRgba(image, info.width, info.height, 0, problem);
    if (held != FLT_SUCCESS)
        return held;
    size_t rowBytes = (size_t)info.width * 4;
    bool alpha = info.kind == PNG_READ_RGBA;
    for (uint32_t y = 0; y < info.height; ++y) {
        uint8_t* to = image->pixels.data() + (size_t)y * rowBytes;
        // An RGB row is read into the back of its RGBA row and spread forward.
        uint8_t* row = alpha ? to : to + info.width;
        int32_t rc = pngReadRow(reader, row, problem);
        if (rc != FLT_SUCCESS)
            return rc;
        // Front to back, no write reaches a byte still to be read. At width 4 the row starts at
        // byte 4; its last pixel lies in bytes 13 to 15 and moves to 12 to 14, and only then does
        // 255 overwrite byte 15. Storing alpha before blue would destroy that blue.
        for (uint32_t x = 0; !alpha && x < info.width; ++x) {
            to[4 * x] = row[3 * x];
            to[4 * x + 1] = row[3 * x + 1];
            to[4 * x + 2] = row[3 * x + 2];
            to[4 * x + 3] = 255;
        }
    }
    // The sides are set only once every row has been read; after a failure they keep their old
    // values though the pixels may have changed.
    image->width = (int32_t)info.width;
    image->height = (int32_t)info.height;
    return FLT_SUCCESS;
}

// libspng, within the memory limit: its bounds hold what a page may make it allocate.
int32_t decodePngRows(const uint8_t* png, size_t bytes, RgbaImage* image, std::string* problem)
{
    MemoryBytes from{png, bytes, 0};
    PngReadOptions options{};
    // readRgbaRows takes anything that is not RGBA as three bytes a pixel, so palette indices must
    // not reach it.
    options.keepPalette = false;
    options.maxMemory = zxkMemoryLimit();
    PngReader* reader = nullptr;
    PngInfo info{};
    int32_t rc = pngReadBegin(ByteSource{&from, readMemory}, options, &reader, &info, problem);
    if (rc == FLT_SUCCESS)
        rc = readRgbaRows(reader, info, image, problem);
    pngReadDrop(reader);
    if (rc == FLT_ERR_NOMEM)
        problem->clear();
    else if (rc != FLT_SUCCESS)
        *problem = "the PNG cannot be decoded: " + *problem;
    return rc;
}

// stb_image, where the platform has no libspng (the Windows build).
int32_t decodePngWhole(const uint8_t* png, size_t bytes, RgbaImage* image, std::string* problem)
{
    // stb_image takes the length as an int.
    if (bytes > INT32_MAX) {
        *problem = "a PNG of more than 2 GiB";
        return FLT_ERR_FORMAT;
    }
    int width, height, channels;
    if (stbi_info_from_memory(png, (int)bytes, &width, &height, &channels) == 0) {
        *problem = std::string("the PNG cannot be decoded: ") + stbi_failure_reason();
        return FLT_ERR_FORMAT;
    }
    stbMemoryReset();
    // The final 4 asks for four channels whatever the file holds; `channels` receives the file's
    // own count and is not used for sizes.
    uint8_t* rgba = stbi_load_from_memory(png, (int)bytes, &width, &height, &channels, 4);
    if (rgba == nullptr) {
        *problem = stbMemoryFailed() ? std::string()
                                     : std::string("the PNG cannot be decoded: ") +
                                           stbi_failure_reason();
        return stbMemoryFailed() ? FLT_ERR_NOMEM : FLT_ERR_FORMAT;
    }
    image->width = width;
    image->height = height;
    image->pixels.assign(rgba, rgba + (size_t)width * (size_t)height * 4);
    stbi_image_free(rgba);
    return FLT_SUCCESS;
}

}  // namespace

int32_t decodePng(const uint8_t* png, size_t bytes, RgbaImage* image, std::string* problem)
{
    if (pngReadAvailable())
        return decodePngRows(png, bytes, image, problem);
    return decodePngWhole(png, bytes, image, problem);
}

int32_t bitmapFromRgba(const RgbaImage& image, BitmapDesc* bitmap)
{
    int32_t rc = zxkBitmapNew(bitmap, image.width, image.height, 32);
    if (rc != FLT_SUCCESS)
        return rc;
    // Makes storedRowOf map image row y to stored row y, the order in which the loop fills the
    // rows.
    bitmap->viewPerspective = VIEW_TOP_LEFT;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* from = image.pixels.data() + (size_t)y * (size_t)image.width * 4;
        uint8_t* to = zxkBitmapRow(bitmap, y);
        for (int32_t x = 0; x < image.width; ++x, from += 4, to += 4) {
            // Red and blue change places: RGBA 10, 20, 30, 40 is stored as 30, 20, 10, 40.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
    zxkBitmapSetHasAlpha(bitmap, 1);
    return FLT_SUCCESS;
}

int32_t rgbaFromBitmap(BitmapDesc* bitmap, bool alphaByte, RgbaImage* image,
                       std::string* problem)
{
    // Set up before the buffer is allocated, so an unknown depth is refused without taking memory.
    RowConversion conversion;
    if (!rowConversionInit(&conversion, bitmap->bitsPerPixel, zxkBitmapPalette(bitmap), 4,
                           alphaByte)) {
        *problem = "cannot convert pixels of " + std::to_string(bitmap->bitsPerPixel) + " bits";
        return FLT_ERR_FORMAT;
    }
    // The mask counts only where the fourth byte is not alpha; convertRow then writes 255
    // throughout.
    BitmapDesc* mask = alphaByte ? nullptr : zxkBitmapMask(bitmap);
    image->width = bitmap->width;
    image->height = bitmap->height;
    // convertRow may write up to ROW_SLACK bytes past its row. Inside the picture these fall in
    // the next row, converted later; the last row needs the extra room.
    int32_t held = holdRgba(image, (uint32_t)bitmap->width, (uint32_t)bitmap->height, ROW_SLACK, problem);
    if (held != FLT_SUCCESS)
        return held;
    size_t rowBytes = (size_t)bitmap->width * 4;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        // In a bottom-left bitmap of height 10, image row 0 is stored row 9. The mask is read at
        // the same stored row.
        int32_t stored = storedRowOf(bitmap, y);
        uint8_t* out = image->pixels.data() + (size_t)y * rowBytes;
        convertRow(conversion, zxkBitmapRow(bitmap, stored), (uint32_t)bitmap->width, out);
        // Must follow convertRow, whose alpha of 255 would undo the zeros.
        if (mask != nullptr)
            clearMasked(zxkBitmapRow(mask, stored), (uint32_t)bitmap->width, out);
    }
    // Cuts the slack off, leaving exactly width * height * 4 bytes.
    image->pixels.resize(rowBytes * (size_t)bitmap->height);
    return FLT_SUCCESS;
}
