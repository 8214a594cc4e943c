// The kernel's records, at the byte offsets the kernel lays them out.
// Every byte not named here belongs to the kernel and is left alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/codes.h"

static_assert(sizeof(void*) == 4, "the kernel's records hold 32-bit pointers: build for i686");
static_assert(sizeof(void (*)()) == 4, "the kernel's records hold 32-bit code pointers");

struct FltFileInfo;
struct BitmapDesc;
struct SavePalette;

// One colour: blue, green, red, reserved.
struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(PaletteEntry) == 4);

// Host functions the module calls back.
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

// FltLoadOptions
//  +0x14 s32 page of an icon or cursor file, from 1
struct FltLoadOptions {
    uint8_t kernel0[0x14];
    int32_t pageNumber;
};

// FltRawDataInfo, describing headerless pixel data
//  +0x1C s32 data offset      +0x20 u32 raw flags
//  +0x24 256 x 4 palette      +0x424 u32 red, +0x428 green, +0x42C blue mask
struct FltRawDataInfo {
    uint8_t kernel0[0x1C];
    int32_t dataOffset;
    uint32_t rawFlags;
    PaletteEntry palette[256];
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
};

// FltSaveOptions
//  +0x0C u32 option flags     +0x14 s32 page
struct FltSaveOptions {
    uint8_t kernel0[0x0C];
    uint32_t saveOptionFlags;
    uint8_t kernel1[0x04];
    int32_t pageNumber;
};

// FltFileInfo
//  +0x04 s32 format id        +0x28 s32 width      +0x2C s32 height
//  +0x30 s32 bits per pixel   +0x38 s32 image size +0x3C UTF-16 compression name
//  +0x64 s32 view             +0x68 s32 order      +0x6C s32 page  +0x70 s32 page count
//  +0x74 s32 x dpi            +0x78 s32 y dpi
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

// BitmapDesc, the kernel's bitmap descriptor (164 bytes)
//  +0x0C s32 width   +0x10 s32 height   +0x14 s32 bits per pixel  +0x18 s32 bytes per line
//  +0x28 s32 colors  +0x30 s32 view     +0x34 s32 order
//  +0x48 s32 x dpi   +0x4C s32 y dpi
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

// SavePalette: colour entries from byte 8, in file order.
struct SavePalette {
    uint8_t kernel0[0x08];
    PaletteEntry entries[256];
};

// FltLoadParams, the argument of fltLoad
//  +0x000 file name  +0x004 bitmap  +0x00C row callback  +0x010 callback data
//  +0x034 s32 read block size
//  +0x03C s32 band enabled  +0x040 band first row  +0x044 band top row  +0x04C band row count
//  +0x058 file info  +0x398 s32 use data offset  +0x824 load options  +0x828 raw data info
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

// FltInfoParams, the argument of fltInfo
//  +0x004 s32 open file handle  +0x008 file info  +0x384 load options
struct FltInfoParams {
    uint8_t kernel0[0x04];
    int32_t fileHandle;
    FltFileInfo* fileInfo;
    uint8_t kernel1[0x378];
    FltLoadOptions* loadOptions;
};

// FltSaveParams, the argument of fltSave; its code pointers lie at odd offsets
//  +0x000 file name  +0x004 bitmap  +0x008 s32 bits per pixel  +0x00C s32 format id
//  +0x010 u32 save flags  +0x014 row source value 1  +0x018 row source value 2
//  +0x79D SaveRowsBegin  +0x7A1 SaveRowsEnd  +0x7A5 SaveRowsGet  +0xA87 save options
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

// FltDeletePageParams, the argument of fltDeletePage
//  +0x000 file name  +0x004 s32 page
struct FltDeletePageParams {
    const char* fileName;
    int32_t pageNumber;
};

#pragma pack(pop)

static_assert(offsetof(FltLoadOptions, pageNumber) == 0x14);
static_assert(sizeof(FltLoadOptions) == 0x18);

static_assert(offsetof(FltRawDataInfo, dataOffset) == 0x1C);
static_assert(offsetof(FltRawDataInfo, rawFlags) == 0x20);
static_assert(offsetof(FltRawDataInfo, palette) == 0x24);
static_assert(offsetof(FltRawDataInfo, redMask) == 0x424);
static_assert(offsetof(FltRawDataInfo, greenMask) == 0x428);
static_assert(offsetof(FltRawDataInfo, blueMask) == 0x42C);
static_assert(sizeof(FltRawDataInfo) == 0x430);

static_assert(offsetof(FltSaveOptions, saveOptionFlags) == 0x0C);
static_assert(offsetof(FltSaveOptions, pageNumber) == 0x14);
static_assert(sizeof(FltSaveOptions) == 0x18);

