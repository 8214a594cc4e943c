// Result codes and the named constants shared with the kernel: those a host
// sees come from the public header, the rest are the module's own.
#pragma once

#include <cstdint>

#include "zxbmp.h"

// Header layouts that a save writes.
constexpr int32_t LAYOUT_BMP = 1;
constexpr int32_t LAYOUT_CORE = 2;
constexpr int32_t LAYOUT_OS2_2 = 3;
constexpr int32_t LAYOUT_BMP_RLE = 4;
constexpr int32_t LAYOUT_CUR = 5;
constexpr int32_t LAYOUT_ICO = 6;
