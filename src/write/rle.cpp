#include "write/rle.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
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
// Every code, block of absolute bytes and pad byte goes out in its own write,
// in the order of the codes, each write tested before the next.

// Limits per mode, in units (RLE8: a byte is a pixel; RLE4: a byte is a
// pair). A template argument, so that each depth's row loop is compiled with
// its constants.
struct RleMode {
    uint32_t runUnits;       // equal units that start a run
    uint32_t minLiteral;     // shortest stretch coded as an absolute run
    uint32_t maxLiteral;     // longest absolute run
    uint32_t maxRun;         // longest encoded run
    uint32_t pixelsPerUnit;  // 1 or 2
    bool listed;             // a row's writes are listed before they are made
};
// RLE4's codes are short and their mix changes every few pixels; RLE8's
// rows hold long absolute runs, where a list costs more than it saves.
constexpr RleMode RLE8_MODE = {4, 3, 254, 255, 1, false};
constexpr RleMode RLE4_MODE = {2, 2, 127, 127, 2, true};

// The row is read 32 units a step as a mask of run starts: bit k is set
// when units k to k + runUnits - 1 of the step are equal and in the row. A
// block of set bits from s to s + n - 1 is one run of n + runUnits - 1
// units, and the clear bits between runs are the literal stretches, less
// the runUnits - 1 units that close the run before them. So each bit that
// differs from the one below it ends a literal stretch or a run: the codes
// come from the edges of the mask, with no loop over the units of a run and
// no test a unit.
constexpr uint32_t STEP_UNITS = 32;

// Which of the `left` units at `p` start a run, one unit at a time: the
// row's last units, and every step where the processor has no SSE2.
template <const RleMode& MODE>
static uint32_t plainRunStarts(const uint8_t* p, uint32_t left)
{
    uint32_t starts = 0;
    uint32_t count = left < MODE.runUnits ? 0 : left - MODE.runUnits + 1;
    if (count > STEP_UNITS)
        count = STEP_UNITS;
    for (uint32_t k = 0; k < count; ++k) {
        bool equal = p[k] == p[k + 1];
        if (MODE.runUnits == 4)
            equal = equal && p[k + 1] == p[k + 2] && p[k + 2] == p[k + 3];
        starts |= (uint32_t)equal << k;
    }
    return starts;
}

#ifdef RLE_WIDE_SCAN
// Sixteen units a compare where the processor has SSE2 (every x86 of this
// century; the 32-bit build does not assume it). AVX2's 32 measured no
// faster: a step's edges cost more than its compares.
__attribute__((target("sse2"))) static inline __m128i load16(const uint8_t* at)
{
    __m128i bytes;
    std::memcpy(&bytes, at, 16);
    return bytes;
}

// The run starts of the 16 units at `p`, which has runUnits - 1 more behind.
template <const RleMode& MODE>
__attribute__((target("sse2"))) static inline uint32_t runStarts16(const uint8_t* p)
{
    __m128i b0 = load16(p);
    __m128i b1 = load16(p + 1);
    __m128i same = _mm_cmpeq_epi8(b0, b1);
    if (MODE.runUnits == 4) {
        __m128i b2 = load16(p + 2);
        __m128i b3 = load16(p + 3);
        same = _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi8(b1, b2), _mm_cmpeq_epi8(b2, b3)));
    }
    return (uint32_t)_mm_movemask_epi8(same);
}

template <const RleMode& MODE>
__attribute__((target("sse2"))) static uint32_t sse2RunStarts(const uint8_t* p)
{
    return runStarts16<MODE>(p) | runStarts16<MODE>(p + 16) << 16;
}
#endif

// The run starts of the step at `base`. SSE2 compares of a whole step read
// runUnits - 1 units behind it, so the row's last step or two go unit by
// unit: nothing past the row is read.
template <const RleMode& MODE>
static inline uint32_t runStartsAt(const uint8_t* row, uint32_t base, uint32_t units, RleSteps steps)
{
    uint32_t left = units - base;
#ifdef RLE_WIDE_SCAN
    if (steps == RLE_STEPS_SSE2 && left >= STEP_UNITS + MODE.runUnits - 1)
        return sse2RunStarts<MODE>(row + base);
#else
    (void)steps;
#endif
    return plainRunStarts<MODE>(row + base, left);
}

