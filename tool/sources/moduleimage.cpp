/*
 * Loads an image through the module into one bitmap, in two stages. Opening takes the bitmap and
 * copies the request and the module's answer into the source; read() later builds the load from
 * these copies, then records which rows are there to hand out. For 32-bit icon pages it also
 * settles the alpha of those rows. The memory check stands apart: opening does not run it, so a
 * caller makes it first.
 */
#include "sources/moduleimage.h"

#include "base/rows.h"
#include "report/report.h"
#include "report/formats.h"

int32_t moduleImageOpen(const char* fileName, const std::string& name, const FltFileInfo& info,
                        const ImageRequest& request, ModuleImageSource* source,
                        std::string* problem)
{
    source->name = name;
    source->fileName = fileName;
    source->request = request;
    source->info = info;
    BitmapDesc* image = &source->image;
    // Discarding needs no storage: a descriptor alone, so memory does not
    // grow with the image.
    int32_t rc = request.discard
                     ? krnBitmapInit(image, BITMAP_DESC_SIZE, info.width, info.height,
                                     info.bitsPerPixel)
                     : zxkBitmapNew(image, info.width, info.height, info.bitsPerPixel);
    if (rc != FLT_SUCCESS) {
        *problem = "ZXKRN cannot hold an image of " +
                   sizeWords(info.width, info.height, info.bitsPerPixel) + ": " + noMemoryWords();
        return rc;
    }
    // From here the destructor drops the bitmap, a descriptor alone included.
    source->held = true;
    if (request.raw != nullptr)
        image->viewPerspective = info.viewPerspective;
    source->bitmap = image;
    // The fourth byte of a 32-bit icon page is alpha, as Windows shows it.
    source->hasAlpha = !request.discard && isIconFormat(info.formatId) && info.bitsPerPixel == 32;
    return FLT_SUCCESS;
}

int32_t ModuleImageSource::read(Progress& progress)
{
    const ImageRequest& r = request;
    int32_t rows = r.band ? r.bandCount : image.height;
    progressStart(&progress, "loading " + name,
                  (uint64_t)(uint32_t)image.bytesPerLine * (uint32_t)image.height, rows);
    ModuleLoad load;
    load.fileName = fileName.c_str();
    load.info = &info;
    load.bitmap = &image;
    load.page = r.page;
    load.blockBytes = r.blockBytes;
    load.raw = r.raw;
    load.useDataOffset = r.useDataOffset;
    load.discard = r.discard;
    load.progress = &progress;
    if (r.band) {
        load.band = true;
        load.bandFirstRow = r.bandFirst;
        load.bandTopRow = r.bandFirst;
        load.bandRowCount = r.bandCount;
        // The module counts a band in stored rows; so does the row sink.
        bool bottomUp = info.viewPerspective == VIEW_BOTTOM_LEFT;
        // Bottom-up storage turns the band over: with 100 rows, a band of 20 from image row 10
        // covers image rows 10 to 29, stored as 89 down to 70, so the first stored row is 100 - 20
        // - 10 = 70.
        load.firstStoredRow = bottomUp ? info.height - r.bandCount - r.bandFirst : r.bandFirst;
    }
    ModuleLoaded loaded;
    int32_t rc = moduleLoad(load, &loaded);
    if (rc != FLT_SUCCESS)
        return rc;
    rowsDelivered = loaded.rowsDelivered;
    // Run-length data comes whole despite the band, so the range below falls back to every row.
    bandIgnored = r.band && loaded.runLength;
    topRow = r.band && !bandIgnored ? r.bandFirst : 0;
    rowCount = r.band && !bandIgnored ? r.bandCount : image.height;
    // Needs topRow and rowCount as just set, since only those rows are looked at.
    if (hasAlpha) {
        iconPageAlpha(&image, topRow, rowCount);
        zxkBitmapSetHasAlpha(&image, 1);
    }
    return FLT_SUCCESS;
}

int32_t heldImageFits(int32_t width, int32_t height, int32_t bitsPerPixel, uint64_t besideBytes,
                      std::string* problem)
{
    uint64_t needed = storedRowBytes(width, bitsPerPixel) * (uint32_t)height + besideBytes;
    if (needed <= zxkMemoryLimit())
        return FLT_SUCCESS;
    *problem = sizeWords(width, height, bitsPerPixel) + ": " + memoryLimitWords(needed);
    return FLT_ERR_NOMEM;
}

ModuleImageSource::~ModuleImageSource()
{
    if (held)
        zxkBitmapDrop(&image);
}

void iconPageAlpha(BitmapDesc* bitmap, int32_t topRow, int32_t rowCount)
{
    if (bitmap->bitsPerPixel != 32)
        return;
    // One alpha byte other than 0 shows that the page has its own alpha, and nothing is changed.
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        const uint8_t* row = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        for (int32_t x = 0; x < bitmap->width; ++x)
            if (row[4 * x + 3] != 0)
                return;
    }
    BitmapDesc* mask = zxkBitmapMask(bitmap);
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        int32_t stored = storedRowOf(bitmap, y);
        uint8_t* row = zxkBitmapRow(bitmap, stored);
        const uint8_t* maskRow = mask != nullptr ? zxkBitmapRow(mask, stored) : nullptr;
        for (int32_t x = 0; x < bitmap->width; ++x) {
            // The mask has one bit a pixel, highest bit first: x = 10 tests 0x20 in byte 1.
            // Without a mask every pixel becomes opaque.
            bool hidden = maskRow != nullptr && (maskRow[x / 8] & (0x80 >> (x % 8))) != 0;
            row[4 * x + 3] = hidden ? 0 : 255;
        }
    }
}
