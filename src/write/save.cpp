#include "interface/entry.h"
#include "kernel/services.h"
#include "write/headers.h"
#include "write/iconpage.h"
#include "write/rle.h"
#include "write/rows.h"

// Whether a depth can be written in a format.
static bool depthAccepted(int32_t formatId, int32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
        return true;
    case 16:
    case 32:
        return formatId == FMT_BMP;
    default:
        return false;
    }
}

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

static bool isIconLayout(int32_t layout)
{
    return layout == LAYOUT_ICO || layout == LAYOUT_CUR;
}

// Headers, rows and what follows them, into the open file.
static int32_t saveOpenFile(FltSaveParams* params, int32_t layout, const RowSource* source,
                            BitmapDesc* mask, int32_t file)
{
    if (writeBitmapHeaders(file, source->rowDesc, params->bitsPerPixel, layout,
                           source->palette) != FLT_SUCCESS)
        return FLT_ERR_WRITE;
    int32_t coding = ROWS_PLAIN;
    if (layout == LAYOUT_BMP_RLE)
        coding = params->bitsPerPixel == 8 ? ROWS_RLE8 : ROWS_RLE4;
    int32_t rc = writeImageRows(params, source, file, coding);
    if (rc != FLT_SUCCESS)
        return rc;
    if (layout == LAYOUT_BMP_RLE)
        return rleFinish(file, params->bitsPerPixel);
    if (mask != nullptr)
        return writeMaskRows(params, source, mask, file);
    return FLT_SUCCESS;
}

static int32_t saveToFile(FltSaveParams* params, int32_t layout, const RowSource* source,
                          BitmapDesc* mask)
{
    int32_t file = krnFileOpen(params->fileName, KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE,
                               KRN_PERM_WRITE);
    if (file == -1)
        return FLT_ERR_OPEN;
    int32_t rc = saveOpenFile(params, layout, source, mask, file);
    // The kernel may keep written bytes until the close; a close that cannot
    // store them fails the save. Any other answer of the close is success.
    if (krnFileClose(file) == -1 && rc == FLT_SUCCESS)
        return FLT_ERR_WRITE;
    return rc;
}

static int32_t saveWithMask(FltSaveParams* params, int32_t layout, const RowSource* source)
{
    if (!isIconLayout(layout))
        return saveToFile(params, layout, source, nullptr);
    BitmapDesc* mask = makeMaskBitmap(params->bitmap);
    if (mask == nullptr)
        return FLT_ERR_NOMEM;
    int32_t rc = saveToFile(params, layout, source, mask);
    dropMaskBitmap(mask);
    return rc;
}

static int32_t saveNewFile(FltSaveParams* params, int32_t layout)
{
    RowSource source{};
    int32_t rc = beginRowSource(params, &source);
    if (rc == FLT_SUCCESS)
        rc = saveWithMask(params, layout, &source);
    endRowSource(params, &source);
    return rc;
}

constexpr int32_t ICON_MAX_SIDE = 255;
constexpr int32_t CORE_MAX_SIDE = 65535;

int32_t saveBitmap(FltSaveParams* params)
{
    fillServiceTable();
    int32_t bitsPerPixel = params->bitsPerPixel;
    if (!depthAccepted(params->formatId, bitsPerPixel))
        return FLT_ERR_BPP;
    const BitmapDesc* image = params->bitmap;
    bool iconFormat = params->formatId == FMT_ICO || params->formatId == FMT_CUR;
    if (iconFormat && (image->width > ICON_MAX_SIDE || image->height > ICON_MAX_SIDE))
        return FLT_ERR_SIZE;
    // The core header holds 16-bit sides; a larger image would be written
    // with a header that does not describe its rows.
    if (params->formatId == FMT_OS2_BMP &&
        (image->width > CORE_MAX_SIDE || image->height > CORE_MAX_SIDE))
        return FLT_ERR_SIZE;

    if (params->formatId == FMT_BMP_RLE && bitsPerPixel != 4 && bitsPerPixel != 8)
        params->formatId = FMT_BMP;
    if (bitsPerPixel > 8)
        params->saveFlags |= SAVE_FLAG_DEEP;
    int32_t layout = layoutOf(params->formatId);

    if (isIconLayout(layout)) {
        const FltSaveOptions* options = params->saveOptions;
        if ((options->saveOptionFlags & (SAVE_OPT_INSERT | SAVE_OPT_REPLACE)) != 0 ||
            options->pageNumber > 1) {
            bool noFile = false;
            int32_t rc = iconSavePage(params, &noFile);
            if (!noFile)
                return rc;
        }
    }
    return saveNewFile(params, layout);
}
