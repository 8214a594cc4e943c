/* ZXBMP, the module for BMP and OS/2 bitmaps, OS/2 bitmap arrays, icons,
 * cursors and headerless pixel data, as a host calls it: the four entry
 * points, the records they exchange with the kernel, the result codes and
 * the named values of their fields. C99 or C++; i686 only, because the
 * records hold 32-bit pointers at fixed offsets. docs/host.md tells how a
 * request is made. */
#ifndef ZXBMP_H
#define ZXBMP_H

#include <stddef.h>
#include <stdint.h>

/* Every function that crosses the module's boundary (entry points, kernel
 * services, host functions, service-table slots) is stdcall on Windows. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#if defined(__GNUC__)
#define ZXAPI __attribute__((stdcall))
#else
#define ZXAPI __stdcall
#endif
#else
#define ZXAPI
#endif

/* The entry points are exported by name (and on Windows also by ordinal,
 * through the module's .def file). */
#if !defined(_WIN32) && defined(__GNUC__)
#define ZXBMP_API __attribute__((visibility("default")))
#else
#define ZXBMP_API
#endif

/* A compile-time check that C99, C11 and C++ alike accept. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define ZXBMP_CHECK(name, cond) static_assert(cond, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZXBMP_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define ZXBMP_CHECK(name, cond) typedef char zxbmpCheck_##name[(cond) ? 1 : -1]
#endif

ZXBMP_CHECK(pointersAre32Bits, sizeof(void*) == 4); /* build the host for i686 (-m32) */

/* ---- Result codes -------------------------------------------------------- */

#define FLT_SUCCESS ((int32_t)1)
#define FLT_FAILURE ((int32_t)0) /* fltInfo only: a known layout whose image header is unusable */
#define FLT_ERR_NOMEM ((int32_t)-1)
#define FLT_ERR_SEEK ((int32_t)-4)
#define FLT_ERR_WRITE ((int32_t)-5)
#define FLT_ERR_READ ((int32_t)-7)
#define FLT_ERR_FORMAT ((int32_t)-9)
#define FLT_ERR_OPEN_READ ((int32_t)-10)
#define FLT_ERR_SIZE ((int32_t)-11)
#define FLT_ERR_PARAM ((int32_t)-13)
#define FLT_ERR_OPEN ((int32_t)-14)
#define FLT_ERR_BPP ((int32_t)-27)
#define FLT_ERR_PAGE_RANGE ((int32_t)-310)
#define FLT_ERR_LAST_PAGE ((int32_t)-311)

/* ---- Format identifiers -------------------------------------------------- */

#define FMT_BMP ((int32_t)6)         /* 40-byte header, not run-length coded */
#define FMT_OS2_BMP ((int32_t)14)    /* 12-byte header */
#define FMT_OS2_2_BMP ((int32_t)74)  /* any other header; written with 64 bytes */
#define FMT_BMP_RLE ((int32_t)84)    /* 40-byte header, RLE8 or RLE4 */
#define FMT_ICO ((int32_t)91)
#define FMT_CUR ((int32_t)92)
#define FMT_RAW ((int32_t)156)       /* headerless, described by FltRawDataInfo */
#define FMT_RAW_RLE4 ((int32_t)157)
#define FMT_RAW_RLE8 ((int32_t)158)
#define FMT_RAW_BITFIELDS ((int32_t)159)

/* ---- Named values of fields ---------------------------------------------- */

/* Row flags handed to the row callback. */
#define ROW_FLAGS_BASE ((uint32_t)3) /* always set */
#define ROW_FIRST ((uint32_t)4)      /* stored row 0 of the file */
#define ROW_LAST ((uint32_t)8)       /* the last row this request delivers */
#define ROW_NOT_RLE ((uint32_t)0x20) /* the pixel data is not run-length coded */

/* Storage order of a bitmap: which row stored row 0 is. */
#define VIEW_TOP_LEFT ((int32_t)1)
#define VIEW_BOTTOM_LEFT ((int32_t)4)

/* saveFlags of FltSaveParams. */
#define SAVE_FLAG_ADD_PAGE ((uint32_t)4)
#define SAVE_FLAG_DEEP ((uint32_t)0x1000) /* set by the save for more than 8 bits per pixel */

