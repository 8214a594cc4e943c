// PAM files (netpbm's P7): RGB, or RGB_ALPHA for an image that can be
// transparent, 8 bits a sample, written a chunk of rows at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/output.h"
#include "zxkrn.h"

// Image rows topRow .. topRow + rowCount - 1 of the bitmap through the
// writer; `alphaByte` as imageRowsInit takes it. FLT_SUCCESS or a code with
// *problem (the writer keeps its own first failure).
int32_t writePam(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow, int32_t rowCount,
                 bool alphaByte, std::string* problem);
