#include "pixels.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

ImageKind imageKindOf(const std::string& path)
{
    std::string lower = path;
    for (char& c : lower)
        c = (char)std::tolower((unsigned char)c);
    auto endsWith = [&](const char* tail) {
        size_t n = std::strlen(tail);
        return lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    if (endsWith(".png"))
        return IMAGE_PNG;
    if (endsWith(".pam"))
        return IMAGE_PAM;
    return IMAGE_NONE;
}

// 5 bits to 8, so that 31 gives 255 and 0 gives 0.
static uint8_t expand5(uint32_t v)
{
    return (uint8_t)(v << 3 | v >> 2);
}

// One stored row as RGBA.
static void storedRowToRgba(BitmapDesc* bitmap, int32_t storedRow, bool alphaByte, uint8_t* out)
{
    const uint8_t* row = zxkBitmapRow(bitmap, storedRow);
    const PaletteEntry* palette = zxkBitmapPalette(bitmap);
    BitmapDesc* mask = zxkBitmapMask(bitmap);
    const uint8_t* maskRow = mask != nullptr ? zxkBitmapRow(mask, storedRow) : nullptr;
    int32_t bpp = bitmap->bitsPerPixel;
    for (int32_t x = 0; x < bitmap->width; ++x) {
        uint8_t* px = out + 4 * (size_t)x;
        px[3] = 255;
        if (bpp <= 8) {
            uint32_t bit = (uint32_t)x * (uint32_t)bpp;
            uint32_t shift = 8 - (uint32_t)bpp - bit % 8;  // leftmost pixel in the high bits
            uint32_t index = (uint32_t)(row[bit / 8] >> shift) & ((1u << bpp) - 1);
            px[0] = palette[index].red;
            px[1] = palette[index].green;
            px[2] = palette[index].blue;
        } else if (bpp == 16) {
            uint32_t v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
            px[0] = expand5(v >> 10 & 31);
            px[1] = expand5(v >> 5 & 31);
            px[2] = expand5(v & 31);
        } else {
            const uint8_t* p = row + (size_t)x * (size_t)(bpp / 8);
            px[0] = p[2];
            px[1] = p[1];
            px[2] = p[0];
            if (bpp == 32 && alphaByte) {
                px[3] = p[3];
                continue;
            }
        }
        if (maskRow != nullptr && (maskRow[x / 8] & (0x80 >> (x % 8))) != 0)
            px[3] = 0;
    }
}

static int32_t storedRowOf(const BitmapDesc* bitmap, int32_t imageRow)
{
    return bitmap->viewPerspective == VIEW_BOTTOM_LEFT ? bitmap->height - 1 - imageRow : imageRow;
}

void iconPageAlpha(BitmapDesc* bitmap, int32_t topRow, int32_t rowCount)
{
    if (bitmap->bitsPerPixel != 32)
        return;
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        const uint8_t* row = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        for (int32_t x = 0; x < bitmap->width; ++x)
            if (row[4 * x + 3] != 0)
                return;
    }
    BitmapDesc* mask = zxkBitmapMask(bitmap);
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        int32_t stored = storedRowOf(bitmap, y);
        uint8_t* row = zxkBitmapRow(bitmap, stored);
        const uint8_t* maskRow = mask != nullptr ? zxkBitmapRow(mask, stored) : nullptr;
        for (int32_t x = 0; x < bitmap->width; ++x) {
            bool hidden = maskRow != nullptr && (maskRow[x / 8] & (0x80 >> (x % 8))) != 0;
            row[4 * x + 3] = hidden ? 0 : 255;
        }
    }
}