/* saveOptionFlags of FltSaveOptions. */
#define SAVE_OPT_REPLACE ((uint32_t)0x400)
#define SAVE_OPT_INSERT ((uint32_t)0x800)

/* rawFlags of FltRawDataInfo. */
#define RAW_PALETTE_GIVEN ((uint32_t)0x1000)
#define RAW_MASKS_GIVEN ((uint32_t)0x2000)

/* The size of a BitmapDesc that a request sets up in its own memory. */
#define BITMAP_DESC_SIZE ((int32_t)164)

/* ---- Records ------------------------------------------------------------- */

/* The kernel's records, at the byte offsets the kernel lays them out. The
 * bytes named kernelN belong to the kernel; the module leaves them alone. */

typedef struct PaletteEntry PaletteEntry;
typedef struct FltLoadOptions FltLoadOptions;
typedef struct FltRawDataInfo FltRawDataInfo;
typedef struct FltSaveOptions FltSaveOptions;
typedef struct FltFileInfo FltFileInfo;
typedef struct BitmapDesc BitmapDesc;
typedef struct SavePalette SavePalette;
typedef struct FltLoadParams FltLoadParams;
typedef struct FltInfoParams FltInfoParams;
typedef struct FltSaveParams FltSaveParams;
typedef struct FltDeletePageParams FltDeletePageParams;

/* One colour: blue, green, red, reserved. */
struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};

/* Host functions the module calls back. */
typedef int32_t(ZXAPI* FltRowCallback)(FltFileInfo* fileInfo, BitmapDesc* bitmap, uint8_t* row,
                                         uint32_t rowFlags, int32_t rowNumber, int32_t rowCount,
                                         uint32_t rowCallbackData);
typedef int32_t(ZXAPI* FltSaveRowsBegin)(BitmapDesc* source, BitmapDesc** rowDesc,
                                           int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                           int32_t rowCount, uint32_t value1, uint32_t value2,
                                           SavePalette** palette);
typedef int32_t(ZXAPI* FltSaveRowsGet)(BitmapDesc* source, BitmapDesc* rowDesc, uint8_t* rowBuffer,
                                         int32_t row, int32_t rowCount, uint32_t flags,
                                         uint32_t value1, uint32_t value2, SavePalette* palette);
typedef int32_t(ZXAPI* FltSaveRowsEnd)(BitmapDesc* source, BitmapDesc** rowDesc, uint32_t* flags,
                                         uint8_t** rowBuffer, SavePalette** palette);

#pragma pack(push, 1)

/* FltLoadOptions
 *  +0x14 s32 page of an icon or cursor file, from 1 */
struct FltLoadOptions {
    uint8_t kernel0[0x14];
    int32_t pageNumber;
};

/* FltRawDataInfo, describing headerless pixel data
 *  +0x1C s32 data offset      +0x20 u32 raw flags
 *  +0x24 256 x 4 palette      +0x424 u32 red, +0x428 green, +0x42C blue mask */
struct FltRawDataInfo {
    uint8_t kernel0[0x1C];
    int32_t dataOffset;
    uint32_t rawFlags;
    PaletteEntry palette[256];
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
};

/* FltSaveOptions
 *  +0x0C u32 option flags     +0x14 s32 page */
struct FltSaveOptions {
    uint8_t kernel0[0x0C];
    uint32_t saveOptionFlags;
    uint8_t kernel1[0x04];
    int32_t pageNumber;
};

/* FltFileInfo
 *  +0x04 s32 format id        +0x28 s32 width      +0x2C s32 height
 *  +0x30 s32 bits per pixel   +0x38 s32 image size +0x3C UTF-16 compression name
 *  +0x64 s32 view             +0x68 s32 order      +0x6C s32 page  +0x70 s32 page count
 *  +0x74 s32 x dpi            +0x78 s32 y dpi */
struct FltFileInfo {
    uint8_t kernel0[0x04];
    int32_t formatId;
    uint8_t kernel1[0x20];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t kernel2[0x04];
    int32_t imageSize;
    uint16_t compressionName[20];
    int32_t viewPerspective;
    int32_t order;
    int32_t pageNumber;
    int32_t pageCount;
    int32_t xResolution;
    int32_t yResolution;
};

