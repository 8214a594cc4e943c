// Headerless pixel data that the kernel describes itself.
#pragma once

#include <cstdint>

#include "interface/records.h"

// Loads rows of width x height pixels at bitsPerPixel from the request's
// file, compressed as its format id says, starting where rawDataInfo says.
int32_t loadRawPixels(FltLoadParams* load, int32_t width, int32_t height, int32_t bitsPerPixel);
