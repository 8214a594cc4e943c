// Little-endian fields of a fixed local array. They check nothing: callers
// pass a constant offset into an array whose size shows at the call.
#pragma once

#include <cstdint>

inline uint16_t getU16le(const uint8_t* raw, uint32_t offset)
{
    return (uint16_t)(raw[offset] | (raw[offset + 1] << 8));
}

inline uint32_t getU32le(const uint8_t* raw, uint32_t offset)
{
    return (uint32_t)raw[offset] | ((uint32_t)raw[offset + 1] << 8) |
           ((uint32_t)raw[offset + 2] << 16) | ((uint32_t)raw[offset + 3] << 24);
}

inline int32_t getS32le(const uint8_t* raw, uint32_t offset)
{
    return (int32_t)getU32le(raw, offset);
}

inline void putU16le(uint8_t* raw, uint32_t offset, uint32_t value)
{
    raw[offset] = (uint8_t)value;
    raw[offset + 1] = (uint8_t)(value >> 8);
}

inline void putU32le(uint8_t* raw, uint32_t offset, uint32_t value)
{
    raw[offset] = (uint8_t)value;
    raw[offset + 1] = (uint8_t)(value >> 8);
    raw[offset + 2] = (uint8_t)(value >> 16);
    raw[offset + 3] = (uint8_t)(value >> 24);
}
