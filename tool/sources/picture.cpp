/*
 * Decodes a whole picture with stb_image and copies it into a bitmap the source owns. The file is
 * asked for its size first, so that the memory limit can refuse it before any pixel is decoded.
 * The decoded buffer lives only within the load and is freed on each way out once it exists.
 */
#include "sources/picture.h"

#include <stb_image.h>

#include "report/report.h"
#include "base/rows.h"
#include "base/stb.h"

bool stbReads(const char* fileName)
{
    int width, height, channels;
    return stbi_info(fileName, &width, &height, &channels) != 0;
}

int32_t stbLoad(const char* fileName, BitmapDesc* bitmap, bool* hasAlpha, std::string* problem)
{
    // stb's own size query first: a small file may claim a huge picture.
    int width, height, channels;
    if (stbi_info(fileName, &width, &height, &channels) == 0) {
        *problem = std::string("stb_image cannot read it: ") + stbi_failure_reason();
        return FLT_ERR_FORMAT;
    }
    bool alpha = channels == 2 || channels == 4;
    uint64_t pixels = (uint64_t)(uint32_t)width * (uint32_t)height;
    uint64_t rowBytes = storedRowBytes(width, alpha ? 32 : 24);
    // The decoded pixels and the bitmap exist at the same time, so both count: 1000 x 1000 takes
    // 4000000 bytes for the first alone.
    uint64_t needed = pixels * 4 + rowBytes * (uint32_t)height;
    if (needed > zxkMemoryLimit()) {
        *problem = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                   ": " + memoryLimitWords(needed);
        return FLT_ERR_NOMEM;
    }
    // Cleared right before decoding, so that the test after it speaks of this decode.
    stbMemoryReset();
    // The 4 asks for RGBA whatever the file holds; channels still reports the file's own count,
    // which decides the depth below.
    uint8_t* rgba = stbi_load(fileName, &width, &height, &channels, 4);
    if (rgba == nullptr && stbMemoryFailed()) {
        *problem = noMemoryWords() + " (to decode the picture)";
        return FLT_ERR_NOMEM;
    }
    if (rgba == nullptr) {
        *problem = std::string("stb_image cannot read it: ") + stbi_failure_reason();
        return FLT_ERR_FORMAT;
    }
    *hasAlpha = channels == 2 || channels == 4;
    int32_t bpp = *hasAlpha ? 32 : 24;
    int32_t rc = zxkBitmapNew(bitmap, width, height, bpp);
    if (rc != FLT_SUCCESS) {
        stbi_image_free(rgba);
        *problem = noMemoryWords() + " (for a " + std::to_string(width) + " x " +
                   std::to_string(height) + " image)";
        return rc;
    }
    zxkBitmapSetHasAlpha(bitmap, *hasAlpha);
    size_t pixelBytes = (size_t)bpp / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = rgba + (size_t)y * (size_t)width * 4;
        uint8_t* to = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        for (int32_t x = 0; x < width; ++x, from += 4, to += pixelBytes) {
            // Red and blue change places: RGBA 10, 20, 30, 40 is stored as 30, 20, 10, 40, and a
            // 24-bit row leaves out the 40.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            if (bpp == 32)
                to[3] = from[3];
        }
    }
    stbi_image_free(rgba);
    return FLT_SUCCESS;
}

int32_t pictureOpen(const char* fileName, PictureSource* source, std::string* problem)
{
    int32_t rc = stbLoad(fileName, &source->image, &source->hasAlpha, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    // A failed stbLoad leaves no bitmap behind, so held stays false until here.
    source->held = true;
    source->bitmap = &source->image;
    source->rowCount = source->image.height;
    return FLT_SUCCESS;
}

PictureSource::~PictureSource()
{
    if (held)
        zxkBitmapDrop(&image);
}
