#include "read/rle.h"

#include <cstring>

namespace {

constexpr uint8_t RLE_ESCAPE = 0;
constexpr uint8_t RLE_END_OF_ROW = 0;
constexpr uint8_t RLE_END_OF_BITMAP = 1;
constexpr uint8_t RLE_DELTA = 2;

// Columns stop growing at the right edge: past it nothing is written, and a
// stream of deltas cannot wrap the count.
uint32_t advance(uint32_t column, uint32_t by, uint32_t edge)
{
    return by >= edge - column ? edge : column + by;
}

// Steps shared by both decoders before the codes of a row: whether the row
// is blank by state, else the column it starts at.
bool rowStarts(uint8_t* row, uint32_t stride, RleRowState* state, uint32_t* column)
{
    std::memset(row, 0, stride);
    if (state->endOfBitmap == 1)
        return false;
    if (state->skipRows > 0) {
        --state->skipRows;
        return false;
    }
    *column = (uint32_t)state->carryColumn;
    state->carryColumn = 0;
    return true;
}

// Absolute runs end on an even offset into the pixel data.
void dropPad(int32_t file, ReadBuffer* rb)
{
    if (rb->taken & 1)
        readBufferedByte(file, rb);
}

// A delta: true when the row goes on (no move down).
bool delta(int32_t file, ReadBuffer* rb, RleRowState* state, uint32_t* column, uint32_t edge)
{
    uint8_t dx = readBufferedByte(file, rb);
    uint8_t dy = readBufferedByte(file, rb);
    *column = advance(*column, dx, edge);
    if (dy == 0)
        return true;
    state->carryColumn = (int32_t)*column;
    state->skipRows = dy - 1;
    return false;
}

void putNibble(uint8_t* row, uint32_t column, uint8_t value)
{
    if ((column & 1) == 0)
        row[column / 2] = (uint8_t)(value << 4);
    else
        row[column / 2] = (uint8_t)(row[column / 2] + value);
}

}  // namespace

void decodeRle8Row(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                   RleRowState* state)
{
    uint32_t column = 0;
    if (!rowStarts(row, stride, state, &column))
        return;
    const uint32_t edge = stride;
    for (;;) {
        uint8_t a = readBufferedByte(file, rb);
        uint8_t b = readBufferedByte(file, rb);
        if (a != RLE_ESCAPE) {
            uint32_t run = a < edge - column ? a : edge - column;
            std::memset(row + column, b, run);
            column += run;
            continue;
        }
        if (b == RLE_END_OF_ROW)
            return;
        if (b == RLE_END_OF_BITMAP) {
            state->endOfBitmap = 1;
            return;
        }
        if (b == RLE_DELTA) {
            if (!delta(file, rb, state, &column, edge))
                return;
            continue;
        }
        // Literal bytes past the edge stay in the input, to be read as codes.
        for (uint32_t i = 0; i < b && column < edge; ++i)
            row[column++] = readBufferedByte(file, rb);
        dropPad(file, rb);
    }
}

void decodeRle4Row(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                   RleRowState* state)
{
    uint32_t column = 0;
    if (!rowStarts(row, stride, state, &column))
        return;
    // Pixels up to the padded end of the row are written like any other.
    const uint32_t edge = stride <= UINT32_MAX / 2 ? 2 * stride : UINT32_MAX;
    for (;;) {
        uint8_t a = readBufferedByte(file, rb);
        uint8_t b = readBufferedByte(file, rb);
        if (a != RLE_ESCAPE) {
            for (uint32_t i = 0; i < a && column < edge; ++i, ++column)
                putNibble(row, column, (uint8_t)((i & 1) == 0 ? b >> 4 : b & 0x0F));
            continue;
        }
        if (b == RLE_END_OF_ROW)
            return;
        if (b == RLE_END_OF_BITMAP) {
            state->endOfBitmap = 1;
            return;
        }
        if (b == RLE_DELTA) {
            if (!delta(file, rb, state, &column, edge))
                return;
            continue;
        }
        uint8_t pair = 0;
        for (uint32_t i = 0; i < b && column < edge; ++i, ++column) {
            if ((i & 1) == 0)
                pair = readBufferedByte(file, rb);
            putNibble(row, column, (uint8_t)((i & 1) == 0 ? pair >> 4 : pair & 0x0F));
        }
        dropPad(file, rb);
    }
}
