#include "stream.h"

#include <cstdlib>
#include <cstring>

#include "input.h"
#include "interface/entry.h"
#include "report.h"
#include "rows.h"

namespace {

// A band this large stays in a core's second-level cache between its load
// and its rows' coding (a few per cent faster than 4 MiB bands) and costs a
// file open per 512 KiB.
constexpr uint64_t BAND_BYTES = 512u << 10;
constexpr int32_t BAND_READ_BLOCK = 64 * 1024;
// Past this a PNM header is no header.
constexpr size_t PNM_HEADER_MAX = 64 * 1024;

std::string sizeWords(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    return std::to_string(width) + " x " + std::to_string(height) + ", " +
           std::to_string(bitsPerPixel) + " bits per pixel";
}

// Rows a band holds: ZXBMP_BAND_ROWS, or 512 KiB of them, at most the
// image's; fewer when the memory limit wants it. Each band row costs
// `rowBytes`, `extraRows` more are held beside the band, and `fixedBytes`
// the save's other buffers. 0, or FLT_ERR_NOMEM with *problem.
int32_t chooseCapacity(StreamSource* source, int32_t height, uint64_t rowBytes,
                       int32_t extraRows, uint64_t fixedBytes, bool wholeImage,
                       std::string* problem)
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
    source->capacity = (int32_t)rows;
    return FLT_SUCCESS;
}

// The save's source: the image's size and depth, rows from the provider.
int32_t describeSource(StreamSource* source, int32_t width, int32_t height, int32_t bitsPerPixel,
                       std::string* problem)
{
    int32_t rc = krnBitmapInit(&source->bitmap, BITMAP_DESC_SIZE, width, height, bitsPerPixel);
    if (rc != FLT_SUCCESS)
        *problem = "ZXKRN cannot describe an image of " + sizeWords(width, height, bitsPerPixel) +
                   " (more than 2 GiB of pixels)";
    return rc;
}

// The first band below the row the save asks for when it goes down the
// rows; else a band that starts at it.
int32_t bandStartFor(const StreamSource* source, int32_t storedRow)
{
    if (storedRow >= source->first)
        return storedRow;
    int32_t first = storedRow + 1 - source->capacity;
    return first > 0 ? first : 0;
}

bool inBand(const StreamSource* source, int32_t storedRow)
{
    return storedRow >= source->first && storedRow - source->first < source->count;
}

const uint8_t* failed(StreamSource* source, int32_t rc, const std::string& problem, int32_t* out)
{
    if (source->failure == 0) {
        source->failure = rc;
        source->problem = problem;
    }
    *out = rc;
    return nullptr;
}

// ---- Bitmap files through band loads of the module ------------------------------

struct BandLoad {
    StreamSource* source;
    int32_t rows;
};

// Keeps each row at its place in the band. A first row without ROW_NOT_RLE
// is run-length data, which the module delivers whole: the load stops.
int32_t ZXAPI bandRow(FltFileInfo*, BitmapDesc* bitmap, uint8_t* row, uint32_t rowFlags,
                      int32_t rowNumber, int32_t, uint32_t callbackData)
{
    BandLoad* load = (BandLoad*)(uintptr_t)callbackData;
    if ((rowFlags & ROW_NOT_RLE) == 0) {
        load->source->runLength = true;
        return FLT_FAILURE;
    }
    uint8_t* out = zxkBitmapRow(bitmap, rowNumber);
    if (out == nullptr || row == nullptr)
        return FLT_ERR_PARAM;
    std::memcpy(out, row, (uint32_t)bitmap->bytesPerLine);
    ++load->rows;
    return FLT_SUCCESS;
}

