// The run-length decoder's fast loops: codes of the kinds real files are
// mostly made of, taken many at a time with word stores, SSE2 steps and
// tables instead of one code at a time. They decide nothing of their own:
// each takes only codes whose meaning the rules in rle.cpp fix, and leaves
// every other code to them. Their contract is the differential test,
// tests/read/rleDifferentialTest.cpp: on random streams and on every
// run-length corpus file the rows, and the input byte each row stops at,
// are those of a plain reading of the rules, with and without SSE2.
#include "read/rlefast.h"

#ifdef RLE_WIDE_COPY
#include <emmintrin.h>
#endif

// The fast 8-bit loop below keeps, for the codes it may still take, two
// bytes of input each and a share of the row each (UNIT8 bytes): a code
// takes one share, or more when it reads or writes more.
constexpr uint32_t UNIT8 = 4;

// A short absolute run reads 16 bytes after its code, and its pad byte may
// follow them.
constexpr uint32_t LITERAL_CODES = (2 + SLACK + 1 + 1) / 2;

// How many codes can be taken from `in` with no test of the block or the
// row. Codes of photographs are mostly of one or two pixels, so the row's
// share is spent long before the row is: it is counted again until no code
// is left.
template <uint32_t UNIT>
static inline uint32_t codesWithRoom(const uint8_t* in, const uint8_t* inEnd, const uint8_t* at,
                                     const uint8_t* rowEnd)
{
    if (in >= inEnd || rowEnd - at < (int32_t)UNIT)
        return 0;
    uint32_t inBlock = (uint32_t)(inEnd - in) / 2;
    uint32_t inRow = (uint32_t)(rowEnd - at) / UNIT;
    return inBlock < inRow ? inBlock : inRow;
}

// The end of an absolute run of `bytes` whose code is at `in`, after its pad
// byte. Codes are two bytes, deltas four, and an absolute run ends on an even
// offset: every code starts on an even offset, so the pad follows an odd
// count. The fast loops run only where that holds (evenOffset).
static inline const uint8_t* afterLiteral(const uint8_t* in, uint32_t bytes)
{
    return in + 2 + bytes + (bytes & 1);
}

static inline bool evenOffset(const Cursor& c)
{
    return (c.taken & 1) == 0;
}

// An encoded run of one to four pixels, nine in ten codes of a photograph
// written with runs only: one word from its first byte, overlapping the next.
static __attribute__((always_inline)) inline bool tinyRun8(const uint8_t*& in, uint8_t*& out)
{
    uint32_t run = in[0];
    if (__builtin_expect(run - 1 >= UNIT8, 0))
        return false;
    store32(out, in[1] * 0x01010101u);
    out += run;
    in += 2;
    return true;
}

// Any other run or absolute run that the budget of `codes` shares, or the
// row and the block themselves, hold. Long runs are written 16 bytes a step,
// the last step overlapping what follows the run. False, taking nothing,
// for any other code.
static __attribute__((always_inline)) inline bool smallCode8(const uint8_t*& in, uint8_t*& out,
                                                             uint32_t codes, const uint8_t* inEnd,
                                                             const uint8_t* rowEnd)
{
    uint32_t run = in[0];
    uint32_t value = in[1];
    if (run != 0) {
        uint32_t word = value * 0x01010101u;
        if (run <= SLACK) {
            if (codes < (run + UNIT8 - 1) / UNIT8)
                return false;
            for (uint32_t i = 0; i < run; i += UNIT8)
                store32(out + i, word);
        } else {
            if ((uint32_t)(rowEnd - out) < ((run + SLACK - 1) & ~(SLACK - 1)))
                return false;
            for (uint32_t i = 0; i < run; i += SLACK) {
                store32(out + i, word);
                store32(out + i + 4, word);
                store32(out + i + 8, word);
                store32(out + i + 12, word);
            }
        }
        out += run;
        in += 2;
        return true;
    }
    if (value < 3)
        return false;
    if (value <= SLACK && codes >= LITERAL_CODES) {
        copy16(out, in + 2);
    } else if ((uint32_t)(inEnd - in) >= 2 + value + 1 && (uint32_t)(rowEnd - out) >= value) {
        std::memcpy(out, in + 2, value);
    } else {
        return false;
    }
    out += value;
    in = afterLiteral(in, value);
    return true;
}

