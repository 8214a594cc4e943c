#include "write/rle.h"

#include <cstring>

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

// Limits per mode, in units (RLE8: a byte is a pixel; RLE4: a byte is a pair).
struct RleMode {
    uint32_t runUnits;       // equal units that start a run
    uint32_t minLiteral;     // shortest stretch coded as an absolute run
    uint32_t maxLiteral;     // longest absolute run
    uint32_t maxRun;         // longest encoded run
    uint32_t pixelsPerUnit;  // 1 or 2
};
constexpr RleMode RLE8_MODE = {4, 3, 254, 255, 1};
constexpr RleMode RLE4_MODE = {2, 2, 127, 127, 2};

static bool writeCode(int32_t file, uint32_t first, uint32_t second)
{
    uint8_t code[2] = {(uint8_t)first, (uint8_t)second};
    return krnFileWrite(file, code, 2) == 2;
}

static inline uint32_t load32(const uint8_t* at)
{
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// The first start at or after `at` of four equal bytes, or `units`. Four
// starts are tested at once: byte i of `apart` is zero exactly when bytes
// i to i + 3 of the window are equal, so rows of photographs, where
// neighbours mostly differ, pass with no branch a byte.
static uint32_t findRun8(const uint8_t* row, uint32_t at, uint32_t units)
{
    while (units - at >= 7) {
        uint32_t w0 = load32(row + at), w1 = load32(row + at + 1);
        uint32_t w2 = load32(row + at + 2), w3 = load32(row + at + 3);
        uint32_t apart = (w0 ^ w1) | (w1 ^ w2) | (w2 ^ w3);
        // The lowest zero byte sets the lowest bit here; bits above it may be false.
        uint32_t zero = (apart - 0x01010101u) & ~apart & 0x80808080u;
        if (zero != 0)
            return at + (uint32_t)__builtin_ctz(zero) / 8;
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

// Where the next run starts at or after `from`, or `units` when none does:
// the first unit that equals each of the next runUnits - 1.
static uint32_t findRun(const uint8_t* row, uint32_t from, uint32_t units, const RleMode& mode)
{
    if (mode.runUnits == 4)
        return findRun8(row, from, units);
    for (uint32_t at = from; units - at >= 2; ++at) {
        if (row[at + 1] == row[at])
            return at;
    }
    return units;
}

// A stretch with no run: absolute runs while they are long enough, then
// each unit left as an encoded run of its own.
static int32_t writeLiteral(int32_t file, const uint8_t* row, uint32_t start, uint32_t length,
                            const RleMode& mode)
{
    while (length >= mode.minLiteral) {
        uint32_t n = length < mode.maxLiteral ? length : mode.maxLiteral;
        if (!writeCode(file, 0, n * mode.pixelsPerUnit))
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
        if (!writeCode(file, mode.pixelsPerUnit, row[start]))
            return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

static int32_t writeRun(int32_t file, uint8_t value, uint32_t length, const RleMode& mode)
{
    while (length > 0) {
        uint32_t n = length < mode.maxRun ? length : mode.maxRun;
        if (!writeCode(file, n * mode.pixelsPerUnit, value))
            return FLT_ERR_WRITE;
        length -= n;
    }
    return FLT_SUCCESS;
}

int32_t rleWriteRow(int32_t file, const uint8_t* row, int32_t width, bool rle4)
{
    const RleMode& mode = rle4 ? RLE4_MODE : RLE8_MODE;
    uint32_t pixels = width > 0 ? (uint32_t)width : 0;
    uint32_t units = rle4 ? (pixels + 1) / 2 : pixels;
    uint32_t literalStart = 0;
    while (literalStart < units) {
        uint32_t runStart = findRun(row, literalStart, units, mode);
        int32_t rc = writeLiteral(file, row, literalStart, runStart - literalStart, mode);
        if (rc != FLT_SUCCESS)
            return rc;
        if (runStart == units)
            break;
        uint32_t runEnd = runStart + mode.runUnits;
        while (runEnd < units && row[runEnd] == row[runStart])
            ++runEnd;
        rc = writeRun(file, row[runStart], runEnd - runStart, mode);
        if (rc != FLT_SUCCESS)
            return rc;
        literalStart = runEnd;
    }
    return writeCode(file, 0, 0) ? FLT_SUCCESS : FLT_ERR_WRITE;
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
