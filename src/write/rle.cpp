#include "write/rle.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define RLE_WIDE_SCAN 1
#endif

#include "format/bitmap.h"
#include "interface/bytes.h"
#include "interface/codes.h"
#include "kernel/services.h"

// Codes, two bytes each:
//  (n, v)          encoded run of n pixels of v (RLE4: v holds a pixel pair)
//  (0, n) bytes    absolute run of n pixels, padded to an even byte count
//  (0, 0)          end of line
//  (0, 1)          end of bitmap
// Every code, block of absolute bytes and pad byte goes out in its own write.

// Limits per mode, in units (RLE8: a byte is a pixel; RLE4: a byte is a
// pair). A template argument, so that each depth's row loop is compiled with
// its constants.
struct RleMode {
    uint32_t runUnits;       // equal units that start a run
    uint32_t minLiteral;     // shortest stretch coded as an absolute run
    uint32_t maxLiteral;     // longest absolute run
    uint32_t maxRun;         // longest encoded run
    uint32_t pixelsPerUnit;  // 1 or 2
};
constexpr RleMode RLE8_MODE = {4, 3, 254, 255, 1};
constexpr RleMode RLE4_MODE = {2, 2, 127, 127, 2};

static inline bool writeCode(int32_t file, uint32_t first, uint32_t second)
{
    // Built in a register and stored at once (the bytes in file order on a
    // little-endian machine, which this module is built for).
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint16_t code = (uint16_t)((first & 0xffu) | (second & 0xffu) << 8);
    return krnFileWrite(file, &code, 2) == 2;
}

static inline uint32_t load32(const uint8_t* at)
{
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// Byte i of `apart` is zero exactly when bytes i to i + 3 of the window at
// `p` are equal: four starts tested with four loads.
static inline uint32_t apartAt(const uint8_t* p)
{
    uint32_t w0 = load32(p), w1 = load32(p + 1), w2 = load32(p + 2), w3 = load32(p + 3);
    return (w0 ^ w1) | (w1 ^ w2) | (w2 ^ w3);
}

// Bit 7 of byte i is set for the lowest zero byte of `apart`; bits above it
// may be false.
static inline uint32_t lowestZero(uint32_t apart)
{
    return (apart - 0x01010101u) & ~apart & 0x80808080u;
}

#ifdef RLE_WIDE_SCAN
// Sixteen starts a step where the processor has SSE2 (every x86 of this
// century; the 32-bit build does not assume it). Each answers the first
// start of a run, or, where none is found, the first start that fewer than
// a step's bytes follow, for the word loops below.
static bool wideScanAvailable()
{
    return __builtin_cpu_supports("sse2");
}

__attribute__((target("sse2"))) static inline __m128i load16(const uint8_t* at)
{
    __m128i bytes;
    std::memcpy(&bytes, at, 16);
    return bytes;
}

// Thirty-two starts a step where the processor has AVX2.
static bool widerScanAvailable()
{
    return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) static inline __m256i load32x(const uint8_t* at)
{
    __m256i bytes;
    std::memcpy(&bytes, at, 32);
    return bytes;
}

__attribute__((target("avx2"))) static uint32_t widerScan8(const uint8_t* row, uint32_t at, uint32_t units)
{
    while (units - at >= 35) {
        const uint8_t* p = row + at;
        __m256i b0 = load32x(p);
        __m256i b1 = load32x(p + 1);
        __m256i b2 = load32x(p + 2);
        __m256i b3 = load32x(p + 3);
        __m256i same = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(b0, b1), _mm256_cmpeq_epi8(b1, b2)),
            _mm256_cmpeq_epi8(b2, b3));
        uint32_t starts = (uint32_t)_mm256_movemask_epi8(same);
        if (starts != 0)
            return at + (uint32_t)__builtin_ctz(starts);
        at += 32;
    }
    return at;
}

// Starts of four equal bytes.
__attribute__((target("sse2"))) static uint32_t wideScan8(const uint8_t* row, uint32_t at, uint32_t units)
{
    while (units - at >= 19) {
        const uint8_t* p = row + at;
        __m128i b0 = load16(p);
        __m128i b1 = load16(p + 1);
        __m128i b2 = load16(p + 2);
        __m128i b3 = load16(p + 3);
        __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, b1), _mm_cmpeq_epi8(b1, b2)),
                                     _mm_cmpeq_epi8(b2, b3));
        uint32_t starts = (uint32_t)_mm_movemask_epi8(same);
        if (starts != 0)
            return at + (uint32_t)__builtin_ctz(starts);
        at += 16;
    }
    return at;
}