// Stored rows first .. first + capacity - 1 into the band, and one row more
// where the image has it: the module accepts a short last row of a pass, so
// the row past the band is the one that may end short without its loss
// going unseen (the file's own last row is accepted as a whole load does).
int32_t loadBand(StreamSource* source, int32_t first)
{
    int32_t height = source->info.height;
    int32_t passRows = height - first < source->capacity + 1 ? height - first : source->capacity + 1;
    FltFileInfo info = source->info;
    FltLoadOptions options{};
    options.pageNumber = 1;
    BandLoad load{source, 0};
    FltLoadParams params{};
    params.fileName = inputPath(source->path);
    params.bitmap = &source->band;
    params.rowCallback = bandRow;
    params.rowCallbackData = (uint32_t)(uintptr_t)&load;
    params.readBufferSize = BAND_READ_BLOCK;
    params.fileInfo = &info;
    params.loadOptions = &options;
    params.bandEnabled = 1;
    // The module counts the skipped rows from the end for a bottom-up file.
    params.bandFirstRow = first;
    params.bandTopRow = height - passRows - first;
    params.bandRowCount = passRows;
    source->count = 0;
    int32_t rc = fltLoad(&params);
    if (rc != FLT_SUCCESS)
        return rc;
    if (load.rows != passRows)
        return FLT_ERR_READ;
    source->first = first;
    source->count = passRows < source->capacity ? passRows : source->capacity;
    return FLT_SUCCESS;
}

const uint8_t* ZXAPI bitmapFileRow(void* context, int32_t storedRow, int32_t* rc)
{
    StreamSource* source = (StreamSource*)context;
    if (!inBand(source, storedRow)) {
        int32_t loaded = loadBand(source, bandStartFor(source, storedRow));
        if (loaded != FLT_SUCCESS)
            return failed(source, loaded, "", rc);
    }
    *rc = FLT_SUCCESS;
    return zxkBitmapRow(&source->band, storedRow - source->first);
}

// ---- PNM and PAM files, read by the tool ------------------------------------------

