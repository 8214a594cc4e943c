// PNG files in the smallest layout that holds the picture (palette, grey,
// RGB, or RGBA where it can be transparent), written a row at a time by the
// streaming writer (png/pngwrite.h), top row first: the sink holds a row and
// the writer's own buffers, whatever the height.
#pragma once

#include <cstdint>
#include <string>

#include "base/output.h"
#include "zxkrn.h"

// The writer takes any size the memory limit lets the rows come in; in
// *bytes (where not null) the most it holds besides the bitmap. FLT_SUCCESS.
int32_t pngFits(int32_t width, int32_t rowCount, uint64_t* bytes, std::string* problem);

// Image rows topRow .. topRow + rowCount - 1 of the bitmap (from `rows`
// where it is not null) through the writer; `alphaByte` as imageRowsInit
// takes it. FLT_SUCCESS or a code with *problem.
int32_t writePng(OutputWriter* writer, BitmapDesc* bitmap, const ZxkRowProvider* rows,
                 int32_t topRow, int32_t rowCount, bool alphaByte, std::string* problem);
