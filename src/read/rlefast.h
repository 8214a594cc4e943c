// What the run-length decoder of the code rules (rle.cpp) shares with its
// fast loops (rlefast.cpp): the cursor over the read buffer, the word stores
// both write rows with, and the loops, which take what codes they can before
// the rules take the next one.
#pragma once

#include <cstdint>
#include <cstring>

#include "read/readbuffer.h"

#if defined(__i386__) || defined(__x86_64__)
#define RLE_WIDE_COPY 1
#endif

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

// The fast loops. Each starts at `column` of the row, takes codes while it
// can and returns the column it reached, the cursor moved past the codes it
// took; it stops before any code it does not take, which the rules then read.
// Codes of photographs: encoded runs and absolute runs of up to SLACK bytes.
uint32_t shortCodes8(Cursor& c, uint8_t* row, uint32_t column, uint32_t stride);
// Encoded runs of 4-bit data from either nibble.
uint32_t pixelRuns4(Cursor& c, uint8_t* row, uint32_t column, uint32_t stride);
#ifdef RLE_WIDE_COPY
// Whether the processor has the SSE2 steps evenCodes4 takes.
bool wideCopyAvailable();
// Whole-byte 4-bit codes from a high nibble, those of the module's own
// writer; SSE2 steps.
uint32_t evenCodes4(Cursor& c, uint8_t* row, uint32_t column, uint32_t stride);
#endif
