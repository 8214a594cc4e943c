/*
 * Tells how a load, a save or a page deletion came out. Each print function first fills the record
 * of the request on this thread, if there is one, and then writes one status line unless that
 * request wants JSON. The record has to come first, because a JSON request leaves before any text
 * is made.
 */
#include "report/outcome.h"

#include <cstdio>

#include "report/formats.h"
#include "report/status.h"
#include "report/report.h"
#include "report/request.h"

// "page 1 of 3, 16 x 16, 4 bits per pixel".
static std::string loadedWords(const Loaded& loaded)
{
    std::string pageText;
    if (isIconFormat(loaded.info.formatId))
        pageText = "page " + std::to_string(loaded.page) + " of " +
                   std::to_string(loaded.info.pageCount) + ", ";
    if (loaded.storedAs != nullptr)
        pageText += std::string(loaded.storedAs) + ", ";
    const BitmapDesc& bitmap = loaded.bitmap;
    return pageText + sizeWords(bitmap.width, bitmap.height, bitmap.bitsPerPixel);
}

static void recordLoaded(const Loaded& loaded, const char* outFormat, int32_t topRow,
                         int32_t rowCount)
{
    RequestRecord* r = currentRequest();
    if (r == nullptr)
        return;
    r->formatId = loaded.info.formatId;
    // A format without pages is recorded as page 0, while pageCount goes in as the module gave it.
    r->pageNumber = isIconFormat(loaded.info.formatId) ? loaded.page : 0;
    r->pageCount = loaded.info.pageCount;
    r->width = loaded.bitmap.width;
    r->height = loaded.bitmap.height;
    r->bitsPerPixel = loaded.bitmap.bitsPerPixel;
    r->outFormat = outFormat;
    r->firstRow = topRow;
    r->rows = rowCount;
}

void printDiscarded(const std::string& file, int32_t rowsDelivered, const Loaded& loaded)
{
    recordLoaded(loaded, "", 0, rowsDelivered);
    // A discarded load has no output, so a name already in the record is cleared.
    if (currentRequest() != nullptr)
        currentRequest()->out = "";
    if (requestPrintsText())
        statusPrintf("%s: %d rows delivered and dropped (%s)\n", file.c_str(),
                     (int)rowsDelivered, loadedWords(loaded).c_str());
}

void printLoaded(const std::string& file, const Loaded& loaded, const std::string& out,
                 const char* outFormat, bool band, bool bandIgnored, int32_t topRow,
                 int32_t rowCount)
{
    recordLoaded(loaded, outFormat, topRow, rowCount);
    if (!requestPrintsText())
        return;
    std::string line = file + ": " + loadedWords(loaded) + " -> " + out;
    if (loaded.asStored)
        line += " (the stored PNG as it is)";
    // The ignored band is tested first, since its row numbers would not describe what was loaded.
    // The last row is inclusive: topRow 10 with rowCount 5 gives rows 10 to 14.
    if (band && bandIgnored)
        line += " (run-length data loads whole: the band was not used)";
    else if (band)
        line += " (rows " + std::to_string(topRow) + " to " +
                std::to_string(topRow + rowCount - 1) + ")";
    // Goes out as ready text, not as a printf format, so a percent sign in a file name prints as
    // it is.
    statusWrite(line + "\n");
}

void printSaved(const std::string& out, int32_t formatId, int32_t askedFormat, int32_t width,
                int32_t height, int32_t bitsPerPixel, int32_t pageCount)
{
    if (RequestRecord* r = currentRequest(); r != nullptr) {
        r->formatId = formatId;
        r->width = width;
        r->height = height;
        r->bitsPerPixel = bitsPerPixel;
        // A negative count means there is none: the record gets 0, and the text below leaves the
        // page words out. A real count of 0 would still be printed there.
        r->pageCount = pageCount > 0 ? pageCount : 0;
    }
    if (!requestPrintsText())
        return;
    std::string line = out + ": " + formatLabel(formatId) + ", " +
                       sizeWords(width, height, bitsPerPixel);
    // The save may have ended in another format than the one asked for, and the two ids differing
    // is the only sign of it here.
    if (formatId != askedFormat)
        line += " (run-length coding takes 4 or 8 bits per pixel: written uncompressed)";
    if (pageCount >= 0)
        line += "; the file now has " + std::to_string(pageCount) +
                (pageCount == 1 ? " page" : " pages");
    statusWrite(line + "\n");
}

void printPageDeleted(const std::string& file, int32_t page, int32_t pageCount)
{
    if (RequestRecord* r = currentRequest(); r != nullptr)
        r->pageCount = pageCount > 0 ? pageCount : 0;
    if (!requestPrintsText())
        return;
    if (pageCount >= 0)
        statusPrintf("%s: page %d deleted; %d page%s left\n", file.c_str(), (int)page,
                     (int)pageCount, pageCount == 1 ? "" : "s");
    else
        statusPrintf("%s: page %d deleted\n", file.c_str(), (int)page);
}