// Starts of two equal bytes.
__attribute__((target("sse2"))) static uint32_t wideScan4(const uint8_t* row, uint32_t at, uint32_t units)
{
    while (units - at >= 17) {
        const uint8_t* p = row + at;
        __m128i same = _mm_cmpeq_epi8(load16(p), load16(p + 1));
        uint32_t starts = (uint32_t)_mm_movemask_epi8(same);
        if (starts != 0)
            return at + (uint32_t)__builtin_ctz(starts);
        at += 16;
    }
    return at;
}
#endif

// The first start at or after `at` of four equal bytes, or `units`. Eight
// starts a step, so rows of photographs, where neighbours mostly differ,
// pass with no branch a byte; sixteen a step where the processor can.
static uint32_t findRun8(const uint8_t* row, uint32_t at, uint32_t units)
{
#ifdef RLE_WIDE_SCAN
    if (units - at >= 35 && widerScanAvailable()) {
        at = widerScan8(row, at, units);
        if (units - at >= 35)
            return at;
    }
    if (units - at >= 19 && wideScanAvailable()) {
        at = wideScan8(row, at, units);
        if (units - at >= 19)
            return at;
    }
#endif
    while (units - at >= 11) {
        uint32_t low = lowestZero(apartAt(row + at));
        uint32_t high = lowestZero(apartAt(row + at + 4));
        if ((low | high) != 0)
            return at + (low != 0 ? (uint32_t)__builtin_ctz(low) / 8 : 4 + (uint32_t)__builtin_ctz(high) / 8);
        at += 8;
    }
    if (units - at >= 7) {
        uint32_t low = lowestZero(apartAt(row + at));
        if (low != 0)
            return at + (uint32_t)__builtin_ctz(low) / 8;
        at += 4;
    }
    while (units - at >= 4) {
        if (row[at + 3] != row[at + 2])
            at += 3;
        else if (row[at + 2] != row[at + 1])
            at += 2;
        else if (row[at + 1] != row[at])
            at += 1;
        else
            return at;
    }
    return units;
}

// The first start at or after `at` of two equal bytes, or `units`: byte i
// of `apart` is zero exactly when bytes i and i + 1 are equal.
static uint32_t findRun4(const uint8_t* row, uint32_t at, uint32_t units)
{
    if (units - at >= 5) {
        uint32_t apart = load32(row + at) ^ load32(row + at + 1);
        uint32_t zero = (apart - 0x01010101u) & ~apart & 0x80808080u;
        if (zero != 0)
            return at + (uint32_t)__builtin_ctz(zero) / 8;
        at += 4;
#ifdef RLE_WIDE_SCAN
        if (units - at >= 17 && wideScanAvailable()) {
            at = wideScan4(row, at, units);
            if (units - at >= 17)
                return at;
        }
#endif
    }
    while (units - at >= 5) {
        uint32_t apart = load32(row + at) ^ load32(row + at + 1);
        uint32_t zero = (apart - 0x01010101u) & ~apart & 0x80808080u;
        if (zero != 0)
            return at + (uint32_t)__builtin_ctz(zero) / 8;
        at += 4;
    }
    for (; units - at >= 2; ++at) {
        if (row[at + 1] == row[at])
            return at;
    }
    return units;
}

// Where the next run starts at or after `from`, or `units` when none does:
// the first unit that equals each of the next runUnits - 1.
template <const RleMode& MODE>
static inline uint32_t findRun(const uint8_t* row, uint32_t from, uint32_t units)
{
    if (MODE.runUnits == 4)
        return findRun8(row, from, units);
    return findRun4(row, from, units);
}

// The end of the run of `value` that goes on at `at`: the first unit that
// differs, or `units`. A word at a time: the lowest byte of `apart` that is
// not zero is the first that differs.
static uint32_t runEnd(const uint8_t* row, uint32_t at, uint32_t units, uint8_t value)
{
    uint32_t pattern = value * 0x01010101u;
    while (units - at >= 4) {
        uint32_t apart = load32(row + at) ^ pattern;
        if (apart != 0)
            return at + (uint32_t)__builtin_ctz(apart) / 8;
        at += 4;
    }
    while (at < units && row[at] == value)
        ++at;
    return at;
}

