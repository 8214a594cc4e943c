#include "read/readbuffer.h"

#include <cstring>

#include "kernel/services.h"

// Asks for as many bytes as the last refill delivered, so that once the file
// has ended every refill asks for and delivers nothing.
static void refill(int32_t file, ReadBuffer* rb)
{
    int32_t got = rb->count > 0 ? krnFileRead(file, rb->block, (uint32_t)rb->count) : 0;
    rb->count = got > 0 ? got : 0;
}

uint32_t readBufferedRefill(int32_t file, ReadBuffer* rb, uint8_t* out, uint32_t bytes)
{
    uint32_t remaining = bytes;
    while (remaining > 0) {
        if (rb->position >= rb->count) {
            rb->position = 0;
            refill(file, rb);
            if (rb->count == 0)
                break;
        }
        uint32_t run = (uint32_t)(rb->count - rb->position);
        if (run > remaining)
            run = remaining;
        std::memcpy(out, rb->block + rb->position, run);
        rb->position += (int32_t)run;
        rb->taken += run;
        out += run;
        remaining -= run;
    }
    return bytes - remaining;
}

uint8_t readBufferedByteRefill(int32_t file, ReadBuffer* rb)
{
    refill(file, rb);
    if (rb->count == 0)
        return 0;
    rb->position = 1;
    ++rb->taken;
    return rb->block[0];
}