/* BitmapDesc, the kernel's bitmap descriptor (164 bytes)
 *  +0x0C s32 width   +0x10 s32 height   +0x14 s32 bits per pixel  +0x18 s32 bytes per line
 *  +0x28 s32 colors  +0x30 s32 view     +0x34 s32 order
 *  +0x48 s32 x dpi   +0x4C s32 y dpi */
struct BitmapDesc {
    uint8_t kernel0[0x0C];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint8_t kernel1[0x0C];
    int32_t colors;
    uint8_t kernel2[0x04];
    int32_t viewPerspective;
    int32_t order;
    uint8_t kernel3[0x10];
    int32_t xResolution;
    int32_t yResolution;
    uint8_t kernel4[0x54];
};

/* SavePalette: colour entries from byte 8, in file order. */
struct SavePalette {
    uint8_t kernel0[0x08];
    PaletteEntry entries[256];
};

/* FltLoadParams, the argument of fltLoad
 *  +0x000 file name  +0x004 bitmap  +0x00C row callback  +0x010 callback data
 *  +0x034 s32 read block size
 *  +0x03C s32 band enabled  +0x040 band first row  +0x044 band top row  +0x04C band row count
 *  +0x058 file info  +0x398 s32 use data offset  +0x824 load options  +0x828 raw data info */
struct FltLoadParams {
    const char* fileName;
    BitmapDesc* bitmap;
    uint8_t kernel0[0x04];
    FltRowCallback rowCallback;
    uint32_t rowCallbackData;
    uint8_t kernel1[0x20];
    int32_t readBufferSize;
    uint8_t kernel2[0x04];
    int32_t bandEnabled;
    int32_t bandFirstRow;
    int32_t bandTopRow;
    uint8_t kernel3[0x04];
    int32_t bandRowCount;
    uint8_t kernel4[0x08];
    FltFileInfo* fileInfo;
    uint8_t kernel5[0x33C];
    int32_t useDataOffset;
    uint8_t kernel6[0x488];
    FltLoadOptions* loadOptions;
    FltRawDataInfo* rawDataInfo;
};

/* FltInfoParams, the argument of fltInfo
 *  +0x004 s32 open file handle  +0x008 file info  +0x384 load options */
struct FltInfoParams {
    uint8_t kernel0[0x04];
    int32_t fileHandle;
    FltFileInfo* fileInfo;
    uint8_t kernel1[0x378];
    FltLoadOptions* loadOptions;
};

/* FltSaveParams, the argument of fltSave; its code pointers lie at odd offsets
 *  +0x000 file name  +0x004 bitmap  +0x008 s32 bits per pixel  +0x00C s32 format id
 *  +0x010 u32 save flags  +0x014 row source value 1  +0x018 row source value 2
 *  +0x79D SaveRowsBegin  +0x7A1 SaveRowsEnd  +0x7A5 SaveRowsGet  +0xA87 save options */
struct FltSaveParams {
    const char* fileName;
    BitmapDesc* bitmap;
    int32_t bitsPerPixel;
    int32_t formatId;
    uint32_t saveFlags;
    uint32_t rowSourceValue1;
    uint32_t rowSourceValue2;
    uint8_t kernel0[0x781];
    FltSaveRowsBegin SaveRowsBegin;
    FltSaveRowsEnd SaveRowsEnd;
    FltSaveRowsGet SaveRowsGet;
    uint8_t kernel1[0x2DE];
    FltSaveOptions* saveOptions;
};

/* FltDeletePageParams, the argument of fltDeletePage
 *  +0x000 file name  +0x004 s32 page */
struct FltDeletePageParams {
    const char* fileName;
    int32_t pageNumber;
};

#pragma pack(pop)

/* The offsets above, checked by the compiler of every host. */
#define ZXBMP_FIELD_SIZE(type, field) sizeof(((type*)0)->field)

ZXBMP_CHECK(codePointersAre32Bits, sizeof(FltRowCallback) == 4);
ZXBMP_CHECK(paletteEntrySize, sizeof(PaletteEntry) == 4);

ZXBMP_CHECK(loadOptionsPage, offsetof(FltLoadOptions, pageNumber) == 0x14);
ZXBMP_CHECK(loadOptionsSize, sizeof(FltLoadOptions) == 0x18);

