#include "write/iconpage.h"

#include "icon/edit.h"
#include "icon/iconfile.h"
#include "icon/page.h"
#include "kernel/services.h"
#include "write/headers.h"
#include "write/rows.h"

BitmapDesc* makeMaskBitmap(BitmapDesc* source)
{
    BitmapDesc* mask = (BitmapDesc*)krnMemAlloc(BITMAP_DESC_SIZE);
    if (mask == nullptr)
        return nullptr;
    KrnMakeMaskFn makeMask = serviceMakeMask();
    if (makeMask != nullptr) {
        if (makeMask(source, mask, BITMAP_DESC_SIZE) != 1) {
            krnMemFree(mask);
            return nullptr;
        }
    } else {
        const PaletteEntry palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        if (krnBitmapCreate(mask, BITMAP_DESC_SIZE, KRN_STORAGE_KERNEL, source->width,
                            source->height, 1, 0, palette, source->viewPerspective, 0, 0) != 1) {
            krnMemFree(mask);
            return nullptr;
        }
        fillUnchecked(mask, KRN_COLOR_INDEX | 1);  // every pixel shown
    }
    accessUnchecked(mask);
    return mask;
}

void dropMaskBitmap(BitmapDesc* mask)
{
    releaseUnchecked(mask);
    freeUnchecked(mask);
    krnMemFree(mask);
}

// Where the image goes: page `page` (from 1), as a new page or over the old.
struct PagePlan {
    uint32_t page;
    bool insert;
};

static PagePlan choosePage(const FltSaveParams* params, uint32_t imageCount)
{
    const FltSaveOptions* options = params->saveOptions;
    int32_t page = options->pageNumber;
    bool insert = (options->saveOptionFlags & SAVE_OPT_INSERT) != 0;
    if ((params->saveFlags & SAVE_FLAG_ADD_PAGE) != 0) {
        insert = true;
    } else if ((options->saveOptionFlags & (SAVE_OPT_INSERT | SAVE_OPT_REPLACE)) == 0 &&
               page > 1) {
        page = -1;
        insert = true;
    }
    // -1 means after the last page; other negative numbers name no page and
    // are taken as the first, as a load takes them.
    if (page < -1)
        page = 0;
    if (page == -1 || page > (int32_t)imageCount)
        return {insert ? imageCount + 1 : imageCount, insert};
    if (page == 0)
        page = 1;
    return {(uint32_t)page, insert};
}

// The new page's entry, header, palette, rows and mask; for an insert first
// the gap in the directory and the entries and count brought up to date.
static int32_t editFile(FltSaveParams* params, int32_t file, const PagePlan& plan,
                        uint32_t imageCount, const RowSource* source, BitmapDesc* mask)
{
    uint32_t entryAt = iconEntryOffset(plan.page);
    int32_t rc = FLT_SUCCESS;
    if (plan.insert) {
        rc = fileMoveTail(file, entryAt, entryAt + ICON_DIR_ENTRY_BYTES);
        if (rc != FLT_SUCCESS)
            return rc;
        for (uint32_t page = 1; page <= imageCount + 1; ++page) {
            if (page == plan.page)
                continue;
            rc = shiftEntryOffset(file, page, (int32_t)ICON_DIR_ENTRY_BYTES);
            if (rc != FLT_SUCCESS)
                return rc;
        }
        rc = changeImageCount(file, 1);
        if (rc != FLT_SUCCESS)
            return rc;
    }

    const BitmapDesc* image = params->bitmap;
    int32_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    if (end < 0)
        return FLT_ERR_SEEK;
    uint8_t entry[ICON_DIR_ENTRY_BYTES];
    makeIconEntry(entry, image->width, image->height, params->bitsPerPixel, params->bitsPerPixel,
                  source->rowDesc->bytesPerLine, (uint32_t)end);
    if (!seekTo(file, entryAt))
        return FLT_ERR_SEEK;
    if (krnFileWrite(file, entry, sizeof entry) != (int32_t)sizeof entry)
        return FLT_ERR_WRITE;

    if (krnFileSeek(file, 0, KRN_SEEK_END) != end)
        return FLT_ERR_SEEK;
    rc = writeIconImageHeader(file, image->width, image->height, params->bitsPerPixel,
                              source->rowDesc->bytesPerLine, source->palette);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = writeImageRows(params, source, file, ROWS_PLAIN);
    if (rc != FLT_SUCCESS)
        return rc;
    return writeMaskRows(params, source, mask, file);
}

