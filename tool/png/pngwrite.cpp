/*
 * Writes a PNG as signature, IHDR, a palette where needed, IDAT chunks and IEND, from rows given
 * top first. pngWriteBegin checks the image, allocates the row buffers, sends the headers and
 * opens the zlib stream; pngWriteRow picks a filter and feeds the type byte and row to zlibPut.
 * Compressed bytes come back through idatSink, which gathers them in the chunk buffer until
 * flushIdat sends them. pngWriteFinish requires exactly the image's number of rows, and
 * pngWriteDrop is still due after it. pngChooseLayout stands apart: it proposes a colour type and
 * row form before any writer exists.
 */
#include "pngwrite.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <zlib.h>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "interface/codes.h"

namespace {

// Compressed bytes a chunk holds at most; a decoder takes any size, and
// fewer, larger chunks cost fewer checksums and writes.
constexpr size_t IDAT_BYTES = 256 * 1024;
// PNG's own bound on width and height.
constexpr uint32_t PNG_MAX_DIMENSION = 0x7FFFFFFF;

// PNG stores its integers most significant byte first, so the shifts give the same bytes on any
// machine: 13 becomes 0, 0, 0, 13.
void putU32be(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Grey and palette pixels both have one sample. pngWriteBegin also takes this as the filters'
// pixel size in bytes, which holds because filtering is used only at 8 bits a sample.
uint32_t channelsOf(uint8_t colourType)
{
    return colourType == PNG_RGB ? 3 : colourType == PNG_RGBA ? 4
                                                              : 1;
}

// Narrower than the PNG format, which also has 16-bit samples. The rest of the writer relies on
// it: a palette has at most 1 << 8 entries, and RGB and RGBA samples are one byte.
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

// One PNG being written. zlib's sink context points back at this object, so it must stay at the
// same address until the stream is dropped.
struct PngWriter {
    PngImage image{};
    ByteSink sink{};
    ZlibWriter* zlib = nullptr;
    uint32_t rowBytes = 0;
    uint32_t pixelBytes = 1;  // the filters' left neighbour, in bytes
    bool filtered = false;
    uint32_t rowsWritten = 0;
    std::vector<uint8_t> prior;          // the row above, unfiltered (zeros above the top)
    // Index f holds filter type f. Entry 0 is the unfiltered row and exists for every image;
    // entries 1 to 4 and `prior` are sized only when `filtered` is set.
    std::vector<uint8_t> candidates[5];  // the filter type byte, then the filtered row
    std::vector<uint8_t> chunk;          // length, "IDAT", data, room for the CRC
    // Data bytes waiting in `chunk`, its head not counted; below IDAT_BYTES whenever idatSink has
    // returned true.
    size_t chunkData = 0;
    bool sse2 = false;
};

namespace {

// For the small chunks; image data goes through flushIdat. The CRC covers the type and the data
// but not the length, and `data` may be null when `length` is 0, as for IEND.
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
    // Nothing waiting means no chunk, so a stream that ends exactly on a full IDAT is not followed
    // by an empty one.
    if (w->chunkData == 0)
        return true;
    uint8_t* c = w->chunk.data();
    putU32be(c, (uint32_t)w->chunkData);
    std::memcpy(c + 4, "IDAT", 4);
    // The CRC starts at the type, 4 bytes in, and is stored right behind the data, where even a
    // full chunk has 4 bytes of room.
    putU32be(c + 8 + w->chunkData, (uint32_t)crc32(0, c + 4, (uInt)(4 + w->chunkData)));
    bool ok = w->sink.write(w->sink.context, c, 12 + w->chunkData);
    // Emptied even when the write fails; the false answer is what stops the stream.
    w->chunkData = 0;
    return ok;
}

// Receives zlib's output in whatever lengths it comes. With 200 KiB waiting and 100 KiB arriving,
// 56 KiB complete and send one chunk and 44 KiB stay for the next. A part-filled chunk is left for
// pngWriteFinish.
bool idatSink(void* context, const uint8_t* bytes, size_t count)
{
    PngWriter* w = (PngWriter*)context;
    while (count > 0) {
        size_t take = std::min(count, IDAT_BYTES - w->chunkData);
        std::memcpy(w->chunk.data() + 8 + w->chunkData, bytes, take);
        w->chunkData += take;
        bytes += take;
        count -= take;
        if (w->chunkData == IDAT_BYTES && !flushIdat(w))
            return false;
    }
    return true;
}

// The order is fixed by the format: IHDR first, PLTE before tRNS, and both before the image data.
// It therefore runs before the zlib stream is opened.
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
    // Large enough because pngWriteBegin has already held paletteCount to 1 << bitDepth, at most
    // 256.
    uint8_t plte[256 * 3];
    uint8_t trns[256];
    uint32_t trnsCount = 0;
    for (uint32_t i = 0; i < image.paletteCount; ++i) {
        plte[3 * i] = image.palette[i].red;
        plte[3 * i + 1] = image.palette[i].green;
        plte[3 * i + 2] = image.palette[i].blue;
        trns[i] = image.palette[i].alpha;
        // Alphas of 255, 0, 255, 255 give a count of 2: the first entry must be written to reach
        // the second, the last two can be left out. All opaque gives 0 and no tRNS chunk.
        if (trns[i] != 255)
            trnsCount = i + 1;  // entries past the last translucent one are opaque
    }
    rc = writeChunk(w, "PLTE", plte, 3 * image.paletteCount, problem);
    if (rc != FLT_SUCCESS || trnsCount == 0)
        return rc;
    return writeChunk(w, "tRNS", trns, trnsCount, problem);
}

// Picks whichever of left (a), above (b) and above-left (c) lies nearest to a + b - c, without
// forming that sum. For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is chosen. The
// tie order a, b, c is part of the format: a decoder repeats the choice.
uint8_t paethPredict(int a, int b, int c)
{
    int pa = b - c, pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    return (uint8_t)((pa <= pb && pa <= pc) ? a : pb <= pc ? b
                                                           : c);
}

// A filtered byte's share of the measure: its size as a signed difference.
inline uint32_t absOf(uint8_t v)
{
    // 250 stands for -6 and counts 6; 128 is the largest share, at 128.
    return v < 128 ? v : 256u - v;
}

// Bytes [from, n) of the four predicting filters, and each one's measure
// (sums[0] is no filter's); the first pixel has no left neighbour.
void filterBytesPlain(const uint8_t* row, const uint8_t* up, uint32_t from, uint32_t n,
                      uint32_t bpp, uint8_t* const out[5], uint32_t sums[5])
{
    for (uint32_t i = from; i < n; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        uint8_t x = row[i];
        uint8_t f1 = (uint8_t)(x - a), f2 = (uint8_t)(x - b), f3 = (uint8_t)(x - ((a + b) >> 1));
        uint8_t f4 = (uint8_t)(x - paethPredict(a, b, c));
        out[1][i] = f1;
        out[2][i] = f2;
        out[3][i] = f3;
        out[4][i] = f4;
        sums[0] += absOf(x);
        sums[1] += absOf(f1);
        sums[2] += absOf(f2);
        sums[3] += absOf(f3);
        sums[4] += absOf(f4);
    }
}

#if defined(__i386__) || defined(__x86_64__)

// absOf for sixteen bytes, summed. The unsigned minimum of v and -v is the absolute value: for 250
// the negation is 6, and 6 is kept. The sum of absolute differences against zero then leaves one
// total in each 64-bit half.
__attribute__((target("sse2"))) inline __m128i absSad(__m128i v)
{
    __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

// paethPredict on eight 16-bit lanes. The inputs must be bytes widened with zeros: the differences
// then stay within -510 to 510, which signed 16-bit lanes hold. SSE2 has no 16-bit absolute value,
// so it is taken as the maximum of a number and its negation.
__attribute__((target("sse2"))) inline __m128i paethLanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
    pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
    pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    // The tests are the strict opposites of the scalar <=, so ties fall the same way and both
    // routes give the same bytes.
    __m128i cNotB = _mm_cmpgt_epi16(pb, pc);
    __m128i bOrC = _mm_or_si128(_mm_andnot_si128(cNotB, b), _mm_and_si128(cNotB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

// Sixteen bytes a step; every input is the unfiltered row or the one above,
// so the steps do not wait on each other. Answers where it stopped.
__attribute__((target("sse2"))) uint32_t filterBytesSse2(const uint8_t* row, const uint8_t* up,
                                                         uint32_t from, uint32_t n, uint32_t bpp,
                                                         uint8_t* const out[5], uint32_t sums[5])
{
    __m128i acc[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128(), _mm_setzero_si128()};
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    uint32_t i = from;
    // `from` must be at least bpp, since the loads at i - bpp would otherwise begin before the
    // row. The last n - i bytes, fewer than 16, are left to the plain loop.
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128((const __m128i*)(row + i));
        __m128i a = _mm_loadu_si128((const __m128i*)(row + i - bpp));
        __m128i b = _mm_loadu_si128((const __m128i*)(up + i));
        __m128i c = _mm_loadu_si128((const __m128i*)(up + i - bpp));
        __m128i f1 = _mm_sub_epi8(x, a);
        __m128i f2 = _mm_sub_epi8(x, b);
        // The floor of the mean: pavgb rounds up where the sum is odd.
        __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        // For a = 3 and b = 4 pavgb gives 4; the odd sum takes 1 off, leaving 3, the same as (3 +
        // 4) >> 1 in the plain loop.
        __m128i f3 = _mm_sub_epi8(x, mean);
        __m128i lo = paethLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                _mm_unpacklo_epi8(c, zero));
        __m128i hi = paethLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                _mm_unpackhi_epi8(c, zero));
        // The predictions are all between 0 and 255, so the saturating pack changes none of them.
        __m128i f4 = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
        _mm_storeu_si128((__m128i*)(out[1] + i), f1);
        _mm_storeu_si128((__m128i*)(out[2] + i), f2);
        _mm_storeu_si128((__m128i*)(out[3] + i), f3);
        _mm_storeu_si128((__m128i*)(out[4] + i), f4);
        acc[0] = _mm_add_epi32(acc[0], absSad(x));
        acc[1] = _mm_add_epi32(acc[1], absSad(f1));
        acc[2] = _mm_add_epi32(acc[2], absSad(f2));
        acc[3] = _mm_add_epi32(acc[3], absSad(f3));
        acc[4] = _mm_add_epi32(acc[4], absSad(f4));
    }
    // Each accumulator has a total at byte 0 and another at byte 8; the shift brings the second
    // down to be read.
    for (int f = 0; f < 5; ++f)
        sums[f] += (uint32_t)_mm_cvtsi128_si32(acc[f]) +
                   (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(acc[f], 8));
    return i;
}

bool haveSse2()
{
    return __builtin_cpu_supports("sse2");
}
#endif

// Filters one row every way and answers the candidate of least measure
// (ties to the simpler filter, as the order of the loop gives).
const uint8_t* filterRow(PngWriter* w, const uint8_t* row)
{
    const uint32_t n = w->rowBytes;
    const uint32_t bpp = w->pixelBytes;
    uint8_t* const out[5] = {nullptr, w->candidates[1].data() + 1, w->candidates[2].data() + 1,
                             w->candidates[3].data() + 1, w->candidates[4].data() + 1};
    uint32_t sums[5] = {0, 0, 0, 0, 0};
    // The first pixel goes through the plain loop, which takes 0 for its missing left neighbours;
    // after it i - bpp is a valid index for the wide steps.
    uint32_t head = std::min(bpp, n);
    filterBytesPlain(row, w->prior.data(), 0, head, bpp, out, sums);
    uint32_t done = head;
#if defined(__i386__) || defined(__x86_64__)
    if (w->sse2)
        done = filterBytesSse2(row, w->prior.data(), head, n, bpp, out, sums);
#endif
    // Finishes what the wide steps left, or does the whole rest of the row when they did not run.
    // `sums` carries on across the calls, so the measures cover the full row.
    filterBytesPlain(row, w->prior.data(), done, n, bpp, out, sums);
    int best = 0;
    // Only a strictly smaller sum replaces the best: 40, 25, 25, 30, 25 choose filter 1. When 0
    // wins, the answer is candidates[0], whose row bytes pngWriteRow has yet to copy in.
    for (int f = 1; f < 5; ++f)
        if (sums[f] < sums[best])
            best = f;
    return w->candidates[best].data();
}

}  // namespace

