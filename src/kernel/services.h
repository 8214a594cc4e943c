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

// Kernel calls whose result the module does not act on, each kind with its
// reason. Outside this folder every such call goes through one of these; a
// kernel result left unread anywhere else is an oversight.

// A seek whose landing is not tested: what is read next is checked as any
// file's bytes are, so a seek gone astray reads as a damaged file.
inline void seekUnchecked(int32_t file, int32_t offset, int32_t origin)
{
    krnFileSeek(file, offset, origin);
}

// Closing a file nothing was written to: there is nothing the close could lose.
inline void closeUnwritten(int32_t file)
{
    krnFileClose(file);
}

// Closing a file written to, the close rule: the kernel may keep written
// bytes until the close, and a close that cannot store them (-1) fails a
// request that had succeeded; any other answer of the close is success. rc is
// the request's result so far; the result after the close is returned.
inline int32_t closeWritten(int32_t file, int32_t rc)
{
    if (krnFileClose(file) == -1 && rc == FLT_SUCCESS)
        return FLT_ERR_WRITE;
    return rc;
}

// Patching a size field of a finished run-length file. The codes are all
// written; a file whose sizes stay those of the uncompressed rows still loads,
// as its rows are read by their codes and its data offset, not by its sizes.
inline void writeSizePatch(int32_t file, const uint8_t (&raw)[4])
{
    krnFileWrite(file, raw, sizeof raw);
}

// Services of a bitmap whose size and depth are set and whose storage is
// there: rows of its own bytesPerLine, a palette of no more entries than the
// kernel takes, access and release in pairs, a fill, a free. None has a
// refusal the request could answer better than the result it is making.
inline void putRowUnchecked(BitmapDesc* bitmap, const void* buffer, int32_t row, int32_t bytes)
{
    krnBitmapPutRow(bitmap, buffer, row, bytes);
}

inline void getRowUnchecked(BitmapDesc* bitmap, void* buffer, int32_t row, int32_t bytes)
{
    krnBitmapGetRow(bitmap, buffer, row, bytes);
}

inline void setPaletteUnchecked(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count)
{
    krnBitmapSetPalette(bitmap, entries, count);
}

// The kernel's default palette of a depth, into a table of the module's.
inline void fillPaletteUnchecked(PaletteEntry* entries, int32_t bitsPerPixel)
{
    krnPaletteFill(entries, bitsPerPixel);
}

inline void fillUnchecked(BitmapDesc* bitmap, uint32_t color)
{
    krnBitmapFill(bitmap, color);
}

inline void accessUnchecked(BitmapDesc* bitmap)
{
    krnBitmapAccess(bitmap);
}

inline void releaseUnchecked(BitmapDesc* bitmap)
{
    krnBitmapRelease(bitmap);
}

inline void freeUnchecked(BitmapDesc* bitmap)
{
    krnBitmapFree(bitmap);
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
void fillServiceTable();
KrnSetMaskFn serviceSetMask();
KrnMakeMaskFn serviceMakeMask();
