/*
 * Moves a picture from the kernel's row callbacks into the output file, one row at a time through
 * the source's row buffer. Beginning the source fills a RowSource, whose descriptor, buffer,
 * palette and flags go back to the kernel with each fetch and at the end. Image rows and mask rows
 * walk the same order, so both parts of the file run bottom row first. The mask writer reuses the
 * row buffer, so it must run after the image rows are written.
 */
#include "write/rows.h"

#include "kernel/services.h"
#include "write/rle.h"

int32_t beginRowSource(FltSaveParams* params, RowSource* source)
{
    source->flags = params->saveFlags;
    int32_t rc = params->SaveRowsBegin(params->bitmap, &source->rowDesc, params->bitsPerPixel,
                                       &source->flags, &source->rowBuffer, 1,
                                       params->rowSourceValue1, params->rowSourceValue2,
                                       &source->palette);
    params->saveFlags = source->flags;
    // Results above FLT_SUCCESS are folded into it, because callers test for equality with
    // FLT_SUCCESS.
    return rc < FLT_SUCCESS ? rc : FLT_SUCCESS;
}

void endRowSource(FltSaveParams* params, RowSource* source)
{
    params->SaveRowsEnd(params->bitmap, &source->rowDesc, &source->flags, &source->rowBuffer,
                        &source->palette);
}

// Stored rows of the source in the order that puts the bottom image row
// first into the file.
struct RowOrder {
    int32_t first;
    int32_t end;  // one past the last, in the direction of travel
    int32_t step;
};

static RowOrder fileRowOrder(const BitmapDesc* image)
{
    // A negative height has no rows to give.
    int32_t height = image->height > 0 ? image->height : 0;
    if (image->viewPerspective == VIEW_BOTTOM_LEFT)
        return {0, height, 1};
    // With a height of 3 this gives rows 2, 1, 0 and stops at -1. With a height of 0 first and end
    // are both -1, so the loops, which test for inequality, never start.
    return {height - 1, -1, -1};
}

int32_t writeImageRows(FltSaveParams* params, const RowSource* source, int32_t file,
                       int32_t coding)
{
    RowOrder order = fileRowOrder(params->bitmap);
    uint32_t rowBytes = (uint32_t)source->rowDesc->bytesPerLine;
    for (int32_t row = order.first; row != order.end; row += order.step) {
        int32_t rc = params->SaveRowsGet(params->bitmap, source->rowDesc, source->rowBuffer, row,
                                         1, source->flags, params->rowSourceValue1,
                                         params->rowSourceValue2, source->palette);
        if (rc != FLT_SUCCESS)
            return rc;
        if (coding != ROWS_PLAIN) {
            rc = rleWriteRow(file, source->rowBuffer, source->rowDesc->width,
                             coding == ROWS_RLE4);
            if (rc != FLT_SUCCESS)
                return rc;
        } else if (krnFileWrite(file, source->rowBuffer, rowBytes) != (int32_t)rowBytes) {
            return FLT_ERR_WRITE;
        }
    }
    return FLT_SUCCESS;
}

int32_t writeMaskRows(FltSaveParams* params, const RowSource* source, BitmapDesc* mask,
                      int32_t file)
{
    // The order comes from the image, not from the mask's own descriptor.
    RowOrder order = fileRowOrder(params->bitmap);
    // The row buffer belongs to the image source and must hold at least this many bytes.
    int32_t maskBytes = mask->bytesPerLine;
    for (int32_t row = order.first; row != order.end; row += order.step) {
        getRowUnchecked(mask, source->rowBuffer, row, maskBytes);
        // The kernel's mask marks pixels shown; the file's marks the transparent ones.
        for (int32_t i = 0; i < maskBytes; ++i)
            source->rowBuffer[i] = (uint8_t)~source->rowBuffer[i];
        if (krnFileWrite(file, source->rowBuffer, (uint32_t)maskBytes) != maskBytes)
            return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}
