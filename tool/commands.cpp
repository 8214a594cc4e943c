/*
 * Runs the tool's commands: info, load, raw, save and delete-page. The checks that need nothing
 * but the options come first and end in a usage error; then the input is spooled and queried, its
 * memory is checked, and the pixels are moved. A load and a raw load meet in loadAndWrite, for
 * which raw fills in by hand the file information that load gets from the query. A save goes from
 * readSource through saveSource to dropInput, which share one SaveInput. Results go to stdout, and
 * a failure's report gives the exit status.
 */
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "console.h"
#include "input.h"
#include "module.h"
#include "pixels.h"
#include "report.h"
#include "rows.h"
#include "stream.h"
#include "zxkrn.h"

// ---- Shared pieces ------------------------------------------------------------

struct FormatName {
    // The word that --format is compared with, and the label in the result lines.
    const char* name;
    int32_t formatId;
    const char* description;
};

// Read in both directions: formatByName serves --format, formatById serves the output. The usage
// error in runSave spells out the same names by hand, so a row added here needs a word there.
const FormatName kFormats[] = {
    {"bmp", FMT_BMP, "Windows bitmap, 40-byte header"},
    {"bmp-rle", FMT_BMP_RLE, "Windows bitmap, run-length coded"},
    {"os2", FMT_OS2_BMP, "OS/2 1.x bitmap, 12-byte header"},
    {"os2v2", FMT_OS2_2_BMP, "OS/2 2.x bitmap (or a header of another size)"},
    {"ico", FMT_ICO, "icon"},
    {"cur", FMT_CUR, "cursor"},
};

// Null for an id that the table lacks. The callers test for it, since the id may come from a
// file's query and not from this table.
static const FormatName* formatById(int32_t formatId)
{
    for (const FormatName& f : kFormats)
        if (f.formatId == formatId)
            return &f;
    return nullptr;
}

static const FormatName* formatByName(const std::string& name)
{
    for (const FormatName& f : kFormats)
        if (name == f.name)
            return &f;
    return nullptr;
}

static std::string formatLabel(int32_t formatId)
{
    // An id outside the table still gets a text, so 99 would give "format 99".
    const FormatName* f = formatById(formatId);
    return f != nullptr ? f->name : "format " + std::to_string(formatId);
}

static bool isIconFormat(int32_t formatId)
{
    return formatId == FMT_ICO || formatId == FMT_CUR;
}

// The system's reason when a file cannot be reached at all, else "".
static std::string fileReason(const std::string& path)
{
    // An empty answer means that stat reached the path. Opening may still fail, for want of
    // permission for instance, and the caller then prints the code's own meaning without a reason.
    // errno is read straight after the call, before anything else can change it.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    return "";
}