#ifdef RLE_WIDE_COPY
// Sixteen bytes of a pixel pair, for encoded runs of 4-bit data from a high
// nibble, so that a run reads its bytes from here as an absolute run reads
// them from the input.
struct PairBytes {
    uint8_t bytes[256][16];
};

static constexpr PairBytes makePairBytes()
{
    PairBytes t{};
    for (uint32_t pair = 0; pair < 256; ++pair)
        for (uint32_t i = 0; i < 16; ++i)
            t.bytes[pair][i] = (uint8_t)pair;
    return t;
}

constexpr PairBytes PAIR_BYTES = makePairBytes();

// What evenCodes4 needs of the codes it may meet, worked out eight at a time
// ahead of them for every even offset of `bytes` of input from `in` (a
// multiple of 16), each in its own table of a window, indexed as the input:
//  TAKE_MOVE  the input move: 2, or for an absolute run 2, its bytes and pad
//  TAKE_ROW   the row move less 1 of a code taken: half its pixel count;
//             0xFFFF for codes not taken (odd counts, escapes, absolute runs
//             past 32). Encoded runs past 32 have theirs, above 15: the loop
//             takes them one at a time (evenLongRun4)
//  TAKE_ABS   0xFFFF for an absolute run, else 0
// A code then costs no arithmetic on its own bytes before the next one's
// bytes can be read, and no test of its kind.
constexpr uint32_t TAKE_WINDOW = 1024;
enum { TAKE_MOVE, TAKE_ROW, TAKE_ABS, TAKE_TABLES };

static __attribute__((target("sse2"))) inline void takeTables(const uint8_t* in, uint32_t bytes,
                                                              uint16_t (*tables)[TAKE_WINDOW / 2])
{
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i even = _mm_set1_epi16((short)0xFFFE);
    const __m128i longest = _mm_set1_epi16(32);
    for (uint32_t i = 0; i < bytes; i += 16) {
        __m128i codes;
        std::memcpy(&codes, in + i, 16);
        __m128i run = _mm_and_si128(codes, lowByte);
        __m128i value = _mm_srli_epi16(codes, 8);
        __m128i literal = _mm_cmpeq_epi16(run, _mm_setzero_si128());
        __m128i count = _mm_or_si128(run, _mm_and_si128(value, literal));
        __m128i padded = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(value, two), 1), even);
        __m128i move = _mm_add_epi16(_mm_and_si128(padded, literal), two);
        __m128i odd = _mm_cmpeq_epi16(_mm_and_si128(count, one), one);
        __m128i delta = _mm_and_si128(_mm_cmpeq_epi16(count, two), literal);
        delta = _mm_or_si128(delta, _mm_and_si128(_mm_cmpgt_epi16(count, longest), literal));
        __m128i rowMove = _mm_sub_epi16(_mm_srli_epi16(count, 1), one);
        rowMove = _mm_or_si128(rowMove, _mm_or_si128(odd, delta));
        std::memcpy(&tables[TAKE_MOVE][i / 2], &move, 16);
        std::memcpy(&tables[TAKE_ROW][i / 2], &rowMove, 16);
        std::memcpy(&tables[TAKE_ABS][i / 2], &literal, 16);
    }
}

static inline uint32_t load16(uintptr_t at)
{
    uint16_t half;
    std::memcpy(&half, (const void*)at, 2);
    return half;
}