ZXBMP_CHECK(rawDataOffset, offsetof(FltRawDataInfo, dataOffset) == 0x1C);
ZXBMP_CHECK(rawFlags, offsetof(FltRawDataInfo, rawFlags) == 0x20);
ZXBMP_CHECK(rawPalette, offsetof(FltRawDataInfo, palette) == 0x24);
ZXBMP_CHECK(rawPaletteSize, ZXBMP_FIELD_SIZE(FltRawDataInfo, palette) == 1024);
ZXBMP_CHECK(rawRedMask, offsetof(FltRawDataInfo, redMask) == 0x424);
ZXBMP_CHECK(rawGreenMask, offsetof(FltRawDataInfo, greenMask) == 0x428);
ZXBMP_CHECK(rawBlueMask, offsetof(FltRawDataInfo, blueMask) == 0x42C);
ZXBMP_CHECK(rawSize, sizeof(FltRawDataInfo) == 0x430);

ZXBMP_CHECK(saveOptionsFlags, offsetof(FltSaveOptions, saveOptionFlags) == 0x0C);
ZXBMP_CHECK(saveOptionsPage, offsetof(FltSaveOptions, pageNumber) == 0x14);
ZXBMP_CHECK(saveOptionsSize, sizeof(FltSaveOptions) == 0x18);

ZXBMP_CHECK(infoFormatId, offsetof(FltFileInfo, formatId) == 0x04);
ZXBMP_CHECK(infoWidth, offsetof(FltFileInfo, width) == 0x28);
ZXBMP_CHECK(infoHeight, offsetof(FltFileInfo, height) == 0x2C);
ZXBMP_CHECK(infoBitsPerPixel, offsetof(FltFileInfo, bitsPerPixel) == 0x30);
ZXBMP_CHECK(infoImageSize, offsetof(FltFileInfo, imageSize) == 0x38);
ZXBMP_CHECK(infoCompressionName, offsetof(FltFileInfo, compressionName) == 0x3C);
ZXBMP_CHECK(infoCompressionNameSize, ZXBMP_FIELD_SIZE(FltFileInfo, compressionName) == 40);
ZXBMP_CHECK(infoView, offsetof(FltFileInfo, viewPerspective) == 0x64);
ZXBMP_CHECK(infoOrder, offsetof(FltFileInfo, order) == 0x68);
ZXBMP_CHECK(infoPage, offsetof(FltFileInfo, pageNumber) == 0x6C);
ZXBMP_CHECK(infoPageCount, offsetof(FltFileInfo, pageCount) == 0x70);
ZXBMP_CHECK(infoXResolution, offsetof(FltFileInfo, xResolution) == 0x74);
ZXBMP_CHECK(infoYResolution, offsetof(FltFileInfo, yResolution) == 0x78);
ZXBMP_CHECK(infoSize, sizeof(FltFileInfo) == 0x7C);

ZXBMP_CHECK(bitmapWidth, offsetof(BitmapDesc, width) == 0x0C);
ZXBMP_CHECK(bitmapHeight, offsetof(BitmapDesc, height) == 0x10);
ZXBMP_CHECK(bitmapBitsPerPixel, offsetof(BitmapDesc, bitsPerPixel) == 0x14);
ZXBMP_CHECK(bitmapBytesPerLine, offsetof(BitmapDesc, bytesPerLine) == 0x18);
ZXBMP_CHECK(bitmapColors, offsetof(BitmapDesc, colors) == 0x28);
ZXBMP_CHECK(bitmapView, offsetof(BitmapDesc, viewPerspective) == 0x30);
ZXBMP_CHECK(bitmapOrder, offsetof(BitmapDesc, order) == 0x34);
ZXBMP_CHECK(bitmapXResolution, offsetof(BitmapDesc, xResolution) == 0x48);
ZXBMP_CHECK(bitmapYResolution, offsetof(BitmapDesc, yResolution) == 0x4C);
ZXBMP_CHECK(bitmapSize, sizeof(BitmapDesc) == BITMAP_DESC_SIZE);

ZXBMP_CHECK(savePaletteEntries, offsetof(SavePalette, entries) == 8);

