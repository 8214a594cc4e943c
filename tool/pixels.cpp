#include "pixels.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "input.h"
#include "output.h"
#include "report.h"
#include "stb.h"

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
            if (bpp == 32 && alphaByte)
                px[3] = p[3];
        }
        if (maskRow != nullptr && (maskRow[x / 8] & (0x80 >> (x % 8))) != 0)
            px[3] = 0;
    }
}

static int32_t storedRowOf(const BitmapDesc* bitmap, int32_t imageRow)
{
    return bitmap->viewPerspective == VIEW_BOTTOM_LEFT ? bitmap->height - 1 - imageRow : imageRow;
}

// Rows are converted one at a time, so a PAM costs one row of memory.
static void writePam(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow, int32_t rowCount,
                     bool alphaByte)
{
    char header[128];
    int headerBytes = std::snprintf(header, sizeof header,
                                    "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\n"
                                    "TUPLTYPE RGB_ALPHA\nENDHDR\n",
                                    (int)bitmap->width, (int)rowCount);
    writerPut(writer, header, (size_t)headerBytes);
    std::vector<uint8_t> rgba((size_t)bitmap->width * 4);
    for (int32_t y = topRow; y < topRow + rowCount && writer->error == 0; ++y) {
        storedRowToRgba(bitmap, storedRowOf(bitmap, y), alphaByte, rgba.data());
        writerPut(writer, rgba.data(), rgba.size());
    }
}

// stb_image_write wants the whole image; refuse what a 32-bit process
// cannot hold twice over.
constexpr uint64_t PNG_MAX_BYTES = 512ull << 20;

uint64_t imageMemory(ImageKind kind, int32_t width, int32_t rowCount)
{
    return kind == IMAGE_PNG ? (uint64_t)(uint32_t)width * 4 * (uint32_t)rowCount : 0;
}

int32_t imageFits(ImageKind kind, int32_t width, int32_t rowCount, std::string* problem)
{
    if (imageMemory(kind, width, rowCount) > PNG_MAX_BYTES) {
        *problem = "too large to convert to PNG in memory (" +
                   bytesWords(imageMemory(kind, width, rowCount)) + " of pixels, at most " +
                   bytesWords(PNG_MAX_BYTES) + "); write a .pam file instead";
        return FLT_ERR_NOMEM;
    }
    return FLT_SUCCESS;
}

// stb hands the whole PNG to one call; the tool counts what the system took.
static void pngWrite(void* context, void* data, int size)
{
    OutputWriter* writer = (OutputWriter*)context;
    writerPut(writer, data, (size_t)size);
}

static int32_t writePng(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow,
                        int32_t rowCount, bool alphaByte, std::string* problem)
{
    int32_t rc = imageFits(IMAGE_PNG, bitmap->width, rowCount, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    size_t stride = (size_t)bitmap->width * 4;
    uint8_t* rgba = (uint8_t*)krnMemAlloc((uint32_t)(stride * (size_t)rowCount));
    if (rgba == nullptr) {
        *problem = noMemoryWords() + " (to convert it to PNG; a .pam file needs far less)";
        return FLT_ERR_NOMEM;
    }
    for (int32_t y = 0; y < rowCount; ++y)
        storedRowToRgba(bitmap, storedRowOf(bitmap, topRow + y), alphaByte,
                        rgba + (size_t)y * stride);
    stbMemoryReset();
    int encoded = stbi_write_png_to_func(pngWrite, writer, bitmap->width, rowCount, 4, rgba,
                                         (int)stride);
    krnMemFree(rgba);
    if (encoded == 0) {
        *problem = stbMemoryFailed() ? noMemoryWords() + " (to encode the PNG)"
                                     : "the PNG encoder failed";
        return stbMemoryFailed() ? FLT_ERR_NOMEM : FLT_ERR_WRITE;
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
    int32_t rc = imageFits(kind, bitmap->width, rowCount, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    Output output;
    rc = outputBegin(path, OUTPUT_NEW, &output, problem);
    if (rc == FLT_SUCCESS)
        rc = outputOpenDirect(&output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    OutputWriter writer;
    writer.fd = output.fd;
    if (kind == IMAGE_PAM)
        writePam(&writer, bitmap, topRow, rowCount, alphaByte);
    else
        rc = writePng(&writer, bitmap, topRow, rowCount, alphaByte, problem);
    if (rc == FLT_SUCCESS && !writerFlush(&writer)) {
        *problem = writeErrorWords(writer.error);
        rc = FLT_ERR_WRITE;
    }
    if (rc != FLT_SUCCESS)
        return rc;  // the output abandons itself: OUT stays as it was
    return outputCommit(&output, problem);
}

bool stbReads(const std::string& path)
{
    int width, height, channels;
    return stbi_info(inputPath(path), &width, &height, &channels) != 0;
}

int32_t stbLoad(const std::string& path, BitmapDesc* bitmap, bool* hasAlpha, std::string* problem)
{
    // stb's own size query first: a small file may claim a huge picture.
    int width, height, channels;
    if (stbi_info(inputPath(path), &width, &height, &channels) == 0) {
        *problem = std::string("stb_image cannot read it: ") + stbi_failure_reason();
        return FLT_ERR_FORMAT;
    }
    bool alpha = channels == 2 || channels == 4;
    uint64_t pixels = (uint64_t)(uint32_t)width * (uint32_t)height;
    uint64_t rowBytes = ((uint64_t)(uint32_t)width * (alpha ? 32 : 24) + 31) / 32 * 4;
    uint64_t needed = pixels * 4 + rowBytes * (uint32_t)height;
    if (needed > zxkMemoryLimit()) {
        *problem = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                   ": " + memoryLimitWords(needed);
        return FLT_ERR_NOMEM;
    }
    stbMemoryReset();
    uint8_t* rgba = stbi_load(inputPath(path), &width, &height, &channels, 4);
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
