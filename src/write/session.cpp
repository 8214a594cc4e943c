#include "write/session.h"

#include "icon/edit.h"
#include "kernel/services.h"
#include "write/headers.h"
#include "write/mask.h"
#include "write/rle.h"
#include "write/rows.h"

// The steps in the order the kernel sees them. Resources are taken in one
// order, row source, mask, file, and given back in the other on every way
// out. An edit's file was opened before the session, to read its
// directory; it is given back first all the same, so that the kernel sees
// one order for both kinds of save.
int32_t saveSession(FltSaveParams* params, const SaveTarget& target)
{
    bool isEdit = target.file != -1;
    RowSource source{};
    BitmapDesc* mask = nullptr;
    int32_t file = target.file;
    int32_t rc = beginRowSource(params, &source);
    if (rc == FLT_SUCCESS && isIconLayout(target.layout)) {
        mask = makeMaskBitmap(params->bitmap);
        if (mask == nullptr)
            rc = FLT_ERR_NOMEM;
    }
    if (rc == FLT_SUCCESS && !isEdit) {
        file = krnFileOpen(params->fileName, KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE,
                           KRN_PERM_WRITE);
        if (file == -1)
            rc = FLT_ERR_OPEN;
    }

    if (rc == FLT_SUCCESS && isEdit && target.page.insert)
        rc = openEntryGap(file, target.page.page, target.page.imageCount);
    if (rc == FLT_SUCCESS)
        rc = isEdit ? writePageHeaders(file, target.page.page, params->bitmap,
                                       params->bitsPerPixel, source.rowDesc, source.palette)
                    : writeBitmapHeaders(file, source.rowDesc, params->bitsPerPixel,
                                         target.layout, source.palette);
    if (rc == FLT_SUCCESS)
        rc = writeImageRows(params, &source, file, rowCoding(target.layout, params->bitsPerPixel));
    if (rc == FLT_SUCCESS && target.layout == LAYOUT_BMP_RLE)
        rc = rleFinish(file, params->bitsPerPixel);
    if (rc == FLT_SUCCESS && mask != nullptr)
        rc = writeMaskRows(params, &source, mask, file);

    if (file != -1)
        rc = closeWritten(file, rc);
    if (mask != nullptr)
        dropMaskBitmap(mask);
    endRowSource(params, &source);
    return rc;
}
