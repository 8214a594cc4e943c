#include "pngwrite.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <zlib.h>

#include "interface/codes.h"

namespace {

// Compressed bytes a chunk holds at most; a decoder takes any size, and
// fewer, larger chunks cost fewer checksums and writes.
constexpr size_t IDAT_BYTES = 256 * 1024;
// PNG's own bound on width and height.
constexpr uint32_t PNG_MAX_DIMENSION = 0x7FFFFFFF;

void putU32be(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t channelsOf(uint8_t colourType)
{
    return colourType == PNG_RGB ? 3 : colourType == PNG_RGBA ? 4 : 1;
}

bool depthAllowed(uint8_t colourType, uint8_t bitDepth)
{
    switch (colourType) {
    case PNG_GREY:
    case PNG_PALETTE:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case PNG_RGB:
    case PNG_RGBA:
        return bitDepth == 8;
    default:
        return false;
    }
}

}  // namespace

struct PngWriter {
    PngImage image{};
    ByteSink sink{};
    ZlibWriter* zlib = nullptr;
    uint32_t rowBytes = 0;
    uint32_t pixelBytes = 1;  // the filters' left neighbour, in bytes
    bool filtered = false;
    uint32_t rowsWritten = 0;
    std::vector<uint8_t> prior;          // the row above, unfiltered (zeros above the top)
    std::vector<uint8_t> candidates[5];  // the filter type byte, then the filtered row
    std::vector<uint8_t> chunk;          // length, "IDAT", data, room for the CRC
    size_t chunkData = 0;
    bool sinkFailed = false;
};

namespace {

int32_t writeChunk(PngWriter* w, const char type[4], const uint8_t* data, uint32_t length,
                   std::string* problem)
{
    uint8_t head[8];
    putU32be(head, length);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = (uint32_t)crc32(0, head + 4, 4);
    if (length > 0)
        crc = (uint32_t)crc32(crc, data, length);  // no data: zlib would answer 0
    uint8_t tail[4];
    putU32be(tail, crc);
    if (!w->sink.write(w->sink.context, head, 8) ||
        (length > 0 && !w->sink.write(w->sink.context, data, length)) ||
        !w->sink.write(w->sink.context, tail, 4)) {
        *problem = std::string("the PNG's ") + std::string(type, 4) + " chunk could not be written";
        return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

// The chunk buffer holds its 8-byte head in front of the data, so that a
// full IDAT goes out in one write.
bool flushIdat(PngWriter* w)
{
    if (w->chunkData == 0)
        return true;
    uint8_t* c = w->chunk.data();
    putU32be(c, (uint32_t)w->chunkData);
    std::memcpy(c + 4, "IDAT", 4);
    putU32be(c + 8 + w->chunkData, (uint32_t)crc32(0, c + 4, (uInt)(4 + w->chunkData)));
    bool ok = w->sink.write(w->sink.context, c, 12 + w->chunkData);
    w->chunkData = 0;
    return ok;
}

bool idatSink(void* context, const uint8_t* bytes, size_t count)
{
    PngWriter* w = (PngWriter*)context;
    while (count > 0) {
        size_t take = std::min(count, IDAT_BYTES - w->chunkData);
        std::memcpy(w->chunk.data() + 8 + w->chunkData, bytes, take);
        w->chunkData += take;
        bytes += take;
        count -= take;
        if (w->chunkData == IDAT_BYTES && !flushIdat(w)) {
            w->sinkFailed = true;
            return false;
        }
    }
    return true;
}

int32_t writeHeaders(PngWriter* w, std::string* problem)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!w->sink.write(w->sink.context, signature, 8)) {
        *problem = "the PNG's signature could not be written";
        return FLT_ERR_WRITE;
    }
    const PngImage& image = w->image;
    uint8_t ihdr[13];
    putU32be(ihdr, image.width);
    putU32be(ihdr + 4, image.height);
    ihdr[8] = image.bitDepth;
    ihdr[9] = image.colourType;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filters
    ihdr[12] = 0;  // not interlaced
    int32_t rc = writeChunk(w, "IHDR", ihdr, 13, problem);
    if (rc != FLT_SUCCESS || image.colourType != PNG_PALETTE)
        return rc;
    uint8_t plte[256 * 3];
    uint8_t trns[256];
    uint32_t trnsCount = 0;
    for (uint32_t i = 0; i < image.paletteCount; ++i) {
        plte[3 * i] = image.palette[i].red;
        plte[3 * i + 1] = image.palette[i].green;
        plte[3 * i + 2] = image.palette[i].blue;
        trns[i] = image.palette[i].alpha;
        if (trns[i] != 255)
            trnsCount = i + 1;  // entries past the last translucent one are opaque
    }
    rc = writeChunk(w, "PLTE", plte, 3 * image.paletteCount, problem);
    if (rc != FLT_SUCCESS || trnsCount == 0)
        return rc;
    return writeChunk(w, "tRNS", trns, trnsCount, problem);
}

uint32_t absSum(const uint8_t* bytes, uint32_t count)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t v = bytes[i];
        sum += v < 128 ? v : 256u - v;
    }
    return sum;
}

