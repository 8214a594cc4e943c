#include "sinks/png.h"

#include <stb_image_write.h>

#include "base/stb.h"
#include "report/report.h"
#include "sinks/imagerows.h"

// stb_image_write wants the whole image; refuse what a 32-bit process
// cannot hold twice over.
constexpr uint64_t PNG_MAX_BYTES = 512ull << 20;

int32_t pngFits(int32_t width, int32_t rowCount, uint64_t* bytes, std::string* problem)
{
    uint64_t needed = (uint64_t)(uint32_t)width * 4 * (uint32_t)rowCount;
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

int32_t writePng(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow, int32_t rowCount,
                 bool alphaByte, std::string* problem)
{
    // The caller held the image to the limit already; this guards the allocation below.
    int32_t rc = pngFits(bitmap->width, rowCount, nullptr, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    ImageRows image;
    if (!imageRowsInit(&image, bitmap, 4, alphaByte, problem))
        return FLT_ERR_FORMAT;
    size_t stride = (size_t)bitmap->width * 4;
    uint8_t* rgba = (uint8_t*)krnMemAlloc((uint32_t)(stride * (size_t)rowCount + ROW_SLACK));
    if (rgba == nullptr) {
        *problem = noMemoryWords() + " (to convert it to PNG; a .pam file needs far less)";
        return FLT_ERR_NOMEM;
    }
    for (int32_t y = 0; y < rowCount; ++y)
        imageRow(image, topRow + y, rgba + (size_t)y * stride);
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
