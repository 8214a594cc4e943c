#include "base/picture.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include "base/rows.h"
#include "base/stb.h"
#include "interface/codes.h"

static void appendPng(void* context, void* data, int size)
{
    std::vector<uint8_t>* png = (std::vector<uint8_t>*)context;
    const uint8_t* from = (const uint8_t*)data;
    png->insert(png->end(), from, from + size);
}

int32_t encodePng(const RgbaImage& image, std::vector<uint8_t>* png, std::string* problem)
{
    png->clear();
    stbMemoryReset();
    int encoded = stbi_write_png_to_func(appendPng, png, image.width, image.height, 4,
                                         image.pixels.data(), image.width * 4);
    if (encoded == 0) {
        *problem = stbMemoryFailed() ? "" : "the PNG encoder failed";
        return stbMemoryFailed() ? FLT_ERR_NOMEM : FLT_ERR_FORMAT;
    }
    return FLT_SUCCESS;
}

int32_t decodePng(const uint8_t* png, size_t bytes, RgbaImage* image, std::string* problem)
{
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

int32_t bitmapFromRgba(const RgbaImage& image, BitmapDesc* bitmap)
{
    int32_t rc = zxkBitmapNew(bitmap, image.width, image.height, 32);
    if (rc != FLT_SUCCESS)
        return rc;
    bitmap->viewPerspective = VIEW_TOP_LEFT;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* from = image.pixels.data() + (size_t)y * (size_t)image.width * 4;
        uint8_t* to = zxkBitmapRow(bitmap, y);
        for (int32_t x = 0; x < image.width; ++x, from += 4, to += 4) {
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
    RowConversion conversion;
    if (!rowConversionInit(&conversion, bitmap->bitsPerPixel, zxkBitmapPalette(bitmap), 4,
                           alphaByte)) {
        *problem = "cannot convert pixels of " + std::to_string(bitmap->bitsPerPixel) + " bits";
        return FLT_ERR_FORMAT;
    }
    BitmapDesc* mask = alphaByte ? nullptr : zxkBitmapMask(bitmap);
    image->width = bitmap->width;
    image->height = bitmap->height;
    size_t rowBytes = (size_t)bitmap->width * 4;
    image->pixels.assign(rowBytes * (size_t)bitmap->height + ROW_SLACK, 0);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        int32_t stored = bitmap->viewPerspective == VIEW_BOTTOM_LEFT ? bitmap->height - 1 - y : y;
        uint8_t* out = image->pixels.data() + (size_t)y * rowBytes;
        convertRow(conversion, zxkBitmapRow(bitmap, stored), (uint32_t)bitmap->width, out);
        if (mask != nullptr)
            clearMasked(zxkBitmapRow(mask, stored), (uint32_t)bitmap->width, out);
    }
    image->pixels.resize(rowBytes * (size_t)bitmap->height);
    return FLT_SUCCESS;
}
