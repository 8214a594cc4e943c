#include "write/iconpage.h"

#include "icon/edit.h"
#include "icon/iconfile.h"
#include "icon/page.h"
#include "kernel/services.h"

static IconPagePlan choosePage(const FltSaveParams* params, uint32_t imageCount)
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
        return {insert ? imageCount + 1 : imageCount, insert, imageCount};
    if (page == 0)
        page = 1;
    return {(uint32_t)page, insert, imageCount};
}

constexpr uint32_t ICON_MAX_PAGES = 0xFFFF;

// Reads the directory, chooses page and mode and seeks to the page's entry;
// nothing is written before the directory is known to be sound.
static int32_t planEdit(const FltSaveParams* params, int32_t file, IconPagePlan* plan,
                        bool* noFile)
{
    IconDirectory directory{};
    int32_t rc = readIconDirectory(file, &directory);
    if (rc == FLT_ERR_OPEN)
        *noFile = true;  // empty
    if (rc != FLT_SUCCESS)
        return rc;
    *plan = choosePage(params, directory.imageCount);
    if (!plan->insert && directory.imageCount == 0)
        *plan = {1, true, 0};  // nothing to replace: the image becomes the only page
    if (plan->insert && directory.imageCount == ICON_MAX_PAGES)
        return FLT_ERR_PAGE_RANGE;  // the 16-bit count holds no further page
    // An insert moves every image one entry further; an offset that would
    // pass 32 bits names no place in the file.
    if (plan->insert && directory.highestImageOffset > UINT32_MAX - ICON_DIR_ENTRY_BYTES)
        return FLT_ERR_FORMAT;
    uint32_t entryAt = iconEntryOffset(plan->page);
    if (!seekTo(file, entryAt))
        return FLT_ERR_SEEK;
    return FLT_SUCCESS;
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

int32_t iconOpenPage(const FltSaveParams* params, int32_t* file, IconPagePlan* plan,
                     bool* noFile)
{
    *noFile = false;
    *file = -1;
    int32_t opened = krnFileOpen(params->fileName, KRN_OPEN_READ_WRITE, KRN_PERM_READ);
    if (opened == -1)
        return refuseUnlessMissing(params->fileName, noFile);
    int32_t rc = planEdit(params, opened, plan, noFile);
    if (rc != FLT_SUCCESS) {
        closeUnwritten(opened);
        return rc;
    }
    *file = opened;
    return FLT_SUCCESS;
}
