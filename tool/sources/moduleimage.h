// A file the module reads, loaded whole (or one band of it) into a bitmap
// the source holds: the source of `load` and `raw`, and of a save whose file
// cannot stream (run-length data, icon pages, saves into icons).
#pragma once

#include <cstdint>
#include <string>

#include "module/module.h"
#include "pipeline/pipeline.h"

struct ImageRequest {
    int32_t page = 1;
    int32_t blockBytes = 64 * 1024;
    bool band = false;
    int32_t bandFirst = 0;  // image rows from the top skipped before the band
    int32_t bandCount = 0;
    bool discard = false;  // a bitmap without storage: every row is dropped as it comes
    // Headerless data: the record that describes it, and where it starts.
    FltRawDataInfo* raw = nullptr;
    bool useDataOffset = false;
};

struct ModuleImageSource : Source {
    std::string name;  // FILE as given, for the progress line
    std::string fileName;
    ImageRequest request;
    FltFileInfo info{};
    BitmapDesc image{};
    bool held = false;
    // After read(): the rows the module delivered, and whether run-length
    // data came whole where a band was asked for.
    int32_t rowsDelivered = 0;
    bool bandIgnored = false;

    // The module's load; a 32-bit icon or cursor page then shows its alpha
    // as Windows does (iconPageAlpha).
    int32_t read(Progress& progress) override;
    ~ModuleImageSource() override;
};

// Takes the bitmap of the image that `info` describes (a descriptor alone
// to discard); the module's answer rides along for the load. FLT_SUCCESS,
// or ZXKRN's refusal with *problem.
int32_t moduleImageOpen(const char* fileName, const std::string& name, const FltFileInfo& info,
                        const ImageRequest& request, ModuleImageSource* source,
                        std::string* problem);

// Whether ZXKRN's memory limit holds the image's bitmap and `besideBytes`
// more (what the sink holds beside it), checked before any decoding starts:
// FLT_SUCCESS, or FLT_ERR_NOMEM with *problem.
int32_t heldImageFits(int32_t width, int32_t height, int32_t bitsPerPixel, uint64_t besideBytes,
                      std::string* problem);

// A 32-bit icon or cursor page as Windows shows it: its own alpha is its
// transparency, whatever the AND mask says; only a page whose alpha bytes
// are all 0 takes its transparency from the mask, and then gets alpha 255
// where the mask shows a pixel and 0 where it hides one. Looks at image
// rows topRow .. topRow + rowCount - 1 (the rows a load delivered).
void iconPageAlpha(BitmapDesc* bitmap, int32_t topRow, int32_t rowCount);
