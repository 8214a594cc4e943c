// PNM and PAM pictures (P5, P6, P7), read by the tool itself: stb_image
// would make up the rows of a file cut short. Handed out a band of rows at a
// time while a sink takes the image, or held in one band.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pipeline/pipeline.h"
#include "sources/bands.h"

struct PnmSource : Source {
    FILE* file = nullptr;
    uint64_t dataOffset = 0;
    uint32_t samples = 0;         // a pixel's: 1 to 4
    uint32_t maxValue = 0;        // 1 to 65535; above 255 a sample takes two bytes
    uint32_t fileRowBytes = 0;    // a row as the file stores it
    uint8_t* fileRows = nullptr;  // a band's rows as read
    BitmapDesc image{};           // the image, without storage: rows through the provider
    BitmapDesc band{};            // stored rows window.first .. of the image, 24 or 32 bits
    BandWindow window;
    ~PnmSource() override;
};

// Whether the file starts as a binary PNM or PAM file (P5, P6, P7).
bool isPnm(const char* fileName);

// Opens such a file: 24 bits per pixel, or 32 with alpha for two and four
// samples. `wholeImage`: one band of every row, which the source's bitmap
// is. FLT_SUCCESS or a failure code with *problem.
int32_t pnmOpen(const char* fileName, bool wholeImage, PnmSource* source, std::string* problem);