// The four predicting filters of one row; each candidate's first byte is
// its filter type.
void filterRow(PngWriter* w, const uint8_t* row)
{
    const uint32_t n = w->rowBytes;
    const uint32_t bpp = w->pixelBytes;
    const uint8_t* up = w->prior.data();
    uint8_t* sub = w->candidates[1].data() + 1;
    uint8_t* upf = w->candidates[2].data() + 1;
    uint8_t* avg = w->candidates[3].data() + 1;
    uint8_t* paeth = w->candidates[4].data() + 1;
    for (uint32_t i = 0; i < bpp; ++i) {
        sub[i] = row[i];
        upf[i] = (uint8_t)(row[i] - up[i]);
        avg[i] = (uint8_t)(row[i] - (up[i] >> 1));
        paeth[i] = (uint8_t)(row[i] - up[i]);
    }
    for (uint32_t i = bpp; i < n; ++i)
        sub[i] = (uint8_t)(row[i] - row[i - bpp]);
    for (uint32_t i = bpp; i < n; ++i)
        upf[i] = (uint8_t)(row[i] - up[i]);
    for (uint32_t i = bpp; i < n; ++i)
        avg[i] = (uint8_t)(row[i] - ((row[i - bpp] + up[i]) >> 1));
    for (uint32_t i = bpp; i < n; ++i) {
        int a = row[i - bpp], b = up[i], c = up[i - bpp];
        int pa = b - c, pb = a - c;
        int pc = pa + pb;
        pa = pa < 0 ? -pa : pa;
        pb = pb < 0 ? -pb : pb;
        pc = pc < 0 ? -pc : pc;
        int predicted = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
        paeth[i] = (uint8_t)(row[i] - predicted);
    }
}

}  // namespace

PngLayout pngChooseLayout(const PngSource& source)
{
    PngLayout layout{};
    if (source.hasAlpha) {
        layout.colourType = PNG_RGBA;
        layout.form = PNG_ROWS_RGBA;
        return layout;
    }
    uint32_t bpp = source.bitsPerPixel;
    bool indexed = (bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8) && source.palette != nullptr &&
                   source.paletteCount > 0;
    if (!indexed)
        return layout;  // RGB
    uint32_t entries = std::min<uint32_t>(source.paletteCount, 1u << bpp);
    bool allGrey = true;
    bool greyLevels = entries == (1u << bpp);  // index i shows grey i * 255 / (2^bpp - 1)
    for (uint32_t i = 0; i < entries; ++i) {
        const PngColour& c = source.palette[i];
        if (c.red != c.green || c.green != c.blue)
            allGrey = false;
        if (c.red != (uint8_t)(i * 255 / ((1u << bpp) - 1)))
            greyLevels = false;
    }
    layout.bitDepth = (uint8_t)bpp;
    layout.form = PNG_ROWS_AS_STORED;
    if (allGrey && greyLevels) {
        layout.colourType = PNG_GREY;
    } else if (allGrey && bpp == 8) {
        layout.colourType = PNG_GREY;
        layout.form = PNG_ROWS_GREY_LOOKUP;
    } else {
        layout.colourType = PNG_PALETTE;
    }
    return layout;
}

uint64_t pngRowBytes(const PngImage& image)
{
    return ((uint64_t)image.width * channelsOf(image.colourType) * image.bitDepth + 7) / 8;
}

uint64_t pngWriteMemory(const PngImage& image, const PngWriteOptions& options)
{
    uint64_t rowBytes = pngRowBytes(image);
    return 7 * (rowBytes + 1) + 8 + IDAT_BYTES + 4 +
           deflateMemory(options.deflate, (rowBytes + 1) * image.height);
}

