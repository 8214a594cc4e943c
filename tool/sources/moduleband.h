// A bitmap file the module reads uncompressed, handed out a band of rows at
// a time through band loads of the module while a sink takes the image, so
// that memory stays the same for any height.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/pipeline.h"
#include "sources/bands.h"

struct ModuleBandSource : Source {
    // Where the rows come from: the file to open, and the module's answer about it.
    std::string fileName;
    FltFileInfo info{};
    bool runLength = false;  // a band load found run-length data
    BitmapDesc image{};      // the image, without storage: rows through the provider
    BitmapDesc band{};       // stored rows window.first .. of the image, and one row more
    BandWindow window;
    bool open = false;
    ~ModuleBandSource() override;
};

// Opens `fileName`, which the module described in `info`, and loads its
// first band; the source's bitmap takes the band's palette, view and
// resolution. FLT_SUCCESS; FLT_FAILURE when the file is not one to stream
// (run-length data, an icon page, a bit-field alpha mask, an empty image),
// and nothing is held;
// else a failure code with *problem (the memory limit's words, or empty
// for the code's own).
int32_t moduleBandOpen(const char* fileName, const FltFileInfo& info, ModuleBandSource* source,
                       std::string* problem);
