#include "sinks/imagefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <new>
#include <vector>

#include <stb_image_write.h>

#include "base/output.h"
#include "report/report.h"
#include "base/rows.h"
#include "base/stb.h"

// Transparency of icon and cursor pages, decided in one place: a 32-bit
// page's fourth byte is its alpha (after iconPageAlpha) and its mask is not
// looked at; at other depths the mask kept with the bitmap clears alpha where
// its bit is 1.
static bool hasTransparency(BitmapDesc* bitmap, bool alphaByte)
{
    return alphaByte || zxkBitmapMask(bitmap) != nullptr;
}

static bool maskApplies(BitmapDesc* bitmap, bool alphaByte)
{
    return zxkBitmapMask(bitmap) != nullptr && !(alphaByte && bitmap->bitsPerPixel == 32);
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
static void storedRowToImage(BitmapDesc* bitmap, const RowConversion& conversion, bool masked,
                             int32_t storedRow, uint8_t* out)
{
    convertRow(conversion, zxkBitmapRow(bitmap, storedRow), (uint32_t)bitmap->width, out);
    if (masked)
        applyMask(bitmap, storedRow, out);
}


// Rows are converted a chunk at a time, so a PAM costs a chunk of memory and
// the file is written in large pieces. An image that cannot be transparent
// is written as RGB, which netpbm's PNM programs also read.
constexpr size_t PAM_CHUNK_BYTES = 256 * 1024;

static int32_t writePam(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow,
                        int32_t rowCount, bool alphaByte, std::string* problem)
{
    bool alpha = hasTransparency(bitmap, alphaByte);
    RowConversion conversion;
    if (!conversionFor(bitmap, alpha ? 4 : 3, alphaByte, &conversion, problem))
        return FLT_ERR_FORMAT;
    bool masked = maskApplies(bitmap, alphaByte);
    // Loads refuse a width whose RGBA row passes INT32_MAX, so this fits.
    size_t rowBytes = (size_t)bitmap->width * conversion.channels;
    size_t chunkRows = rowBytes < PAM_CHUNK_BYTES ? PAM_CHUNK_BYTES / rowBytes : 1;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(chunkRows * rowBytes + ROW_SLACK);
    } catch (const std::bad_alloc&) {
        *problem = noMemoryWords() + " (for a row of the PAM file)";
        return FLT_ERR_NOMEM;
    }
    char header[160];
    int headerBytes = std::snprintf(header, sizeof header,
                                    "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %u\nMAXVAL 255\n"
                                    "TUPLTYPE %s\nENDHDR\n",
                                    (int)bitmap->width, (int)rowCount,
                                    (unsigned)conversion.channels, alpha ? "RGB_ALPHA" : "RGB");
    writerPut(writer, header, (size_t)headerBytes);
    for (int32_t y = topRow; y < topRow + rowCount && writer->error == 0;) {
        size_t rows = std::min(chunkRows, (size_t)(topRow + rowCount - y));
        for (size_t i = 0; i < rows; ++i, ++y)
            storedRowToImage(bitmap, conversion, masked, storedRowOf(bitmap, y),
                             chunk.data() + i * rowBytes);
        writerPut(writer, chunk.data(), rows * rowBytes);
    }
    return FLT_SUCCESS;
}

// stb_image_write wants the whole image; refuse what a 32-bit process
// cannot hold twice over.
constexpr uint64_t PNG_MAX_BYTES = 512ull << 20;

int32_t imageFits(ImageKind kind, int32_t width, int32_t rowCount, uint64_t* bytes,
                  std::string* problem)
{
    uint64_t needed = kind == IMAGE_PNG ? (uint64_t)(uint32_t)width * 4 * (uint32_t)rowCount : 0;
    if (bytes != nullptr)
        *bytes = needed;
    if (needed > PNG_MAX_BYTES) {
        *problem = "too large to convert to PNG in memory (" + bytesWords(needed) +
                   " of pixels, at most " + bytesWords(PNG_MAX_BYTES) +
                   "); write a .pam file instead";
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
    int32_t rc = imageFits(IMAGE_PNG, bitmap->width, rowCount, nullptr, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    RowConversion conversion;
    if (!conversionFor(bitmap, 4, alphaByte, &conversion, problem))
        return FLT_ERR_FORMAT;
    bool masked = maskApplies(bitmap, alphaByte);
    size_t stride = (size_t)bitmap->width * 4;
    uint8_t* rgba = (uint8_t*)krnMemAlloc((uint32_t)(stride * (size_t)rowCount + ROW_SLACK));
    if (rgba == nullptr) {
        *problem = noMemoryWords() + " (to convert it to PNG; a .pam file needs far less)";
        return FLT_ERR_NOMEM;
    }
    for (int32_t y = 0; y < rowCount; ++y)
        storedRowToImage(bitmap, conversion, masked, storedRowOf(bitmap, topRow + y),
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
    int32_t rc = imageFits(kind, bitmap->width, rowCount, nullptr, problem);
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
        rc = writePam(&writer, bitmap, topRow, rowCount, alphaByte, problem);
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

int32_t ImageFileSink::take(Source& source, Progress&)
{
    return writeImage(path, kind, source.bitmap, source.topRow, source.rowCount, source.hasAlpha, &problem);
}