static inline bool writeCode(int32_t file, uint32_t first, uint32_t second)
{
    // Built in a register and stored at once: the bytes in file order on a
    // little-endian machine, which this module is built for.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint16_t code = (uint16_t)((first & 0xffu) | (second & 0xffu) << 8);
    return krnFileWrite(file, &code, 2) == 2;
}

// A stretch with no run: absolute runs while they are long enough, then
// each unit left as an encoded run of its own. Reads only its own units.
template <const RleMode& MODE>
static inline bool writeLiteral(int32_t file, const uint8_t* at, uint32_t length)
{
    while (length >= MODE.minLiteral) {
        uint32_t n = length < MODE.maxLiteral ? length : MODE.maxLiteral;
        if (!writeCode(file, 0, n * MODE.pixelsPerUnit))
            return false;
        if (krnFileWrite(file, at, n) != (int32_t)n)
            return false;
        if (n % 2 != 0) {
            uint8_t pad = 0;
            if (krnFileWrite(file, &pad, 1) != 1)
                return false;
        }
        at += n;
        length -= n;
    }
    for (; length > 0; ++at, --length) {
        if (!writeCode(file, MODE.pixelsPerUnit, *at))
            return false;
    }
    return true;
}

// A run as encoded runs of at most maxRun units, mostly one.
template <const RleMode& MODE>
static inline bool writeRun(int32_t file, uint8_t value, uint32_t length)
{
    while (__builtin_expect(length > MODE.maxRun, 0)) {
        if (!writeCode(file, MODE.maxRun * MODE.pixelsPerUnit, value))
            return false;
        length -= MODE.maxRun;
    }
    return writeCode(file, length * MODE.pixelsPerUnit, value);
}

// A row's writes, listed before they are made. Which writes an edge yields
// is the data's choice, a different one almost every code, and so is
// which way each branch on it goes; listed with masks in place of those
// branches, they leave one branch a batch, the loop that makes them. The
// calls, their order and their bytes are those of writing each code as it
// is met. Slot k's code, when it has one, is codes[k].
constexpr uint32_t BATCH_WRITES = 256;
// Room a literal stretch and the run after it need: at most three writes
// and one, the slots a stretch fills ahead included.
constexpr uint32_t STRETCH_WRITES = 4;

struct ListedWrite {
    const uint8_t* at;
    uint32_t count;
};

struct RowWrites {
    int32_t file;
    uint32_t listed;
    ListedWrite writes[BATCH_WRITES];
    uint16_t codes[BATCH_WRITES];
};

static const uint8_t PAD_BYTE = 0;

static inline bool makeListedWrites(RowWrites* w)
{
    const ListedWrite* end = w->writes + w->listed;
    w->listed = 0;
    // The kernel's write by its address, held in a register for the batch:
    // one indirect call a write instead of a call to the PLT and its jump.
    // The empty asm hides the address, so the call is not made direct again.
    int32_t(ZXAPI * write)(int32_t, const void*, uint32_t) = krnFileWrite;
#ifdef __GNUC__
    asm(""
        : "+r"(write));
#endif
    int32_t file = w->file;
    for (const ListedWrite* next = w->writes; next != end; ++next) {
        if (write(file, next->at, next->count) != (int32_t)next->count)
            return false;
    }
    return true;
}

static inline void listCode(RowWrites* w, uint32_t k, uint32_t first, uint32_t second)
{
    w->codes[k] = (uint16_t)((first & 0xffu) | (second & 0xffu) << 8);
    w->writes[k] = {(const uint8_t*)&w->codes[k], 2};
}

// A literal stretch of at most maxLiteral units: nothing, up to
// minLiteral - 1 encoded runs of one unit, or an absolute run and its pad
// byte. Every slot is filled; the count moves by the ones in use.
template <const RleMode& MODE>
static inline void listLiteral(RowWrites* w, const uint8_t* at, uint32_t length)
{
    uint32_t k = w->listed;
    uint32_t absolute = length >= MODE.minLiteral;
    uint32_t pick = 0u - absolute;  // all ones for an absolute run
    listCode(w, k, MODE.pixelsPerUnit & ~pick, (length * MODE.pixelsPerUnit & pick) | (at[0] & ~pick));
    k += length != 0;
    if (MODE.minLiteral == 3) {
        listCode(w, k, MODE.pixelsPerUnit, at[length == 2]);
        k += length == 2;
    }
    w->writes[k] = {at, length};
    k += absolute;
    w->writes[k] = {&PAD_BYTE, 1};
    k += absolute & length;
    w->listed = k;
}

