#include "read/rle.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define RLE_WIDE_COPY 1
#endif

namespace {

constexpr uint8_t RLE_ESCAPE = 0;
constexpr uint8_t RLE_END_OF_ROW = 0;
constexpr uint8_t RLE_END_OF_BITMAP = 1;
constexpr uint8_t RLE_DELTA = 2;

// The read buffer's state, copied into locals for the length of a row: the
// row is written through a byte pointer, which the compiler must otherwise
// assume may change the buffer's fields after every pixel. Whatever leaves
// the decoder (a refill) goes through sync and reload.
struct Cursor {
    int32_t file;
    ReadBuffer* rb;
    const uint8_t* block;
    int32_t position;
    int32_t count;
    uint32_t taken;
};

// Runs are mostly a few bytes long. Those are written with word stores that
// may overlap but stay inside the run: a call or a string instruction costs
// more than such a run.
inline void fillBytes(uint8_t* at, uint8_t value, uint32_t bytes)
{
    if (bytes > 16) {
        std::memset(at, value, bytes);
        return;
    }
    uint32_t word = value * 0x01010101u;
    if (bytes >= 4) {
        std::memcpy(at, &word, 4);
        std::memcpy(at + bytes - 4, &word, 4);
        if (bytes > 8) {
            std::memcpy(at + 4, &word, 4);
            std::memcpy(at + bytes - 8, &word, 4);
        }
    } else if (bytes > 0) {
        at[0] = value;
        at[bytes / 2] = value;
        at[bytes - 1] = value;
    }
}

// The same for copies of up to 16 bytes.
inline void copySmall(uint8_t* out, const uint8_t* from, uint32_t bytes)
{
    uint32_t w0, w1, w2, w3;
    if (bytes >= 4) {
        std::memcpy(&w0, from, 4);
        std::memcpy(&w1, from + bytes - 4, 4);
        if (bytes > 8) {
            std::memcpy(&w2, from + 4, 4);
            std::memcpy(&w3, from + bytes - 8, 4);
            std::memcpy(out + 4, &w2, 4);
            std::memcpy(out + bytes - 8, &w3, 4);
        }
        std::memcpy(out, &w0, 4);
        std::memcpy(out + bytes - 4, &w1, 4);
    } else if (bytes > 0) {
        uint8_t b0 = from[0], b1 = from[bytes / 2], b2 = from[bytes - 1];
        out[0] = b0;
        out[bytes / 2] = b1;
        out[bytes - 1] = b2;
    }
}

inline Cursor cursorOver(int32_t file, ReadBuffer* rb)
{
    return Cursor{file, rb, rb->block, rb->position, rb->count, rb->taken};
}

inline void sync(const Cursor& c)
{
    c.rb->position = c.position;
    c.rb->count = c.count;
    c.rb->taken = c.taken;
}

inline void reload(Cursor& c)
{
    c.position = c.rb->position;
    c.count = c.rb->count;
    c.taken = c.rb->taken;
}

inline uint8_t nextByte(Cursor& c)
{
    if (c.position < c.count) {
        ++c.taken;
        return c.block[c.position++];
    }
    sync(c);
    uint8_t byte = readBufferedByteRefill(c.file, c.rb);
    reload(c);
    return byte;
}

// The two bytes of a code, with one test while the block holds both.
inline void nextPair(Cursor& c, uint8_t* a, uint8_t* b)
{
    if (c.position < c.count - 1) {
        *a = c.block[c.position];
        *b = c.block[c.position + 1];
        c.position += 2;
        c.taken += 2;
        return;
    }
    *a = nextByte(c);
    *b = nextByte(c);
}

// Copies up to `bytes` of input to out, the number copied.
__attribute__((always_inline)) inline uint32_t nextBytes(Cursor& c, uint8_t* out, uint32_t bytes)
{
    if (c.position < c.count && (uint32_t)(c.count - c.position) >= bytes) {
        const uint8_t* from = c.block + c.position;
        if (bytes <= 16) {
            copySmall(out, from, bytes);
        } else {
            std::memcpy(out, from, bytes);
        }
        c.position += (int32_t)bytes;
        c.taken += bytes;
        return bytes;
    }
    sync(c);
    uint32_t got = readBuffered(c.file, c.rb, out, bytes);
    reload(c);
    // Bytes the stream no longer has read as 0; the row may hold what a
    // short run wrote past itself there.
    if (got < bytes)
        std::memset(out + got, 0, bytes - got);
    return got;
}

// Columns stop growing at the right edge: past it nothing is written, and a
// stream of deltas cannot wrap the count.
inline uint32_t advance(uint32_t column, uint32_t by, uint32_t edge)
{
    return by >= edge - column ? edge : column + by;
}

// Absolute runs end on an even offset into the pixel data.
inline void dropPad(Cursor& c)
{
    if (c.taken & 1)
        nextByte(c);
}

// A delta: true when the row goes on (no move down).
inline bool delta(Cursor& c, RleRowState* state, uint32_t* column, uint32_t edge)
{
    uint8_t dx = nextByte(c);
    uint8_t dy = nextByte(c);
    *column = advance(*column, dx, edge);
    if (dy == 0)
        return true;
    state->carryColumn = (int32_t)*column;
    state->skipRows = dy - 1;
    return false;
}

// An encoded run of 4-bit data from `column`: its pixels alternate the high
// and the low nibble of `pair`, cut at the edge.
inline void fillNibbles(uint8_t* row, uint32_t column, uint32_t run, uint8_t pair)
{
    if (run == 0)
        return;
    uint8_t* at = row + column / 2;
    if (column & 1) {
        // The first pixel completes a byte; the rest start on a byte with the
        // pair's nibbles exchanged.
        *at = (uint8_t)(*at | (pair >> 4));
        ++at;
        --run;
        pair = (uint8_t)(pair << 4 | pair >> 4);
    }
    fillBytes(at, pair, run / 2);
    if (run & 1)
        at[run / 2] = (uint8_t)(pair & 0xF0);
}

// An absolute run of 4-bit data: the bytes of `pixels` pixels, taken from
// the input in one copy when the run starts on a byte.
inline void copyNibbles(Cursor& c, uint8_t* row, uint32_t column, uint32_t pixels)
{
    uint32_t bytes = (pixels + 1) / 2;
    uint8_t* at = row + column / 2;
    if ((column & 1) == 0) {
        uint32_t got = nextBytes(c, at, bytes);
        // A cut stream leaves the rest of the row blank, as zero bytes would.
        if (got == bytes && (pixels & 1))
            at[bytes - 1] = (uint8_t)(at[bytes - 1] & 0xF0);
        return;
    }
    // Starting on a low nibble: each input byte spans two row bytes.
    for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t pair = nextByte(c);
        at[i] = (uint8_t)(at[i] | (pair >> 4));
        if (2 * i + 1 < pixels)
            at[i + 1] = (uint8_t)(pair << 4);
    }
}

