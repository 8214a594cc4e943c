// The kernel's own data of a bitmap, found through the descriptor.
#pragma once

#include "zxkrn.h"

constexpr uint32_t ZXK_BITMAP_MAGIC = 0x424B585A;  // "ZXKB"

struct BitmapData {
    uint8_t* bits;
    uint32_t bitsBytes;
    PaletteEntry palette[256];
    BitmapDesc* mask;         // kept by setMask, owned by the bitmap
    ZxkRowProvider provider;  // the host's rows, for the row source; row null: none
    int32_t access;
    int32_t hasAlpha;
    int32_t counted;
};

// The data of a bitmap set up by the kernel, or null.
BitmapData* zxkData(const BitmapDesc* bitmap);
void zxkFillPalette(PaletteEntry* entries, int32_t bpp);
// Set up, storage, free and rows without counting calls; `counted` says
// whether the bitmap shows in the live count.
int32_t zxkInit(BitmapDesc* bitmap, int32_t descSize, int32_t width, int32_t height, int32_t bpp,
                bool counted);
int32_t zxkAllocStorage(BitmapDesc* bitmap);
void zxkFree(BitmapDesc* bitmap);
uint8_t* zxkRow(BitmapDesc* bitmap, int32_t storedRow);