// One code of those evenCodes4 takes; false, taking nothing, for any other.
// The loop follows the code's entries in the take tables, `entry`, a table
// apart, rather than the code: where the next code starts is then one load
// and one add away. The code itself is at `entry` less `toTables`.
static __attribute__((target("sse2"), always_inline)) inline bool evenCode4(uintptr_t& entry,
                                                                            uint8_t*& at,
                                                                            uintptr_t toTables)
{
    uint32_t rowMove = load16(entry + TAKE_ROW * TAKE_WINDOW);
    if (rowMove > 15)
        return false;
    uint32_t literal = (uint32_t)(int32_t)(int16_t)load16(entry + TAKE_ABS * TAKE_WINDOW);
    const uint8_t* in = (const uint8_t*)(entry - toTables);
    // Chosen with the mask: a branch here would be taken in no order.
    uintptr_t pairFrom = (uintptr_t)PAIR_BYTES.bytes[in[1]];
    const uint8_t* from = (const uint8_t*)(pairFrom ^ ((pairFrom ^ (uintptr_t)(in + 2)) & literal));
    __m128i bytes;
    std::memcpy(&bytes, from, 16);
    std::memcpy(at, &bytes, 16);
    at += rowMove + 1;
    entry += load16(entry + TAKE_MOVE * TAKE_WINDOW);
    return true;
}

// An encoded run of more than 32 pixels from a high nibble, whose entry
// evenCode4 left: 16 bytes a step, when the row holds the last step, else
// exactly its bytes, cut at the end of the row (the pixels past it are not
// written, as the general steps cut them); false, taking nothing, for any
// other code.
static __attribute__((target("sse2"))) inline bool evenLongRun4(uintptr_t& entry, uint8_t*& at,
                                                                uintptr_t toTables,
                                                                uint8_t* rowEnd)
{
    uint32_t rowMove = load16(entry + TAKE_ROW * TAKE_WINDOW);
    if (rowMove == 0xFFFF)
        return false;
    uint32_t bytes = rowMove + 1;
    const uint8_t* in = (const uint8_t*)(entry - toTables);
    if (rowEnd - at >= (int32_t)((bytes + SLACK - 1) & ~(SLACK - 1))) {
        __m128i pair;
        std::memcpy(&pair, PAIR_BYTES.bytes[in[1]], 16);
        for (uint32_t i = 0; i < bytes; i += SLACK)
            std::memcpy(at + i, &pair, 16);
    } else {
        bytes = bytes < (uint32_t)(rowEnd - at) ? bytes : (uint32_t)(rowEnd - at);
        fillBytes(at, in[1], bytes);
    }
    at += bytes;
    entry += 2;
    return true;
}
#endif

// Words of a pixel pair repeated, for encoded runs of 4-bit data, by pair
// and by the nibble the run starts at: from a high one as in the code, from
// a low one with the pair's nibbles exchanged, and then the first word with
// the high nibble of its first byte blank, for the pixel already there.
struct PairWords {
    uint32_t words[256][2][2];
};

static constexpr PairWords makePairWords()
{
    PairWords t{};
    for (uint32_t pair = 0; pair < 256; ++pair) {
        uint32_t exchanged = (pair << 4 | pair >> 4) & 0xFF;
        t.words[pair][0][0] = pair * 0x01010101u;
        t.words[pair][0][1] = pair * 0x01010101u;
        t.words[pair][1][0] = exchanged * 0x01010101u & 0xFFFFFF0Fu;
        t.words[pair][1][1] = exchanged * 0x01010101u;
    }
    return t;
}

constexpr PairWords PAIR_WORDS = makePairWords();

// One encoded run of up to 30 pixels of 4-bit data from either nibble, for
// pixelRuns4; false, taking nothing from the input, for any other code. The
// nibble is data, not a branch: the run's words come from PAIR_WORDS by it,
// and when the run starts on a low nibble the first byte keeps the high one,
// `hold`, kept in a register (a load of the byte would wait on the store of
// the run before). The first 8 bytes are stored before the code is known to
// be a run: they lie past the decoded pixels, inside the row, and the way
// out writes the byte the next pixel goes to. Up to 14 pixels end within
// them; longer runs, rare, take 16 where the row has them.
static __attribute__((always_inline)) inline bool pixelRun4(const uint8_t*& in, uint8_t*& at,
                                                            uint32_t& odd, uint32_t& hold,
                                                            const uint8_t* rowEnd)
{
    uint32_t run = in[0];
    const uint32_t* words = PAIR_WORDS.words[in[1]][odd];
    uint32_t word = words[1];
    store32(at, words[0] | hold);
    store32(at + 4, word);
    if (__builtin_expect(run - 1 >= 14, 0)) {
        if (run - 1 >= 30 || rowEnd - at < (int32_t)SLACK)
            return false;
        store32(at + 8, word);
        store32(at + 12, word);
    }
    uint32_t end = odd + run;
    at += end >> 1;
    odd = end & 1;
    in += 2;
    // Every byte of the word holds the pair as the row has it, so the byte
    // the run ends in has its last pixel in the high nibble.
    hold = word & (odd * 0xF0u);
    return true;
}

