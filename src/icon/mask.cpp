/*
 * Loads the AND mask of an icon page into a bitmap of its own and passes that to the kernel's
 * setMask service together with the loaded bitmap. The work is nested by ownership: iconReadMask
 * holds the descriptor's memory, maskWithStorage the bitmap's storage and maskWithRow the row
 * buffer. Each gives back what it took after the inner call, whatever that call returned.
 */
#include "icon/mask.h"

#include "kernel/services.h"

namespace {

// Mask row i of the file becomes stored row i, bits as the file stores them
// (a 1 bit is a transparent pixel).
int32_t readMaskRows(int32_t file, BitmapDesc* mask, uint8_t* row, ReadBuffer* rb)
{
    uint32_t rowBytes = (uint32_t)mask->bytesPerLine;
    for (int32_t i = 0; i < mask->height; ++i) {
        if (readBuffered(file, rb, row, rowBytes) != rowBytes)
            return FLT_ERR_READ;
        krnBitmapPutRow(mask, row, i, mask->bytesPerLine);
    }
    return FLT_SUCCESS;
}

int32_t maskWithRow(int32_t file, BitmapDesc* bitmap, BitmapDesc* mask, ReadBuffer* rb,
                    KrnSetMaskFn setMask)
{
    if (mask->bytesPerLine < 0)
        return FLT_ERR_NOMEM;
    uint8_t* row = (uint8_t*)krnMemAlloc((uint32_t)mask->bytesPerLine);
    if (row == nullptr)
        return FLT_ERR_NOMEM;
    PaletteEntry palette[2];
    krnPaletteFill(palette, 1);
    krnBitmapSetPalette(mask, palette, 2);
    krnBitmapAccess(mask);
    // A short read skips setMask, so the loaded bitmap never gets a partly read mask; the access
    // is released either way.
    int32_t rc = readMaskRows(file, mask, row, rb);
    krnBitmapRelease(mask);
    // setMask takes what it keeps before it returns: the mask goes right after.
    if (rc == FLT_SUCCESS)
        rc = setMask(bitmap, 0, mask, KRN_MASK_SET_AND);
    krnMemFree(row);
    return rc;
}

int32_t maskWithStorage(int32_t file, BitmapDesc* bitmap, BitmapDesc* mask, ReadBuffer* rb,
                        KrnSetMaskFn setMask)
{
    int32_t rc = krnBitmapInit(mask, BITMAP_DESC_SIZE, bitmap->width, bitmap->height, 1);
    if (rc != FLT_SUCCESS)
        return rc;
    // From here on krnBitmapFree runs even if the allocation fails; only a failed init returns
    // without it.
    rc = krnBitmapAllocStorage(mask, KRN_STORAGE_KERNEL);
    if (rc == FLT_SUCCESS)
        rc = maskWithRow(file, bitmap, mask, rb, setMask);
    krnBitmapFree(mask);
    return rc;
}

}  // namespace

int32_t iconReadMask(int32_t file, BitmapDesc* bitmap, ReadBuffer* rb)
{
    // Looked up first, so that a missing service costs neither an allocation nor a read.
    KrnSetMaskFn setMask = serviceSetMask();
    if (setMask == nullptr)
        return FLT_ERR_PARAM;
    BitmapDesc* mask = (BitmapDesc*)krnMemAlloc(BITMAP_DESC_SIZE);
    if (mask == nullptr)
        return FLT_ERR_NOMEM;
    int32_t rc = maskWithStorage(file, bitmap, mask, rb, setMask);
    krnMemFree(mask);
    return rc;
}
