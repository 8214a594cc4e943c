/*
 * Serves binary PNM and PAM pictures as 24- or 32-bit rows, counted from the bottom, while holding
 * one band of them in memory. pnmOpen parses the header, checks the file's length against it,
 * allocates two buffers and loads the band at stored row 0. From then on pnmFileRow, the image's
 * row provider, loads another band when a wanted row lies outside the window. Each load reads into
 * fileRows, scales the samples there and reorders them into band. The PnmSource owns the file and
 * both buffers, and its destructor releases them, after a failed open too.
 */
#include "sources/pnm.h"

#include <cstring>

#include "report/report.h"
#include "base/rows.h"

namespace {

// Past this a PNM header is no header.
constexpr size_t PNM_HEADER_MAX = 64 * 1024;

// The zeros matter: a PAM header that leaves out a keyword keeps 0 in that field, which
// readPnmHeader then rejects.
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
    // Works on a copy of the position, so a failed parse leaves *at and *out as they were.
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
    // Takes up to ten digits so that a number too long is noticed below. Ten digits may wrap the
    // 32-bit value, but that value is then dropped; nine reach 999999999 at most, which also fits
    // an int32_t.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10) {
        value = value * 10 + (uint32_t)(text[i] - '0');
        ++i;
        ++digits;
    }
    // The number must end at white space, a comment or the end of the text: "12x" is refused,
    // "12#" is taken.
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
    // Exactly one byte is skipped, since the first pixel bytes may themselves look like white
    // space.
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
        // Each line is cut out before its number is read. pnmNumber skips line ends as white
        // space, so on the whole text a keyword without a value would take its number from a later
        // line.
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

// Uses the 64-bit calls of each platform, because the long that std::fseek takes has 32 bits on
// Windows.
bool seekTo(FILE* file, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, (__int64)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

// Leaves the file position at the end, which does no harm because loadPnmBand seeks before it
// reads. A failure gives 0, which pnmOpen then reports as a file too short.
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
void samplesTo8(const PnmSource* source, uint8_t* row, uint32_t count)
{
    uint32_t maxValue = source->maxValue;
    if (maxValue == 255)
        return;
    if (maxValue < 256) {
        // One entry for each possible byte, as the file may hold samples above its stated maximum;
        // those become 255. With a maximum of 100, a sample of 50 gives (12750 + 50) / 100 = 128.
        uint8_t scaled[256];
        for (uint32_t v = 0; v < 256; ++v)
            scaled[v] = (uint8_t)(v >= maxValue ? 255 : (v * 255 + maxValue / 2) / maxValue);
        for (uint32_t i = 0; i < count; ++i)
            row[i] = scaled[row[i]];
        return;
    }
    // Two-byte samples come high byte first. Working upwards in place is sound because sample i is
    // written at byte i, after bytes 2i and 2i + 1 have been read. The largest product, 65534 *
    // 255, fits 32 bits.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = (uint32_t)row[2 * i] << 8 | row[2 * i + 1];
        row[i] = (uint8_t)(v >= maxValue ? 255 : (v * 255 + maxValue / 2) / maxValue);
    }
}

