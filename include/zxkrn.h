/* ZXKRN, our imaging kernel, as a host links it: the kernel services that
 * the module calls and a host calls too (files, memory, bitmaps, the table
 * of optional services), the host functions a request carries (the row sink
 * of a load, the row source of a save), bitmaps for hosts, the memory limit,
 * and the accounting and fault controls that tests use. C99 or C++; i686. */
#ifndef ZXKRN_H
#define ZXKRN_H

#include "zxbmp.h"

/* The kernel services are exported at their ordinals by zxkrn.def on
 * Windows; the host functions and controls by name. */
#if defined(_WIN32) && defined(ZXKRN_BUILD)
#define ZXK_API __declspec(dllexport)
#define ZXK_SERVICE_API
#elif defined(_WIN32) || !defined(__GNUC__)
#define ZXK_API
#define ZXK_SERVICE_API
#else
#define ZXK_API __attribute__((visibility("default")))
#define ZXK_SERVICE_API __attribute__((visibility("default")))
#endif

/* krnFileOpen modes and permissions. */
#define KRN_OPEN_READ ((int32_t)0)
#define KRN_OPEN_READ_WRITE ((int32_t)2)
#define KRN_OPEN_CREATE ((int32_t)0x100) /* added to a mode: create when missing */
#define KRN_PERM_READ ((int32_t)0x100)
#define KRN_PERM_WRITE ((int32_t)0x80)

/* krnFileSeek origins. */
#define KRN_SEEK_SET ((int32_t)0)
#define KRN_SEEK_CUR ((int32_t)1)
#define KRN_SEEK_END ((int32_t)2)

/* Storage kind passed to krnBitmapAllocStorage and krnBitmapCreate. */
#define KRN_STORAGE_KERNEL ((int32_t)1)

/* Palette index colour for krnBitmapFill: 0x1000000 | index. */
#define KRN_COLOR_INDEX ((uint32_t)0x1000000)

/* Operation code that the setMask slot receives. */
#define KRN_MASK_SET_AND ((int32_t)6)

typedef struct KernelServiceTable KernelServiceTable;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Kernel services (ordinals in comments) ------------------------------ */

/* Files and memory. A handle is -1 when the file cannot be opened. */
ZXK_SERVICE_API int32_t ZXAPI krnFileOpen(const char* fileName, int32_t mode, int32_t permission); /* 189 */
ZXK_SERVICE_API int32_t ZXAPI krnFileClose(int32_t file);                                   /* 188 */
ZXK_SERVICE_API int32_t ZXAPI krnFileRead(int32_t file, void* buffer, uint32_t count);      /* 190 */
ZXK_SERVICE_API int32_t ZXAPI krnFileWrite(int32_t file, const void* buffer, uint32_t count); /* 192 */
ZXK_SERVICE_API int32_t ZXAPI krnFileSeek(int32_t file, int32_t offset, int32_t origin);    /* 191 */
ZXK_SERVICE_API void* ZXAPI krnMemAlloc(uint32_t size);                                     /* 282 */
ZXK_SERVICE_API void ZXAPI krnMemFree(void* block);                                         /* 283 */

/* Bitmaps. */
ZXK_SERVICE_API int32_t ZXAPI krnGetServiceTable(KernelServiceTable* table); /* 201 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapInit(BitmapDesc* bitmap, int32_t descSize, int32_t width,
                                            int32_t height, int32_t bitsPerPixel); /* 134 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapAllocStorage(BitmapDesc* bitmap, int32_t storageKind); /* 101 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapCreate(BitmapDesc* bitmap, int32_t descSize,
                                              int32_t storageKind, int32_t width, int32_t height,
                                              int32_t bitsPerPixel, int32_t reserved1,
                                              const PaletteEntry* palette, int32_t viewPerspective,
                                              int32_t reserved2, int32_t reserved3); /* 116 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapFill(BitmapDesc* bitmap, uint32_t color);           /* 123 */
ZXK_SERVICE_API int32_t ZXAPI krnPaletteFill(PaletteEntry* entries, int32_t bitsPerPixel); /* 131 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries,
                                                  int32_t count); /* 126 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapAccess(BitmapDesc* bitmap);  /* 100 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapRelease(BitmapDesc* bitmap); /* 141 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapGetRow(BitmapDesc* bitmap, void* buffer, int32_t row,
                                              int32_t byteCount); /* 129 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapPutRow(BitmapDesc* bitmap, const void* buffer, int32_t row,
                                              int32_t byteCount); /* 137 */
ZXK_SERVICE_API int32_t ZXAPI krnBitmapFree(BitmapDesc* bitmap); /* 125 */

/* The table of optional services that krnGetServiceTable fills: 20
 * pointer-sized slots, null where the kernel offers nothing. */
typedef int32_t(ZXAPI* KrnSetMaskFn)(BitmapDesc* bitmap, int32_t reserved, BitmapDesc* mask,
                                     int32_t operation);
