/*
 * Turns an icon page stored as PNG into a 32-bit bitmap with alpha. The page's bytes go through a
 * size check, the decoder and the conversion to a bitmap in turn, and the first failure ends the
 * open with a code. The source owns the finished bitmap and drops it when destroyed.
 */
#include "sources/iconpng.h"

#include <vector>

#include "base/picture.h"
#include "icons/pages.h"
#include "report/report.h"

IconPngSource::~IconPngSource()
{
    if (held)
        zxkBitmapDrop(&image);
}

int32_t iconPngOpen(const char* fileName, int32_t page, int32_t bandFirst, int32_t bandCount,
                    IconPngSource* source, std::string* problem)
{
    std::vector<uint8_t> png;
    int32_t rc = readIconPageBytes(fileName, (uint32_t)page, zxkMemoryLimit(), &png, problem);
    if (rc == FLT_ERR_NOMEM)
        *problem = "page " + std::to_string(page) + ": " + memoryLimitWords(0);
    if (rc != FLT_SUCCESS)
        return rc;
    // The size the PNG header claims, held against the limit before decoding:
    // the decoded picture and the bitmap made of it.
    IconPageFacts facts = classifyIconPage(png.data(), png.size() < 64 ? png.size() : 64, false);
    // Eight bytes a pixel, four decoded and four in the bitmap: 256 x 256 needs 524288.
    uint64_t needed = (uint64_t)facts.width * facts.height * 8;
    if (needed > zxkMemoryLimit()) {
        *problem = "a PNG page of " + std::to_string(facts.width) + " x " +
                   std::to_string(facts.height) + ": " + memoryLimitWords(needed);
        return FLT_ERR_NOMEM;
    }
    RgbaImage decoded;
    rc = decodePng(png.data(), png.size(), &decoded, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = bitmapFromRgba(decoded, &source->image);
    if (rc != FLT_SUCCESS) {
        *problem = "ZXKRN cannot hold a page of " + std::to_string(decoded.width) + " x " +
                   std::to_string(decoded.height) + ": " + noMemoryWords();
        return rc;
    }
    // Set only once the bitmap exists, so a failed open leaves the destructor nothing to drop.
    source->held = true;
    source->bitmap = &source->image;
    source->hasAlpha = true;
    // The bitmap keeps the whole page; a band only narrows the rows handed out.
    source->topRow = bandCount > 0 ? bandFirst : 0;
    source->rowCount = bandCount > 0 ? bandCount : decoded.height;
    return FLT_SUCCESS;
}
