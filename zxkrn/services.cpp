// The row sink, the optional services of the table, and the table fill.
#include <cstdlib>
#include <cstring>

#include "bitmapdata.h"
#include "internal.h"

namespace {

// Keeps a copy of the mask with the bitmap: mask stored row i covers stored
// row i of the bitmap.
int32_t ZXAPI setMask(BitmapDesc* bitmap, int32_t, BitmapDesc* mask, int32_t operation)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_SET_MASK, &kind, &value))
        return value;
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr || zxkData(mask) == nullptr || operation != KRN_MASK_SET_AND ||
        mask->bitsPerPixel != 1)
        return FLT_ERR_PARAM;
    BitmapDesc* copy = (BitmapDesc*)std::malloc(sizeof(BitmapDesc));
    if (copy == nullptr)
        return FLT_ERR_NOMEM;
    int32_t rc = zxkInit(copy, (int32_t)sizeof(BitmapDesc), mask->width, mask->height, 1, false);
    if (rc == FLT_SUCCESS)
        rc = zxkAllocStorage(copy);
    if (rc != FLT_SUCCESS) {
        zxkFree(copy);
        std::free(copy);
        return rc;
    }
    for (int32_t y = 0; y < mask->height; ++y) {
        uint8_t* from = zxkRow(mask, y);
        if (from != nullptr)
            std::memcpy(zxkRow(copy, y), from, (uint32_t)copy->bytesPerLine);
    }
    copy->viewPerspective = bitmap->viewPerspective;
    if (data->mask != nullptr) {
        zxkFree(data->mask);
        std::free(data->mask);
    }
    data->mask = copy;
    return FLT_SUCCESS;
}

// A one-bit mask of the source, 1 for a pixel shown: where the source has an
// alpha channel, alpha of 128 or more shows; where it has a kept mask, its
// 0 bits show; otherwise every pixel shows.
int32_t ZXAPI makeMask(BitmapDesc* source, BitmapDesc* descMemory, int32_t descSize)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_MAKE_MASK, &kind, &value))
        return value;
    BitmapData* data = zxkData(source);
    if (data == nullptr)
        return FLT_ERR_PARAM;
    int32_t rc = zxkInit(descMemory, descSize, source->width, source->height, 1, true);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = zxkAllocStorage(descMemory);
    if (rc != FLT_SUCCESS) {
        zxkFree(descMemory);
        return rc;
    }
    descMemory->viewPerspective = source->viewPerspective;
    uint32_t rowBytes = (uint32_t)descMemory->bytesPerLine;
    bool alpha = data->hasAlpha && source->bitsPerPixel == 32;
    for (int32_t y = 0; y < source->height; ++y) {
        uint8_t* out = zxkRow(descMemory, y);
        std::memset(out, 0xFF, rowBytes);
        const uint8_t* pixels = zxkRow(source, y);
        const uint8_t* kept = data->mask != nullptr ? zxkRow(data->mask, y) : nullptr;
        if (pixels == nullptr || (!alpha && kept == nullptr))
            continue;
        for (int32_t x = 0; x < source->width; ++x) {
            bool shown = alpha ? pixels[4 * x + 3] >= 128 : !(kept[x >> 3] & (0x80 >> (x & 7)));
            if (!shown)
                out[x >> 3] = (uint8_t)(out[x >> 3] & ~(0x80 >> (x & 7)));
        }
    }
    return FLT_SUCCESS;
}

// Sequentially consistent: on i686 a locked exchange rather than a plain
// move, which thread checkers such as valgrind's DRD know to be atomic.
void storeSlot(KernelServiceTable* table, int slot, void* fn)
{
    __atomic_store_n(&table->slot[slot], fn, __ATOMIC_SEQ_CST);
}

}  // namespace

int32_t ZXAPI krnGetServiceTable(KernelServiceTable* table)
{
    zxkCount(ZXK_GET_SERVICE_TABLE);
    if (table == nullptr)
        return FLT_ERR_PARAM;
    // Each slot is stored once, as a whole word: a request on another thread
    // may be reading the table while it is filled again.
    for (int slot = 0; slot < KERNEL_SERVICE_SLOTS; ++slot) {
        void* fn = nullptr;
        if (slot == KERNEL_SLOT_SET_MASK && !zxkSlotAbsent(ZXK_SET_MASK))
            fn = (void*)&setMask;
        else if (slot == KERNEL_SLOT_MAKE_MASK && !zxkSlotAbsent(ZXK_MAKE_MASK))
            fn = (void*)&makeMask;
        storeSlot(table, slot, fn);
    }
    return FLT_SUCCESS;
}

int32_t ZXAPI zxkRowSink(FltFileInfo*, BitmapDesc* bitmap, uint8_t* row, uint32_t rowFlags,
                         int32_t rowNumber, int32_t, uint32_t rowCallbackData)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_ROW_CALLBACK, &kind, &value))
        return value;
    ZxkRowSink* sink = (ZxkRowSink*)(uintptr_t)rowCallbackData;
    if (sink != nullptr) {
        ++sink->rowsDelivered;
        sink->lastFlags = rowFlags;
        if (sink->progress != nullptr)
            sink->progress(sink->progressContext, sink->rowsDelivered);
        if (sink->discard)
            return FLT_SUCCESS;
    }
    int32_t target = rowNumber + (sink != nullptr ? sink->firstStoredRow : 0);
    uint8_t* out = zxkRow(bitmap, target);
    if (out != nullptr && row != nullptr)
        std::memcpy(out, row, (uint32_t)bitmap->bytesPerLine);
    return FLT_SUCCESS;
}
