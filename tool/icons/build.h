// Icons and cursors built whole from pictures: pages of 1 to 24 bits made by
// the module's own save, 32-bit pages and pages of 256 pixels stored as PNG,
// and the directory that puts them together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icons/directory.h"
#include "output.h"

// A picture, 4 bytes a pixel (red, green, blue, alpha), top row first.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The command's PNG road, one function each way, so that another encoder or
// decoder takes its place in one spot.
int32_t encodePng(const RgbaImage& image, std::vector<uint8_t>* png, std::string* problem);
// A PNG held in memory; the size its header claims is held against ZXKRN's
// memory limit before decoding.
int32_t decodePng(const uint8_t* png, size_t bytes, RgbaImage* image, std::string* problem);

// Resampled to width x height, alpha weighted (stb_image_resize).
int32_t resizeImage(const RgbaImage& from, int32_t width, int32_t height, RgbaImage* to,
                    std::string* problem);

// The largest width and height of at most `size` pixels that keep the
// picture's proportions (at least 1 each).
void fitInSquare(int32_t width, int32_t height, int32_t size, int32_t* fitWidth,
                 int32_t* fitHeight);

struct BuiltPage {
    IconEntry entry;  // imageOffset is set when the file is put together
    std::vector<uint8_t> bytes;
};

// The biggest page a bitmap page can be (the directory's one byte a side).
constexpr int32_t ICON_BITMAP_MAX_SIDE = 255;
// The biggest page there is: 256 stands as 0 in the directory.
constexpr int32_t ICON_PAGE_MAX_SIDE = 256;

// A page of 1, 4, 8 or 24 bits: the module saves the picture as a one-page
// icon into a scratch file (made from `scratchPattern`, ending in XXXXXX,
// and removed again), its mask from the alpha, and the page's bytes are
// taken from there. The entry names the planes and bits of an icon page.
int32_t bitmapPage(const RgbaImage& image, int32_t bitsPerPixel,
                   const std::string& scratchPattern, BuiltPage* page, std::string* problem);

// A 32-bit page stored as PNG, with the picture's full alpha.
int32_t pngPage(const RgbaImage& image, BuiltPage* page, std::string* problem);

// Sets page offsets and returns the header and the entries.
std::vector<uint8_t> iconDirectoryBytes(uint16_t imageType, std::vector<BuiltPage>* pages);

// The whole file: directory, then each page's bytes. FLT_SUCCESS, or
// FLT_ERR_WRITE with *problem.
int32_t writeIconFile(uint16_t imageType, std::vector<BuiltPage>* pages, OutputWriter* writer,
                      std::string* problem);