constexpr uint32_t ICON_MAX_PAGES = 0xFFFF;

// Reads the directory, chooses page and mode and seeks to the page's entry;
// nothing is written before the directory is known to be sound.
static int32_t planEdit(const FltSaveParams* params, int32_t file, PagePlan* plan,
                        uint32_t* imageCount, bool* noFile)
{
    IconDirectory directory{};
    int32_t rc = readIconDirectory(file, &directory);
    if (rc == FLT_ERR_OPEN)
        *noFile = true;  // empty
    if (rc != FLT_SUCCESS)
        return rc;
    *plan = choosePage(params, directory.imageCount);
    if (!plan->insert && directory.imageCount == 0)
        *plan = {1, true};  // nothing to replace: the image becomes the only page
    if (plan->insert && directory.imageCount == ICON_MAX_PAGES)
        return FLT_ERR_PAGE_RANGE;  // the 16-bit count holds no further page
    // An insert moves every image one entry further; an offset that would
    // pass 32 bits names no place in the file.
    if (plan->insert && directory.highestImageOffset > UINT32_MAX - ICON_DIR_ENTRY_BYTES)
        return FLT_ERR_FORMAT;
    uint32_t entryAt = iconEntryOffset(plan->page);
    if (!seekTo(file, entryAt))
        return FLT_ERR_SEEK;
    *imageCount = directory.imageCount;
    return FLT_SUCCESS;
}

// Takes the open file and closes it before the mask and the row source are
// given back: the kernel sees file, mask, row source released in the same
// order as when a save writes a new file.
static int32_t editAndClose(FltSaveParams* params, int32_t file, const PagePlan& plan,
                            uint32_t imageCount)
{
    RowSource source{};
    int32_t rc = beginRowSource(params, &source);
    BitmapDesc* mask = nullptr;
    if (rc == FLT_SUCCESS) {
        mask = makeMaskBitmap(params->bitmap);
        if (mask == nullptr)
            rc = FLT_ERR_NOMEM;
    }
    if (rc == FLT_SUCCESS)
        rc = editFile(params, file, plan, imageCount, &source, mask);
    // Written bytes the close cannot store are a failed edit.
    if (krnFileClose(file) == -1 && rc == FLT_SUCCESS)
        rc = FLT_ERR_WRITE;
    if (mask != nullptr)
        dropMaskBitmap(mask);
    endRowSource(params, &source);
    return rc;
}

// The file cannot be opened for update: it is missing or empty, and a new
// one may be written, only when it cannot be opened to read either or holds
// nothing. A file whose length cannot be had is not taken to be empty.
static int32_t refuseUnlessMissing(const char* fileName, bool* noFile)
{
    int32_t file = krnFileOpen(fileName, KRN_OPEN_READ, KRN_PERM_READ);
    if (file == -1) {
        *noFile = true;
        return FLT_ERR_OPEN;
    }
    int32_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    closeUnwritten(file);
    *noFile = end == 0;
    return FLT_ERR_OPEN;
}

int32_t iconSavePage(FltSaveParams* params, bool* noFile)
{
    *noFile = false;
    int32_t file = krnFileOpen(params->fileName, KRN_OPEN_READ_WRITE, KRN_PERM_READ);
    if (file == -1)
        return refuseUnlessMissing(params->fileName, noFile);
    PagePlan plan{};
    uint32_t imageCount = 0;
    int32_t rc = planEdit(params, file, &plan, &imageCount, noFile);
    if (rc != FLT_SUCCESS) {
        closeUnwritten(file);
        return rc;
    }
    return editAndClose(params, file, plan, imageCount);
}