int32_t pngWriteBegin(const PngImage& image, const PngWriteOptions& options, ByteSink sink,
                      PngWriter** out, std::string* problem)
{
    *out = nullptr;
    if (image.width == 0 || image.height == 0 || image.width > PNG_MAX_DIMENSION ||
        image.height > PNG_MAX_DIMENSION || !depthAllowed(image.colourType, image.bitDepth)) {
        *problem = "a PNG cannot hold an image of " + std::to_string(image.width) + " x " +
                   std::to_string(image.height) + " with colour type " +
                   std::to_string(image.colourType) + " at " + std::to_string(image.bitDepth) +
                   " bits";
        return FLT_ERR_PARAM;
    }
    if (image.colourType == PNG_PALETTE &&
        (image.paletteCount == 0 || image.paletteCount > (1u << image.bitDepth))) {
        *problem = "a palette of " + std::to_string(image.paletteCount) +
                   " entries does not fit indices of " + std::to_string(image.bitDepth) + " bits";
        return FLT_ERR_PARAM;
    }
    uint64_t rowBytes = pngRowBytes(image);
    if (rowBytes >= UINT32_MAX / 8) {
        *problem = "a row of " + std::to_string(rowBytes) + " bytes is too long to filter";
        return FLT_ERR_PARAM;
    }
    PngWriter* w = new (std::nothrow) PngWriter;
    if (w == nullptr) {
        *problem = "not enough memory for the PNG writer";
        return FLT_ERR_NOMEM;
    }
    *out = w;
    w->image = image;
    w->sink = sink;
    w->rowBytes = (uint32_t)rowBytes;
    w->pixelBytes = channelsOf(image.colourType);
    // Filters help where neighbours predict a byte; palette indices and
    // packed pixels have no such neighbours (libpng and Pillow agree).
    w->filtered = image.colourType != PNG_PALETTE && image.bitDepth == 8;
    try {
        w->chunk.resize(8 + IDAT_BYTES + 4);
        w->candidates[0].resize(1 + rowBytes);
        if (w->filtered) {
            w->prior.assign(rowBytes, 0);
            for (uint8_t f = 1; f < 5; ++f) {
                w->candidates[f].resize(1 + rowBytes);
                w->candidates[f][0] = f;
            }
        }
    } catch (const std::bad_alloc&) {
        *problem = "not enough memory for rows of " + std::to_string(rowBytes) + " bytes";
        return FLT_ERR_NOMEM;
    }
    int32_t rc = writeHeaders(w, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    DeflateOptions deflate = options.deflate;
    if (options.chooseStrategy && deflate.strategy == 0)
        deflate.strategy = w->filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    uint64_t expected = (rowBytes + 1) * image.height;
    return zlibBegin(deflate, expected, ByteSink{w, idatSink}, &w->zlib, problem);
}

int32_t pngWriteRow(PngWriter* w, const uint8_t* row, std::string* problem)
{
    if (w->rowsWritten >= w->image.height) {
        *problem = "more rows than the image's " + std::to_string(w->image.height);
        return FLT_ERR_PARAM;
    }
    const std::vector<uint8_t>* best = &w->candidates[0];
    std::memcpy(w->candidates[0].data() + 1, row, w->rowBytes);
    if (w->filtered) {
        filterRow(w, row);
        uint32_t bestSum = absSum(row, w->rowBytes);
        for (int f = 1; f < 5; ++f) {
            uint32_t sum = absSum(w->candidates[f].data() + 1, w->rowBytes);
            if (sum < bestSum) {
                bestSum = sum;
                best = &w->candidates[f];
            }
        }
        std::memcpy(w->prior.data(), row, w->rowBytes);
    }
    ++w->rowsWritten;
    int32_t rc = zlibPut(w->zlib, best->data(), 1 + (size_t)w->rowBytes, problem);
    if (rc == FLT_ERR_WRITE)
        *problem = "the PNG's image data could not be written";
    return rc;
}

int32_t pngWriteFinish(PngWriter* w, std::string* problem)
{
    if (w->rowsWritten != w->image.height) {
        *problem = "the PNG was finished after " + std::to_string(w->rowsWritten) + " of its " +
                   std::to_string(w->image.height) + " rows";
        return FLT_ERR_PARAM;
    }
    int32_t rc = zlibFinish(w->zlib, problem);
    if (rc == FLT_ERR_WRITE)
        *problem = "the PNG's image data could not be written";
    if (rc != FLT_SUCCESS)
        return rc;
    if (!flushIdat(w)) {
        *problem = "the PNG's image data could not be written";
        return FLT_ERR_WRITE;
    }
    return writeChunk(w, "IEND", nullptr, 0, problem);
}

void pngWriteDrop(PngWriter* w)
{
    if (w == nullptr)
        return;
    zlibDrop(w->zlib);
    delete w;
}
