// Sizes computed from values a file supplies. On i686 size_t is 32 bits, so
// products are formed in 64 bits, compared with the limit and narrowed once.
#pragma once

#include <cstdint>

// Stored row length, ((width * bpp + 31) / 32) * 4; false when it does not
// fit a 32-bit signed size.
inline bool storedRowBytes(uint32_t width, uint32_t bitsPerPixel, uint32_t* out)
{
    uint64_t bytes = ((uint64_t)width * bitsPerPixel + 31) / 32 * 4;
    if (bytes > INT32_MAX)
        return false;
    *out = (uint32_t)bytes;
    return true;
}

// Product of two 32-bit values; false when it does not fit a 32-bit signed size.
inline bool productFits(uint32_t a, uint32_t b, uint32_t* out)
{
    uint64_t bytes = (uint64_t)a * b;
    if (bytes > INT32_MAX)
        return false;
    *out = (uint32_t)bytes;
    return true;
}

// Pixels per metre to dots per inch, truncated toward zero. The product is
// formed in 64 bits so that large values give what the formula means.
inline int32_t dotsPerInch(int32_t pixelsPerMetre)
{
    return (int32_t)(((int64_t)pixelsPerMetre * 254 + 5000) / 10000);
}

// Dots per inch to pixels per metre, rounded to the nearest.
inline uint32_t pixelsPerMetre(uint32_t dotsPerInch)
{
    return (uint32_t)(((uint64_t)dotsPerInch * 10000 + 127) / 254);
}
