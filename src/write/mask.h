// The transparency mask of a saved icon or cursor page, for new files and
// for pages put into existing ones alike.
#pragma once

#include "interface/records.h"

// One-bit bitmap of the source's size and view, 1 for pixels shown, open for
// row access; null when none could be made. From the kernel's makeMask
// service when it offers one, else all pixels shown.
BitmapDesc* makeMaskBitmap(BitmapDesc* source);
// Release, storage, descriptor memory: in that order.
void dropMaskBitmap(BitmapDesc* mask);
