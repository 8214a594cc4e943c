/*
 * Loads pages of icon and cursor files, choosing for each page between the module and the PNG
 * reader. loadEveryPage asks the module for the page count, gathers a summary of the pages once
 * and hands both to loadOnePage in page order. There the module's answer for the page, checked
 * against its summary, decides between loadToImage and loadPngPage. When a request is being
 * recorded, each page gets a record of its own, which loadOnePage fills in through currentRequest.
 */
#include "commands/iconpage.h"

#include <cstdio>
#include <vector>

#include "commands/toimage.h"
#include "icons/pages.h"
#include "module/module.h"
#include "report/failure.h"
#include "report/info.h"
#include "report/outcome.h"
#include "report/report.h"
#include "report/request.h"
#include "sinks/bytesfile.h"
#include "sinks/discard.h"
#include "sinks/imagefile.h"
#include "sources/iconpng.h"

// Bits a pixel of a PNG: bits a sample times the samples its colour type has.
static int32_t pngPixelBits(const IconPageFacts& f)
{
    // By colour type: grey, -, RGB, palette, grey and alpha, -, RGBA.
    const int32_t samples[] = {1, 1, 3, 1, 2, 1, 4};
    // An RGBA page (type 6) at 8 bits a sample gives 8 * 4 = 32, and a palette page at 4 bits
    // gives 4. Types 1 and 5 hold a filler 1, and a type past the table also counts as 1 instead
    // of reading beyond its end.
    return (int32_t)f.bitDepth * (f.colourType < 7 ? samples[f.colourType] : 1);
}

int loadPngPage(const InputFile& input, const std::string& out, ImageKind kind,
                const FltFileInfo& info, const ImageRequest& request)
{
    const std::string& name = input.name;
    IconPageSummary summary = summarizeIconPage(input.path, request.page);
    // The module read nothing of the page: what the file and the PNG say.
    FltFileInfo pageInfo = info;
    pageInfo.formatId = summary.cursor ? FMT_CUR : FMT_ICO;
    BitmapDesc png{};
    png.width = (int32_t)summary.facts.width;
    png.height = (int32_t)summary.facts.height;
    png.bitsPerPixel = pngPixelBits(summary.facts);
    Loaded loaded{pageInfo, request.page, png, "PNG-stored"};
    std::string problem;
    // Only a whole page going to a .png can be copied as stored; a band, a PAM or --discard has to
    // go through the source below.
    if (kind == IMAGE_PNG && !request.band && !request.discard) {
        std::vector<uint8_t> bytes;
        int32_t rc = readIconPageBytes(input.path, (uint32_t)request.page, zxkMemoryLimit(),
                                       &bytes, &problem);
        if (rc != FLT_SUCCESS)
            return reportEndFailure(name, rc, problem);
        rc = writeBytesFile(out, bytes.data(), bytes.size(), &problem);
        if (rc != FLT_SUCCESS)
            return reportEndFailure(out, rc, problem);
        Loaded stored{pageInfo, request.page, png, "PNG-stored", true};
        printLoaded(name, stored, out, "png", false, false, 0, png.height);
        return 0;
    }
    // The sum is taken in 64 bits so that two large values cannot overflow. On a page of 32 rows,
    // first 20 with count 12 gives 32 and passes, while count 13 gives 33 and is refused.
    if (request.band && (int64_t)request.bandFirst + request.bandCount > summary.facts.height)
        return reportFailure(name, FLT_ERR_PARAM,
                             "--band reaches past the page's " +
                                 std::to_string(summary.facts.height) + " rows");
    IconPngSource source;
    int32_t rc = iconPngOpen(input.path.c_str(), request.page, request.band ? request.bandFirst : 0,
                             request.band ? request.bandCount : 0, &source, &problem);
    if (rc != FLT_SUCCESS)
        return reportEndFailure(name, rc, problem);
    // The page has been opened successfully by now, but no sink is made, so OUT is not written.
    if (request.discard) {
        printDiscarded(name, source.rowCount, loaded);
        return 0;
    }
    ImageFileSink sink;
    sink.path = out;
    sink.kind = kind;
    Progress progress;
    Status status = convert(source, sink, progress);
    // The failure is named after the end that caused it: the input for the source, OUT otherwise.
    if (status.rc != FLT_SUCCESS)
        return reportEndFailure(status.side == SIDE_SOURCE ? name : out, status.rc, status.problem);
    printLoaded(name, loaded, out, kind == IMAGE_PAM ? "pam" : "png", request.band, false,
                source.topRow, source.rowCount);
    return 0;
}

