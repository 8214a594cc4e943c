// ZXKRN, our imaging kernel: the services the module calls (declared in the
// module's kernel/services.h), the host functions a request carries, bitmap
// helpers for hosts, and the accounting and fault controls that tests use.
#pragma once

#include <cstdint>

#include "kernel/services.h"

#if defined(_WIN32) && defined(ZXKRN_BUILD)
#define ZXK_API __declspec(dllexport)  // the services are exported at their ordinals by zxkrn.def
#elif defined(_WIN32)
#define ZXK_API
#else
#define ZXK_API __attribute__((visibility("default")))
#endif

extern "C" {

// ---- Host functions ------------------------------------------------------

// Row sink for FltLoadParams.rowCallback. rowCallbackData is 0 (store row k
// of the pass at stored row k of the bitmap) or the address of a ZxkRowSink.
struct ZxkRowSink {
    int32_t firstStoredRow;  // stored row that receives row 0 of the pass
    int32_t discard;         // non-zero: keep nothing, only count
    int32_t rowsDelivered;   // rows received so far
    uint32_t lastFlags;      // flags of the last row received
    void(ZXAPI* progress)(void* context, int32_t rowsDelivered);  // optional
    void* progressContext;
};
ZXK_API int32_t ZXAPI zxkRowSink(FltFileInfo* fileInfo, BitmapDesc* bitmap, uint8_t* row,
                                 uint32_t rowFlags, int32_t rowNumber, int32_t rowCount,
                                 uint32_t rowCallbackData);

// Row source for FltSaveParams: delivers the source bitmap's rows at the depth
// to write. Same depth: as stored. Deeper: through the palette. Down to 8, 4
// or 1 bits: a palette of the image's own colours when they fit, else a
// quantised one.
ZXK_API int32_t ZXAPI zxkSaveRowsBegin(BitmapDesc* source, BitmapDesc** rowDesc,
                                       int32_t bitsPerPixel, uint32_t* flags,
                                       uint8_t** rowBuffer, int32_t rowCount, uint32_t value1,
                                       uint32_t value2, SavePalette** palette);
ZXK_API int32_t ZXAPI zxkSaveRowsGet(BitmapDesc* source, BitmapDesc* rowDesc, uint8_t* rowBuffer,
                                     int32_t row, int32_t rowCount, uint32_t flags,
                                     uint32_t value1, uint32_t value2, SavePalette* palette);
ZXK_API int32_t ZXAPI zxkSaveRowsEnd(BitmapDesc* source, BitmapDesc** rowDesc, uint32_t* flags,
                                     uint8_t** rowBuffer, SavePalette** palette);

// ---- Bitmaps for hosts -------------------------------------------------------

// A bitmap in caller memory with storage, open for row access; view
// VIEW_BOTTOM_LEFT; palette from krnPaletteFill for 8 bits or fewer.
ZXK_API int32_t zxkBitmapNew(BitmapDesc* bitmap, int32_t width, int32_t height,
                             int32_t bitsPerPixel);
// Releases access, storage and any mask kept with the bitmap.
ZXK_API void zxkBitmapDrop(BitmapDesc* bitmap);
// Rows that the host makes when they are asked for, so that a save can write
// an image that is never held whole: the save's row source takes the rows of
// a bitmap that has a provider from it, not from storage (the bitmap needs
// none). `row` answers stored row `storedRow`, bytesPerLine bytes that stay
// valid until its next call, or null with a result code in *rc. The row
// source asks in the save's order; when it must see every colour to choose
// a palette, it first reads every row once from row 0 up.
struct ZxkRowProvider {
    const uint8_t*(ZXAPI* row)(void* context, int32_t storedRow, int32_t* rc);
    void* context;
};
// From now on the row source reads the bitmap's rows through the provider;
// null gives it back its storage.
ZXK_API void zxkBitmapSetRowProvider(BitmapDesc* bitmap, const ZxkRowProvider* provider);
// Stored row, bytesPerLine bytes; null for a row outside the bitmap.
ZXK_API uint8_t* zxkBitmapRow(BitmapDesc* bitmap, int32_t storedRow);
// The bitmap's 256 palette entries (entries past `colors` are zero).
ZXK_API const PaletteEntry* zxkBitmapPalette(const BitmapDesc* bitmap);
// The one-bit mask that setMask kept with the bitmap (mask stored row i
// covers stored row i), or null.
ZXK_API BitmapDesc* zxkBitmapMask(BitmapDesc* bitmap);
// Whether the bitmap's fourth byte at 32 bits is alpha (the host says so).
ZXK_API void zxkBitmapSetHasAlpha(BitmapDesc* bitmap, int32_t hasAlpha);
ZXK_API int32_t zxkBitmapHasAlpha(const BitmapDesc* bitmap);

// ---- Accounting ------------------------------------------------------------

struct ZxkLive {
    int32_t blocks;      // krnMemAlloc blocks not yet freed
    uint32_t bytes;      // their bytes
    uint32_t peakBytes;  // most bytes live at once since the last reset
    int32_t handles;     // open file handles
    int32_t bitmaps;     // bitmaps set up and not yet freed
};
ZXK_API ZxkLive zxkLive();
ZXK_API void zxkResetPeak();
// New blocks are filled with a non-zero pattern unless this is switched off,
// so that code relying on zeroed memory fails its tests.
ZXK_API void zxkSetAllocPattern(int32_t on);

// ---- Memory limit ------------------------------------------------------------

// krnMemAlloc blocks and bitmap storage together may hold at most this many
// bytes at once; past it an allocation answers null (storage: FLT_ERR_NOMEM).
constexpr uint64_t ZXK_DEFAULT_MEMORY_LIMIT = 1ull << 30;
ZXK_API void zxkSetMemoryLimit(uint64_t bytes);
ZXK_API uint64_t zxkMemoryLimit();
// Allocations the limit refused since the process started.
ZXK_API uint32_t zxkMemoryRefusals();

// ---- Crash points ------------------------------------------------------------

// With ZXKRN_CRASH_AT_WRITE=n in the environment, the n-th crash point of
// the process (every krnFileWrite is one, and hosts may add their own
// writes) kills the process at once, as a power cut would end it: nothing
// buffered is flushed. With ZXKRN_CRASH_SIGNAL=s too (POSIX), that point
// sends signal s instead, which the host's handler then meets there.
ZXK_API void zxkCrashPoint();

// ---- Test controls -----------------------------------------------------------

enum ZxkService : int32_t {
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
};

enum ZxkFaultKind : int32_t {
    ZXK_FAULT_NONE,
    ZXK_FAULT_FAIL,    // the service's own failure: null, -1, a read or write of 0 bytes
    ZXK_FAULT_SHORT,   // a read or write transfers `value` bytes fewer than asked (not below 0)
    ZXK_FAULT_CODE,    // the service or host function returns `value` (a close still closes)
    ZXK_FAULT_ABSENT,  // setMask / makeMask: the slot is left null by krnGetServiceTable
    // krnFileWrite: the disk is full from this write on. What the handle
    // buffered before it is stored; of this write and every later one on any
    // handle only `value` bytes more reach the disk, so the loss shows where
    // buffered bytes meet the system: at a later write or at the close.
    ZXK_FAULT_FULL,
};

// Calls of each service since the last reset. Calls are counted from a
// zxkResetCalls or zxkFault on, until zxkStopCounting; before and after, with
// no fault armed, counting costs nothing and nothing is counted.
ZXK_API uint32_t zxkCalls(ZxkService service);
ZXK_API void zxkResetCalls();
ZXK_API void zxkStopCounting();
// Makes the nth call (from 1, counted after the call) of a service fail;
// for ZXK_FAULT_ABSENT nth is ignored. One fault per service at a time.
ZXK_API void zxkFault(ZxkService service, uint32_t nth, ZxkFaultKind kind, int32_t value);
ZXK_API void zxkClearFaults();
// Whether an armed fault has fired since the last clear.
ZXK_API int32_t zxkFaultFired();

}  // extern "C"