// A stretch with no run: absolute runs while they are long enough, then
// each unit left as an encoded run of its own.
template <const RleMode& MODE>
static inline int32_t writeLiteral(int32_t file, const uint8_t* row, uint32_t start, uint32_t length)
{
    while (length >= MODE.minLiteral) {
        uint32_t n = length < MODE.maxLiteral ? length : MODE.maxLiteral;
        if (!writeCode(file, 0, n * MODE.pixelsPerUnit))
            return FLT_ERR_WRITE;
        if (krnFileWrite(file, row + start, n) != (int32_t)n)
            return FLT_ERR_WRITE;
        if (n % 2 != 0) {
            uint8_t pad = 0;
            if (krnFileWrite(file, &pad, 1) != 1)
                return FLT_ERR_WRITE;
        }
        start += n;
        length -= n;
    }
    for (; length > 0; ++start, --length) {
        if (!writeCode(file, MODE.pixelsPerUnit, row[start]))
            return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

template <const RleMode& MODE>
static inline int32_t writeRun(int32_t file, uint8_t value, uint32_t length)
{
    if (__builtin_expect(length <= MODE.maxRun, 1))  // one code, the usual case
        return writeCode(file, length * MODE.pixelsPerUnit, value) ? FLT_SUCCESS : FLT_ERR_WRITE;
    while (length > 0) {
        uint32_t n = length < MODE.maxRun ? length : MODE.maxRun;
        if (!writeCode(file, n * MODE.pixelsPerUnit, value))
            return FLT_ERR_WRITE;
        length -= n;
    }
    return FLT_SUCCESS;
}

// The bytes that must equal the first for a run to start at it: bytes 1 to
// runUnits - 1 of a word.
template <const RleMode& MODE>
constexpr uint32_t RUN_START_MASK = MODE.runUnits == 4 ? 0xffffff00u : 0x0000ff00u;

template <const RleMode& MODE>
static int32_t writeRow(int32_t file, const uint8_t* row, uint32_t units)
{
    uint32_t at = 0;
    while (at < units) {
        uint32_t from = at;
        if (units - at >= 4) {
            // After a run, and often after a literal, the next run starts
            // right here: one word tells that and, mostly, where it ends.
            uint8_t value = row[at];
            uint32_t apart = load32(row + at) ^ (value * 0x01010101u);
            if ((apart & RUN_START_MASK<MODE>) == 0) {
                uint32_t end = apart != 0 ? at + (uint32_t)__builtin_ctz(apart) / 8
                                          : runEnd(row, at + 4, units, value);
                int32_t rc = writeRun<MODE>(file, value, end - at);
                if (rc != FLT_SUCCESS)
                    return rc;
                at = end;
                continue;
            }
            from = at + 1;  // no run starts at `at`
        }
        uint32_t runStart = findRun<MODE>(row, from, units);
        int32_t rc = writeLiteral<MODE>(file, row, at, runStart - at);
        if (rc != FLT_SUCCESS)
            return rc;
        if (runStart == units)
            break;
        uint32_t end = runEnd(row, runStart + MODE.runUnits, units, row[runStart]);
        rc = writeRun<MODE>(file, row[runStart], end - runStart);
        if (rc != FLT_SUCCESS)
            return rc;
        at = end;
    }
    return writeCode(file, 0, 0) ? FLT_SUCCESS : FLT_ERR_WRITE;
}

int32_t rleWriteRow(int32_t file, const uint8_t* row, int32_t width, bool rle4)
{
    uint32_t pixels = width > 0 ? (uint32_t)width : 0;
    if (rle4)
        return writeRow<RLE4_MODE>(file, row, (pixels + 1) / 2);
    return writeRow<RLE8_MODE>(file, row, pixels);
}

// Offsets of the two sizes that only the finished file knows, in the file
// header and the 40-byte header behind it.
constexpr int32_t FILE_SIZE_OFFSET = BMP_FILE_SIZE;
constexpr int32_t IMAGE_SIZE_OFFSET = BMP_FILE_HEADER_BYTES + BMP_INFO_IMAGE_SIZE;
constexpr uint32_t RLE_HEADERS_BYTES = BMP_FILE_HEADER_BYTES + BMP_INFO_HEADER_BYTES;

int32_t rleFinish(int32_t file, int32_t bitsPerPixel)
{
    if (!writeCode(file, 0, 1))
        return FLT_ERR_WRITE;
    int32_t length = krnFileSeek(file, 0, KRN_SEEK_CUR);
    // Without the length there is nothing true to patch in; the sizes of the
    // uncompressed rows stay.
    if (length < 0)
        return FLT_SUCCESS;
    uint8_t raw[4];
    if (krnFileSeek(file, FILE_SIZE_OFFSET, KRN_SEEK_SET) == FILE_SIZE_OFFSET) {
        putU32le(raw, 0, (uint32_t)length);
        writeSizePatch(file, raw);
    }
    // A seek that lands elsewhere would patch the wrong bytes.
    if (krnFileSeek(file, IMAGE_SIZE_OFFSET, KRN_SEEK_SET) == IMAGE_SIZE_OFFSET) {
        uint32_t paletteBytes = 4 * savedPaletteEntries(bitsPerPixel);
        putU32le(raw, 0, (uint32_t)length - RLE_HEADERS_BYTES - paletteBytes);
        writeSizePatch(file, raw);
    }
    return FLT_SUCCESS;
}
