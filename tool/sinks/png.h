// PNG files, RGBA, encoded whole by stb_image_write from rows converted
// into memory the writer holds.
#pragma once

#include <cstdint>
#include <string>

#include "base/output.h"
#include "zxkrn.h"

// Whether the writer takes an image of that size (FLT_ERR_NOMEM with
// *problem if not), and in *bytes (where not null) the memory it holds
// besides the bitmap.
int32_t pngFits(int32_t width, int32_t rowCount, uint64_t* bytes, std::string* problem);

// Image rows topRow .. topRow + rowCount - 1 of the bitmap through the
// writer; `alphaByte` as imageRowsInit takes it. FLT_SUCCESS or a code with
// *problem.
int32_t writePng(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow, int32_t rowCount,
                 bool alphaByte, std::string* problem);
