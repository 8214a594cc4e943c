#include "report/outcome.h"

#include <cstdio>

#include "report/formats.h"
#include "report/report.h"
#include "report/status.h"

std::string loadedWords(const FltFileInfo& info, int32_t page, const BitmapDesc& bitmap)
{
    std::string pageText;
    if (isIconFormat(info.formatId))
        pageText = "page " + std::to_string(page) + " of " + std::to_string(info.pageCount) + ", ";
    return pageText + sizeWords(bitmap.width, bitmap.height, bitmap.bitsPerPixel);
}

void printDiscarded(const std::string& file, int32_t rowsDelivered, const std::string& loaded)
{
    statusPrintf("%s: %d rows delivered and dropped (%s)\n", file.c_str(), (int)rowsDelivered,
                 loaded.c_str());
}

void printLoaded(const std::string& file, const std::string& loaded, const std::string& out,
                 bool band, bool bandIgnored, int32_t topRow, int32_t rowCount)
{
    statusPrintf("%s: %s -> %s", file.c_str(), loaded.c_str(), out.c_str());
    if (band && bandIgnored)
        statusPrintf(" (run-length data loads whole: the band was not used)");
    else if (band)
        statusPrintf(" (rows %d to %d)", (int)topRow, (int)(topRow + rowCount - 1));
    statusPrintf("\n");
}

void printSaved(const std::string& out, int32_t formatId, int32_t askedFormat, int32_t width,
                int32_t height, int32_t bitsPerPixel, int32_t pageCount)
{
    statusPrintf("%s: %s, %s", out.c_str(), formatLabel(formatId).c_str(),
                 sizeWords(width, height, bitsPerPixel).c_str());
    if (formatId != askedFormat)
        statusPrintf(" (run-length coding takes 4 or 8 bits per pixel: written uncompressed)");
    if (pageCount >= 0)
        statusPrintf("; the file now has %d page%s", (int)pageCount, pageCount == 1 ? "" : "s");
    statusPrintf("\n");
}

void printPageDeleted(const std::string& file, int32_t page, int32_t pageCount)
{
    if (pageCount >= 0)
        statusPrintf("%s: page %d deleted; %d page%s left\n", file.c_str(), (int)page,
                     (int)pageCount, pageCount == 1 ? "" : "s");
    else
        statusPrintf("%s: page %d deleted\n", file.c_str(), (int)page);
}
