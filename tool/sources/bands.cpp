#include "sources/bands.h"

#include <cstdlib>

#include "report/report.h"

// A band this large stays in a core's second-level cache between its load
// and its rows' coding (a few per cent faster than 4 MiB bands) and costs a
// file open per 512 KiB.
constexpr uint64_t BAND_BYTES = 512u << 10;

int32_t bandRowsSetting()
{
    // For tests: bands of a few rows, or none, show that every way gives the same file.
    const char* text = std::getenv("ZXBMP_BAND_ROWS");
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    long rows = std::strtol(text, &end, 10);
    return *end == '\0' && rows >= 0 && rows <= INT32_MAX ? (int32_t)rows : -1;
}

int32_t chooseBandRows(BandWindow* window, int32_t height, uint64_t rowBytes, int32_t extraRows,
                       uint64_t fixedBytes, bool wholeImage, std::string* problem)
{
    int32_t setting = bandRowsSetting();
    uint64_t rows = wholeImage    ? (uint64_t)height
                    : setting > 0 ? (uint64_t)setting
                                  : BAND_BYTES / (rowBytes != 0 ? rowBytes : 1);
    if (rows < 1)
        rows = 1;
    if (rows > (uint64_t)height)
        rows = (uint64_t)height;
    uint64_t limit = zxkMemoryLimit();
    auto needed = [&](uint64_t bandRows) { return (bandRows + extraRows) * rowBytes + fixedBytes; };
    if (!wholeImage && needed(rows) > limit && limit > fixedBytes)
        rows = (limit - fixedBytes) / (rowBytes != 0 ? rowBytes : 1) - extraRows;
    if (rows < 1 || rows > (uint64_t)height || needed(rows) > limit) {
        uint64_t least = needed(wholeImage ? (uint64_t)height : 1);
        *problem = memoryLimitWords(least);
        return FLT_ERR_NOMEM;
    }
    window->capacity = (int32_t)rows;
    return FLT_SUCCESS;
}

int32_t bandStartFor(const BandWindow& window, int32_t storedRow)
{
    if (storedRow >= window.first)
        return storedRow;
    int32_t first = storedRow + 1 - window.capacity;
    return first > 0 ? first : 0;
}

bool inBand(const BandWindow& window, int32_t storedRow)
{
    return storedRow >= window.first && storedRow - window.first < window.count;
}

int32_t describeStreamedImage(BitmapDesc* bitmap, int32_t width, int32_t height,
                              int32_t bitsPerPixel, std::string* problem)
{
    int32_t rc = krnBitmapInit(bitmap, BITMAP_DESC_SIZE, width, height, bitsPerPixel);
    if (rc != FLT_SUCCESS)
        *problem = "ZXKRN cannot describe an image of " + sizeWords(width, height, bitsPerPixel) +
                   " (more than 2 GiB of pixels)";
    return rc;
}
