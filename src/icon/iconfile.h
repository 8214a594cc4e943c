// The icon and cursor container: a directory header, then one entry a page.
#pragma once

#include <cstdint>

#include "interface/bytes.h"

// IconDirHeader, 6 bytes at offset 0
//  +0 u16 reserved, 0   +2 u16 image type (1 icon, 2 cursor)   +4 u16 image count
constexpr uint32_t ICON_DIR_HEADER_BYTES = 6;
constexpr uint32_t ICON_DIR_RESERVED = 0;
constexpr uint32_t ICON_DIR_TYPE = 2;
constexpr uint32_t ICON_DIR_COUNT = 4;
constexpr uint16_t ICON_TYPE_ICON = 1;
constexpr uint16_t ICON_TYPE_CURSOR = 2;

struct IconDirHeader {
    uint16_t reserved;
    uint16_t imageType;
    uint16_t imageCount;
};

inline IconDirHeader iconDecodeDirHeader(const uint8_t* raw)
{
    return {.reserved = getU16le(raw, ICON_DIR_RESERVED),
            .imageType = getU16le(raw, ICON_DIR_TYPE),
            .imageCount = getU16le(raw, ICON_DIR_COUNT)};
}

// Whether a directory header is that of an icon or cursor file: reserved 0,
// type icon or cursor. An edit takes one of no pages; a read wants one.
inline bool iconDirectoryTyped(const IconDirHeader& dir)
{
    return dir.reserved == 0 &&
           (dir.imageType == ICON_TYPE_ICON || dir.imageType == ICON_TYPE_CURSOR);
}

// IconDirEntry, 16 bytes, entry of page p (from 1) at 16 * p - 10
//  +0 u8 width  +1 u8 height  +2 u8 colour count  +3 u8 reserved
//  +4 u16 planes or hot spot x  +6 u16 bit count or hot spot y
//  +8 u32 bytes in image  +12 u32 image offset
constexpr uint32_t ICON_DIR_ENTRY_BYTES = 16;
constexpr uint32_t ICON_ENTRY_WIDTH = 0;
constexpr uint32_t ICON_ENTRY_HEIGHT = 1;
constexpr uint32_t ICON_ENTRY_COLOR_COUNT = 2;
constexpr uint32_t ICON_ENTRY_RESERVED = 3;
constexpr uint32_t ICON_ENTRY_PLANES_OR_HOT_X = 4;
constexpr uint32_t ICON_ENTRY_BIT_COUNT_OR_HOT_Y = 6;
constexpr uint32_t ICON_ENTRY_BYTES_IN_IMAGE = 8;
constexpr uint32_t ICON_ENTRY_IMAGE_OFFSET = 12;

// Offset of the directory entry of page p (1 to 65535), 6 + 16 * (p - 1).
inline uint32_t iconEntryOffset(uint32_t page)
{
    return 16 * page - 10;
}

// The image of a page: a 40-byte information header of twice the page's
// height, the palette, the colour rows, then the AND mask rows.

// Bytes of one stored AND-mask row: one bit a pixel, padded to 4 bytes.
inline uint32_t iconMaskRowBytes(uint32_t width)
{
    return (uint32_t)(((uint64_t)width + 31) / 32 * 4);
}

// Bytes of the colour and mask rows of one page, colour rows of bytesPerLine.
inline uint32_t iconImageBytes(int32_t width, int32_t height, int32_t bytesPerLine)
{
    uint64_t rowBytes = (uint64_t)(uint32_t)bytesPerLine + iconMaskRowBytes((uint32_t)width);
    return (uint32_t)(rowBytes * (uint32_t)height);
}
