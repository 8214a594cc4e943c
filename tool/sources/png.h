// PNG pictures read a row at a time through libspng (png/pngread.h), where
// the platform has it: the rows go once into a temporary PAM file, which the
// PNM source then hands out a band at a time, bottom row first, as a save
// takes them; so a save from PNG holds a band, not the image.
#pragma once

#include <cstdint>
#include <string>

#include "sources/pnm.h"

// Whether the file starts with the PNG signature.
bool isPng(const char* fileName);

struct PngFileSource : PnmSource {
    std::string spool;   // the temporary PAM; removed when the source goes
    int spoolSlot = -1;  // its place in the signal handler's table
    ~PngFileSource() override;
};

// Decodes the PNG into the temporary PAM and opens that as pnmOpen does.
// FLT_SUCCESS; FLT_FAILURE when the temporary file cannot be written (a
// full disk, the file size limit), and the caller decodes the picture whole
// another way; else a code with *problem.
int32_t pngFileOpen(const char* fileName, bool wholeImage, PngFileSource* source,
                    std::string* problem);