// The literal stretch that ends at a rising edge. Listed, or written at
// once when it is longer than one absolute run or the mode lists nothing.
template <const RleMode& MODE>
static inline bool literalEnds(RowWrites* w, const uint8_t* at, uint32_t length)
{
    if (MODE.listed && __builtin_expect(length <= MODE.maxLiteral, 1)) {
        if (w->listed > BATCH_WRITES - STRETCH_WRITES && !makeListedWrites(w))
            return false;
        listLiteral<MODE>(w, at, length);
        return true;
    }
    if (MODE.listed && !makeListedWrites(w))
        return false;
    return writeLiteral<MODE>(w->file, at, length);
}

// The run that ends at a falling edge, as literalEnds.
template <const RleMode& MODE>
static inline bool runEnds(RowWrites* w, uint8_t value, uint32_t length)
{
    if (MODE.listed && __builtin_expect(length <= MODE.maxRun, 1)) {
        listCode(w, w->listed++, length * MODE.pixelsPerUnit, value);
        return true;
    }
    if (MODE.listed && !makeListedWrites(w))
        return false;
    return writeRun<MODE>(w->file, value, length);
}

// The edges of a row's mask of run starts, in order, a step at a time.
struct EdgeCursor {
    uint32_t base;   // the step's first unit
    uint32_t edges;  // the step's edges not yet taken
    uint32_t below;  // the bit under the next step's first
};

// The next edge, false when the row has no more.
template <const RleMode& MODE>
static inline bool nextEdge(EdgeCursor* c, const uint8_t* row, uint32_t units, RleSteps steps, uint32_t* at)
{
    while (__builtin_expect(c->edges == 0, 0)) {
        c->base += STEP_UNITS;
        if (c->base >= units)
            return false;
        uint32_t starts = runStartsAt<MODE>(row, c->base, units, steps);
        c->edges = starts ^ (starts << 1 | c->below);
        c->below = starts >> 31;
    }
    *at = c->base + (uint32_t)__builtin_ctz(c->edges);
    c->edges &= c->edges - 1;
    return true;
}

// One row's codes. Edges alternate: a rising one is where a run starts and
// ends the literal stretch before it, the falling one after it lies
// runUnits - 1 units before the run's end, always within the row.
template <const RleMode& MODE>
static int32_t writeRow(int32_t file, const uint8_t* row, uint32_t units, RleSteps steps)
{
    RowWrites w;
    w.file = file;
    w.listed = 0;
    EdgeCursor c = {0u - STEP_UNITS, 0, 0};  // no run before the row
    uint32_t literalStart = 0;
    uint32_t at;
    while (nextEdge<MODE>(&c, row, units, steps, &at)) {
        if (!literalEnds<MODE>(&w, row + literalStart, at - literalStart))
            return FLT_ERR_WRITE;
        uint32_t runStart = at;
        if (!nextEdge<MODE>(&c, row, units, steps, &at))
            break;  // not reached: see above
        uint32_t end = at + MODE.runUnits - 1;
        if (!runEnds<MODE>(&w, row[runStart], end - runStart))
            return FLT_ERR_WRITE;
        literalStart = end;
    }
    // No run starts in the row's last runUnits - 1 units, so every run has
    // ended, and the row ends in a literal stretch, maybe empty.
    if ((MODE.listed && !makeListedWrites(&w)) || !writeLiteral<MODE>(file, row + literalStart, units - literalStart) ||
        !writeCode(file, 0, 0))
        return FLT_ERR_WRITE;
    return FLT_SUCCESS;
}

RleSteps rleWidestSteps()
{
#ifdef RLE_WIDE_SCAN
    if (__builtin_cpu_supports("sse2"))
        return RLE_STEPS_SSE2;
#endif
    return RLE_STEPS_PLAIN;
}

int32_t rleWriteRowSteps(int32_t file, const uint8_t* row, int32_t width, bool rle4, RleSteps steps)
{
    uint32_t pixels = width > 0 ? (uint32_t)width : 0;
    if (rle4)
        return writeRow<RLE4_MODE>(file, row, (pixels + 1) / 2, steps);
    return writeRow<RLE8_MODE>(file, row, pixels, steps);
}

int32_t rleWriteRow(int32_t file, const uint8_t* row, int32_t width, bool rle4)
{
    return rleWriteRowSteps(file, row, width, rle4, rleWidestSteps());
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