typedef int32_t(ZXAPI* KrnMakeMaskFn)(BitmapDesc* source, BitmapDesc* descMemory, int32_t descSize);

#define KERNEL_SERVICE_SLOTS 20
#define KERNEL_SLOT_SET_MASK 2   /* byte 8: an icon load hands over its AND mask */
#define KERNEL_SLOT_MAKE_MASK 17 /* byte 0x44: an icon save asks for a mask bitmap */

struct KernelServiceTable {
    void* slot[KERNEL_SERVICE_SLOTS];
};
ZXBMP_CHECK(serviceTableSize, sizeof(KernelServiceTable) == 80);
ZXBMP_CHECK(serviceSlotSetMask, KERNEL_SLOT_SET_MASK * sizeof(void*) == 8);
ZXBMP_CHECK(serviceSlotMakeMask, KERNEL_SLOT_MAKE_MASK * sizeof(void*) == 0x44);

/* ---- Host functions ------------------------------------------------------ */

/* Row sink for FltLoadParams.rowCallback. rowCallbackData is 0 (store row k
 * of the pass at stored row k of the bitmap) or the address of a ZxkRowSink. */
typedef struct ZxkRowSink {
    int32_t firstStoredRow; /* stored row that receives row 0 of the pass */
    int32_t discard;        /* non-zero: keep nothing, only count */
    int32_t rowsDelivered;  /* rows received so far */
    uint32_t lastFlags;     /* flags of the last row received */
    void(ZXAPI* progress)(void* context, int32_t rowsDelivered); /* optional */
    void* progressContext;
} ZxkRowSink;
ZXK_API int32_t ZXAPI zxkRowSink(FltFileInfo* fileInfo, BitmapDesc* bitmap, uint8_t* row,
                                 uint32_t rowFlags, int32_t rowNumber, int32_t rowCount,
                                 uint32_t rowCallbackData);

/* Row source for FltSaveParams: delivers the source bitmap's rows at the depth
 * to write. Same depth: as stored. Deeper: through the palette. Down to 8, 4
 * or 1 bits: a palette of the image's own colours when they fit, else a
 * quantised one. */
ZXK_API int32_t ZXAPI zxkSaveRowsBegin(BitmapDesc* source, BitmapDesc** rowDesc,
                                       int32_t bitsPerPixel, uint32_t* flags,
                                       uint8_t** rowBuffer, int32_t rowCount, uint32_t value1,
                                       uint32_t value2, SavePalette** palette);
ZXK_API int32_t ZXAPI zxkSaveRowsGet(BitmapDesc* source, BitmapDesc* rowDesc, uint8_t* rowBuffer,
                                     int32_t row, int32_t rowCount, uint32_t flags,
                                     uint32_t value1, uint32_t value2, SavePalette* palette);
ZXK_API int32_t ZXAPI zxkSaveRowsEnd(BitmapDesc* source, BitmapDesc** rowDesc, uint32_t* flags,
                                     uint8_t** rowBuffer, SavePalette** palette);

/* ---- Bitmaps for hosts ------------------------------------------------------- */

/* A bitmap in caller memory with storage, open for row access; view
 * VIEW_BOTTOM_LEFT; palette from krnPaletteFill for 8 bits or fewer. */
ZXK_API int32_t zxkBitmapNew(BitmapDesc* bitmap, int32_t width, int32_t height,
                             int32_t bitsPerPixel);
/* Releases access, storage and any mask kept with the bitmap. */
ZXK_API void zxkBitmapDrop(BitmapDesc* bitmap);
/* Rows that the host makes when they are asked for, so that a save can write
 * an image that is never held whole: the save's row source takes the rows of
 * a bitmap that has a provider from it, not from storage (the bitmap needs
 * none). `row` answers stored row `storedRow`, bytesPerLine bytes that stay
 * valid until its next call, or null with a result code in *rc. The row
 * source asks in the save's order; when it must see every colour to choose
 * a palette, it first reads every row once from row 0 up. */
typedef struct ZxkRowProvider {
    const uint8_t*(ZXAPI* row)(void* context, int32_t storedRow, int32_t* rc);
    void* context;
} ZxkRowProvider;
/* From now on the row source reads the bitmap's rows through the provider;
 * null gives it back its storage. */
ZXK_API void zxkBitmapSetRowProvider(BitmapDesc* bitmap, const ZxkRowProvider* provider);
/* Stored row, bytesPerLine bytes; null for a row outside the bitmap. */
ZXK_API uint8_t* zxkBitmapRow(BitmapDesc* bitmap, int32_t storedRow);
/* The bitmap's 256 palette entries (entries past `colors` are zero). */
ZXK_API const PaletteEntry* zxkBitmapPalette(const BitmapDesc* bitmap);
/* The one-bit mask that setMask kept with the bitmap (mask stored row i
 * covers stored row i), or null. */
