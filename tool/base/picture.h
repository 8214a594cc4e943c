// Pictures as plain RGBA pixels between ZXKRN bitmaps and PNG files: the
// command's PNG road (one function each way: png/pngwrite.h out, and
// png/pngread.h in where libspng is, stb_image where it is not) and the
// resampling of stb_image_resize.
// Failures come back as codes; *problem has words where the code's own do
// not say enough (empty for FLT_ERR_NOMEM, whose words the report knows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zxkrn.h"

// A picture, 4 bytes a pixel (red, green, blue, alpha), top row first.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// An RGBA PNG held in memory.
int32_t encodePng(const RgbaImage& image, std::vector<uint8_t>* png, std::string* problem);
// A PNG held in memory.
int32_t decodePng(const uint8_t* png, size_t bytes, RgbaImage* image, std::string* problem);

// Resampled to width x height, alpha weighted (stb_image_resize).
int32_t resizeImage(const RgbaImage& from, int32_t width, int32_t height, RgbaImage* to,
                    std::string* problem);

// A picture as a new 32-bit ZXKRN bitmap with alpha, top row stored first.
int32_t bitmapFromRgba(const RgbaImage& image, BitmapDesc* bitmap);
// A ZXKRN bitmap's image rows as a picture: the alpha that the command
// shows (the fourth byte where `alphaByte`, else the kept mask, else 255).
int32_t rgbaFromBitmap(BitmapDesc* bitmap, bool alphaByte, RgbaImage* image,
                       std::string* problem);
