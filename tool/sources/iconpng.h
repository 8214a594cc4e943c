// A page of an icon or cursor file stored as PNG, which the module does not
// read: the command finds it through the directory and decodes it with its
// alpha into a 32-bit bitmap the source holds.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/pipeline.h"

struct IconPngSource : Source {
    BitmapDesc image{};
    bool held = false;
    int32_t pageCount = 0;
    ~IconPngSource() override;
};

// Reads and decodes page `page` of the file at `fileName`; `bandFirst` and
// `bandCount` (0: every row) are the rows the source then hands out.
// FLT_SUCCESS, or a code with *problem.
int32_t iconPngOpen(const char* fileName, int32_t page, int32_t bandFirst, int32_t bandCount,
                    IconPngSource* source, std::string* problem);