static bool isFolder(const std::string& path)
{
    // A path that stat cannot reach counts as no folder, so the caller goes on to its other
    // explanations.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The failure line, with the system's reason when the file cannot be
// opened at all. A folder opens for reading, so only its first read fails.
static int reportFileFailure(const std::string& path, int32_t code)
{
    // Tested before the code is looked at, since a folder may fail with a read error as well as
    // with an open error.
    if (isFolder(path))
        return reportFailure(path, code, "this is a folder, not a file");
    // Only a failure to open has the system's reason behind it; a save refused
    // before it opened OUT leaves no OUT, which is no fault of the file.
    bool openFailed = code == FLT_ERR_OPEN_READ || code == FLT_ERR_OPEN;
    std::string reason = openFailed ? fileReason(path) : "";
    if (!reason.empty())
        return reportFailure(path, code, std::string(codeMeaning(code)) + ": " + reason);
    return reportFailure(path, code);
}

// An absent option is no error and yields the fallback; false means that the option was given with
// something parseInt refuses. Ranges are left to the caller, which also words the usage error.
static bool intOption(const Args& args, const char* name, int32_t fallback, int32_t* out)
{
    if (!args.has(name)) {
        *out = fallback;
        return true;
    }
    return parseInt(args.value(name), out);
}

static std::string sizeText(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    return std::to_string(width) + " x " + std::to_string(height) + ", " +
           std::to_string(bitsPerPixel) + " bits per pixel";
}

// Refuses, before any decoding, an image that the memory limit or the
// writer of OUT cannot take; 0, or the exit status after the failure line.
static int checkImageFits(const std::string& path, int32_t width, int32_t height,
                          int32_t bitsPerPixel, ImageKind kind, int32_t rowsOut)
{
    // The writer's own limit is asked first, then the memory limit. `rowsOut` is the number of
    // rows the writer gets, while the bitmap is counted at its full height, because a band is
    // loaded into a bitmap of the whole size. With IMAGE_NONE there is no writer to ask.
    std::string problem;
    if (kind != IMAGE_NONE && imageFits(kind, width, rowsOut, &problem) != FLT_SUCCESS)
        return reportFailure(path, FLT_ERR_NOMEM, problem);
    // The sum is made in 64 bits: rows of 160,000 bytes times 40,000 rows are 6,400,000,000 bytes,
    // which would wrap in 32 bits and seem to fit.
    uint64_t rowBytes = storedRowBytes(width, bitsPerPixel);
    uint64_t needed = rowBytes * (uint32_t)height + imageMemory(kind, width, rowsOut);
    if (needed > zxkMemoryLimit())
        return reportFailure(path, FLT_ERR_NOMEM,
                             sizeText(width, height, bitsPerPixel) + ": " +
                                 memoryLimitWords(needed));
    return 0;
}

// ---- info ---------------------------------------------------------------------

static std::string wideToUtf8(const uint16_t* text, size_t capacity)
{
    std::string out;
    // Stops at the first zero or at the capacity, so a name that fills its array without a
    // terminator is not read past the end.
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            // The shift binds tighter than the or. 0xE9 gives 0xC0 | 3 = 0xC3, and the next line
            // gives 0x80 | 0x29 = 0xA9.
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

static std::string jsonString(const std::string& text)
{
    // The result carries its own quotes, so callers put it into the output as it is. Bytes from
    // 0x80 up pass unchanged, which keeps UTF-8 text whole; the cast in the control character test
    // matters for them, since a signed char would make them negative and so less than 0x20.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((unsigned char)c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned)c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Called for failed queries too, so that a reader gets an object with the result code and its name
// in place of a gap. Every object is one line of its own; several files or pages make a sequence
// of objects, not an array.
static void printInfoJson(const std::string& path, int32_t rc, const FltFileInfo& info)
{
    // The array's length in 16-bit units, not in bytes, as wideToUtf8 counts.
    const size_t nameChars = sizeof info.compressionName / sizeof info.compressionName[0];
    consolePrintf(stdout, "{\"file\": %s, \"result\": %d, \"error\": %s, \"formatId\": %d, \"width\": %d, "
                "\"height\": %d, \"bitsPerPixel\": %d, \"imageSize\": %d, \"compressionName\": %s, "
                "\"viewPerspective\": %d, \"order\": %d, \"pageNumber\": %d, \"pageCount\": %d, "
                "\"xResolution\": %d, \"yResolution\": %d}\n",
                jsonString(path).c_str(), (int)rc, jsonString(codeName(rc)).c_str(),
                (int)info.formatId, (int)info.width, (int)info.height, (int)info.bitsPerPixel,
                (int)info.imageSize, jsonString(wideToUtf8(info.compressionName, nameChars)).c_str(),
                (int)info.viewPerspective, (int)info.order, (int)info.pageNumber,
                (int)info.pageCount, (int)info.xResolution, (int)info.yResolution);
}

// An empty name from the module means no compression. The text output says so in a word, while the
// JSON output keeps the empty string.
static std::string compressionText(const FltFileInfo& info)
{
    const size_t nameChars = sizeof info.compressionName / sizeof info.compressionName[0];
    std::string compression = wideToUtf8(info.compressionName, nameChars);
    return compression.empty() ? "none" : compression;
}

static void printFormatLine(int32_t formatId)
{
    const FormatName* format = formatById(formatId);
    consolePrintf(stdout, "  format       %s (%d): %s\n", format != nullptr ? format->name : "?",
                (int)formatId, format != nullptr ? format->description : "unknown");
}

static void printInfoText(const std::string& path, const FltFileInfo& info)
{
    consolePrintf(stdout, "%s\n", path.c_str());
    printFormatLine(info.formatId);
    consolePrintf(stdout, "  size         %s\n",
                sizeText(info.width, info.height, info.bitsPerPixel).c_str());
    // A file with pages comes here only when --page was given; without it runInfo hands the file
    // to listPages.
    if (isIconFormat(info.formatId))
        consolePrintf(stdout, "  page         %d of %d\n", (int)info.pageNumber, (int)info.pageCount);
    consolePrintf(stdout, "  compression  %s\n", compressionText(info).c_str());
    // Any view other than VIEW_TOP_LEFT is worded as bottom row first; the number beside it shows
    // what the module really answered.
    consolePrintf(stdout, "  rows         %s (view %d), order %d\n",
                info.viewPerspective == VIEW_TOP_LEFT ? "top row first" : "bottom row first",
                (int)info.viewPerspective, (int)info.order);
    consolePrintf(stdout, "  image size   %d bytes uncompressed\n", (int)info.imageSize);
    consolePrintf(stdout, "  resolution   %d x %d dpi\n", (int)info.xResolution, (int)info.yResolution);
}

// The module answers FLT_FAILURE for a page whose image is no 40-byte
// bitmap header: in icons of today, a page stored as PNG.
const char* const kNotBitmapPage =
    "not a bitmap page (PNG-stored pages are not read by this module)";

static std::string pageNotReadable(int32_t page)
{
    return "page " + std::to_string(page) + ": " + kNotBitmapPage;
}

// Whether the query's answer is about a page of an icon or cursor file: it
// writes the page count before it reads the page.
static bool isPageAnswer(const FltFileInfo& info)
{
    // Asked after failed queries as well as good ones. It therefore rests on queryInfo leaving a
    // page count of 0 in `info` for a file without pages, whatever code it returns.
    return info.pageCount > 0;
}

// Every page of an icon or cursor file, a line each (an object each with
// --json). A page the module cannot read is a fact of the file, told in its
// line; only a page that is damaged makes the command fail.
static int listPages(const std::string& path, int32_t pageCount, bool json)
{
    int status = 0;
    // Kept back until the listing is out, so that failure lines do not fall between the pages.
    std::vector<std::pair<int32_t, std::string>> problems;
    // The text is gathered here because the format line stands above the pages, yet the format is
    // known only once some page has been read. JSON objects have no such heading and are printed
    // as they come.
    std::string lines;
    int32_t formatId = 0;
    for (int32_t page = 1; page <= pageCount; ++page) {
        // A copy, because queryInfo takes the page by address; the loop's own count must not
        // depend on what it leaves there.
        int32_t asked = page;
        FltFileInfo info;
        int32_t rc = queryInfo(path, &asked, &info);
        if (json) {
            printInfoJson(path, rc, info);
        } else {
            char label[32];
            std::snprintf(label, sizeof label, "  page %-7d ", (int)page);
            std::string line = label;
            if (rc == FLT_SUCCESS) {
                // Set by readable pages alone, so 0 after the loop means that none could be read
                // and the heading has to do without a format.
                formatId = info.formatId;
                line += sizeText(info.width, info.height, info.bitsPerPixel) + ", compression " +
                        compressionText(info);
            } else if (rc == FLT_FAILURE) {
                line += kNotBitmapPage;
            } else {
                line += std::string("not readable: ") + codeName(rc) + " (" + std::to_string(rc) +
                        "): " + codeMeaning(rc);
            }
            lines += line + "\n";
        }
        // FLT_FAILURE is left out on purpose: such a page has its line in the listing and leaves
        // the exit status at 0. Any other failure is both listed and reported below.
        if (rc != FLT_SUCCESS && rc != FLT_FAILURE) {
            problems.push_back({rc, "page " + std::to_string(page) + ": " + codeMeaning(rc)});
            status = 1;
        }
    }
    if (!json) {
        consolePrintf(stdout, "%s\n", path.c_str());
        if (formatId != 0)
            printFormatLine(formatId);
        else
            consolePrintf(stdout, "  format       icon or cursor: no page is a bitmap the module reads\n");
        consolePrintf(stdout, "  pages        %d\n%s", (int)pageCount, lines.c_str());
    }
    // Pushes the listing out before the failures are reported, so that the two keep their order
    // when they end in the same place.
    std::fflush(stdout);
    for (const auto& problem : problems)
        reportFailure(path, problem.first, problem.second);
    return status;
}

int runInfo(const Args& args)
{
    if (args.positional.empty())
        return usageError("info", "info needs at least one FILE");
    int32_t page;
    if (!intOption(args, "--page", 1, &page))
        return usageError("info", "--page needs a whole number");
    // Whether the option was given counts, not its value: for an icon file with several pages,
    // --page 1 shows the first page alone, while no --page lists them all.
    bool onePage = args.has("--page");
    bool json = args.has("--json");
    int status = 0;
    // A file that fails sets the status and the loop goes on to the next one; a later success does
    // not clear it.
    for (const std::string& path : args.positional) {
        if (spoolInput(path) != 0) {
            status = 1;
            continue;
        }
        // A fresh copy for each file, since queryInfo gets its address and a change made for one
        // file must not reach the next.
        int32_t filePage = page;
        FltFileInfo info;
        int32_t rc = queryInfo(path, &filePage, &info);
        // The return code is not looked at here. A first page stored as PNG makes the query answer
        // FLT_FAILURE, but the page count is known by then and the other pages can still be
        // listed.
        if (!onePage && isPageAnswer(info)) {
            if (listPages(path, info.pageCount, json) != 0)
                status = 1;
            continue;
        }
        if (json)
            printInfoJson(path, rc, info);
        else if (rc == FLT_SUCCESS)
            printInfoText(path, info);
        std::fflush(stdout);
        // Here an unreadable page is a failure, unlike in listPages, because the user asked for
        // this very page.
        if (rc == FLT_FAILURE && isPageAnswer(info))
            status = reportFailure(path, rc, pageNotReadable(filePage));
        else if (rc != FLT_SUCCESS)
            status = reportFileFailure(path, rc);
    }
    return status;
}

// ---- load and raw ---------------------------------------------------------------

// Loads into the bitmap and writes OUT; returns the exit status.
static int loadAndWrite(const std::string& path, const std::string& out, ImageKind kind,
                        const LoadRequest& request, FltFileInfo* info, BitmapDesc* bitmap)
{
    // The rows that the progress display expects; it is set again below if the band turns out not
    // to have been used. The bitmap belongs to the caller, which drops it whatever this returns.
    int32_t rows = request.band ? request.bandCount : bitmap->height;
    Progress progress;
    progressStart(&progress, "loading " + path,
                  (uint64_t)(uint32_t)bitmap->bytesPerLine * (uint32_t)bitmap->height, rows);
    LoadOutcome outcome;
    int32_t rc = loadFile(path, request, info, bitmap, &progress, &outcome);
    if (rc != FLT_SUCCESS)
        return reportFileFailure(path, rc);
    std::string pageText;
    if (isIconFormat(info->formatId))
        pageText = "page " + std::to_string(request.page) + " of " +
                   std::to_string(info->pageCount) + ", ";
    std::string size = pageText + sizeText(bitmap->width, bitmap->height, bitmap->bitsPerPixel);
    // Must come before anything that touches pixels: with --discard the bitmap is a bare
    // descriptor without storage, and `kind` is IMAGE_NONE.
    if (request.discard) {
        consolePrintf(stdout, "%s: %d rows delivered and dropped (%s)\n", path.c_str(),
                    (int)outcome.rowsDelivered, size.c_str());
        return 0;
    }
    // The bitmap has the image's full height even for a band, so the writer is told where the band
    // starts. With 100 rows and --band 10 20, topRow is 10, rows is 20 and the message says rows
    // 10 to 29. Where the loader ignored the band, topRow stays 0 and rows becomes 100.
    int32_t topRow = 0;
    if (request.band && !outcome.bandIgnored)
        topRow = request.bandFirst;
    else
        rows = bitmap->height;
    // The fourth byte counts as alpha just for 32-bit icon and cursor pages; for other 32-bit
    // images the writer is told that there is none. iconPageAlpha has to run before writeImage, on
    // the same rows that are written.
    bool alphaByte = isIconFormat(info->formatId) && bitmap->bitsPerPixel == 32;
    if (alphaByte)
        iconPageAlpha(bitmap, topRow, rows);
    std::string problem;
    rc = writeImage(out, kind, bitmap, topRow, rows, alphaByte, &problem);
    if (rc != FLT_SUCCESS)
        return reportFailure(out, rc, problem);
    consolePrintf(stdout, "%s: %s -> %s", path.c_str(), size.c_str(), out.c_str());
    if (request.band && outcome.bandIgnored)
        consolePrintf(stdout, " (run-length data loads whole: the band was not used)");
    else if (request.band)
        consolePrintf(stdout, " (rows %d to %d)", (int)topRow, (int)(topRow + rows - 1));
    consolePrintf(stdout, "\n");
    return 0;
}

// True leaves the status alone. False means that the usage error has been reported already and the
// caller has only to return the status.
static bool imageOut(const std::string& command, const std::string& out, ImageKind* kind,
                     int* status)
{
    *kind = imageKindOf(out);
    if (*kind != IMAGE_NONE)
        return true;
    *status = usageError(command, "OUT must end in .png or .pam: " + out);
    return false;
}

int runLoad(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("load", "load needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    LoadRequest request;
    request.discard = args.has("--discard");
    ImageKind kind = IMAGE_NONE;
    int status = 0;
    // With --discard the OUT argument must still be there, but its ending is not examined and no
    // image kind is chosen.
    if (!request.discard && !imageOut("load", out, &kind, &status))
        return status;
    if (!intOption(args, "--page", 1, &request.page))
        return usageError("load", "--page needs a whole number");
    if (!intOption(args, "--block", 64 * 1024, &request.blockBytes) || request.blockBytes < 1)
        return usageError("load", "--block needs a number of bytes above 0");
    if (args.has("--band")) {
        request.band = true;
        if (!parseInt(args.value("--band", 0), &request.bandFirst) ||
            !parseInt(args.value("--band", 1), &request.bandCount) || request.bandFirst < 0 ||
            request.bandCount < 1)
            return usageError("load", "--band needs FIRST (0 or more) and COUNT (1 or more)");
    }

    status = spoolInput(path);
    if (status != 0)
        return status;
    FltFileInfo info;
    int32_t rc = queryInfo(path, &request.page, &info);
    if (rc == FLT_FAILURE && isPageAnswer(info))
        return reportFailure(path, rc, pageNotReadable(request.page));
    if (rc != FLT_SUCCESS)
        return reportFileFailure(path, rc);
    // Can be checked only now, when the query has given the height. The sum is made in 64 bits,
    // because FIRST may be 2147483647 and adding COUNT would overflow. Of 100 rows, --band 90 10
    // is accepted and --band 91 10 is refused.
    if (request.band && (int64_t)request.bandFirst + request.bandCount > info.height)
        return usageError("load", "--band " + std::to_string(request.bandFirst) + " " +
                                      std::to_string(request.bandCount) +
                                      " reaches past the image's " +
                                      std::to_string(info.height) + " rows");
    // Done before the bitmap is made, so that an image too large is refused with the amount of
    // memory it needs.
    if (!request.discard) {
        status = checkImageFits(path, info.width, info.height, info.bitsPerPixel, kind,
                                request.band ? request.bandCount : info.height);
        if (status != 0)
            return status;
    }

    // Discarding needs no storage: a descriptor alone, so memory does not
    // grow with the image.
    BitmapDesc bitmap{};
    // Both ways fill the same descriptor, so the loader sees the same width, height and depth;
    // they differ in whether pixels are allocated.
    if (request.discard)
        rc = krnBitmapInit(&bitmap, BITMAP_DESC_SIZE, info.width, info.height, info.bitsPerPixel);
    else
        rc = zxkBitmapNew(&bitmap, info.width, info.height, info.bitsPerPixel);
    if (rc != FLT_SUCCESS)
        return reportFailure(path, rc,
                             "ZXKRN cannot hold an image of " +
                                 sizeText(info.width, info.height, info.bitsPerPixel) + ": " +
                                 noMemoryWords());
    status = loadAndWrite(path, out, kind, request, &info, &bitmap);
    zxkBitmapDrop(&bitmap);
    return status;
}

struct CompressionName {
    const char* name;
    int32_t formatId;
};

// No row may have the id 0: runRaw uses 0 to mean that the given name was not found.
const CompressionName kRawCompressions[] = {
    {"none", FMT_RAW},
    {"rle4", FMT_RAW_RLE4},
    {"rle8", FMT_RAW_RLE8},
    {"bitfields", FMT_RAW_BITFIELDS},
};

static bool parseMasks(const std::string& text, uint32_t masks[3])
{
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        bool last = i == 2;
        // A comma must follow the first two numbers and not the third. "1,2" fails at the second
        // number, which has no comma after it, and "1,2,3,4" fails at the third, which has one. On
        // failure the earlier masks may have been written already, so the caller must not use the
        // array.
        if (last != (comma == std::string::npos))
            return false;
        std::string part = text.substr(start, last ? std::string::npos : comma - start);
        if (!parseUnsigned(part, &masks[i]))
            return false;
        // After the third number `comma` is npos and this wraps to 0, but the loop ends there and
        // the value is not used.
        start = comma + 1;
    }
    return true;
}

// A palette file: 4-byte entries, blue, green, red and a reserved byte.
static int readPaletteFile(const std::string& path, FltRawDataInfo* raw)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return reportFileFailure(path, FLT_ERR_OPEN_READ);
    // One byte more than 256 entries of 4, so that a longer file shows itself by filling the
    // buffer: 1025 bytes read means "1025 or more".
    uint8_t bytes[1025];
    size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got == 0 || got % 4 != 0 || got > 1024)
        return reportFailure(path, FLT_ERR_FORMAT,
                             "a palette file holds 1 to 256 entries of 4 bytes (blue, green, "
                             "red, 0); this one has " +
                                 std::to_string(got) + (got > 1024 ? " or more" : "") + " bytes");
    // A short palette fills the first entries alone; the rest keep the zeros that runRaw gave the
    // structure.
    std::memcpy(raw->palette, bytes, got);
    raw->rawFlags |= RAW_PALETTE_GIVEN;
    return 0;
}

int runRaw(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("raw", "raw needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    ImageKind kind;
    int status = 0;
    if (!imageOut("raw", out, &kind, &status))
        return status;
    // Nothing in headerless data tells its size or depth, so these three have no default. The 0
    // passed as fallback below is therefore not used.
    if (!args.has("--width") || !args.has("--height") || !args.has("--bpp"))
        return usageError("raw", "raw needs --width, --height and --bpp");
    int32_t width, height, bpp, offset;
    if (!intOption(args, "--width", 0, &width) || width < 1 ||
        !intOption(args, "--height", 0, &height) || height < 1)
        return usageError("raw", "--width and --height need numbers above 0");
    if (!intOption(args, "--bpp", 0, &bpp) ||
        !(bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
        return usageError("raw", "--bpp needs 1, 2, 4, 8, 16, 24 or 32");
    if (!intOption(args, "--offset", 0, &offset) || offset < 0)
        return usageError("raw", "--offset needs a number of bytes, 0 or more");

    FltFileInfo info{};
    info.formatId = FMT_RAW;
    if (args.has("--compression")) {
        // Cleared first, so that a name which matches no row is told apart from "none", which has
        // the id FMT_RAW.
        info.formatId = 0;
        for (const CompressionName& c : kRawCompressions)
            if (args.value("--compression") == c.name)
                info.formatId = c.formatId;
        if (info.formatId == 0)
            return usageError("raw", "--compression needs none, rle4, rle8 or bitfields");
    }
    FltRawDataInfo raw{};
    raw.dataOffset = offset;
    if (args.has("--masks")) {
        uint32_t masks[3];
        if (!parseMasks(args.value("--masks"), masks))
            return usageError("raw", "--masks needs three numbers R,G,B, such as 0xF800,0x07E0,0x001F");
        raw.redMask = masks[0];
        raw.greenMask = masks[1];
        raw.blueMask = masks[2];
        raw.rawFlags |= RAW_MASKS_GIVEN;
    }
    // The palette file is read before the input is spooled, so a bad palette ends the command
    // without touching FILE.
    if (args.has("--palette") && readPaletteFile(args.value("--palette"), &raw) != 0)
        return 1;
    status = spoolInput(path);
    if (status == 0)
        status = checkImageFits(path, width, height, bpp, kind, height);
    if (status != 0)
        return status;

    BitmapDesc bitmap{};
    int32_t rc = zxkBitmapNew(&bitmap, width, height, bpp);
    if (rc != FLT_SUCCESS)
        return reportFailure(path, rc,
                             "ZXKRN cannot hold an image of " + sizeText(width, height, bpp) +
                                 ": " + noMemoryWords());
    // Set before the load, and repeated in `info` below, so that the bitmap and the description
    // given to the loader agree on which row comes first.
    bitmap.viewPerspective = args.has("--top-down") ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
    info.width = width;
    info.height = height;
    info.bitsPerPixel = bpp;
    info.viewPerspective = bitmap.viewPerspective;
    LoadRequest request;
    request.raw = &raw;
    // Tells --offset 0 from no --offset at all; dataOffset is 0 in both cases.
    request.useDataOffset = args.has("--offset");
    status = loadAndWrite(path, out, kind, request, &info, &bitmap);
    zxkBitmapDrop(&bitmap);
    return status;
}

// ---- save ---------------------------------------------------------------------

// Depths the module writes in each format.
static bool depthAllowed(int32_t formatId, int32_t bitsPerPixel)
{
    // Neither bmp-rle nor the OS/2 and icon formats take 16 or 32 bits. A depth of 2 is refused
    // for every format, though runRaw can load it.
    if (bitsPerPixel == 16 || bitsPerPixel == 32)
        return formatId == FMT_BMP;
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24;
}

// What a save reads: a bitmap held whole, or the rows of a streamed source.
struct SaveInput {
    // Memory held here is released by dropInput, as is what `stream` holds.
    BitmapDesc whole{};
    StreamSource stream;
    // Points to `whole`, or to a bitmap inside `stream`, and is null until there is something to
    // save. As it points into this same structure, a SaveInput must not be copied or moved once it
    // is filled.
    BitmapDesc* source = nullptr;
    bool hasAlpha = false;
};

static void dropInput(SaveInput* input)
{
    // Runs after failed reads too, and after readSource has closed the stream itself, so
    // streamClose has to accept a stream that was never opened or is closed already.
    streamClose(&input->stream);
    // A picture held whole by readPnm lies in the stream's band and is left to streamClose; only
    // `whole` is dropped here.
    if (input->source == &input->whole)
        zxkBitmapDrop(&input->whole);
    input->source = nullptr;
}

static int streamFailure(const std::string& path, int32_t rc, const std::string& problem)
{
    // The stream's own words win when there are any; otherwise the failure is explained from the
    // code and the state of the file.
    return problem.empty() ? reportFileFailure(path, rc) : reportFailure(path, rc, problem);
}

// A PNM or PAM picture, streamed or (`wholeImage`) held in one band.
static int readPnm(const std::string& path, bool wholeImage, SaveInput* input)
{
    std::string problem;
    int32_t rc = streamPnmOpen(path, wholeImage, &input->stream, &problem);
    if (rc != FLT_SUCCESS)
        return streamFailure(path, rc, problem);
    input->hasAlpha = input->stream.hasAlpha;
    // Held whole, the band is the picture itself. Streamed, `bitmap` stands for the full picture,
    // and its rows arrive while the save reads them.
    input->source = wholeImage ? &input->stream.band : &input->stream.bitmap;
    if (wholeImage)
        zxkBitmapSetHasAlpha(input->source, input->hasAlpha);
    return 0;
}

// Reads IN through the module, or through stb_image when the module does
// not take it and the file is a picture that stb_image knows. Where
// `mayStream`, a bitmap that the module reads uncompressed and a PNM or PAM
// picture are read a band at a time while the save writes: memory then
// stays the same for any height.
static int readSource(const std::string& path, bool mayStream, SaveInput* input)
{
    int status = spoolInput(path);
    if (status != 0)
        return status;
    // Two conditions: the caller allows it, and the band setting is not 0, which turns streaming
    // off and holds every source whole.
    bool streams = mayStream && bandRowsSetting() != 0;
    // A save from an icon or cursor file takes its first page; the --page option speaks of OUT.
    int32_t page = 1;
    FltFileInfo info;
    int32_t rc = queryInfo(path, &page, &info);
    // Must stay ahead of the PNM and stb_image attempts: the file is known to be an icon or cursor
    // file, so its page is reported and no other reader is tried.
    if (rc == FLT_FAILURE && isPageAnswer(info))
        return reportFailure(path, rc, pageNotReadable(page));
    // stb_image would make up the rows of a PNM file cut short: the tool reads them.
    if (rc != FLT_SUCCESS && isPnm(path))
        return readPnm(path, !streams, input);
    if (rc != FLT_SUCCESS && stbReads(path)) {
        std::string problem;
        rc = stbLoad(path, &input->whole, &input->hasAlpha, &problem);
        if (rc != FLT_SUCCESS)
            return reportFailure(path, rc, problem);
        // Set only once the picture is there, as dropInput takes this pointer to mean that `whole`
        // holds something to drop.
        input->source = &input->whole;
        return 0;
    }
    if (rc != FLT_SUCCESS)
        return reportFileFailure(path, rc);
    if (streams) {
        std::string problem;
        // FLT_FAILURE here is no error but the answer that this image cannot be streamed, and the
        // code falls through to holding it whole. Any other code ends the save.
        rc = streamBitmapOpen(path, info, &input->stream, &problem);
        if (rc == FLT_SUCCESS) {
            input->source = &input->stream.bitmap;
            return 0;
        }
        // Closed in both cases, so that a half-opened stream keeps nothing while the image is
        // loaded whole.
        streamClose(&input->stream);
        if (rc != FLT_FAILURE)
            return streamFailure(path, rc, problem);
    }
    // Run-length data, icon pages and saves into icons: the image held whole.
    status = checkImageFits(path, info.width, info.height, info.bitsPerPixel, IMAGE_NONE, 0);
    if (status != 0)
        return status;
    BitmapDesc* bitmap = &input->whole;
    rc = zxkBitmapNew(bitmap, info.width, info.height, info.bitsPerPixel);
    if (rc != FLT_SUCCESS)
        return reportFailure(path, rc,
                             "ZXKRN cannot hold an image of " +
                                 sizeText(info.width, info.height, info.bitsPerPixel) + ": " +
                                 noMemoryWords());
    // Set before the load, not after it: if loadFile fails, dropInput finds the bitmap through
    // this pointer and frees it.
    input->source = bitmap;
    Progress progress;
    progressStart(&progress, "loading " + path,
                  (uint64_t)(uint32_t)bitmap->bytesPerLine * (uint32_t)bitmap->height,
                  bitmap->height);
    LoadRequest request;
    LoadOutcome outcome;
    rc = loadFile(path, request, &info, bitmap, &progress, &outcome);
    if (rc != FLT_SUCCESS)
        return reportFileFailure(path, rc);
    // The fourth byte of a 32-bit icon page is alpha, as Windows shows it.
    if (isIconFormat(info.formatId) && info.bitsPerPixel == 32) {
        // The flag is recorded twice: on the bitmap for the code that saves it, and in `input` for
        // the choice of depth in runSave.
        iconPageAlpha(bitmap, 0, bitmap->height);
        zxkBitmapSetHasAlpha(bitmap, 1);
        input->hasAlpha = true;
    }
    return 0;
}

static int saveSource(const std::string& in, const std::string& out, SaveInput* input,
                      SaveRequest* request)
{
    BitmapDesc* bitmap = input->source;
    // Kept because saveFile may change the request: bmp-rle at 24 bits is written as an
    // uncompressed bitmap. The original value decides how a failure is worded and whether the note
    // about run-length coding is printed.
    int32_t askedFormat = request->formatId;
    Progress progress;
    progressStart(&progress, "saving " + out,
                  (uint64_t)(uint32_t)bitmap->bytesPerLine * (uint32_t)bitmap->height,
                  bitmap->height);
    std::string problem;
    int32_t rc = saveFile(out, bitmap, request, &progress, &problem);
    // A streamed source that failed ended the save: IN is at fault, and OUT
    // was left as it was.
    if (rc != FLT_SUCCESS && input->stream.failure != 0)
        return streamFailure(in, input->stream.failure, input->stream.problem);
    // Stands before the general `problem` branch, so this wording is used even when saveFile gave
    // one of its own.
    if (rc == FLT_ERR_FORMAT && isIconFormat(askedFormat))
        return reportFailure(out, rc, "not an icon or cursor file, so it has no pages to add to "
                                      "or replace");
    if (rc != FLT_SUCCESS && !problem.empty())
        return reportFailure(out, rc, problem);
    if (rc != FLT_SUCCESS)
        return reportFileFailure(out, rc);
    consolePrintf(stdout, "%s: %s, %s", out.c_str(), formatLabel(request->formatId).c_str(),
                sizeText(bitmap->width, bitmap->height, request->bitsPerPixel).c_str());
    if (request->formatId != askedFormat)
        consolePrintf(stdout, " (run-length coding takes 4 or 8 bits per pixel: written uncompressed)");
    if (isIconFormat(request->formatId)) {
        int32_t page = 1;
        FltFileInfo info;
        // Asks the finished file, since the count depends on the pages OUT had before. If the
        // query fails, the phrase is left out and the save still counts as done.
        if (queryInfo(out, &page, &info) == FLT_SUCCESS)
            consolePrintf(stdout, "; the file now has %d page%s", (int)info.pageCount,
                        info.pageCount == 1 ? "" : "s");
    }
    consolePrintf(stdout, "\n");
    return 0;
}

int runSave(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("save", "save needs IN and OUT");
    const std::string& in = args.positional[0];
    const std::string& out = args.positional[1];
    // The format comes from this option alone; the ending of OUT is not looked at.
    if (!args.has("--format"))
        return usageError("save", "save needs --format");
    const FormatName* format = formatByName(args.value("--format"));
    if (format == nullptr)
        return usageError("save", "unknown format '" + args.value("--format") +
                                      "': use bmp, bmp-rle, os2, os2v2, ico or cur");
    SaveRequest request;
    request.formatId = format->formatId;
    // Any whole number is passed on without a check against depthAllowed, which serves just the
    // choice of a default; a depth that the format cannot take is left for saveFile to refuse.
    int32_t askedBpp = 0;
    if (args.has("--bpp") && !parseInt(args.value("--bpp"), &askedBpp))
        return usageError("save", "--bpp needs a number of bits per pixel");
    if (!intOption(args, "--page", 1, &request.page))
        return usageError("save", "--page needs a whole number");
    request.insert = args.has("--insert");
    request.replace = args.has("--replace");
    // Adding a page appends it after the last one: an insert at page -1,
    // which also makes a new one-page file where OUT is missing or empty.
    if (args.has("--add-page")) {
        if (!isIconFormat(request.formatId))
            return usageError("save", "--add-page adds a page to an icon or cursor file: use "
                                      "--format ico or cur");
        if (request.replace || args.has("--page"))
            return usageError("save", "--add-page appends after the last page: it takes no "
                                      "--page and no --replace");
        request.insert = true;
        request.page = -1;
    }

    // Icons and cursors are small, and their mask is made from the whole image.
    SaveInput input;
    int status = readSource(in, !isIconFormat(request.formatId), &input);
    if (status == 0) {
        // Without --bpp the source's depth is kept where the format takes it: 8 bits into an icon
        // stays 8. Otherwise it becomes 24, as for a 32-bit source saved as os2, or 32 when there
        // is alpha and the format is bmp, the one that can hold it.
        int32_t sourceBpp = input.source->bitsPerPixel;
        if (args.has("--bpp"))
            request.bitsPerPixel = askedBpp;
        else if (depthAllowed(request.formatId, sourceBpp))
            request.bitsPerPixel = sourceBpp;
        else
            request.bitsPerPixel = input.hasAlpha && request.formatId == FMT_BMP ? 32 : 24;
        status = saveSource(in, out, &input, &request);
    }
    // After the save, not before, because a streamed source is still being read while OUT is
    // written. It runs on failure as well.
    dropInput(&input);
    return status;
}

// ---- delete-page ------------------------------------------------------------------

int runDeletePage(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("delete-page", "delete-page needs FILE and N");
    const std::string& path = args.positional[0];
    int32_t page;
    // Whether the file has such a page is left to deleteFilePage.
    if (!parseInt(args.positional[1], &page))
        return usageError("delete-page", "N must be a whole number: " + args.positional[1]);
    std::string problem;
    int32_t rc = deleteFilePage(path, page, &problem);
    // The tests go from the most telling to the most general: a folder, then the words that
    // deleteFilePage gave, then the system's reason, then the bare code. An earlier general branch
    // would hide the better message.
    if (rc == FLT_ERR_OPEN && isFolder(path))
        return reportFailure(path, rc, "this is a folder, not a file");
    if (rc != FLT_SUCCESS && !problem.empty())
        return reportFailure(path, rc, problem);
    if (rc == FLT_ERR_OPEN) {
        std::string reason = fileReason(path);
        return reportFailure(path, rc,
                             "the file cannot be opened for editing" +
                                 (reason.empty() ? std::string() : ": " + reason));
    }
    if (rc == FLT_ERR_FORMAT)
        return reportFailure(path, rc, "not an icon or cursor file: only those have pages");
    if (rc != FLT_SUCCESS)
        return reportFailure(path, rc);
    // Page 1 is queried merely to learn the count after the edit. If that does not succeed, the
    // deletion is reported without a count and the exit status stays 0.
    int32_t first = 1;
    FltFileInfo info;
    if (queryInfo(path, &first, &info) == FLT_SUCCESS)
        consolePrintf(stdout, "%s: page %d deleted; %d page%s left\n", path.c_str(), (int)page,
                    (int)info.pageCount, info.pageCount == 1 ? "" : "s");
    else
        consolePrintf(stdout, "%s: page %d deleted\n", path.c_str(), (int)page);
    return 0;
}
