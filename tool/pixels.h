// Pixels between ZXKRN bitmaps and the image files a person views or brings
// in: PNG (png/pngwrite.h) and PAM out, PNG, JPEG, GIF and PNM in (through stb_image).
#pragma once

#include <cstdint>
#include <string>

#include "zxkrn.h"

// The kinds of file `load` and `raw` write, by the extension of OUT.
enum ImageKind { IMAGE_NONE, IMAGE_PNG, IMAGE_PAM };
ImageKind imageKindOf(const std::string& path);

// Memory the writer of that kind holds besides the bitmap, and whether it
// takes an image of that size at all (FLT_ERR_NOMEM with *problem if not):
// checked before any decoding starts.
uint64_t imageMemory(ImageKind kind, int32_t width, int32_t rowCount);
int32_t imageFits(ImageKind kind, int32_t width, int32_t rowCount, std::string* problem);

// A 32-bit icon or cursor page as Windows shows it: its own alpha is its
// transparency, whatever the AND mask says; only a page whose alpha bytes
// are all 0 takes its transparency from the mask, and then gets alpha 255
// where the mask shows a pixel and 0 where it hides one. Looks at image
// rows topRow .. topRow + rowCount - 1 (the rows a load delivered).
void iconPageAlpha(BitmapDesc* bitmap, int32_t topRow, int32_t rowCount);

// Writes image rows topRow .. topRow + rowCount - 1 (counted from the top)
// of the bitmap, top row first: a PNG in the smallest layout that holds the
// picture (palette, grey, RGB, or RGBA where it can be transparent); a PAM
// as RGBA when the image can be transparent, else as RGB. `alphaByte`: the fourth byte of a 32-bit
// pixel is alpha (icon and cursor pages, after iconPageAlpha) and the mask is
// not looked at; else alpha is 255 and a mask kept with the bitmap clears it
// where its bit is 1. Every write is checked,
// and OUT is replaced only when the whole file is written. FLT_SUCCESS, or a
// result code with *problem saying what went wrong.
int32_t writeImage(const std::string& path, ImageKind kind, BitmapDesc* bitmap, int32_t topRow,
                   int32_t rowCount, bool alphaByte, std::string* problem);

// The same with the rows from `rows` (PNG only): a bitmap without storage,
// whose palette and view describe them, read a band at a time.
int32_t writeImageRows(const std::string& path, ImageKind kind, BitmapDesc* bitmap,
                       const ZxkRowProvider* rows, int32_t topRow, int32_t rowCount,
                       bool alphaByte, std::string* problem);

// Whether stb_image knows the file (PNG, JPEG, GIF, PNM); only these
// formats are compiled in, so a bitmap file never takes this road.
bool stbReads(const std::string& path);

// Reads the file into a new bitmap: 32 bits with alpha when the file has an
// alpha channel, else 24 bits. The size stb reports is held against the
// memory limit before decoding. FLT_SUCCESS or a result code with *problem.
int32_t stbLoad(const std::string& path, BitmapDesc* bitmap, bool* hasAlpha, std::string* problem);
