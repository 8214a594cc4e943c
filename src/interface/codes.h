// Result codes and the named constants shared with the kernel.
#pragma once

#include <cstdint>

// Every function that crosses the module's boundary: entry points, DllMain,
// kernel services, host functions and service-table slots.
#if defined(_WIN32) && defined(__i386__)
#define ZXAPI __attribute__((stdcall))
#else
#define ZXAPI
#endif

// Result codes.
constexpr int32_t FLT_SUCCESS = 1;
constexpr int32_t FLT_FAILURE = 0;
constexpr int32_t FLT_ERR_NOMEM = -1;
constexpr int32_t FLT_ERR_SEEK = -4;
constexpr int32_t FLT_ERR_WRITE = -5;
constexpr int32_t FLT_ERR_READ = -7;
constexpr int32_t FLT_ERR_FORMAT = -9;
constexpr int32_t FLT_ERR_OPEN_READ = -10;
constexpr int32_t FLT_ERR_SIZE = -11;
constexpr int32_t FLT_ERR_PARAM = -13;
constexpr int32_t FLT_ERR_OPEN = -14;
constexpr int32_t FLT_ERR_BPP = -27;
constexpr int32_t FLT_ERR_PAGE_RANGE = -310;
constexpr int32_t FLT_ERR_LAST_PAGE = -311;

// Format identifiers.
constexpr int32_t FMT_BMP = 6;
constexpr int32_t FMT_OS2_BMP = 14;
constexpr int32_t FMT_OS2_2_BMP = 74;
constexpr int32_t FMT_BMP_RLE = 84;
constexpr int32_t FMT_ICO = 91;
constexpr int32_t FMT_CUR = 92;
constexpr int32_t FMT_RAW = 156;
constexpr int32_t FMT_RAW_RLE4 = 157;
constexpr int32_t FMT_RAW_RLE8 = 158;
constexpr int32_t FMT_RAW_BITFIELDS = 159;

// Row flags handed to the row callback.
constexpr uint32_t ROW_FLAGS_BASE = 3;
constexpr uint32_t ROW_FIRST = 4;
constexpr uint32_t ROW_LAST = 8;
constexpr uint32_t ROW_NOT_RLE = 0x20;

// Storage order of a bitmap.
constexpr int32_t VIEW_TOP_LEFT = 1;
constexpr int32_t VIEW_BOTTOM_LEFT = 4;

// saveFlags of FltSaveParams.
constexpr uint32_t SAVE_FLAG_ADD_PAGE = 4;
constexpr uint32_t SAVE_FLAG_DEEP = 0x1000;  // set by the save for more than 8 bits per pixel

// saveOptionFlags of FltSaveOptions.
constexpr uint32_t SAVE_OPT_REPLACE = 0x400;
constexpr uint32_t SAVE_OPT_INSERT = 0x800;

// rawFlags of FltRawDataInfo.
constexpr uint32_t RAW_PALETTE_GIVEN = 0x1000;
constexpr uint32_t RAW_MASKS_GIVEN = 0x2000;

// Header layouts that a save writes.
constexpr int32_t LAYOUT_BMP = 1;
constexpr int32_t LAYOUT_CORE = 2;
constexpr int32_t LAYOUT_OS2_2 = 3;
constexpr int32_t LAYOUT_BMP_RLE = 4;
constexpr int32_t LAYOUT_CUR = 5;
constexpr int32_t LAYOUT_ICO = 6;

// Kernel file open modes and permissions.
constexpr int32_t KRN_OPEN_READ = 0;
constexpr int32_t KRN_OPEN_READ_WRITE = 2;
constexpr int32_t KRN_OPEN_CREATE = 0x100;
constexpr int32_t KRN_PERM_READ = 0x100;
constexpr int32_t KRN_PERM_WRITE = 0x80;

// Seek origins.
constexpr int32_t KRN_SEEK_SET = 0;
constexpr int32_t KRN_SEEK_CUR = 1;
constexpr int32_t KRN_SEEK_END = 2;

// Size of a BitmapDesc that the module sets up in its own memory.
constexpr int32_t BITMAP_DESC_SIZE = 164;

// Storage kind passed to krnBitmapAllocStorage and krnBitmapCreate.
constexpr int32_t KRN_STORAGE_KERNEL = 1;

// Palette index colour for krnBitmapFill: 0x1000000 | index.
constexpr uint32_t KRN_COLOR_INDEX = 0x1000000;

// Operation code that setMask receives.
constexpr int32_t KRN_MASK_SET_AND = 6;
