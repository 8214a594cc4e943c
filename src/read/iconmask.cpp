#include "read/iconmask.h"

#include <cstring>

#include "icon/iconfile.h"
#include "kernel/services.h"

// The mask as the file stores it: one bit a pixel of the file's image.
struct FileMask {
    int32_t width;
    int32_t height;
    uint32_t rowBytes;
};

// Columns from the file's width on, in a mask wider than the file's image,
// get bit 0: shown, as the zero bytes that stand there in the colour rows
// are shown. The file's own padding bits stay as stored.
static void clearPastFile(uint8_t* row, uint32_t rowBytes, int32_t fileWidth, int32_t maskWidth)
{
    if (maskWidth <= fileWidth)
        return;
    uint32_t byte = (uint32_t)fileWidth / 8;
    uint32_t bit = (uint32_t)fileWidth % 8;
    if (bit != 0 && byte < rowBytes)
        row[byte++] &= (uint8_t)(0xFF << (8 - bit));
    for (; byte < rowBytes; ++byte)
        row[byte] = 0;
}

// Mask row i of the file becomes stored row i, bits as the file stores them
// (a 1 bit is a transparent pixel). Every row of the file is read, at the
// file's stride, whatever the loaded bitmap's size; rows of the mask past
// the file's height are 0 like the columns past its width.
// A mask the file holds only in part, or not at all, reads as 0 bits from
// where the file ends: resource compilers write 32-bit pages without one,
// and every reader shows them (opaque there, or by their alpha).
static int32_t readMaskRows(int32_t file, const FileMask& from, BitmapDesc* mask, uint8_t* row,
                            ReadBuffer* rb)
{
    uint32_t maskBytes = (uint32_t)mask->bytesPerLine;
    bool fileEnded = false;
    for (int32_t i = 0; i < from.height; ++i) {
        uint32_t got = fileEnded ? 0 : readBuffered(file, rb, row, from.rowBytes);
        if (got != from.rowBytes) {
            fileEnded = true;
            std::memset(row + got, 0, from.rowBytes - got);
        }
        if (i >= mask->height)
            continue;
        if (maskBytes > from.rowBytes)
            std::memset(row + from.rowBytes, 0, maskBytes - from.rowBytes);
        clearPastFile(row, maskBytes, from.width, mask->width);
        putRowUnchecked(mask, row, i, mask->bytesPerLine);
    }
    if (from.height < mask->height)
        std::memset(row, 0, maskBytes);
    for (int32_t i = from.height; i < mask->height; ++i)
        putRowUnchecked(mask, row, i, mask->bytesPerLine);
    return FLT_SUCCESS;
}

static int32_t maskWithRow(int32_t file, const FileMask& from, BitmapDesc* bitmap,
                           BitmapDesc* mask, ReadBuffer* rb, KrnSetMaskFn setMask)
{
    if (mask->bytesPerLine < 0)
        return FLT_ERR_NOMEM;
    uint32_t rowBytes = (uint32_t)mask->bytesPerLine;
    if (rowBytes < from.rowBytes)
        rowBytes = from.rowBytes;
    uint8_t* row = (uint8_t*)krnMemAlloc(rowBytes);
    if (row == nullptr)
        return FLT_ERR_NOMEM;
    PaletteEntry palette[2];
    fillPaletteUnchecked(palette, 1);
    setPaletteUnchecked(mask, palette, 2);
    accessUnchecked(mask);
    int32_t rc = readMaskRows(file, from, mask, row, rb);
    releaseUnchecked(mask);
    // setMask takes what it keeps before it returns: the mask goes right after.
    if (rc == FLT_SUCCESS)
        rc = setMask(bitmap, 0, mask, KRN_MASK_SET_AND);
    krnMemFree(row);
    return rc;
}

static int32_t maskWithStorage(int32_t file, const FileMask& from, BitmapDesc* bitmap,
                               BitmapDesc* mask, ReadBuffer* rb, KrnSetMaskFn setMask)
{
    int32_t rc = krnBitmapInit(mask, BITMAP_DESC_SIZE, bitmap->width, bitmap->height, 1);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = krnBitmapAllocStorage(mask, KRN_STORAGE_KERNEL);
    if (rc == FLT_SUCCESS)
        rc = maskWithRow(file, from, bitmap, mask, rb, setMask);
    freeUnchecked(mask);
    return rc;
}

int32_t iconReadMask(int32_t file, BitmapDesc* bitmap, int32_t fileWidth, int32_t fileHeight,
                     ReadBuffer* rb)
{
    KrnSetMaskFn setMask = serviceSetMask();
    if (setMask == nullptr)
        return FLT_ERR_PARAM;
    FileMask from{fileWidth, fileHeight, iconMaskRowBytes((uint32_t)fileWidth)};
    BitmapDesc* mask = (BitmapDesc*)krnMemAlloc(BITMAP_DESC_SIZE);
    if (mask == nullptr)
        return FLT_ERR_NOMEM;
    int32_t rc = maskWithStorage(file, from, bitmap, mask, rb, setMask);
    krnMemFree(mask);
    return rc;
}
