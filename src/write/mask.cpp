/*
 * Makes and disposes of the mask bitmap that goes with an icon or cursor page, preferring the
 * kernel's own mask service over a plain all-shown mask.
 */
#include "write/mask.h"

#include "kernel/services.h"

BitmapDesc* makeMaskBitmap(BitmapDesc* source)
{
    BitmapDesc* mask = (BitmapDesc*)krnMemAlloc(BITMAP_DESC_SIZE);
    if (mask == nullptr)
        return nullptr;
    KrnMakeMaskFn makeMask = serviceMakeMask();
    if (makeMask != nullptr) {
        // On failure only the descriptor's memory is given back. A service that fails does not
        // lead to the fallback below.
        if (makeMask(source, mask, BITMAP_DESC_SIZE) != FLT_SUCCESS) {
            krnMemFree(mask);
            return nullptr;
        }
    } else {
        // Index 1 is white, the value the fill below uses.
        const PaletteEntry palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        if (krnBitmapCreate(mask, BITMAP_DESC_SIZE, KRN_STORAGE_KERNEL, source->width,
                            source->height, 1, 0, palette, source->viewPerspective, 0,
                            0) != FLT_SUCCESS) {
            krnMemFree(mask);
            return nullptr;
        }
        fillUnchecked(mask, KRN_COLOR_INDEX | 1);  // every pixel shown
    }
    accessUnchecked(mask);
    return mask;
}

void dropMaskBitmap(BitmapDesc* mask)
{
    releaseUnchecked(mask);
    freeUnchecked(mask);
    // Last, since both calls above still use the descriptor.
    krnMemFree(mask);
}