struct PnmHeader {
    uint32_t width = 0, height = 0, samples = 0, maxValue = 0;
    size_t dataOffset = 0;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A decimal number of at most 9 digits at text[*at], after white space and
// comments.
bool pnmNumber(const std::string& text, size_t* at, uint32_t* out)
{
    size_t i = *at;
    for (;;) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i < text.size() && text[i] == '#') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r')
                ++i;
            continue;
        }
        break;
    }
    uint32_t value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10) {
        value = value * 10 + (uint32_t)(text[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > 9 || (i < text.size() && !isSpace(text[i]) && text[i] != '#'))
        return false;
    *at = i;
    *out = value;
    return true;
}

// P5 and P6: width, height and largest value, then one white space byte.
bool parsePnm(const std::string& text, PnmHeader* header)
{
    size_t at = 2;
    header->samples = text[1] == '5' ? 1 : 3;
    if (!pnmNumber(text, &at, &header->width) || !pnmNumber(text, &at, &header->height) ||
        !pnmNumber(text, &at, &header->maxValue) || at >= text.size() || !isSpace(text[at]))
        return false;
    header->dataOffset = at + 1;
    return true;
}

// P7: lines of a keyword and its value up to ENDHDR; the tuple type is told
// by the depth.
bool parsePam(const std::string& text, PnmHeader* header)
{
    size_t at = 2;
    if (text.size() < 3 || text[2] != '\n')
        return false;
    at = 3;
    for (;;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t start = 0;
        while (start < line.size() && isSpace(line[start]))
            ++start;
        if (start == line.size() || line[start] == '#')
            continue;
        size_t keyEnd = start;
        while (keyEnd < line.size() && !isSpace(line[keyEnd]))
            ++keyEnd;
        std::string key = line.substr(start, keyEnd - start);
        if (key == "ENDHDR") {
            header->dataOffset = at;
            return true;
        }
        uint32_t* field = key == "WIDTH"    ? &header->width
                          : key == "HEIGHT" ? &header->height
                          : key == "DEPTH"  ? &header->samples
                          : key == "MAXVAL" ? &header->maxValue
                                            : nullptr;
        if (field == nullptr)
            continue;  // TUPLTYPE and what a later writer may add
        size_t numberAt = keyEnd;
        std::string rest = line + " ";
        if (!pnmNumber(rest, &numberAt, field))
            return false;
    }
}

bool seekTo(FILE* file, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, (__int64)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

uint64_t fileSize(FILE* file)
{
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return 0;
    __int64 size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(file);
#endif
    return size > 0 ? (uint64_t)size : 0;
}

// One row of samples as 8 bits each, in place: a largest value other than
// 255 is scaled to it, rounded.
void samplesTo8(const StreamSource* source, uint8_t* row, uint32_t count)
{
    uint32_t maxValue = source->maxValue;
    if (maxValue == 255)
        return;
    if (maxValue < 256) {
        uint8_t scaled[256];
        for (uint32_t v = 0; v < 256; ++v)
            scaled[v] = (uint8_t)(v >= maxValue ? 255 : (v * 255 + maxValue / 2) / maxValue);
        for (uint32_t i = 0; i < count; ++i)
            row[i] = scaled[row[i]];
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = (uint32_t)row[2 * i] << 8 | row[2 * i + 1];
        row[i] = (uint8_t)(v >= maxValue ? 255 : (v * 255 + maxValue / 2) / maxValue);
    }
}

// Red, green, blue (or grey) and alpha samples to blue, green, red (and alpha).
void pnmRowToStored(const StreamSource* source, const uint8_t* from, uint8_t* to)
{
    uint32_t width = (uint32_t)source->bitmap.width;
    switch (source->samples) {
    case 1:
        for (uint32_t x = 0; x < width; ++x, to += 3)
            to[0] = to[1] = to[2] = from[x];
        break;
    case 2:
        for (uint32_t x = 0; x < width; ++x, from += 2, to += 4) {
            to[0] = to[1] = to[2] = from[0];
            to[3] = from[1];
        }
        break;
    case 3:
        for (uint32_t x = 0; x < width; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
        break;
    default:
        for (uint32_t x = 0; x < width; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
        break;
    }
}

// Stored rows first .. first + capacity - 1, which are image rows counted
// from the bottom, and lie together in the file in the other order.
int32_t loadPnmBand(StreamSource* source, int32_t first, std::string* problem)
{
    int32_t height = source->bitmap.height;
    int32_t rows = height - first < source->capacity ? height - first : source->capacity;
    uint32_t topRow = (uint32_t)(height - first - rows);
    source->count = 0;
    size_t bytes = (size_t)rows * source->fileRowBytes;
    size_t got = 0;
    if (seekTo(source->file, source->dataOffset + (uint64_t)topRow * source->fileRowBytes))
        got = std::fread(source->fileRows, 1, bytes, source->file);
    if (got < bytes) {
        *problem = "the file ends (or cannot be read) in row " +
                   std::to_string(topRow + got / source->fileRowBytes) + " of " +
                   std::to_string(height) + " of its pixels";
        return FLT_ERR_READ;
    }
    uint32_t samples = (uint32_t)source->bitmap.width * source->samples;
    for (int32_t k = 0; k < rows; ++k) {
        uint8_t* from = source->fileRows + (size_t)k * source->fileRowBytes;
        samplesTo8(source, from, samples);
        pnmRowToStored(source, from, zxkBitmapRow(&source->band, rows - 1 - k));
    }
    source->first = first;
    source->count = rows;
    return FLT_SUCCESS;
}

const uint8_t* ZXAPI pnmFileRow(void* context, int32_t storedRow, int32_t* rc)
{
    StreamSource* source = (StreamSource*)context;
    if (!inBand(source, storedRow)) {
        std::string problem;
        int32_t loaded = loadPnmBand(source, bandStartFor(source, storedRow), &problem);
        if (loaded != FLT_SUCCESS)
            return failed(source, loaded, problem, rc);
    }
    *rc = FLT_SUCCESS;
    return zxkBitmapRow(&source->band, storedRow - source->first);
}

int32_t readPnmHeader(FILE* file, PnmHeader* header, std::string* problem)
{
    std::string text(PNM_HEADER_MAX, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), file));
    bool parsed = text.size() >= 3 && text[1] == '7' ? parsePam(text, header)
                                                     : parsePnm(text, header);
    if (!parsed) {
        *problem = "its PNM or PAM header cannot be read";
        return FLT_ERR_FORMAT;
    }
    if (header->width < 1 || header->height < 1 || header->width > INT32_MAX ||
        header->height > INT32_MAX || header->samples < 1 || header->samples > 4 ||
        header->maxValue < 1 || header->maxValue > 65535) {
        *problem = "a PNM or PAM header of " + std::to_string(header->width) + " x " +
                   std::to_string(header->height) + ", " + std::to_string(header->samples) +
                   " samples of at most " + std::to_string(header->maxValue) +
                   " a pixel (wanted: 1 to 4 samples of at most 1 to 65535)";
        return FLT_ERR_FORMAT;
    }
    return FLT_SUCCESS;
}

}  // namespace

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

int32_t streamBitmapOpen(const std::string& path, const FltFileInfo& info, StreamSource* source,
                         std::string* problem)
{
    bool icon = info.formatId == FMT_ICO || info.formatId == FMT_CUR || info.pageCount > 0;
    if (icon || info.formatId == FMT_BMP_RLE || info.width <= 0 || info.height <= 0 ||
        bandRowsSetting() == 0)
        return FLT_FAILURE;
    source->path = path;
    source->info = info;
    uint64_t rowBytes = storedRowBytes(info.width, info.bitsPerPixel);
    // The module's row and read block, and the save's row.
    uint64_t fixed = 8 * (uint64_t)(uint32_t)info.width + 2 * BAND_READ_BLOCK;
    int32_t rc = chooseCapacity(source, info.height, rowBytes, 1, fixed, false, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    int32_t bandRows = source->capacity < info.height ? source->capacity + 1 : info.height;
    source->open = true;
    rc = zxkBitmapNew(&source->band, info.width, bandRows, info.bitsPerPixel);
    if (rc != FLT_SUCCESS) {
        source->band = BitmapDesc{};
        *problem = noMemoryWords();
        return rc;
    }
    rc = describeSource(source, info.width, info.height, info.bitsPerPixel, problem);
    if (rc != FLT_SUCCESS) {
        source->bitmap = BitmapDesc{};
        return rc;
    }
    // The band the save starts with: it writes the bottom row first.
    int32_t first = 0;
    if (info.viewPerspective != VIEW_BOTTOM_LEFT && info.height > source->capacity)
        first = info.height - source->capacity;
    rc = loadBand(source, first);
    if (source->runLength)
        return FLT_FAILURE;
    if (rc != FLT_SUCCESS)
        return rc;
    // What the load told the band about the image, the save's source needs.
    BitmapDesc* band = &source->band;
    BitmapDesc* bitmap = &source->bitmap;
    krnBitmapSetPalette(bitmap, zxkBitmapPalette(band), 256);
    bitmap->colors = band->colors;
    bitmap->viewPerspective = band->viewPerspective;
    bitmap->order = band->order;
    bitmap->xResolution = band->xResolution;
    bitmap->yResolution = band->yResolution;
    ZxkRowProvider provider{bitmapFileRow, source};
    zxkBitmapSetRowProvider(bitmap, &provider);
    return FLT_SUCCESS;
}

StreamRowFunction bitmapFileRowOf(StreamSource*)
{
    return bitmapFileRow;
}

bool isPnm(const std::string& path)
{
    FILE* file = std::fopen(inputPath(path), "rb");
    if (file == nullptr)
        return false;
    char start[3];
    bool pnm = std::fread(start, 1, sizeof start, file) == sizeof start && start[0] == 'P' &&
               (start[1] == '5' || start[1] == '6' || start[1] == '7') && isSpace(start[2]);
    std::fclose(file);
    return pnm;
}

int32_t streamPnmOpen(const std::string& path, bool wholeImage, StreamSource* source,
                      std::string* problem)
{
    source->open = true;
    source->file = std::fopen(inputPath(path), "rb");
    if (source->file == nullptr)
        return FLT_ERR_OPEN_READ;
    PnmHeader header;
    int32_t rc = readPnmHeader(source->file, &header, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    int32_t width = (int32_t)header.width;
    int32_t height = (int32_t)header.height;
    source->samples = header.samples;
    source->maxValue = header.maxValue;
    source->dataOffset = header.dataOffset;
    source->hasAlpha = header.samples == 2 || header.samples == 4;
    int32_t bpp = source->hasAlpha ? 32 : 24;
    uint64_t fileRowBytes =
        (uint64_t)header.width * header.samples * (header.maxValue > 255 ? 2 : 1);
    uint64_t pixelBytes = fileRowBytes * header.height;
    uint64_t size = fileSize(source->file);
    if (size < header.dataOffset || size - header.dataOffset < pixelBytes) {
        *problem = "the file ends before its pixels do: it holds " +
                   std::to_string(size < header.dataOffset ? 0 : size - header.dataOffset) +
                   " of the " + std::to_string(pixelBytes) + " bytes of " +
                   sizeWords(width, height, bpp);
        return FLT_ERR_READ;
    }
    uint64_t rowBytes = storedRowBytes(width, bpp);
    if (fileRowBytes > INT32_MAX || rowBytes > INT32_MAX) {
        *problem = memoryLimitWords(fileRowBytes + rowBytes);
        return FLT_ERR_NOMEM;
    }
    source->fileRowBytes = (uint32_t)fileRowBytes;
    uint64_t fixed = 4 * (uint64_t)header.width;  // the save's row
    rc = chooseCapacity(source, height, rowBytes + fileRowBytes, 0, fixed, wholeImage, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    uint64_t readBytes = (uint64_t)source->capacity * fileRowBytes;
    source->fileRows = readBytes <= UINT32_MAX ? (uint8_t*)krnMemAlloc((uint32_t)readBytes) : nullptr;
    if (source->fileRows == nullptr) {
        *problem = noMemoryWords();
        return FLT_ERR_NOMEM;
    }
    rc = zxkBitmapNew(&source->band, width, source->capacity, bpp);
    if (rc != FLT_SUCCESS) {
        source->band = BitmapDesc{};
        *problem = noMemoryWords();
        return rc;
    }
    rc = describeSource(source, width, height, bpp, problem);
    if (rc != FLT_SUCCESS) {
        source->bitmap = BitmapDesc{};
        return rc;
    }
    zxkBitmapSetHasAlpha(&source->bitmap, source->hasAlpha);
    rc = loadPnmBand(source, 0, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    ZxkRowProvider provider{pnmFileRow, source};
    zxkBitmapSetRowProvider(&source->bitmap, &provider);
    return FLT_SUCCESS;
}

void streamClose(StreamSource* source)
{
    if (!source->open)
        return;
    if (zxkBitmapPalette(&source->bitmap) != nullptr)
        zxkBitmapDrop(&source->bitmap);
    if (zxkBitmapPalette(&source->band) != nullptr)
        zxkBitmapDrop(&source->band);
    if (source->fileRows != nullptr)
        krnMemFree(source->fileRows);
    if (source->file != nullptr)
        std::fclose(source->file);
    source->bitmap = BitmapDesc{};
    source->band = BitmapDesc{};
    source->fileRows = nullptr;
    source->file = nullptr;
    source->open = false;
}
