// A new icon or cursor file built from many sources: each take() adds one
// picture, and finish() makes the pages (bitmap pages through the module's
// save, PNG-stored ones by the command) and writes OUT in one atomic write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/picture.h"
#include "icons/directory.h"
#include "pipeline/pipeline.h"

// The largest width and height of at most `size` pixels that keep the
// picture's proportions (at least 1 each).
void fitInSquare(int32_t width, int32_t height, int32_t size, int32_t* fitWidth,
                 int32_t* fitHeight);

struct BuiltPage {
    IconEntry entry;  // imageOffset is set when the file is put together
    std::vector<uint8_t> bytes;
};

// The biggest page a bitmap page can be (the directory's one byte a side).
constexpr int32_t ICON_BITMAP_MAX_SIDE = 255;
// The biggest page there is: 256 stands as 0 in the directory.
constexpr int32_t ICON_PAGE_MAX_SIDE = 256;

// A page of 1, 4, 8 or 24 bits: the module saves the picture as a one-page
// icon into a scratch file (made from `scratchPattern`, ending in XXXXXX,
// and removed again), its mask from the alpha, and the page's bytes are
// taken from there. The entry names the planes and bits of an icon page.
int32_t bitmapPage(const RgbaImage& image, int32_t bitsPerPixel,
                   const std::string& scratchPattern, BuiltPage* page, std::string* problem);

// A 32-bit page stored as PNG, with the picture's full alpha.
int32_t pngPage(const RgbaImage& image, BuiltPage* page, std::string* problem);

// Sets page offsets and returns the header and the entries.
std::vector<uint8_t> iconDirectoryBytes(uint16_t imageType, std::vector<BuiltPage>* pages);

// The whole file: directory, then each page's bytes. FLT_SUCCESS, or
// FLT_ERR_WRITE with *problem.
int32_t writeIconFile(uint16_t imageType, std::vector<BuiltPage>* pages, OutputWriter* writer,
                      std::string* problem);

// A whole icon or cursor file from pictures.
struct IconBuildRequest {
    uint16_t imageType = 1;  // ICON_TYPE_ICON or ICON_TYPE_CURSOR
    std::vector<RgbaImage> sources;
    std::vector<int32_t> sizes;       // sides of 1 to 256; none: each source at its own size
    std::vector<int32_t> depths{32};  // 1, 4, 8, 24 (bitmap pages) and 32 (PNG-stored)
    bool hotSpotGiven = false;        // cursors: in the pixels of each page's source
    int32_t hotX = 0;
    int32_t hotY = 0;
};

struct PagePlan {
    uint32_t source = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 32;
    bool png = true;  // PNG-stored: 32 bits, and every page of 256 pixels
    uint16_t hotX = 0;
    uint16_t hotY = 0;
};

// The pages, depth by depth and size by size as asked. With sizes, each
// size comes from a source of that size where there is one, else from the
// largest, resampled to fit the square. A side above 255 makes one PNG-stored
// page whatever the depths. No I/O. FLT_SUCCESS, or FLT_ERR_SIZE or
// FLT_ERR_BPP with *problem.
int32_t planIconPages(const IconBuildRequest& request, std::vector<PagePlan>* plan,
                      std::string* problem);

// Plans, makes and writes the file to OUT atomically; *plan tells what
// was made. FLT_SUCCESS, or a result code with *problem.
int32_t buildIconFile(const std::string& out, const IconBuildRequest& request,
                      std::vector<PagePlan>* plan, std::string* problem);


struct IconBuildSink : Sink {
    std::string path;          // OUT as the user named it
    IconBuildRequest request;  // sizes, depths, kind, hot spot; take() adds the sources
    int32_t take(Source& source, Progress& progress) override;
    // FLT_SUCCESS with *plan telling what was made, or a code with `problem`.
    int32_t finish(std::vector<PagePlan>* plan);
};