// Picks the smallest form that loses no colour: RGBA with alpha, grey or palette for indexed
// sources of 1, 2, 4 or 8 bits, else RGB. An indexed depth without a palette also ends as RGB.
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
    // Entries no index can reach are ignored: 20 entries at 4 bits count as 16.
    uint32_t entries = std::min<uint32_t>(source.paletteCount, 1u << bpp);
    bool allGrey = true;
    bool greyLevels = entries == (1u << bpp);  // index i shows grey i * 255 / (2^bpp - 1)
    for (uint32_t i = 0; i < entries; ++i) {
        const PngColour& c = source.palette[i];
        if (c.red != c.green || c.green != c.blue)
            allGrey = false;
        // At 2 bits the levels must be 0, 85, 170 and 255, which is how a PNG reader scales grey
        // samples. Only then can the stored indices serve as samples unchanged.
        if (c.red != (uint8_t)(i * 255 / ((1u << bpp) - 1)))
            greyLevels = false;
    }
    layout.bitDepth = (uint8_t)bpp;
    layout.form = PNG_ROWS_AS_STORED;
    if (allGrey && greyLevels) {
        layout.colourType = PNG_GREY;
    } else if (allGrey && bpp == 8) {
        // Grey in another order, or with fewer than 256 entries, needs each index replaced by its
        // grey value. This is done only at 8 bits, where index and sample are both one byte;
        // narrower ones keep their palette.
        layout.colourType = PNG_GREY;
        layout.form = PNG_ROWS_GREY_LOOKUP;
    } else {
        layout.colourType = PNG_PALETTE;
    }
    return layout;
}

