/*
 * Checks a save request, settles its final format and layout, and passes it to saveSession, which
 * does the writing. Depth and size are refused before a file is touched. A new file is left for
 * the session to open, while a page save has its file opened here, and the session then takes over
 * the handle and closes it.
 */
#include "format/savedepth.h"
#include "interface/entry.h"
#include "kernel/services.h"
#include "write/iconpage.h"
#include "write/session.h"

static int32_t layoutOf(int32_t formatId)
{
    switch (formatId) {
    case FMT_BMP:
        return LAYOUT_BMP;
    case FMT_OS2_BMP:
        return LAYOUT_CORE;
    case FMT_BMP_RLE:
        return LAYOUT_BMP_RLE;
    case FMT_CUR:
        return LAYOUT_CUR;
    case FMT_ICO:
        return LAYOUT_ICO;
    default:
        return LAYOUT_OS2_2;
    }
}

constexpr int32_t ICON_MAX_SIDE = 255;
constexpr int32_t CORE_MAX_SIDE = 65535;

int32_t saveBitmap(FltSaveParams* params)
{
    fillServiceTable();
    int32_t bitsPerPixel = params->bitsPerPixel;
    if (!saveDepthAccepted(params->formatId, bitsPerPixel))
        return FLT_ERR_BPP;
    const BitmapDesc* image = params->bitmap;
    bool iconFormat = params->formatId == FMT_ICO || params->formatId == FMT_CUR;
    // A side of 255 still passes and 256 is refused.
    if (iconFormat && (image->width > ICON_MAX_SIDE || image->height > ICON_MAX_SIDE))
        return FLT_ERR_SIZE;
    // The core header holds 16-bit sides; a larger image would be written
    // with a header that does not describe its rows.
    if (params->formatId == FMT_OS2_BMP &&
        (image->width > CORE_MAX_SIDE || image->height > CORE_MAX_SIDE))
        return FLT_ERR_SIZE;

    // Run-length rows exist for 4 and 8 bits only, and rowCoding would take any depth but 8 for
    // RLE4. The change must come before layoutOf, and it stays visible to the caller in params.
    if (params->formatId == FMT_BMP_RLE && bitsPerPixel != 4 && bitsPerPixel != 8)
        params->formatId = FMT_BMP;
    // Set before the session, because beginRowSource starts from saveFlags.
    if (bitsPerPixel > 8)
        params->saveFlags |= SAVE_FLAG_DEEP;
    int32_t layout = layoutOf(params->formatId);

    // With file at -1 the session creates the file itself; only iconOpenPage below changes that.
    SaveTarget target{.layout = layout, .file = -1, .page = {}};
    if (isIconLayout(layout)) {
        const FltSaveOptions* options = params->saveOptions;
        if ((options->saveOptionFlags & (SAVE_OPT_INSERT | SAVE_OPT_REPLACE)) != 0 ||
            options->pageNumber > 1) {
            // Where there is no file to update, a new one is written.
            bool noFile = false;
            int32_t rc = iconOpenPage(params, &target.file, &target.page, &noFile);
            if (rc != FLT_SUCCESS && !noFile)
                return rc;
        }
    }
    return saveSession(params, target);
}
