// The AND mask that follows the colour rows of an icon or cursor image.
#pragma once

#include <cstdint>

#include "interface/records.h"
#include "read/readbuffer.h"

// Reads the mask rows of a fileWidth x fileHeight image from where the colour
// rows ended, at the file's own stride, into a one-bit bitmap of the loaded
// bitmap's size, and hands it to the kernel's setMask service.
int32_t iconReadMask(int32_t file, BitmapDesc* bitmap, int32_t fileWidth, int32_t fileHeight,
                     ReadBuffer* rb);
