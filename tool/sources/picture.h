// Pictures the module does not read (PNG, JPEG, GIF, PNM), decoded whole by
// stb_image into a bitmap the source holds; only these formats are compiled
// in, so a bitmap file never takes this road.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/pipeline.h"

// Whether stb_image knows the file.
bool stbReads(const char* fileName);

// Reads the file into a new bitmap: 32 bits with alpha when the file has an
// alpha channel, else 24 bits. The size stb reports is held against the
// memory limit before decoding. FLT_SUCCESS or a result code with *problem.
int32_t stbLoad(const char* fileName, BitmapDesc* bitmap, bool* hasAlpha, std::string* problem);

struct PictureSource : Source {
    BitmapDesc image{};
    bool held = false;
    ~PictureSource() override;
};

// stbLoad into the source, which then holds every row.
int32_t pictureOpen(const char* fileName, PictureSource* source, std::string* problem);
