// Saving icon and cursor pages: the transparency mask of a saved image and
// the update of an existing file.
#pragma once

#include <cstdint>

#include "interface/records.h"

// One-bit bitmap of the source's size and view, 1 for pixels shown, open for
// row access; null when none could be made. From the kernel's makeMask
// service when it offers one, else all pixels shown.
BitmapDesc* makeMaskBitmap(BitmapDesc* source);
// Release, storage, descriptor memory: in that order.
void dropMaskBitmap(BitmapDesc* mask);

// Adds the image as a page of, or puts it in place of a page of, the
// existing icon or cursor file that the request names. *noFile is set, with
// FLT_ERR_OPEN, when there is no file to update (missing or empty): the
// caller writes a new one. A file that holds bytes but cannot be opened for
// update answers FLT_ERR_OPEN without *noFile. A row source may answer FLT_ERR_OPEN too; that
// one must not make the caller write over the file.
int32_t iconSavePage(FltSaveParams* params, bool* noFile);
