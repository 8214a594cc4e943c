// The deletion request: the page's entry is cut out of the directory and the
// offsets follow the bytes behind it; the page's image stays, named by no entry.
#include "icon/edit.h"
#include "icon/iconfile.h"
#include "interface/entry.h"
#include "kernel/services.h"

static int32_t deleteFromOpenFile(int32_t file, int32_t pageNumber)
{
    IconDirectory directory{};
    int32_t rc = readIconDirectory(file, &directory);
    if (rc == FLT_ERR_OPEN)
        return FLT_ERR_FORMAT;  // an empty file is no icon file
    if (rc != FLT_SUCCESS)
        return rc;
    if (pageNumber == 1 && directory.imageCount == 1)
        return FLT_ERR_LAST_PAGE;
    if (pageNumber < 1 || pageNumber > directory.imageCount)
        return FLT_ERR_PAGE_RANGE;

    uint32_t entryAt = iconEntryOffset((uint32_t)pageNumber);
    if (!seekTo(file, entryAt))
        return FLT_ERR_SEEK;
    rc = fileMoveTail(file, entryAt + ICON_DIR_ENTRY_BYTES, entryAt);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = changeImageCount(file, -1);
    if (rc != FLT_SUCCESS)
        return rc;
    // All image data lie behind the directory: every remaining entry moves.
    for (uint32_t page = 1; page < directory.imageCount; ++page) {
        rc = shiftEntryOffset(file, page, -(int32_t)ICON_DIR_ENTRY_BYTES);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    return FLT_SUCCESS;
}

int32_t deletePage(FltDeletePageParams* params)
{
    int32_t file = krnFileOpen(params->fileName, KRN_OPEN_READ_WRITE, KRN_PERM_READ);
    if (file == -1)
        return FLT_ERR_OPEN;
    int32_t rc = deleteFromOpenFile(file, params->pageNumber);
    return closeWritten(file, rc);
}