ZXK_API BitmapDesc* zxkBitmapMask(BitmapDesc* bitmap);
/* Whether the bitmap's fourth byte at 32 bits is alpha (the host says so). */
ZXK_API void zxkBitmapSetHasAlpha(BitmapDesc* bitmap, int32_t hasAlpha);
ZXK_API int32_t zxkBitmapHasAlpha(const BitmapDesc* bitmap);

/* ---- Accounting ------------------------------------------------------------ */

typedef struct ZxkLive {
    int32_t blocks;      /* krnMemAlloc blocks not yet freed */
    uint32_t bytes;      /* their bytes */
    uint32_t peakBytes;  /* most bytes live at once since the last reset */
    int32_t handles;     /* open file handles */
    int32_t bitmaps;     /* bitmaps set up and not yet freed */
} ZxkLive;
ZXK_API ZxkLive zxkLive(void);
ZXK_API void zxkResetPeak(void);
/* New blocks are filled with a non-zero pattern unless this is switched off,
 * so that code relying on zeroed memory fails its tests. */
ZXK_API void zxkSetAllocPattern(int32_t on);

/* ---- Memory limit ------------------------------------------------------------ */

/* krnMemAlloc blocks and bitmap storage together may hold at most this many
 * bytes at once; past it an allocation answers null (storage: FLT_ERR_NOMEM). */
#define ZXK_DEFAULT_MEMORY_LIMIT ((uint64_t)1 << 30)
ZXK_API void zxkSetMemoryLimit(uint64_t bytes);
ZXK_API uint64_t zxkMemoryLimit(void);
/* Allocations the limit refused since the process started. */
ZXK_API uint32_t zxkMemoryRefusals(void);

/* ---- Crash points ------------------------------------------------------------ */

/* With ZXKRN_CRASH_AT_WRITE=n in the environment, the n-th crash point of
 * the process (every krnFileWrite is one, and hosts may add their own
 * writes) kills the process at once, as a power cut would end it: nothing
 * buffered is flushed. */
ZXK_API void zxkCrashPoint(void);

/* ---- Test controls ----------------------------------------------------------- */

typedef enum ZxkService {
    ZXK_FILE_OPEN,
    ZXK_FILE_CLOSE,
    ZXK_FILE_READ,
    ZXK_FILE_WRITE,
    ZXK_FILE_SEEK,
    ZXK_MEM_ALLOC,
    ZXK_MEM_FREE,
    ZXK_GET_SERVICE_TABLE,
    ZXK_BITMAP_INIT,
    ZXK_BITMAP_ALLOC_STORAGE,
    ZXK_BITMAP_CREATE,
    ZXK_BITMAP_FILL,
    ZXK_PALETTE_FILL,
    ZXK_BITMAP_SET_PALETTE,
    ZXK_BITMAP_ACCESS,
    ZXK_BITMAP_RELEASE,
    ZXK_BITMAP_GET_ROW,
    ZXK_BITMAP_PUT_ROW,
    ZXK_BITMAP_FREE,
    ZXK_SET_MASK,
    ZXK_MAKE_MASK,
    ZXK_ROW_CALLBACK,
    ZXK_SAVE_ROWS_BEGIN,
    ZXK_SAVE_ROWS_GET,
    ZXK_SAVE_ROWS_END,
    ZXK_SERVICE_COUNT
} ZxkService;

typedef enum ZxkFaultKind {
    ZXK_FAULT_NONE,
    ZXK_FAULT_FAIL,    /* the service's own failure: null, -1, a read or write of 0 bytes */
    ZXK_FAULT_SHORT,   /* a read or write transfers `value` bytes fewer than asked (not below 0) */
    ZXK_FAULT_CODE,    /* the service or host function returns `value` (a close still closes) */
    ZXK_FAULT_ABSENT,  /* setMask / makeMask: the slot is left null by krnGetServiceTable */
    /* krnFileWrite: the disk is full from this write on. What the handle
     * buffered before it is stored; of this write and every later one on any
     * handle only `value` bytes more reach the disk, so the loss shows where
     * buffered bytes meet the system: at a later write or at the close. */
    ZXK_FAULT_FULL
} ZxkFaultKind;

/* Calls of each service since the last reset. Calls are counted from a
 * zxkResetCalls or zxkFault on, until zxkStopCounting; before and after, with
 * no fault armed, counting costs nothing and nothing is counted. */
ZXK_API uint32_t zxkCalls(ZxkService service);
ZXK_API void zxkResetCalls(void);
ZXK_API void zxkStopCounting(void);
/* Makes the nth call (from 1, counted after the call) of a service fail;
 * for ZXK_FAULT_ABSENT nth is ignored. One fault per service at a time. */
ZXK_API void zxkFault(ZxkService service, uint32_t nth, ZxkFaultKind kind, int32_t value);
ZXK_API void zxkClearFaults(void);
/* Whether an armed fault has fired since the last clear. */
ZXK_API int32_t zxkFaultFired(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZXKRN_H */
