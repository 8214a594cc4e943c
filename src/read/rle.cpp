// Run-length decoding by the code rules: what each two-byte code means
// (encoded run, absolute run, end of row, end of bitmap, delta), how a row
// is cut at its right edge, the pad after an absolute run, and what a row
// leaves to the next (RleRowState). The fast loops of rlefast.cpp take the
// common codes first, many at a time; every code they leave, and every rule
// at the row's edges, is decided here, one code at a time.
#include "read/rle.h"

#include <cstring>

#include "read/rlefast.h"

constexpr uint8_t RLE_ESCAPE = 0;
constexpr uint8_t RLE_END_OF_ROW = 0;
constexpr uint8_t RLE_END_OF_BITMAP = 1;
constexpr uint8_t RLE_DELTA = 2;

// Copies of up to 16 bytes, with word loads and stores that may overlap but
// stay inside the copy, as fillBytes fills.
static inline void copySmall(uint8_t* out, const uint8_t* from, uint32_t bytes)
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

static inline Cursor cursorOver(int32_t file, ReadBuffer* rb)
{
    return Cursor{file, rb, rb->block, rb->position, rb->count, rb->taken};
}

static inline void sync(const Cursor& c)
{
    c.rb->position = c.position;
    c.rb->count = c.count;
    c.rb->taken = c.taken;
}

static inline void reload(Cursor& c)
{
    c.position = c.rb->position;
    c.count = c.rb->count;
    c.taken = c.rb->taken;
}

static inline uint8_t nextByte(Cursor& c)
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
static inline void nextPair(Cursor& c, uint8_t* a, uint8_t* b)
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
static __attribute__((always_inline)) inline uint32_t nextBytes(Cursor& c, uint8_t* out,
                                                                uint32_t bytes)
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
static inline uint32_t advance(uint32_t column, uint32_t by, uint32_t edge)
{
    return by >= edge - column ? edge : column + by;
}

// Absolute runs end on an even offset into the pixel data.
static inline void dropPad(Cursor& c)
{
    if (c.taken & 1)
        nextByte(c);
}

// A delta: true when the row goes on (no move down).
static inline bool delta(Cursor& c, RleRowState* state, uint32_t* column, uint32_t edge)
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
static inline void fillNibbles(uint8_t* row, uint32_t column, uint32_t run, uint8_t pair)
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
static inline void copyNibbles(Cursor& c, uint8_t* row, uint32_t column, uint32_t pixels)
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

// The first byte holding no decoded pixel.
template <bool FOUR_BIT>
static inline uint32_t openByte(uint32_t column)
{
    return FOUR_BIT ? (column + 1) / 2 : column;
}

// Rows are not cleared before their codes: every byte before the first one
// holding no decoded pixel was written by a code or cleared where a delta
// jumped, and the rest is cleared where the row ends. Long runs then write
// each byte once.
static inline void clearBytes(uint8_t* row, uint32_t from, uint32_t to)
{
    if (from < to)
        std::memset(row + from, 0, to - from);
}

// Steps shared by both decoders before the codes of a row: whether the row
// is blank by state, else the column it starts at, the row blank before it.
template <bool FOUR_BIT>
static bool rowStarts(uint8_t* row, uint32_t stride, RleRowState* state, uint32_t* column)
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

// The codes of one row, after rowStarts. Returns with the cursor synced.
// `wide`: 4-bit codes of the module's own kind go through the SSE2 loop.
template <bool FOUR_BIT>
static void decodeCodes(Cursor& c, uint8_t* row, uint32_t column, uint32_t edge, uint32_t stride,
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