// Red, green, blue (or grey) and alpha samples to blue, green, red (and alpha).
void pnmRowToStored(const PnmSource* source, const uint8_t* from, uint8_t* to)
{
    uint32_t width = (uint32_t)source->image.width;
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
    // Four samples, as readPnmHeader lets no larger depth through.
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
int32_t loadPnmBand(PnmSource* source, int32_t first, std::string* problem)
{
    int32_t height = source->image.height;
    int32_t rows = height - first < source->window.capacity ? height - first : source->window.capacity;
    // Turns the bottom-up position into the file's top-down one. With a height of 10 and a
    // capacity of 4, first = 0 gives topRow 6, so file rows 6 to 9 are read; first = 8 leaves 2
    // rows and topRow 0.
    uint32_t topRow = (uint32_t)(height - first - rows);
    // The window is emptied before the buffers are overwritten, so a failed load cannot leave it
    // vouching for rows that are gone. It is filled in again after the last row is converted.
    source->window.count = 0;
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
    // Cannot overflow: pnmOpen has refused rows of more than INT32_MAX bytes, and a sample takes
    // at least one.
    uint32_t samples = (uint32_t)source->image.width * source->samples;
    for (int32_t k = 0; k < rows; ++k) {
        uint8_t* from = source->fileRows + (size_t)k * source->fileRowBytes;
        samplesTo8(source, from, samples);
        // Reverses the order within the band: of 4 rows read, the first goes to band row 3 and the
        // last to band row 0.
        pnmRowToStored(source, from, zxkBitmapRow(&source->band, rows - 1 - k));
    }
    source->window.first = first;
    source->window.count = rows;
    return FLT_SUCCESS;
}

// The returned pointer leads into the band, so it holds good until a call for a row outside the
// window loads another one.
const uint8_t* ZXAPI pnmFileRow(void* context, int32_t storedRow, int32_t* rc)
{
    PnmSource* source = (PnmSource*)context;
    if (!inBand(source->window, storedRow)) {
        std::string problem;
        int32_t loaded = loadPnmBand(source, bandStartFor(source->window, storedRow), &problem);
        if (loaded != FLT_SUCCESS) {
            // Keeps the first failure and its words; later ones still reach the caller through
            // *rc.
            if (source->failure == 0) {
                source->failure = loaded;
                source->problem = problem;
            }
            *rc = loaded;
            return nullptr;
        }
    }
    *rc = FLT_SUCCESS;
    return zxkBitmapRow(&source->band, storedRow - source->window.first);
}

int32_t readPnmHeader(FILE* file, PnmHeader* header, std::string* problem)
{
    // Reads a fixed block that usually runs on into the pixels; the parsers stop at the header's
    // end and record where the data starts. A header that does not end within the block is
    // refused.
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

bool isPnm(const char* fileName)
{
    FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr)
        return false;
    char start[3];
    bool pnm = std::fread(start, 1, sizeof start, file) == sizeof start && start[0] == 'P' &&
               (start[1] == '5' || start[1] == '6' || start[1] == '7') && isSpace(start[2]);
    std::fclose(file);
    return pnm;
}

// An early return frees nothing here: what was opened or allocated stays in the source for its
// destructor. The source must also stay at its address afterwards, since its bitmap pointer and
// the row provider's context point into it.
int32_t pnmOpen(const char* fileName, bool wholeImage, PnmSource* source, std::string* problem)
{
    source->file = std::fopen(fileName, "rb");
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
    // Fits 64 bits: pnmNumber caps width and height at 999999999, and a pixel takes at most 8
    // bytes, which makes less than 8 * 10^18.
    uint64_t pixelBytes = fileRowBytes * header.height;
    uint64_t size = fileSize(source->file);
    // Checked before any buffer is allocated, so a short file with a huge size in its header costs
    // no memory. Extra bytes after the pixels are accepted.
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
    // Each band row is charged twice below, once as stored and once as the file has it, because
    // both buffers hold a full band.
    uint64_t fixed = 4 * (uint64_t)header.width;  // the save's row
    rc = chooseBandRows(&source->window, height, rowBytes + fileRowBytes, 0, fixed, wholeImage,
                        problem);
    if (rc != FLT_SUCCESS)
        return rc;
    uint64_t readBytes = (uint64_t)source->window.capacity * fileRowBytes;
    // krnMemAlloc is given a 32-bit size, so a larger band counts as out of memory instead of
    // being cut to its low bits.
    source->fileRows = readBytes <= UINT32_MAX ? (uint8_t*)krnMemAlloc((uint32_t)readBytes) : nullptr;
    if (source->fileRows == nullptr) {
        *problem = noMemoryWords();
        return FLT_ERR_NOMEM;
    }
    rc = zxkBitmapNew(&source->band, width, source->window.capacity, bpp);
    if (rc != FLT_SUCCESS) {
        // Back to the empty state, so that the destructor does not take a bitmap that was never
        // made for one to drop.
        source->band = BitmapDesc{};
        *problem = noMemoryWords();
        return rc;
    }
    rc = describeStreamedImage(&source->image, width, height, bpp, problem);
    if (rc != FLT_SUCCESS) {
        source->image = BitmapDesc{};
        return rc;
    }
    zxkBitmapSetHasAlpha(&source->image, source->hasAlpha);
    // Loading the bottom band now lets a read error fail the open, before any row is handed out.
    rc = loadPnmBand(source, 0, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    ZxkRowProvider provider{pnmFileRow, source};
    zxkBitmapSetRowProvider(&source->image, &provider);
    source->bitmap = &source->image;
    // The band then holds every row, so it serves as the bitmap itself and needs the alpha mark of
    // its own.
    if (wholeImage) {
        source->bitmap = &source->band;
        zxkBitmapSetHasAlpha(&source->band, source->hasAlpha);
    }
    source->rowCount = height;
    return FLT_SUCCESS;
}

PnmSource::~PnmSource()
{
    if (zxkBitmapPalette(&image) != nullptr)
        zxkBitmapDrop(&image);
    if (zxkBitmapPalette(&band) != nullptr)
        zxkBitmapDrop(&band);
    if (fileRows != nullptr)
        krnMemFree(fileRows);
    // Already null when PngFileSource's destructor, which runs before this one, has closed the
    // file.
    if (file != nullptr)
        std::fclose(file);
}