// Encoded runs and absolute runs of up to SLACK bytes, the codes of
// photographs, while codesWithRoom allows; stops before any other code.
uint32_t shortCodes8(Cursor& c, uint8_t* row, uint32_t column, uint32_t stride)
{
    if (!evenOffset(c))
        return column;
    const uint8_t* in = c.block + c.position;
    const uint8_t* const start = in;
    const uint8_t* const inEnd = c.block + c.count;
    const uint8_t* const rowEnd = row + stride;
    uint8_t* out = row + column;
    for (;;) {
        uint32_t codes = codesWithRoom<UNIT8>(in, inEnd, out, rowEnd);
        if (codes == 0)
            break;
        // Four codes a step: one test of the budget for all of them.
        for (; codes >= 4; codes -= 4) {
            if (!tinyRun8(in, out))
                goto other;
            if (!tinyRun8(in, out)) {
                codes -= 1;
                goto other;
            }
            if (!tinyRun8(in, out)) {
                codes -= 2;
                goto other;
            }
            if (!tinyRun8(in, out)) {
                codes -= 3;
                goto other;
            }
        }
        for (; codes != 0; --codes) {
            if (!tinyRun8(in, out))
                goto other;
        }
        continue;
    other:
        if (!smallCode8(in, out, codes, inEnd, rowEnd))
            break;
    }
    uint32_t used = (uint32_t)(in - start);
    c.position += (int32_t)used;
    c.taken += used;
    return (uint32_t)(out - row);
}

#ifdef RLE_WIDE_COPY
// The even loop below copies 16 bytes a code, one SSE2 load and store where
// the processor has it (every x86 of this century; the 32-bit build does not
// assume it); without, its codes take the other steps.
bool wideCopyAvailable()
{
    return __builtin_cpu_supports("sse2");
}

// Whole-byte 4-bit codes from a high nibble, those of the module's own
// writer: encoded runs and absolute runs of even counts, the absolute ones of
// 4 to 32 pixels. Such files mix runs of up to 32 pixels and absolute runs in
// no order, so each such code takes the same steps and no branch depends on
// its kind: its 16 bytes come from the input or from PAIR_BYTES, chosen with
// a mask, and the moves of the row and the input come from tables worked out
// for a window of input at a time. Four codes a step where all fit the
// window and the row; longer runs one at a time; stops before any other
// code.
__attribute__((target("sse2"))) uint32_t evenCodes4(Cursor& c, uint8_t* row, uint32_t column,
                                                    uint32_t stride)
{
    // A code reads at most 18 bytes and moves the row by at most 16.
    constexpr uint32_t CODE_IN = 2 + SLACK;
    if ((column & 1) != 0 || !evenOffset(c) || c.position >= c.count ||
        c.count - c.position < (int32_t)CODE_IN || stride - column / 2 < SLACK)
        return column;
    const uint8_t* in = c.block + c.position;
    // A stream of other codes meets this loop at every code the others leave:
    // it works out no window before a first code it takes.
    if (in[0] == 0 ? (in[1] & 1) != 0 || in[1] < 4 || in[1] > 32 : (in[0] & 1) != 0)
        return column;
    const uint8_t* const start = in;
    const uint8_t* const inEnd = c.block + c.count;
    const uint8_t* const inLast = inEnd - CODE_IN;
    uint8_t* at = row + column / 2;
    uint8_t* const rowLast = row + stride - SLACK;
    alignas(16) uint16_t tables[TAKE_TABLES][TAKE_WINDOW / 2];
    // The first window is short: rows of long runs have few codes, and the
    // loop is entered again after each code it leaves.
    uint32_t windowMost = 64;
    bool stopped = false;
    while (!stopped && in <= inLast && at <= rowLast) {
        // No more input than the row may want: the module's codes take about
        // as many bytes as they give the row.
        uint32_t window = (uint32_t)(inEnd - in);
        uint32_t wanted = (uint32_t)(rowLast - at) + 2 * SLACK;
        window = window < wanted ? window : wanted;
        window = window < windowMost ? window & ~15u : windowMost;
        windowMost = TAKE_WINDOW;
        takeTables(in, window, tables);
        uintptr_t toTables = (uintptr_t)tables - (uintptr_t)in;
        uintptr_t entry = (uintptr_t)tables;
        // The entry of the last code whose entries were worked out and whose
        // bytes the block holds, and where four codes still fit; compared as
        // numbers.
        const uint8_t* lastCode = in + window - 2 < inLast ? in + window - 2 : inLast;
        const uintptr_t last = (uintptr_t)lastCode + toTables;
        const uintptr_t lastFour = last - 3 * CODE_IN;
        const uintptr_t rowLastFour = (uintptr_t)rowLast - 3 * SLACK;
        for (;;) {
            if (entry <= lastFour && (uintptr_t)at <= rowLastFour) {
                if (evenCode4(entry, at, toTables) && evenCode4(entry, at, toTables) &&
                    evenCode4(entry, at, toTables) && evenCode4(entry, at, toTables))
                    continue;
            } else if (entry > last || at > rowLast) {
                break;
            } else if (evenCode4(entry, at, toTables)) {
                continue;
            }
            if (!evenLongRun4(entry, at, toTables, rowLast + SLACK)) {
                stopped = true;
                break;
            }
        }
        in = (const uint8_t*)(entry - toTables);
    }
    uint32_t used = (uint32_t)(in - start);
    c.position += (int32_t)used;
    c.taken += used;
    return 2 * (uint32_t)(at - row);
}
#endif