// Short runs and literals, the bulk of photographic data, are written as
// word stores of up to 16 bytes whatever their length, when the row has
// room. The bytes past the run hold stale values until the next code writes
// over them; they stay within SLACK bytes of the first byte not yet decoded,
// and are cleared wherever the row can end or jump (end of row or bitmap,
// delta), as the bytes never written are.
constexpr uint32_t SLACK = 16;

inline void store32(uint8_t* at, uint32_t word)
{
    std::memcpy(at, &word, 4);
}

inline void fill16(uint8_t* at, uint8_t value)
{
    uint32_t word = value * 0x01010101u;
    std::memcpy(at, &word, 4);
    std::memcpy(at + 4, &word, 4);
    std::memcpy(at + 8, &word, 4);
    std::memcpy(at + 12, &word, 4);
}

// Four loads before any store: the copy may overlap what it reads.
inline void copy16(uint8_t* out, const uint8_t* from)
{
    uint32_t w0, w1, w2, w3;
    std::memcpy(&w0, from, 4);
    std::memcpy(&w1, from + 4, 4);
    std::memcpy(&w2, from + 8, 4);
    std::memcpy(&w3, from + 12, 4);
    store32(out, w0);
    store32(out + 4, w1);
    store32(out + 8, w2);
    store32(out + 12, w3);
}

