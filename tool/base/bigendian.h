// Big-endian fields, as PNG stores them; the caller bounds the offset.
#pragma once

#include <cstdint>

inline uint32_t getU32be(const uint8_t* raw, uint32_t offset)
{
    return (uint32_t)raw[offset] << 24 | (uint32_t)raw[offset + 1] << 16 |
           (uint32_t)raw[offset + 2] << 8 | (uint32_t)raw[offset + 3];
}