// Rounded up to whole bytes and without the filter type byte: 10 pixels at 1 bit take 2 bytes.
// Computed in 64 bits so that a wide image cannot wrap before pngWriteBegin checks it.
uint64_t pngRowBytes(const PngImage& image)
{
    return ((uint64_t)image.width * channelsOf(image.colourType) * image.bitDepth + 7) / 8;
}

// An upper bound: the writer itself holds at most six row buffers, five candidates and the row
// above, plus one chunk with its head and CRC.
uint64_t pngWriteMemory(const PngImage& image, const PngWriteOptions& options)
{
    uint64_t rowBytes = pngRowBytes(image);
    return 7 * (rowBytes + 1) + 8 + IDAT_BYTES + 4 +
           deflateMemory(options.deflate, (rowBytes + 1) * image.height);
}

// After the parameter checks *out holds the writer even when a later step fails, and the caller
// must drop it. The headers have reached the sink by the time this succeeds.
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
    // The bound makes the narrowing to 32 bits exact and keeps sums such as i + 16 in the filter
    // loops from wrapping.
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
#if defined(__i386__) || defined(__x86_64__)
    w->sse2 = !options.plainSteps && haveSse2();
#endif
    // Filters help where neighbours predict a byte; palette indices and
    // packed pixels have no such neighbours (libpng and Pillow agree).
    w->filtered = image.colourType != PNG_PALETTE && image.bitDepth == 8;
    try {
        w->chunk.resize(8 + IDAT_BYTES + 4);
        // resize fills with zeros, so the first byte is already filter type 0, and nothing
        // overwrites it later.
        w->candidates[0].resize(1 + rowBytes);
        if (w->filtered) {
            // The format defines the row above the first one as zeros, so the top row needs no
            // case of its own.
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
    if (options.chooseStrategy) {
        // Measured on photographs, their 256-colour reductions and flat art
        // against the peers' files: filtered bytes deflate best with zlib's
        // filtered strategy; palette indices a level higher, as ImageMagick
        // writes them; pieces of flat art at the thorough level.
        if (deflate.strategy == 0)
            deflate.strategy = w->filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
        // Acts on the value alone: a level of 6 becomes 7 whether it was defaulted or asked for,
        // and other levels are kept.
        if (!w->filtered && deflate.level == 6)
            deflate.level = 7;
        if (deflate.flatLevel == 0)
            deflate.flatLevel = 9;
    }
    // Each row carries one filter type byte, so 100 rows of 300 bytes make 30100. zlibBegin
    // decides on pieces and threads from this figure, so it should equal what pngWriteRow will
    // feed in.
    uint64_t expected = (rowBytes + 1) * image.height;
    return zlibBegin(deflate, expected, ByteSink{w, idatSink}, &w->zlib, problem);
}

// `row` must hold rowBytes bytes in the image's own layout. It is copied or filtered into the
// writer's buffers and not referred to again by the writer.
int32_t pngWriteRow(PngWriter* w, const uint8_t* row, std::string* problem)
{
    if (w->rowsWritten >= w->image.height) {
        *problem = "more rows than the image's " + std::to_string(w->image.height);
        return FLT_ERR_PARAM;
    }
    const uint8_t* best = w->candidates[0].data();
    if (w->filtered)
        best = filterRow(w, row);
    if (best == w->candidates[0].data())
        std::memcpy(w->candidates[0].data() + 1, row, w->rowBytes);
    // Comes after filterRow, which still needs the former row here. The raw row is kept, not the
    // filtered one, because a decoder predicts from restored bytes.
    if (w->filtered)
        std::memcpy(w->prior.data(), row, w->rowBytes);
    ++w->rowsWritten;
    int32_t rc = zlibPut(w->zlib, best, 1 + (size_t)w->rowBytes, problem);
    // A failed write surfaces through the zlib stream; the message is replaced with one in terms
    // of the PNG. Other failures keep zlib's own words.
    if (rc == FLT_ERR_WRITE)
        *problem = "the PNG's image data could not be written";
    return rc;
}

// The three steps depend on each other: zlibFinish pushes the last compressed bytes into the chunk
// buffer, flushIdat sends that remainder, and only then may IEND close the file. Missing rows are
// refused first, before the stream is ended.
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

// The stream goes first, because its sink points into the writer. Nothing is flushed here, so
// dropping without a finish leaves an incomplete PNG at the sink.
void pngWriteDrop(PngWriter* w)
{
    if (w == nullptr)
        return;
    zlibDrop(w->zlib);
    delete w;
}
