// The kernel services the module calls, bound by ordinal on Windows, and the
// table of optional services the kernel fills on request.
#pragma once

#include <cstdint>

#include "interface/records.h"

#ifdef ZXKRN_BUILD
#if defined(_WIN32)
#define ZXKRN_API
#else
#define ZXKRN_API __attribute__((visibility("default")))
#endif
#else
#define ZXKRN_API
#endif

extern "C" {

// Files and memory (ordinals in comments).
ZXKRN_API int32_t ZXAPI krnFileOpen(const char* fileName, int32_t mode, int32_t permission);  // 189
ZXKRN_API int32_t ZXAPI krnFileClose(int32_t file);                                           // 188
ZXKRN_API int32_t ZXAPI krnFileRead(int32_t file, void* buffer, uint32_t count);              // 190
ZXKRN_API int32_t ZXAPI krnFileWrite(int32_t file, const void* buffer, uint32_t count);       // 192
ZXKRN_API int32_t ZXAPI krnFileSeek(int32_t file, int32_t offset, int32_t origin);            // 191
ZXKRN_API void* ZXAPI krnMemAlloc(uint32_t size);                                             // 282
ZXKRN_API void ZXAPI krnMemFree(void* block);                                                 // 283

struct KernelServiceTable;

// Bitmaps.
ZXKRN_API int32_t ZXAPI krnGetServiceTable(KernelServiceTable* table);  // 201
ZXKRN_API int32_t ZXAPI krnBitmapInit(BitmapDesc* bitmap, int32_t descSize, int32_t width,
                                      int32_t height, int32_t bitsPerPixel);  // 134
ZXKRN_API int32_t ZXAPI krnBitmapAllocStorage(BitmapDesc* bitmap, int32_t storageKind);  // 101
ZXKRN_API int32_t ZXAPI krnBitmapCreate(BitmapDesc* bitmap, int32_t descSize, int32_t storageKind,
                                        int32_t width, int32_t height, int32_t bitsPerPixel,
                                        int32_t reserved1, const PaletteEntry* palette,
                                        int32_t viewPerspective, int32_t reserved2,
                                        int32_t reserved3);  // 116
ZXKRN_API int32_t ZXAPI krnBitmapFill(BitmapDesc* bitmap, uint32_t color);                 // 123
ZXKRN_API int32_t ZXAPI krnPaletteFill(PaletteEntry* entries, int32_t bitsPerPixel);       // 131
ZXKRN_API int32_t ZXAPI krnBitmapSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries,
                                            int32_t count);                                // 126
ZXKRN_API int32_t ZXAPI krnBitmapAccess(BitmapDesc* bitmap);                               // 100
ZXKRN_API int32_t ZXAPI krnBitmapRelease(BitmapDesc* bitmap);                              // 141
ZXKRN_API int32_t ZXAPI krnBitmapGetRow(BitmapDesc* bitmap, void* buffer, int32_t row,
                                        int32_t byteCount);                                // 129
ZXKRN_API int32_t ZXAPI krnBitmapPutRow(BitmapDesc* bitmap, const void* buffer, int32_t row,
                                        int32_t byteCount);                                // 137
ZXKRN_API int32_t ZXAPI krnBitmapFree(BitmapDesc* bitmap);                                 // 125

}  // extern "C"

// Whether an absolute seek landed where it was sent.
inline bool seekTo(int32_t file, uint32_t offset)
{
    return krnFileSeek(file, (int32_t)offset, KRN_SEEK_SET) == (int32_t)offset;
}

// Optional services of the table.
typedef int32_t(ZXAPI* KrnSetMaskFn)(BitmapDesc* bitmap, int32_t reserved, BitmapDesc* mask,
                                     int32_t operation);
typedef int32_t(ZXAPI* KrnMakeMaskFn)(BitmapDesc* source, BitmapDesc* descMemory, int32_t descSize);

constexpr int KERNEL_SERVICE_SLOTS = 20;
constexpr int KERNEL_SLOT_SET_MASK = 2;    // byte 8
constexpr int KERNEL_SLOT_MAKE_MASK = 17;  // byte 0x44

// 20 pointer-sized slots; the kernel defines their order and meaning.
struct KernelServiceTable {
    void* slot[KERNEL_SERVICE_SLOTS];
};
static_assert(sizeof(KernelServiceTable) == 80);
static_assert(KERNEL_SLOT_SET_MASK * sizeof(void*) == 8);
static_assert(KERNEL_SLOT_MAKE_MASK * sizeof(void*) == 0x44);

// The module's only state. The kernel refills it at every load and save,
// possibly while another request reads it, so slots move as whole words.
KernelServiceTable* kernelServiceTable();
void fillServiceTable();
KrnSetMaskFn serviceSetMask();
KrnMakeMaskFn serviceMakeMask();