// Page `page` into FOLDER, as its own request where one is recorded.
static int loadOnePage(const InputFile& input, const std::string& folder,
                       const ImageRequest& request, int32_t page,
                       const std::vector<IconPageSummary>& summaries, FltFileInfo* info)
{
    const std::string& name = input.name;
    int32_t asked = page;
    int32_t rc = moduleQuery(input.path.c_str(), &asked, info);
    // Pages count from 1 and the list from 0, so page 3 is summaries[2]. The list may be shorter
    // than the page count; a page beyond it gets an empty summary.
    IconPageSummary summary =
        (size_t)page <= summaries.size() ? summaries[(size_t)page - 1] : IconPageSummary{};
    ImageRequest one = request;
    one.page = page;
    RequestRecord* record = currentRequest();
    if (record != nullptr) {
        // A refused page's object still says which page it is.
        record->pageNumber = isPageAnswer(*info) ? page : 0;
        record->pageCount = info->pageCount;
    }
    // FLT_FAILURE on a PNG-stored page is no error here: it is how the module answers for a page
    // it does not read, and it sends the page to loadPngPage. Other failures end this page.
    if (rc == FLT_FAILURE && summary.facts.kind != ICON_PAGE_PNG)
        return reportFailure(name, rc, pageNotReadable(page, summary));
    if (rc != FLT_SUCCESS && rc != FLT_FAILURE)
        return reportFailure(name, rc, "page " + std::to_string(page) + ": " + codeMeaning(rc));
    bool png = rc == FLT_FAILURE;
    // The size in the file name comes from whichever side could read the page, the PNG's own facts
    // or the module's answer.
    std::string out =
        pageFileName(folder, name, (uint32_t)page, png ? summary.facts.width : (uint32_t)info->width,
                     png ? summary.facts.height : (uint32_t)info->height, ".png");
    if (record != nullptr)
        record->out = out;
    int status = png ? loadPngPage(input, out, IMAGE_PNG, *info, one)
                     : loadToImage(input, out, IMAGE_PNG, *info, one);
    return status != 0 ? 1 : 0;
}

int loadEveryPage(const InputFile& input, const std::string& folder, const ImageRequest& request)
{
    const std::string& name = input.name;
    int32_t first = 1;
    FltFileInfo info;
    int32_t rc = moduleQuery(input.path.c_str(), &first, &info);
    int32_t pageCount = isPageAnswer(info) ? info.pageCount : 1;
    // A failed query for page 1 is tolerated as long as a page count came back, since page 1 may
    // be PNG-stored and the loop handles each page by itself.
    if (!isPageAnswer(info) && rc != FLT_SUCCESS)
        return reportFileFailure(name, rc);
    std::vector<IconPageSummary> summaries;
    summarizeIconPages(input.path, &summaries);
    // With --json each page is a request of its own: an object a page.
    RequestRecord* whole = currentRequest();
    int status = 0;
    for (int32_t page = 1; page <= pageCount; ++page) {
        int pageStatus;
        if (whole != nullptr) {
            RequestRecord one;
            one.kind = whole->kind;
            one.json = whole->json;
            one.file = whole->file;
            RequestScope scope(&one);
            pageStatus = loadOnePage(input, folder, request, page, summaries, &info);
            requestEnd(pageStatus);
        } else {
            pageStatus = loadOnePage(input, folder, request, page, summaries, &info);
        }
        // A later page that succeeds does not clear an earlier failure.
        if (pageStatus != 0)
            status = pageStatus;
    }
    // Every page has told its own object.
    if (whole != nullptr)
        whole->json = false;
    return status;
}
