// stb_image_resize, compiled once, its memory from ZXKRN under the limit.
#include <cstdint>

#include "base/picture.h"
#include "interface/codes.h"
#include "zxkrn.h"

static void* resizeAlloc(size_t size)
{
    return size > UINT32_MAX ? nullptr : krnMemAlloc((uint32_t)size);
}

static void resizeFree(void* block)
{
    if (block != nullptr)
        krnMemFree(block);
}

#define STBIR_MALLOC(size, context) ((void)(context), resizeAlloc(size))
#define STBIR_FREE(block, context) ((void)(context), resizeFree(block))
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

int32_t resizeImage(const RgbaImage& from, int32_t width, int32_t height, RgbaImage* to,
                    std::string* problem)
{
    to->width = width;
    to->height = height;
    to->pixels.assign((size_t)width * (size_t)height * 4, 0);
    if (from.width == width && from.height == height) {
        to->pixels = from.pixels;
        return FLT_SUCCESS;
    }
    // sRGB: colours are mixed as light adds up; alpha weights them, so a
    // transparent pixel lends no colour to its neighbours.
    if (stbir_resize_uint8_srgb(from.pixels.data(), from.width, from.height, 0,
                                to->pixels.data(), width, height, 0, 4, 3, 0) == 0) {
        problem->clear();
        return FLT_ERR_NOMEM;
    }
    return FLT_SUCCESS;
}
