// Sizes computed from values a file supplies. On i686 size_t is 32 bits, so
// products are formed in 64 bits, compared with the limit and narrowed once.
#pragma once

#include <cstdint>

// Pixels per metre to dots per inch, truncated toward zero. The product is
// formed in 64 bits so that large values give what the formula means.
inline int32_t dotsPerInch(int32_t pixelsPerMetre)
{
    return (int32_t)(((int64_t)pixelsPerMetre * 254 + 5000) / 10000);
}