// Encoded runs of 4-bit data, the codes of a writer of runs only: mostly one
// pixel each, half of them from a low nibble, which a branch would guess
// wrong often. Eight runs a step where all fit the block and the row. The
// byte the next pixel goes to is left with its low nibble blank on the way
// out; other bytes past a run are stale. Stops before any other code.
uint32_t pixelRuns4(Cursor& c, uint8_t* row, uint32_t column, uint32_t stride)
{
    // A run reads 2 bytes, writes 8 and moves the row by at most 15 (by
    // 7 when it writes only 8).
    if (!evenOffset(c) || c.position >= c.count || c.count - c.position < 2 ||
        stride - column / 2 < 8)
        return column;
    const uint8_t* in = c.block + c.position;
    const uint8_t* const start = in;
    const uint8_t* const inLast = c.block + c.count - 2;
    uint8_t* const rowEnd = row + stride;
    uint8_t* const rowLast = rowEnd - 8;
    // Where eight runs still fit; compared as numbers, as they may lie
    // before the block or the row.
    const uintptr_t inLastEight = (uintptr_t)inLast - 14;
    const uintptr_t rowLastEight = (uintptr_t)rowLast - 7 * 15;
    uint8_t* at = row + column / 2;
    uint32_t odd = column & 1;
    uint32_t hold = odd ? at[0] & 0xF0u : 0;
    for (;;) {
        if ((uintptr_t)in <= inLastEight && (uintptr_t)at <= rowLastEight) {
            if (!pixelRun4(in, at, odd, hold, rowEnd) || !pixelRun4(in, at, odd, hold, rowEnd) ||
                !pixelRun4(in, at, odd, hold, rowEnd) || !pixelRun4(in, at, odd, hold, rowEnd) ||
                !pixelRun4(in, at, odd, hold, rowEnd) || !pixelRun4(in, at, odd, hold, rowEnd) ||
                !pixelRun4(in, at, odd, hold, rowEnd) || !pixelRun4(in, at, odd, hold, rowEnd))
                break;
        } else if (in > inLast || at > rowLast || !pixelRun4(in, at, odd, hold, rowEnd)) {
            break;
        }
    }
    if (odd)
        at[0] = (uint8_t)hold;
    uint32_t used = (uint32_t)(in - start);
    c.position += (int32_t)used;
    c.taken += used;
    return 2 * (uint32_t)(at - row) + odd;
}
