// The AND mask that follows the colour rows of an icon or cursor image.
#pragma once

#include <cstdint>

#include "interface/records.h"
#include "read/readbuffer.h"

// Reads the mask rows from where the colour rows ended into a one-bit bitmap
// of the loaded bitmap's size and hands it to the kernel's setMask service.
int32_t iconReadMask(int32_t file, BitmapDesc* bitmap, ReadBuffer* rb);