ZXBMP_CHECK(loadFileName, offsetof(FltLoadParams, fileName) == 0x000);
ZXBMP_CHECK(loadBitmap, offsetof(FltLoadParams, bitmap) == 0x004);
ZXBMP_CHECK(loadRowCallback, offsetof(FltLoadParams, rowCallback) == 0x00C);
ZXBMP_CHECK(loadRowCallbackData, offsetof(FltLoadParams, rowCallbackData) == 0x010);
ZXBMP_CHECK(loadReadBufferSize, offsetof(FltLoadParams, readBufferSize) == 0x034);
ZXBMP_CHECK(loadBandEnabled, offsetof(FltLoadParams, bandEnabled) == 0x03C);
ZXBMP_CHECK(loadBandFirstRow, offsetof(FltLoadParams, bandFirstRow) == 0x040);
ZXBMP_CHECK(loadBandTopRow, offsetof(FltLoadParams, bandTopRow) == 0x044);
ZXBMP_CHECK(loadBandRowCount, offsetof(FltLoadParams, bandRowCount) == 0x04C);
ZXBMP_CHECK(loadFileInfo, offsetof(FltLoadParams, fileInfo) == 0x058);
ZXBMP_CHECK(loadUseDataOffset, offsetof(FltLoadParams, useDataOffset) == 0x398);
ZXBMP_CHECK(loadLoadOptions, offsetof(FltLoadParams, loadOptions) == 0x824);
ZXBMP_CHECK(loadRawDataInfo, offsetof(FltLoadParams, rawDataInfo) == 0x828);
ZXBMP_CHECK(loadSize, sizeof(FltLoadParams) == 0x82C);

ZXBMP_CHECK(infoParamsHandle, offsetof(FltInfoParams, fileHandle) == 0x004);
ZXBMP_CHECK(infoParamsFileInfo, offsetof(FltInfoParams, fileInfo) == 0x008);
ZXBMP_CHECK(infoParamsLoadOptions, offsetof(FltInfoParams, loadOptions) == 0x384);
ZXBMP_CHECK(infoParamsSize, sizeof(FltInfoParams) == 0x388);

ZXBMP_CHECK(saveFileName, offsetof(FltSaveParams, fileName) == 0x000);
ZXBMP_CHECK(saveBitmap, offsetof(FltSaveParams, bitmap) == 0x004);
ZXBMP_CHECK(saveBitsPerPixel, offsetof(FltSaveParams, bitsPerPixel) == 0x008);
ZXBMP_CHECK(saveFormatId, offsetof(FltSaveParams, formatId) == 0x00C);
ZXBMP_CHECK(saveFlags, offsetof(FltSaveParams, saveFlags) == 0x010);
ZXBMP_CHECK(saveRowSourceValue1, offsetof(FltSaveParams, rowSourceValue1) == 0x014);
ZXBMP_CHECK(saveRowSourceValue2, offsetof(FltSaveParams, rowSourceValue2) == 0x018);
ZXBMP_CHECK(saveRowsBegin, offsetof(FltSaveParams, SaveRowsBegin) == 0x79D);
ZXBMP_CHECK(saveRowsEnd, offsetof(FltSaveParams, SaveRowsEnd) == 0x7A1);
ZXBMP_CHECK(saveRowsGet, offsetof(FltSaveParams, SaveRowsGet) == 0x7A5);
ZXBMP_CHECK(saveSaveOptions, offsetof(FltSaveParams, saveOptions) == 0xA87);
ZXBMP_CHECK(saveSize, sizeof(FltSaveParams) == 0xA8B);

ZXBMP_CHECK(deleteFileName, offsetof(FltDeletePageParams, fileName) == 0x000);
ZXBMP_CHECK(deletePage, offsetof(FltDeletePageParams, pageNumber) == 0x004);
ZXBMP_CHECK(deleteSize, sizeof(FltDeletePageParams) == 8);

/* ---- Entry points ---------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Each takes one request record and returns a result code; a null record is
 * FLT_ERR_PARAM and touches nothing. */
ZXBMP_API int32_t ZXAPI fltInfo(FltInfoParams* params);             /* what a file holds */
ZXBMP_API int32_t ZXAPI fltLoad(FltLoadParams* params);             /* one image, row by row */
ZXBMP_API int32_t ZXAPI fltSave(FltSaveParams* params);             /* one image to a file */
ZXBMP_API int32_t ZXAPI fltDeletePage(FltDeletePageParams* params); /* one page of an icon */

#ifdef __cplusplus
}
#endif

#endif /* ZXBMP_H */
