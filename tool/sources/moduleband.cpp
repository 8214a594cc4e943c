#include "sources/moduleband.h"

#include "module/module.h"
#include "report/report.h"
#include "base/rows.h"
#include "icons/alpha.h"
#include "report/formats.h"

constexpr int32_t BAND_READ_BLOCK = 64 * 1024;

// Stored rows first .. first + capacity - 1 into the band, and one row more
// where the image has it: the module accepts a short last row of a pass, so
// the row past the band is the one that may end short without its loss
// going unseen (the file's own last row is accepted as a whole load does).
static int32_t loadBand(ModuleBandSource* source, int32_t first)
{
    int32_t height = source->info.height;
    int32_t capacity = source->window.capacity;
    int32_t passRows = height - first < capacity + 1 ? height - first : capacity + 1;
    FltFileInfo info = source->info;
    ModuleLoad load;
    load.fileName = source->fileName.c_str();
    load.info = &info;
    load.bitmap = &source->band;
    load.blockBytes = BAND_READ_BLOCK;
    load.band = true;
    // The module counts the skipped rows from the end for a bottom-up file.
    load.bandFirstRow = first;
    load.bandTopRow = height - passRows - first;
    load.bandRowCount = passRows;
    load.stopAtRunLength = true;
    source->window.count = 0;
    ModuleLoaded loaded;
    int32_t rc = moduleLoad(load, &loaded);
    source->runLength = loaded.runLength;
    if (rc != FLT_SUCCESS)
        return rc;
    if (loaded.rowsDelivered != passRows)
        return FLT_ERR_READ;
    source->window.first = first;
    source->window.count = passRows < capacity ? passRows : capacity;
    return FLT_SUCCESS;
}

static const uint8_t* ZXAPI bandFileRow(void* context, int32_t storedRow, int32_t* rc)
{
    ModuleBandSource* source = (ModuleBandSource*)context;
    if (!inBand(source->window, storedRow)) {
        int32_t loaded = loadBand(source, bandStartFor(source->window, storedRow));
        if (loaded != FLT_SUCCESS) {
            if (source->failure == 0)
                source->failure = loaded;
            *rc = loaded;
            return nullptr;
        }
    }
    *rc = FLT_SUCCESS;
    return zxkBitmapRow(&source->band, storedRow - source->window.first);
}

int32_t moduleBandOpen(const char* fileName, const FltFileInfo& info, ModuleBandSource* source,
                       std::string* problem)
{
    if (isIconFormat(info.formatId) || isPageAnswer(info) || info.formatId == FMT_BMP_RLE || info.width <= 0 || info.height <= 0 ||
        bandRowsSetting() == 0)
        return FLT_FAILURE;
    // A bit-field alpha mask is shown only once every row is seen (all 0
    // is opaque), so such a bitmap is held whole for every sink alike.
    if (info.bitsPerPixel == 32 && readBitmapAlphaMask(fileName) != 0)
        return FLT_FAILURE;
    source->fileName = fileName;
    source->info = info;
    uint64_t rowBytes = storedRowBytes(info.width, info.bitsPerPixel);
    // The module's row and read block, and the save's row.
    uint64_t fixed = 8 * (uint64_t)(uint32_t)info.width + 2 * BAND_READ_BLOCK;
    int32_t rc = chooseBandRows(&source->window, info.height, rowBytes, 1, fixed, false, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    int32_t capacity = source->window.capacity;
    int32_t bandRows = capacity < info.height ? capacity + 1 : info.height;
    source->open = true;
    rc = zxkBitmapNew(&source->band, info.width, bandRows, info.bitsPerPixel);
    if (rc != FLT_SUCCESS) {
        source->band = BitmapDesc{};
        *problem = noMemoryWords();
        return rc;
    }
    rc = describeStreamedImage(&source->image, info.width, info.height, info.bitsPerPixel,
                               problem);
    if (rc != FLT_SUCCESS) {
        source->image = BitmapDesc{};
        return rc;
    }
    // The band the sink starts with: the module's save writes the bottom row first.
    int32_t first = 0;
    if (info.viewPerspective != VIEW_BOTTOM_LEFT && info.height > capacity)
        first = info.height - capacity;
    rc = loadBand(source, first);
    if (source->runLength)
        return FLT_FAILURE;
    if (rc != FLT_SUCCESS)
        return rc;
    // What the load told the band about the image, the sink needs.
    BitmapDesc* band = &source->band;
    BitmapDesc* image = &source->image;
    krnBitmapSetPalette(image, zxkBitmapPalette(band), 256);
    image->colors = band->colors;
    image->viewPerspective = band->viewPerspective;
    image->order = band->order;
    image->xResolution = band->xResolution;
    image->yResolution = band->yResolution;
    ZxkRowProvider provider{bandFileRow, source};
    zxkBitmapSetRowProvider(image, &provider);
    source->rows = provider;
    source->bitmap = image;
    source->rowCount = info.height;
    return FLT_SUCCESS;
}

ModuleBandSource::~ModuleBandSource()
{
    if (!open)
        return;
    if (zxkBitmapPalette(&image) != nullptr)
        zxkBitmapDrop(&image);
    if (zxkBitmapPalette(&band) != nullptr)
        zxkBitmapDrop(&band);
}
