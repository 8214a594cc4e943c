#include "pixels.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "rows.h"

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

// Transparency of icon and cursor pages, decided in one place: a 32-bit
// page's fourth byte is its alpha, and the mask kept with the bitmap clears
// alpha where its bit is 1.
static bool hasTransparency(BitmapDesc* bitmap, bool alphaByte)
{
    return alphaByte || zxkBitmapMask(bitmap) != nullptr;
}

static void applyMask(BitmapDesc* bitmap, int32_t storedRow, uint8_t* rgba)
{
    BitmapDesc* mask = zxkBitmapMask(bitmap);
    if (mask != nullptr)
        clearMasked(zxkBitmapRow(mask, storedRow), (uint32_t)bitmap->width, rgba);
}

static bool conversionFor(BitmapDesc* bitmap, uint32_t channels, bool alphaByte,
                          RowConversion* conversion, std::string* problem)
{
    if (rowConversionInit(conversion, bitmap->bitsPerPixel, zxkBitmapPalette(bitmap), channels,
                          alphaByte))
        return true;
    *problem = "cannot convert pixels of " + std::to_string(bitmap->bitsPerPixel) + " bits";
    return false;
}

// One stored row as `conversion.channels` bytes a pixel, into out with
// ROW_SLACK bytes to spare.
static void storedRowToImage(BitmapDesc* bitmap, const RowConversion& conversion,
                             int32_t storedRow, uint8_t* out)
{
    convertRow(conversion, zxkBitmapRow(bitmap, storedRow), (uint32_t)bitmap->width, out);
    if (conversion.channels == 4)
        applyMask(bitmap, storedRow, out);
}

static int32_t storedRowOf(const BitmapDesc* bitmap, int32_t imageRow)
{
    return bitmap->viewPerspective == VIEW_BOTTOM_LEFT ? bitmap->height - 1 - imageRow : imageRow;
}

// Rows are converted a chunk at a time, so a PAM costs a chunk of memory and
// the file is written in large pieces. An image that cannot be transparent
// is written as RGB, which netpbm's PNM programs also read.
constexpr size_t PAM_CHUNK_BYTES = 256 * 1024;

static int32_t writePam(const std::string& path, BitmapDesc* bitmap, int32_t topRow,
                        int32_t rowCount, bool alphaByte, std::string* problem)
{
    bool alpha = hasTransparency(bitmap, alphaByte);
    RowConversion conversion;
    if (!conversionFor(bitmap, alpha ? 4 : 3, alphaByte, &conversion, problem))
        return FLT_ERR_FORMAT;
    // Loads refuse a width whose RGBA row passes INT32_MAX, so this fits.
    size_t rowBytes = (size_t)bitmap->width * conversion.channels;
    size_t chunkRows = rowBytes < PAM_CHUNK_BYTES ? PAM_CHUNK_BYTES / rowBytes : 1;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(chunkRows * rowBytes + ROW_SLACK);
    } catch (const std::bad_alloc&) {
        *problem = "not enough memory for a row of the PAM file";
        return FLT_ERR_NOMEM;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *problem = std::string("cannot create the file: ") + std::strerror(errno);
        return FLT_ERR_OPEN;
    }
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
                 (int)bitmap->width, (int)rowCount, (unsigned)conversion.channels,
                 alpha ? "RGB_ALPHA" : "RGB");
    bool written = true;
    for (int32_t y = topRow; y < topRow + rowCount && written;) {
        size_t rows = std::min(chunkRows, (size_t)(topRow + rowCount - y));
        for (size_t i = 0; i < rows; ++i, ++y)
            storedRowToImage(bitmap, conversion, storedRowOf(bitmap, y),
                             chunk.data() + i * rowBytes);
        size_t bytes = rows * rowBytes;
        written = std::fwrite(chunk.data(), 1, bytes, file) == bytes;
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
    RowConversion conversion;
    if (!conversionFor(bitmap, 4, alphaByte, &conversion, problem))
        return FLT_ERR_FORMAT;
    std::vector<uint8_t> rgba;
    try {
        rgba.resize((size_t)bytes + ROW_SLACK);
    } catch (const std::bad_alloc&) {
        *problem = "not enough memory to convert it to PNG; write a .pam file instead";
        return FLT_ERR_NOMEM;
    }
    size_t stride = (size_t)bitmap->width * 4;
    for (int32_t y = 0; y < rowCount; ++y)
        storedRowToImage(bitmap, conversion, storedRowOf(bitmap, topRow + y),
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
