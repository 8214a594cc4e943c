// Buffered input of one row-reading pass: one read block that plain rows,
// run-length codes and icon masks are all taken from, in file order.
#pragma once

#include <cstdint>

struct ReadBuffer {
    uint8_t* block;     // the request's read block size, from krnMemAlloc
    int32_t count;      // bytes the last refill delivered; each refill asks this many
    int32_t position;   // next byte of block to take; at or above count: refill first
    uint32_t taken;     // bytes taken since the pass began: the offset into the pixel data
};

// A buffer over block; the first byte taken refills it.
inline ReadBuffer readBufferOver(uint8_t* block, int32_t blockBytes)
{
    ReadBuffer rb{};
    rb.block = block;
    rb.count = blockBytes;
    rb.position = blockBytes;
    return rb;
}

// Copies up to bytes of input to out; returns the number copied. Fewer
// means the file ended or a read failed.
uint32_t readBufferedRefill(int32_t file, ReadBuffer* rb, uint8_t* out, uint32_t bytes);

// Inline for the few bytes of a literal run that the block already holds.
inline uint32_t readBuffered(int32_t file, ReadBuffer* rb, uint8_t* out, uint32_t bytes)
{
    if (bytes <= 16 && rb->position < rb->count && (uint32_t)(rb->count - rb->position) >= bytes) {
        const uint8_t* from = rb->block + rb->position;
        for (uint32_t i = 0; i < bytes; ++i)
            out[i] = from[i];
        rb->position += (int32_t)bytes;
        rb->taken += bytes;
        return bytes;
    }
    return readBufferedRefill(file, rb, out, bytes);
}

// The first byte of a refill, or 0 when the refill delivered nothing. The
// run-length decoders take code bytes from the block themselves, through a
// cursor of their own, and come here when it is used up.
uint8_t readBufferedByteRefill(int32_t file, ReadBuffer* rb);
