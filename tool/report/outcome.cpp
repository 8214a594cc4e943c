#include "report/outcome.h"

#include <cstdio>

#include "report/formats.h"
#include "report/report.h"

std::string loadedWords(const FltFileInfo& info, int32_t page, const BitmapDesc& bitmap)
{
    std::string pageText;
    if (isIconFormat(info.formatId))
        pageText = "page " + std::to_string(page) + " of " + std::to_string(info.pageCount) + ", ";
    return pageText + sizeWords(bitmap.width, bitmap.height, bitmap.bitsPerPixel);
}

void printDiscarded(const std::string& file, int32_t rowsDelivered, const std::string& loaded)
{
    std::printf("%s: %d rows delivered and dropped (%s)\n", file.c_str(), (int)rowsDelivered,
                loaded.c_str());
}

void printLoaded(const std::string& file, const std::string& loaded, const std::string& out,
                 bool band, bool bandIgnored, int32_t topRow, int32_t rowCount)
{
    std::printf("%s: %s -> %s", file.c_str(), loaded.c_str(), out.c_str());
    if (band && bandIgnored)
        std::printf(" (run-length data loads whole: the band was not used)");
    else if (band)
        std::printf(" (rows %d to %d)", (int)topRow, (int)(topRow + rowCount - 1));
    std::printf("\n");
}

void printSaved(const std::string& out, int32_t formatId, int32_t askedFormat, int32_t width,
                int32_t height, int32_t bitsPerPixel, int32_t pageCount)
{
    std::printf("%s: %s, %s", out.c_str(), formatLabel(formatId).c_str(),
                sizeWords(width, height, bitsPerPixel).c_str());
    if (formatId != askedFormat)
        std::printf(" (run-length coding takes 4 or 8 bits per pixel: written uncompressed)");
    if (pageCount >= 0)
        std::printf("; the file now has %d page%s", (int)pageCount, pageCount == 1 ? "" : "s");
    std::printf("\n");
}

void printPageDeleted(const std::string& file, int32_t page, int32_t pageCount)
{
    if (pageCount >= 0)
        std::printf("%s: page %d deleted; %d page%s left\n", file.c_str(), (int)page,
                    (int)pageCount, pageCount == 1 ? "" : "s");
    else
        std::printf("%s: page %d deleted\n", file.c_str(), (int)page);
}
