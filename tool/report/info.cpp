/*
 * Prints the answer of a file query to stdout, as JSON or as text in aligned columns. What the
 * module reported arrives in FltFileInfo, and what else was found out, such as an icon directory's
 * entry, in InfoFacts; the printers join the two. printPages takes a whole list of answers: for
 * JSON it hands each one to printInfoJson, and for text it makes one line a page under a common
 * heading. All output goes through the console functions, so a job of a batch can gather it.
 */
#include "report/info.h"

#include <cstdio>

#include "report/console.h"
#include "report/formats.h"
#include "report/infowords.h"
#include "report/json.h"
#include "report/report.h"

static std::string wideToUtf8(const uint16_t* text, size_t capacity)
{
    std::string out;
    // Stops at a zero or at the end of the array, so a name that fills its array needs no closing
    // zero.
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            // Shifts bind tighter than |, so 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 =
            // 0xA9.
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else {
            // Three bytes hold 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The directory's fields of an icon or cursor page, after the module's;
// a page the directory does not hold has no kind.
static void addIconPage(JsonObject* o, const IconPageSummary& page)
{
    // The facts count only while page.known holds, so each use below tests that first.
    const IconPageFacts& f = page.facts;
    jsonAdd(o, "pageKind", page.known ? iconPageKindName(f.kind) : "");
    if (page.known && f.kind == ICON_PAGE_PNG) {
        JsonObject png;
        jsonAdd(&png, "width", (int64_t)f.width);
        jsonAdd(&png, "height", (int64_t)f.height);
        jsonAdd(&png, "bitDepth", (int64_t)f.bitDepth);
        jsonAdd(&png, "colourType", (int64_t)f.colourType);
        jsonAdd(&png, "colourTypeName", pngColourTypeName(f.colourType));
        jsonAdd(o, "png", png);
    } else {
        // The key is written as null, not left out, so that every icon page's object has the same
        // keys.
        jsonAddNull(o, "png");
    }
    if (page.known && page.cursor) {
        JsonObject hotSpot;
        jsonAdd(&hotSpot, "x", (int32_t)page.hotX);
        jsonAdd(&hotSpot, "y", (int32_t)page.hotY);
        jsonAdd(o, "hotSpot", hotSpot);
    } else {
        jsonAddNull(o, "hotSpot");
    }
}

void printInfoJson(const std::string& path, int32_t rc, const FltFileInfo& info,
                   const InfoFacts& facts)
{
    // An element count, not bytes: the characters are 16 bits wide. This works only while
    // compressionName is an array in the record, not a pointer.
    const size_t nameChars = sizeof info.compressionName / sizeof info.compressionName[0];
    bool done = rc == FLT_SUCCESS;
    const FormatName* format = formatById(info.formatId);
    JsonObject o;
    jsonAdd(&o, "file", path);
    jsonAdd(&o, "result", rc);
    // On failure resultName and error hold the same name; errorText is present only then.
    jsonAdd(&o, "resultName", done ? "FLT_SUCCESS" : codeName(rc));
    jsonAdd(&o, "error", codeName(rc));
    if (!done)
        jsonAdd(&o, "errorText", facts.errorText);
    jsonAdd(&o, "formatId", info.formatId);
    jsonAdd(&o, "formatName", format != nullptr ? format->name : "");
    jsonAdd(&o, "bitmapArray", facts.bitmapArray);
    jsonAdd(&o, "width", info.width);
    jsonAdd(&o, "height", info.height);
    jsonAdd(&o, "bitsPerPixel", info.bitsPerPixel);
    jsonAdd(&o, "imageSize", info.imageSize);
    // Words derived from the answer are left empty after a failure, while the plain numbers are
    // written as they stand in `info`.
    jsonAdd(&o, "compression",
            done ? compressionToken(compressionOf(info, facts.bitFields)) : "");
    jsonAdd(&o, "compressionName", wideToUtf8(info.compressionName, nameChars));
    jsonAdd(&o, "viewPerspective", info.viewPerspective);
    jsonAdd(&o, "rowOrder", done ? rowOrderWord(info.viewPerspective) : "");
    jsonAdd(&o, "order", info.order);
    jsonAdd(&o, "componentOrder", done ? componentOrderWord(info.order) : "");
    jsonAdd(&o, "pageNumber", info.pageNumber);
    jsonAdd(&o, "pageCount", info.pageCount);
    jsonAdd(&o, "storage", facts.storage);
    jsonAdd(&o, "xResolution", info.xResolution);
    jsonAdd(&o, "yResolution", info.yResolution);
    // Tests the page count, not the result, so a page that failed still gets its directory fields
    // once the count is known.
    if (isPageAnswer(info))
        addIconPage(&o, facts.page);
    consoleWrite(stdout, jsonLine(o));
}

// The module's own name of run-length data; bit fields, of which the
// module's answer says nothing, as the header has them.
static std::string compressionText(const FltFileInfo& info, const InfoFacts& facts)
{
    const size_t nameChars = sizeof info.compressionName / sizeof info.compressionName[0];
    std::string compression = wideToUtf8(info.compressionName, nameChars);
    // The module's name wins; the words for the compression kind stand in only when that name is
    // empty.
    return compression.empty() ? compressionWords(compressionOf(info, facts.bitFields))
                               : compression;
}

static void printFormatLine(int32_t formatId, bool bitmapArray)
{
    const FormatName* format = formatById(formatId);
    // An id without a table entry still prints, as "?" with its number and "unknown".
    consolePrintf(stdout, "  format       %s (%d): %s%s\n", format != nullptr ? format->name : "?",
                  (int)formatId, format != nullptr ? format->description : "unknown",
                  bitmapArray ? ", the first image of an OS/2 bitmap array" : "");
}

void printInfoText(const std::string& path, const FltFileInfo& info, const InfoFacts& facts)
{
    // No result code comes in here, so the caller must pass an answer that succeeded: each field
    // is printed as valid.
    consolePrintf(stdout, "%s\n", path.c_str());
    printFormatLine(info.formatId, facts.bitmapArray);
    consolePrintf(stdout, "  size         %s\n",
                  sizeWords(info.width, info.height, info.bitsPerPixel).c_str());
    if (isIconFormat(info.formatId))
        consolePrintf(stdout, "  page         %d of %d\n", (int)info.pageNumber,
                      (int)info.pageCount);
    consolePrintf(stdout, "  compression  %s\n", compressionText(info, facts).c_str());
    consolePrintf(stdout, "  rows         %s (view %d), order %d\n",
                  info.viewPerspective == VIEW_TOP_LEFT ? "top row first" : "bottom row first",
                  (int)info.viewPerspective, (int)info.order);
    consolePrintf(stdout, "  image size   %d bytes uncompressed\n", (int)info.imageSize);
    consolePrintf(stdout, "  resolution   %d x %d dpi\n", (int)info.xResolution,
                  (int)info.yResolution);
    // The hot spot comes from the directory, so it needs a page found there as well as a cursor.
    if (facts.page.known && facts.page.cursor)
        consolePrintf(stdout, "  hot spot     %d, %d\n", (int)facts.page.hotX,
                      (int)facts.page.hotY);
}

// The format of an icon or cursor file whose pages the module cannot read:
// the directory's own kind.
static int32_t iconFormatOf(const IconPageSummary& summary)
{
    return summary.cursor ? FMT_CUR : FMT_ICO;
}

void printPngPageText(const std::string& path, const FltFileInfo& info, int32_t page,
                      const IconPageSummary& summary)
{
    // The facts are used without a look at `known`, so the caller must have found the page to be a
    // PNG. Only the page count is taken from `info`; the size and colour type come from the
    // summary.
    const IconPageFacts& f = summary.facts;
    consolePrintf(stdout, "%s\n", path.c_str());
    printFormatLine(iconFormatOf(summary), false);
    consolePrintf(stdout, "  page         %d of %d\n", (int)page, (int)info.pageCount);
    consolePrintf(stdout,
                  "  stored as    PNG-stored: a PNG file inside the icon, not read by the module\n");
    consolePrintf(stdout, "  size         %u x %u, %u bits a sample, %s (colour type %u)\n",
                  (unsigned)f.width, (unsigned)f.height, (unsigned)f.bitDepth,
                  pngColourTypeName(f.colourType), (unsigned)f.colourType);
    if (summary.cursor)
        consolePrintf(stdout, "  hot spot     %d, %d\n", (int)summary.hotX, (int)summary.hotY);
}

// What a page is that the module does not read.
static std::string notBitmapWords(const IconPageSummary& summary)
{
    return summary.known ? iconPageWords(summary.facts) : "not a bitmap page the module reads";
}

std::string pageNotReadable(int32_t page, const IconPageSummary& summary)
{
    // For page 3 with no directory entry this reads "page 3: not a bitmap page the module reads".
    return "page " + std::to_string(page) + ": " + notBitmapWords(summary);
}

static std::string hotSpotWords(const IconPageSummary& summary)
{
    if (!summary.cursor)
        return "";
    return ", hot spot " + std::to_string(summary.hotX) + "," + std::to_string(summary.hotY);
}

void printPages(const std::string& path, const std::vector<PageAnswer>& pages, bool json)
{
    // Each page becomes an object of its own through printInfoJson; there is no heading, and an
    // empty list prints nothing.
    if (json) {
        for (const PageAnswer& answer : pages)
            printInfoJson(path, answer.rc, answer.info, answer.facts);
        return;
    }
    // The lines are held back because the format line stands above them and its format is known
    // only after the loop.
    std::string lines;
    int32_t formatId = 0;
    int32_t page = 0;
    for (const PageAnswer& answer : pages) {
        // The number is the place in the list, from 1, so `pages` must hold the file's pages in
        // order and without gaps.
        ++page;
        const FltFileInfo& info = answer.info;
        int32_t rc = answer.rc;
        char label[32];
        // The label is 15 columns wide for numbers of up to 7 digits, which lines its text up with
        // the format and pages lines.
        std::snprintf(label, sizeof label, "  page %-7d ", (int)page);
        std::string line = label;
        if (rc == FLT_SUCCESS) {
            // The last page that was read sets the format of the heading; 0 means that none was.
            formatId = info.formatId;
            line += sizeWords(info.width, info.height, info.bitsPerPixel) + ", compression " +
                    compressionText(info, answer.facts);
        } else if (rc == FLT_FAILURE) {
            // FLT_FAILURE is taken as a page of a kind the module does not read, so the
            // directory's words describe it. Other codes are shown as errors with their name,
            // number and meaning.
            line += notBitmapWords(answer.facts.page);
        } else {
            line += std::string("not readable: ") + codeName(rc) + " (" + std::to_string(rc) +
                    "): " + codeMeaning(rc);
        }
        // Added whatever the result, so a cursor page that was not read still shows its hot spot.
        lines += line + hotSpotWords(answer.facts.page) + "\n";
    }
    // With no page read, the first page's directory entry decides between icon and cursor, so a
    // file of PNG pages alone still gets a format line.
    if (formatId == 0 && !pages.empty() && pages[0].facts.page.known)
        formatId = iconFormatOf(pages[0].facts.page);
    consolePrintf(stdout, "%s\n", path.c_str());
    if (formatId != 0)
        printFormatLine(formatId, false);
    else
        consolePrintf(stdout, "  format       icon or cursor: no page is a bitmap the module reads\n");
    consolePrintf(stdout, "  pages        %d\n%s", (int)pages.size(), lines.c_str());
}
