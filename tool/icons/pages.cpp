#include "icons/pages.h"

#include <cstdio>

#include "interface/codes.h"
#include "base/output.h"
#include "report/report.h"
#include "base/rows.h"

static int32_t readPage(FILE* file, uint32_t page, std::vector<uint8_t>* bytes,
                        std::string* problem)
{
    IconDirectory directory;
    if (readIconDirectory(file, &directory) != 1) {
        *problem = "not an icon or cursor file";
        return FLT_ERR_FORMAT;
    }
    if (page < 1 || page > directory.pageCount()) {
        *problem = noSuchPageWords((int32_t)page, directory.pageCount());
        return FLT_ERR_PAGE_RANGE;
    }
    const IconEntry& entry = directory.entries[page - 1];
    if (entry.imageOffset >= directory.fileBytes) {
        *problem = "page " + std::to_string(page) + ": " +
                   iconPageWords(classifyIconPage(nullptr, 0, true));
        return FLT_ERR_SEEK;
    }
    uint64_t count = entry.bytesInImage;
    if (count > directory.fileBytes - entry.imageOffset)
        count = directory.fileBytes - entry.imageOffset;
    if (count > zxkMemoryLimit()) {
        *problem = "page " + std::to_string(page) + ": " + memoryLimitWords(count);
        return FLT_ERR_NOMEM;
    }
    bytes->resize((size_t)count);
    if (fileReadAt(file, entry.imageOffset, bytes->data(), bytes->size()) != bytes->size()) {
        *problem = "page " + std::to_string(page) + " cannot be read";
        return FLT_ERR_READ;
    }
    return FLT_SUCCESS;
}

int32_t readIconPageBytes(const std::string& path, uint32_t page, std::vector<uint8_t>* bytes,
                          std::string* problem)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return FLT_ERR_OPEN_READ;
    int32_t rc = readPage(file, page, bytes, problem);
    std::fclose(file);
    return rc;
}

int32_t writeBytesFile(const std::string& out, const uint8_t* bytes, size_t count,
                       std::string* problem)
{
    Output output;
    int32_t rc = outputBegin(out, OUTPUT_NEW, &output, problem);
    if (rc == FLT_SUCCESS)
        rc = outputOpenDirect(&output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    OutputWriter writer;
    writer.fd = output.fd;
    writerPut(&writer, bytes, count);
    if (!writerFlush(&writer)) {
        *problem = writeErrorWords(writer.error);
        return FLT_ERR_WRITE;  // the output abandons itself: OUT stays as it was
    }
    return outputCommit(&output, problem);
}

int32_t bitmapFromRgba(const RgbaImage& image, BitmapDesc* bitmap, std::string* problem)
{
    int32_t rc = zxkBitmapNew(bitmap, image.width, image.height, 32);
    if (rc != FLT_SUCCESS) {
        *problem = "ZXKRN cannot hold an image of " + std::to_string(image.width) + " x " +
                   std::to_string(image.height) + ": " + noMemoryWords();
        return rc;
    }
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

std::string pageFileName(const std::string& folder, const std::string& file, uint32_t page,
                         uint32_t width, uint32_t height, const char* extension)
{
    size_t slash = file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    if (base.empty() || base == "-")
        base = "page";
    std::string into = folder;
    if (!into.empty() && into.back() != '/' && into.back() != '\\')
        into += '/';
    return into + base + "-" + std::to_string(page) + "-" + std::to_string(width) + "x" +
           std::to_string(height) + extension;
}

int32_t checkPageNumber(int32_t page, uint32_t count, PageUse use, std::string* problem)
{
    uint32_t last = use == PAGE_NEW ? count + 1 : count;
    if (page < 0 || (page >= 1 && (uint32_t)page <= last))
        return FLT_SUCCESS;
    if (use == PAGE_NEW)
        *problem = "there is no page " + std::to_string(page) + " to put a page at: " +
                   pageCountWords(count) + ", so pages 1 to " + std::to_string(last) +
                   " can be given (-1: after the last)";
    else
        *problem = noSuchPageWords(page, count);
    return FLT_ERR_PAGE_RANGE;
}
