// Which depths each layout is written at; a save asked for any other is
// refused with FLT_ERR_BPP. Header-only, so the save and the command that
// picks a default depth read the one table.
#pragma once

#include <cstdint>

#include "interface/codes.h"

// 1, 4, 8 and 24 bits in every layout; 16 and 32 only in a Windows bitmap.
constexpr bool saveDepthAccepted(int32_t formatId, int32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
        return true;
    case 16:
    case 32:
        return formatId == FMT_BMP;
    default:
        return false;
    }
}