// The first byte holding no decoded pixel.
template <bool FOUR_BIT>
inline uint32_t openByte(uint32_t column)
{
    return FOUR_BIT ? (column + 1) / 2 : column;
}

// Rows are not cleared before their codes: every byte before the first one
// holding no decoded pixel was written by a code or cleared where a delta
// jumped, and the rest is cleared where the row ends. Long runs then write
// each byte once.
inline void clearBytes(uint8_t* row, uint32_t from, uint32_t to)
{
    if (from < to)
        std::memset(row + from, 0, to - from);
}

// Steps shared by both decoders before the codes of a row: whether the row
// is blank by state, else the column it starts at, the row blank before it.
template <bool FOUR_BIT>
bool rowStarts(uint8_t* row, uint32_t stride, RleRowState* state, uint32_t* column)
{
    if (state->endOfBitmap == 1 || state->skipRows > 0) {
        if (state->endOfBitmap != 1)
            --state->skipRows;
        std::memset(row, 0, stride);
        return false;
    }
    *column = (uint32_t)state->carryColumn;
    state->carryColumn = 0;
    clearBytes(row, 0, openByte<FOUR_BIT>(*column));
    return true;
}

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
inline uint32_t codesWithRoom(const uint8_t* in, const uint8_t* inEnd, const uint8_t* at,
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
inline const uint8_t* afterLiteral(const uint8_t* in, uint32_t bytes)
{
    return in + 2 + bytes + (bytes & 1);
}

inline bool evenOffset(const Cursor& c)
{
    return (c.taken & 1) == 0;
}

// An encoded run of one to four pixels, nine in ten codes of a photograph
// written with runs only: one word from its first byte, overlapping the next.
__attribute__((always_inline)) inline bool tinyRun8(const uint8_t*& in, uint8_t*& out)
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
__attribute__((always_inline)) inline bool smallCode8(const uint8_t*& in, uint8_t*& out,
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

// Encoded runs and absolute runs of up to SLACK bytes, the codes of
// photographs, while codesWithRoom allows; stops before any other code.
inline uint32_t shortCodes8(Cursor& c, uint8_t* row, uint32_t column, uint32_t stride)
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
inline bool wideCopyAvailable()
{
    return __builtin_cpu_supports("sse2");
}

// Sixteen bytes of a pixel pair, for encoded runs of 4-bit data from a high
// nibble, so that a run reads its bytes from here as an absolute run reads
// them from the input.
struct PairBytes {
    uint8_t bytes[256][16];
};

constexpr PairBytes makePairBytes()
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

__attribute__((target("sse2"))) inline void takeTables(const uint8_t* in, uint32_t bytes,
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

inline uint32_t load16(uintptr_t at)
{
    uint16_t half;
    std::memcpy(&half, (const void*)at, 2);
    return half;
}

// One code of those evenCodes4 takes; false, taking nothing, for any other.
// The loop follows the code's entries in the take tables, `entry`, a table
// apart, rather than the code: where the next code starts is then one load
// and one add away. The code itself is at `entry` less `toTables`.
__attribute__((target("sse2"), always_inline)) inline bool evenCode4(uintptr_t& entry,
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
__attribute__((target("sse2"))) inline bool evenLongRun4(uintptr_t& entry, uint8_t*& at,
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

// Words of a pixel pair repeated, for encoded runs of 4-bit data, by pair
// and by the nibble the run starts at: from a high one as in the code, from
// a low one with the pair's nibbles exchanged, and then the first word with
// the high nibble of its first byte blank, for the pixel already there.
struct PairWords {
    uint32_t words[256][2][2];
};

constexpr PairWords makePairWords()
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
__attribute__((always_inline)) inline bool pixelRun4(const uint8_t*& in, uint8_t*& at,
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

// Encoded runs of 4-bit data, the codes of a writer of runs only: mostly one
// pixel each, half of them from a low nibble, which a branch would guess
// wrong often. Eight runs a step where all fit the block and the row. The
// byte the next pixel goes to is left with its low nibble blank on the way
// out; other bytes past a run are stale. Stops before any other code.
inline uint32_t pixelRuns4(Cursor& c, uint8_t* row, uint32_t column, uint32_t stride)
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

// The codes of one row, after rowStarts. Returns with the cursor synced.
// `wide`: 4-bit codes of the module's own kind go through the SSE2 loop.
template <bool FOUR_BIT>
void decodeCodes(Cursor& c, uint8_t* row, uint32_t column, uint32_t edge, uint32_t stride,
                 RleRowState* state, bool wide)
{
    for (;;) {
        if (FOUR_BIT) {
#ifdef RLE_WIDE_COPY
            if (wide)
                column = evenCodes4(c, row, column, stride);
#else
            (void)wide;
#endif
            column = pixelRuns4(c, row, column, stride);
        } else {
            column = shortCodes8(c, row, column, stride);
        }
        uint8_t a, b;
        nextPair(c, &a, &b);
        if (a != RLE_ESCAPE) {
            uint32_t run = a < edge - column ? a : edge - column;
            uint32_t first = FOUR_BIT ? column / 2 : column;
            uint32_t bytes = FOUR_BIT ? (run + 1) / 2 : run;
            if (bytes <= SLACK && stride - first >= SLACK && (!FOUR_BIT || (column & 1) == 0)) {
                fill16(row + first, b);
                if (FOUR_BIT && (run & 1))
                    row[first + bytes - 1] = (uint8_t)(b & 0xF0);
            } else if (FOUR_BIT) {
                fillNibbles(row, column, run, b);
            } else {
                fillBytes(row + column, b, run);
            }
            column += run;
            continue;
        }
        if (b == RLE_END_OF_ROW)
            break;
        if (b == RLE_END_OF_BITMAP) {
            state->endOfBitmap = 1;
            break;
        }
        if (b == RLE_DELTA) {
            uint32_t from = openByte<FOUR_BIT>(column);
            bool goesOn = delta(c, state, &column, edge);
            clearBytes(row, from, openByte<FOUR_BIT>(column));
            if (!goesOn)
                break;
            continue;
        }
        // Literal pixels past the edge stay in the input, to be read as codes.
        uint32_t take = b < edge - column ? b : edge - column;
        uint32_t first = FOUR_BIT ? column / 2 : column;
        uint32_t bytes = FOUR_BIT ? (take + 1) / 2 : take;
        if (bytes <= SLACK && stride - first >= SLACK && (!FOUR_BIT || (column & 1) == 0) &&
            c.position < c.count && (uint32_t)(c.count - c.position) >= SLACK) {
            copy16(row + first, c.block + c.position);
            c.position += (int32_t)bytes;
            c.taken += bytes;
            if (FOUR_BIT && (take & 1))
                row[first + bytes - 1] = (uint8_t)(row[first + bytes - 1] & 0xF0);
        } else if (FOUR_BIT) {
            copyNibbles(c, row, column, take);
        } else {
            nextBytes(c, row + column, take);
        }
        column += take;
        dropPad(c);
    }
    clearBytes(row, openByte<FOUR_BIT>(column), stride);
    sync(c);
}

}  // namespace

void decodeRle8Row(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                   RleRowState* state)
{
    uint32_t column = 0;
    if (!rowStarts<false>(row, stride, state, &column))
        return;
    Cursor c = cursorOver(file, rb);
    decodeCodes<false>(c, row, column, stride, stride, state, false);
}

void decodeRle4Row(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                   RleRowState* state)
{
#ifdef RLE_WIDE_COPY
    bool wide = wideCopyAvailable();
#else
    bool wide = false;
#endif
    decodeRle4RowSteps(row, stride, file, rb, state, wide);
}

void decodeRle4RowSteps(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                        RleRowState* state, bool wide)
{
    uint32_t column = 0;
    if (!rowStarts<true>(row, stride, state, &column))
        return;
    // Pixels up to the padded end of the row are written like any other.
    const uint32_t edge = stride <= UINT32_MAX / 2 ? 2 * stride : UINT32_MAX;
    Cursor c = cursorOver(file, rb);
    decodeCodes<true>(c, row, column, edge, stride, state, wide);
}
