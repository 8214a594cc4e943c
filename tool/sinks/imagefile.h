// PNG and PAM files a person views: rows of any depth ZXKRN holds, written
// 8 bits a channel, top row first, into OUT through an atomic output.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/pipeline.h"
#include "report/formats.h"

// Whether the writer of that kind takes an image of that size at all
// (FLT_ERR_NOMEM with *problem if not), and in *bytes (where not null) the
// memory it holds besides the bitmap: checked before any decoding starts.
int32_t imageFits(ImageKind kind, int32_t width, int32_t rowCount, uint64_t* bytes,
                  std::string* problem);

// Writes image rows topRow .. topRow + rowCount - 1 (counted from the top)
// of the bitmap, top row first: a PNG as RGBA; a PAM as RGBA when the image
// can be transparent, else as RGB. `alphaByte`: the fourth byte of a 32-bit
// pixel is alpha (icon and cursor pages, after iconPageAlpha) and the mask is
// not looked at; else alpha is 255 and a mask kept with the bitmap clears it
// where its bit is 1. Every write is checked,
// and OUT is replaced only when the whole file is written. FLT_SUCCESS, or a
// result code with *problem saying what went wrong.
int32_t writeImage(const std::string& path, ImageKind kind, BitmapDesc* bitmap, int32_t topRow,
                   int32_t rowCount, bool alphaByte, std::string* problem);

// The source's rows that are there (its topRow and rowCount) into OUT, as
// writeImage does; the source's alpha flag is alphaByte.
struct ImageFileSink : Sink {
    std::string path;
    ImageKind kind = IMAGE_NONE;
    int32_t take(Source& source, Progress& progress) override;
};