static_assert(offsetof(FltFileInfo, formatId) == 0x04);
static_assert(offsetof(FltFileInfo, width) == 0x28);
static_assert(offsetof(FltFileInfo, height) == 0x2C);
static_assert(offsetof(FltFileInfo, bitsPerPixel) == 0x30);
static_assert(offsetof(FltFileInfo, imageSize) == 0x38);
static_assert(offsetof(FltFileInfo, compressionName) == 0x3C);
static_assert(offsetof(FltFileInfo, viewPerspective) == 0x64);
static_assert(offsetof(FltFileInfo, order) == 0x68);
static_assert(offsetof(FltFileInfo, pageNumber) == 0x6C);
static_assert(offsetof(FltFileInfo, pageCount) == 0x70);
static_assert(offsetof(FltFileInfo, xResolution) == 0x74);
static_assert(offsetof(FltFileInfo, yResolution) == 0x78);
static_assert(sizeof(FltFileInfo) == 0x7C);

static_assert(offsetof(BitmapDesc, width) == 0x0C);
static_assert(offsetof(BitmapDesc, height) == 0x10);
static_assert(offsetof(BitmapDesc, bitsPerPixel) == 0x14);
static_assert(offsetof(BitmapDesc, bytesPerLine) == 0x18);
static_assert(offsetof(BitmapDesc, colors) == 0x28);
static_assert(offsetof(BitmapDesc, viewPerspective) == 0x30);
static_assert(offsetof(BitmapDesc, order) == 0x34);
static_assert(offsetof(BitmapDesc, xResolution) == 0x48);
static_assert(offsetof(BitmapDesc, yResolution) == 0x4C);
static_assert(sizeof(BitmapDesc) == 164);

static_assert(offsetof(SavePalette, entries) == 8);

static_assert(offsetof(FltLoadParams, fileName) == 0x000);
static_assert(offsetof(FltLoadParams, bitmap) == 0x004);
static_assert(offsetof(FltLoadParams, rowCallback) == 0x00C);
static_assert(offsetof(FltLoadParams, rowCallbackData) == 0x010);
static_assert(offsetof(FltLoadParams, readBufferSize) == 0x034);
static_assert(offsetof(FltLoadParams, bandEnabled) == 0x03C);
static_assert(offsetof(FltLoadParams, bandFirstRow) == 0x040);
static_assert(offsetof(FltLoadParams, bandTopRow) == 0x044);
static_assert(offsetof(FltLoadParams, bandRowCount) == 0x04C);
static_assert(offsetof(FltLoadParams, fileInfo) == 0x058);
static_assert(offsetof(FltLoadParams, useDataOffset) == 0x398);
static_assert(offsetof(FltLoadParams, loadOptions) == 0x824);
static_assert(offsetof(FltLoadParams, rawDataInfo) == 0x828);

static_assert(offsetof(FltInfoParams, fileHandle) == 0x004);
static_assert(offsetof(FltInfoParams, fileInfo) == 0x008);
static_assert(offsetof(FltInfoParams, loadOptions) == 0x384);

static_assert(offsetof(FltSaveParams, fileName) == 0x000);
static_assert(offsetof(FltSaveParams, bitmap) == 0x004);
static_assert(offsetof(FltSaveParams, bitsPerPixel) == 0x008);
static_assert(offsetof(FltSaveParams, formatId) == 0x00C);
static_assert(offsetof(FltSaveParams, saveFlags) == 0x010);
static_assert(offsetof(FltSaveParams, rowSourceValue1) == 0x014);
static_assert(offsetof(FltSaveParams, rowSourceValue2) == 0x018);
static_assert(offsetof(FltSaveParams, SaveRowsBegin) == 0x79D);
static_assert(offsetof(FltSaveParams, SaveRowsEnd) == 0x7A1);
static_assert(offsetof(FltSaveParams, SaveRowsGet) == 0x7A5);
static_assert(offsetof(FltSaveParams, saveOptions) == 0xA87);

static_assert(offsetof(FltDeletePageParams, fileName) == 0x000);
static_assert(offsetof(FltDeletePageParams, pageNumber) == 0x004);

static_assert(sizeof(FltFileInfo::compressionName) == 40);
static_assert(sizeof(FltRawDataInfo::palette) == 1024);
static_assert(sizeof(FltLoadParams) == 0x82C);
static_assert(sizeof(FltInfoParams) == 0x388);
static_assert(sizeof(FltSaveParams) == 0xA8B);
static_assert(sizeof(FltDeletePageParams) == 8);