// Rows are converted one at a time, so a PAM costs one row of memory.
static int32_t writePam(const std::string& path, BitmapDesc* bitmap, int32_t topRow,
                        int32_t rowCount, bool alphaByte, std::string* problem)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *problem = std::string("cannot create the file: ") + std::strerror(errno);
        return FLT_ERR_OPEN;
    }
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                 (int)bitmap->width, (int)rowCount);
    std::vector<uint8_t> rgba((size_t)bitmap->width * 4);
    bool written = true;
    for (int32_t y = topRow; y < topRow + rowCount && written; ++y) {
        storedRowToRgba(bitmap, storedRowOf(bitmap, y), alphaByte, rgba.data());
        written = std::fwrite(rgba.data(), 1, rgba.size(), file) == rgba.size();
    }
    written = !std::ferror(file) && written;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        *problem = std::string("could not write the whole file: ") + std::strerror(errno);
        return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

// stb_image_write wants the whole image; refuse what a 32-bit process
// cannot hold twice over.
constexpr uint64_t PNG_MAX_BYTES = 512ull << 20;

static int32_t writePng(const std::string& path, BitmapDesc* bitmap, int32_t topRow,
                        int32_t rowCount, bool alphaByte, std::string* problem)
{
    uint64_t bytes = (uint64_t)bitmap->width * 4 * (uint64_t)rowCount;
    if (bytes > PNG_MAX_BYTES) {
        *problem = "too large to convert to PNG in memory; write a .pam file instead";
        return FLT_ERR_NOMEM;
    }
    std::vector<uint8_t> rgba;
    try {
        rgba.resize((size_t)bytes);
    } catch (const std::bad_alloc&) {
        *problem = "not enough memory to convert it to PNG; write a .pam file instead";
        return FLT_ERR_NOMEM;
    }
    size_t stride = (size_t)bitmap->width * 4;
    for (int32_t y = 0; y < rowCount; ++y)
        storedRowToRgba(bitmap, storedRowOf(bitmap, topRow + y), alphaByte,
                        rgba.data() + (size_t)y * stride);
    if (stbi_write_png(path.c_str(), bitmap->width, rowCount, 4, rgba.data(), (int)stride) == 0) {
        *problem = "could not write the PNG file (is the folder there and writable?)";
        return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

int32_t writeImage(const std::string& path, ImageKind kind, BitmapDesc* bitmap, int32_t topRow,
                   int32_t rowCount, bool alphaByte, std::string* problem)
{
    if (bitmap->width <= 0 || rowCount <= 0) {
        *problem = "the image has no pixels (" + std::to_string(bitmap->width) + " x " +
                   std::to_string(rowCount) + "), which a PNG or PAM file cannot hold";
        return FLT_ERR_FORMAT;
    }
    if (kind == IMAGE_PAM)
        return writePam(path, bitmap, topRow, rowCount, alphaByte, problem);
    return writePng(path, bitmap, topRow, rowCount, alphaByte, problem);
}

bool stbReads(const std::string& path)
{
    int width, height, channels;
    return stbi_info(path.c_str(), &width, &height, &channels) != 0;
}

int32_t stbLoad(const std::string& path, BitmapDesc* bitmap, bool* hasAlpha, std::string* problem)
{
    int width, height, channels;
    uint8_t* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (rgba == nullptr) {
        *problem = std::string("stb_image cannot read it: ") + stbi_failure_reason();
        return FLT_ERR_FORMAT;
    }
    *hasAlpha = channels == 2 || channels == 4;
    int32_t bpp = *hasAlpha ? 32 : 24;
    int32_t rc = zxkBitmapNew(bitmap, width, height, bpp);
    if (rc != FLT_SUCCESS) {
        stbi_image_free(rgba);
        *problem = "not enough memory for a " + std::to_string(width) + " x " +
                   std::to_string(height) + " image";
        return rc;
    }
    zxkBitmapSetHasAlpha(bitmap, *hasAlpha);
    size_t pixelBytes = (size_t)bpp / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = rgba + (size_t)y * (size_t)width * 4;
        uint8_t* to = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        for (int32_t x = 0; x < width; ++x, from += 4, to += pixelBytes) {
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
