/*
 * Puts result codes, sizes and failures into words and draws the progress line. A failure passes
 * through reportFailure, which settles its words once, then gives them to the request's record and
 * to the error line, so that both say the same. Progress runs apart from that: progressStart
 * decides whether anything is shown, and progressStep and progressEnd do nothing when it said no.
 */
#include "report.h"

#include <cstdio>

#include <unistd.h>

#include "report/console.h"
#include "report/request.h"
#include "interface/codes.h"
#include "report/status.h"
#include "zxkrn.h"

struct CodeText {
    int32_t code;
    const char* name;
    const char* meaning;
};

// findCode takes the first match, so a code needs one row here; without a row it is named UNKNOWN.
// The empty name of FLT_SUCCESS is also what leaves the JSON error field empty after a success.
const CodeText kCodes[] = {
    {FLT_SUCCESS, "", "done"},
    {FLT_FAILURE, "FLT_FAILURE",
     "the layout is known, but its image header is not one the module can use"},
    {FLT_ERR_NOMEM, "FLT_ERR_NOMEM", "not enough memory"},
    {FLT_ERR_SEEK, "FLT_ERR_SEEK",
     "a seek in the file did not land where the headers say: the file is damaged or cut short"},
    {FLT_ERR_WRITE, "FLT_ERR_WRITE",
     "the file could not be written in full"},
    {FLT_ERR_READ, "FLT_ERR_READ", "the file ends before its image data does"},
    {FLT_ERR_FORMAT, "FLT_ERR_FORMAT",
     "not a BMP, OS/2 bitmap, bitmap array, icon or cursor file, or one whose header "
     "holds a value the module does not support"},
    {FLT_ERR_OPEN_READ, "FLT_ERR_OPEN_READ", "the file cannot be opened for reading"},
    {FLT_ERR_SIZE, "FLT_ERR_SIZE", "icons and cursors are at most 255 x 255 pixels"},
    {FLT_ERR_PARAM, "FLT_ERR_PARAM", "the module was given a request it cannot carry out"},
    {FLT_ERR_OPEN, "FLT_ERR_OPEN", "the file cannot be opened for writing"},
    {FLT_ERR_BPP, "FLT_ERR_BPP", "this number of bits per pixel is not allowed for that format"},
    {FLT_ERR_PAGE_RANGE, "FLT_ERR_PAGE_RANGE", "the file has no page of that number"},
    {FLT_ERR_LAST_PAGE, "FLT_ERR_LAST_PAGE", "the only page of a file cannot be deleted"},
};

static const CodeText* findCode(int32_t code)
{
    for (const CodeText& c : kCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}

const char* codeName(int32_t code)
{
    const CodeText* c = findCode(code);
    return c != nullptr ? c->name : "UNKNOWN";
}

const char* codeMeaning(int32_t code)
{
    const CodeText* c = findCode(code);
    return c != nullptr ? c->meaning : "a failure the tool has no words for";
}

std::string bytesWords(uint64_t bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    uint64_t value = bytes;
    // Moves up a unit only while the division is exact, so no digits are lost: 655360 becomes 640
    // KiB, but 1536 stays 1536 bytes.
    while (unit < 4 && value >= 1024 && value % 1024 == 0) {
        value /= 1024;
        ++unit;
    }
    // A large count that is no whole number of KiB is rounded to a tenth of a MiB instead:
    // 12897485 bytes give 12.3 MiB.
    if (unit == 0 && bytes >= 1024 * 1024) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", (double)bytes / (1024.0 * 1024.0));
        return text;
    }
    return std::to_string((unsigned long long)value) + " " + units[unit];
}

std::string memoryLimitWords(uint64_t neededBytes)
{
    std::string need = neededBytes != 0 ? " (" + bytesWords(neededBytes) + ")" : "";
    return "the image needs more memory" + need + " than the limit of " +
           bytesWords(zxkMemoryLimit()) +
           "; raise it with --memory-limit SIZE or ZXBMP_MEMORY_LIMIT=SIZE (K, M or G)";
}

std::string noMemoryWords()
{
    // The size that was refused is not known here, so 0 is passed and the words leave the amount
    // out.
    if (zxkMemoryRefusals() > 0)
        return memoryLimitWords(0);
    return "not enough memory: the system refused it";
}

std::string failureWords(int32_t code, const std::string& meaning)
{
    // Words from the caller win over the table, even for FLT_ERR_NOMEM.
    if (!meaning.empty())
        return meaning;
    return code == FLT_ERR_NOMEM ? noMemoryWords() : codeMeaning(code);
}

int reportFailure(const std::string& file, int32_t code, const std::string& meaning)
{
    // Made before anything is noted or printed, and used for the record and the line alike.
    std::string words = failureWords(code, meaning);
    consoleNoteFailure(code);
    requestFailed(file, code, words);
    consolePrintf(stderr, "zxbmp: %s: %s (%d): %s\n", file.c_str(), codeName(code), (int)code,
                  words.c_str());
    return 1;
}

constexpr uint64_t PROGRESS_MIN_BYTES = 64ull << 20;

void progressStart(Progress* progress, const std::string& label, uint64_t pixelBytes,
                   int64_t totalRows)
{
    progress->label = label;
    progress->totalRows = totalRows;
    progress->doneRows = 0;
    // No real percentage equals -1, so the first step is drawn even at 0%. The test for totalRows
    // above 0 just below also guards the division in progressStep.
    progress->lastPercent = -1;
    // The jobs of a batch print whole lines, in order: no progress between them.
    progress->shown = !statusQuiet() && pixelBytes > PROGRESS_MIN_BYTES && totalRows > 0 &&
                      isatty(STDERR_FILENO) && !consoleCapturing();
}

void progressStep(Progress* progress, int64_t doneRows)
{
    if (!progress->shown)
        return;
    progress->doneRows = doneRows;
    // Run-length data ignores a band and may bring more rows than counted on.
    int percent = doneRows >= progress->totalRows ? 100 : (int)(doneRows * 100 / progress->totalRows);
    // Redraws only when the whole percentage changes, so a transfer of many thousand rows writes
    // about a hundred times.
    if (percent == progress->lastPercent)
        return;
    progress->lastPercent = percent;
    // The carriage return goes back over the line already drawn, and the fixed width of the number
    // makes each text cover the last one in full.
    std::fprintf(stderr, "\rzxbmp: %s: %3d%%", progress->label.c_str(), percent);
    std::fflush(stderr);
}

void progressEnd(Progress* progress)
{
    if (!progress->shown)
        return;
    // Leaves the redrawn line, so that later output starts on its own. Clearing shown makes a
    // second call do nothing.
    std::fprintf(stderr, "\n");
    progress->shown = false;
}

std::string sizeWords(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    return std::to_string(width) + " x " + std::to_string(height) + ", " +
           std::to_string(bitsPerPixel) + " bits per pixel";
}

std::string noPictureWords(int64_t width, int64_t height)
{
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels: it holds no picture";
}
