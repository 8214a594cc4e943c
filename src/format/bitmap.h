// The bitmap file family on disk: signatures, the file and array headers,
// the three kinds of image header, compression codes and bit-field masks,
// with the palette and resolution rules of each direction. The reader, the
// header writer and the run-length size patches all take their offsets here.
#pragma once

#include <cstdint>

// First 16-bit value of a file.
constexpr uint16_t BMP_SIGNATURE = 0x4D42;        // "BM"
constexpr uint16_t BMP_ARRAY_SIGNATURE = 0x4142;  // "BA"
constexpr uint16_t BMP_ICON_SIGNATURE = 0;        // icon or cursor directory

// File header, 14 bytes
//  +0 u16 type "BM"  +2 u32 file size  +6 u16 reserved  +8 u16 reserved
//  +10 u32 pixel data offset, from the start of the file (also in an array)
constexpr uint32_t BMP_FILE_HEADER_BYTES = 14;
constexpr uint32_t BMP_FILE_TYPE = 0;
constexpr uint32_t BMP_FILE_SIZE = 2;
constexpr uint32_t BMP_FILE_DATA_OFFSET = 10;

// Array header, 14 bytes; the first element's file header follows it
//  +0 u16 type "BA"  +2 u32 header size  +6 u32 next element
//  +10 u16 display width  +12 u16 display height
constexpr uint32_t BMP_ARRAY_HEADER_BYTES = 14;
constexpr uint32_t BMP_ARRAY_TYPE = 0;

// Core header, 12 bytes
//  +0 u32 size, 12  +4 u16 width  +6 u16 height (bottom row first)
//  +8 u16 planes  +10 u16 bits per pixel
constexpr uint32_t BMP_CORE_HEADER_BYTES = 12;
constexpr uint32_t BMP_CORE_WIDTH = 4;
constexpr uint32_t BMP_CORE_HEIGHT = 6;
constexpr uint32_t BMP_CORE_PLANES = 8;
constexpr uint32_t BMP_CORE_BPP = 10;

// Information header, 40 bytes; headers of other sizes share its first fields
//  +0 u32 size  +4 s32 width  +8 s32 height (negative: top row first)
//  +12 u16 planes  +14 u16 bits per pixel  +16 u32 compression
//  +20 u32 image size  +24 s32 x pixels per metre  +28 s32 y pixels per metre
//  +32 u32 colours used  +36 u32 important colours
// Other sizes (OS/2 2.x and longer Windows headers) go on to byte 64:
//  +40 u16 units  +42 u16 reserved  +44 u16 recording  +46 u16 rendering
//  +48 u32 size 1  +52 u32 size 2  +56 u32 colour encoding  +60 u32 identifier
// Windows headers of 52, 56, 108 and 124 bytes hold their bit fields there:
//  +40 u32 red mask  +44 u32 green mask  +48 u32 blue mask  (+52 u32 alpha mask)
constexpr uint32_t BMP_INFO_HEADER_BYTES = 40;
constexpr uint32_t BMP_HEADER_SIZE = 0;
constexpr uint32_t BMP_INFO_WIDTH = 4;
constexpr uint32_t BMP_INFO_HEIGHT = 8;
constexpr uint32_t BMP_INFO_PLANES = 12;
constexpr uint32_t BMP_INFO_BPP = 14;
constexpr uint32_t BMP_INFO_COMPRESSION = 16;
constexpr uint32_t BMP_INFO_IMAGE_SIZE = 20;
constexpr uint32_t BMP_INFO_X_PPM = 24;
constexpr uint32_t BMP_INFO_Y_PPM = 28;
constexpr uint32_t BMP_INFO_COLORS_USED = 32;
constexpr uint32_t BMP_INFO_IMPORTANT_COLORS = 36;
constexpr uint32_t BMP_OS2_2_HEADER_BYTES = 64;  // a save writes bytes 40 to 63 as 0
constexpr uint32_t BMP_OTHER_HEADER_MAX = 64;    // bytes of a longer header that are read
constexpr uint32_t BMP_OTHER_HEADER_MIN = 16;
constexpr uint32_t BMP_OTHER_HAS_COMPRESSION = 20;  // header sizes from here hold compression
constexpr uint32_t BMP_OTHER_HAS_RESOLUTION = 32;   // and from here resolution

// Compression codes.
constexpr uint32_t BMP_COMPRESSION_NONE = 0;
constexpr uint32_t BMP_COMPRESSION_RLE8 = 1;
constexpr uint32_t BMP_COMPRESSION_RLE4 = 2;
constexpr uint32_t BMP_COMPRESSION_BITFIELDS = 3;

// Three u32 masks, red, green, blue, follow the header of a bit-field file,
// or lie inside one of the Windows headers that hold them.
//  +0 u32 red  +4 u32 green  +8 u32 blue
constexpr uint32_t BMP_MASKS_BYTES = 12;
constexpr uint32_t BMP_MASK_RED = 0;
constexpr uint32_t BMP_MASK_GREEN = 4;
constexpr uint32_t BMP_MASK_BLUE = 8;
constexpr uint32_t BMP_MASK_ALPHA = 12;  // only in the headers bmpHeaderHoldsAlphaMask names
constexpr uint32_t BMP_INFO_MASKS = 40;

// Whether a header of this size holds the bit-field masks at BMP_INFO_MASKS.
inline bool bmpHeaderHoldsMasks(uint32_t headerSize)
{
    return headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
}

// Whether a header of this size also holds an alpha mask after the three.
inline bool bmpHeaderHoldsAlphaMask(uint32_t headerSize)
{
    return headerSize == 56 || headerSize == 108 || headerSize == 124;
}

enum BmpHeaderKind : int32_t {
    BMP_HEADER_CORE,   // 12 bytes
    BMP_HEADER_INFO,   // 40 bytes, also the image header of an icon or cursor
    BMP_HEADER_OTHER,  // any other size
};

// Palette entries, 4 bytes each (blue, green, red, 0) after every header but
// the core header, whose entries are 3 bytes.

// The full palette of a depth: 2^bpp up to 8 bits per pixel, else none. A
// load hands on this many entries.
inline uint32_t bmpPaletteCount(uint32_t bitsPerPixel)
{
    return bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
}

// Reading: the entries a file stores. An information header stores its
// colours-used value when that is non-zero and not above 2^bpp.
inline uint32_t bmpPaletteEntriesStored(BmpHeaderKind kind, uint32_t bitsPerPixel,
                                        uint32_t colorsUsed)
{
    uint32_t full = bmpPaletteCount(bitsPerPixel);
    if (kind == BMP_HEADER_INFO && colorsUsed != 0 && colorsUsed <= full)
        return colorsUsed;
    return full;
}

// Writing: a save stores the full palette of a depth of 1 to 8 bits and
// says 0 colours used.
inline uint32_t savedPaletteEntries(int32_t bitsPerPixel)
{
    return bitsPerPixel >= 1 ? bmpPaletteCount((uint32_t)bitsPerPixel) : 0;
}

// Reading: pixels per metre to dots per inch, truncated toward zero. The
// product is formed in 64 bits so that large values give what the formula
// means.
inline int32_t dotsPerInch(int32_t pixelsPerMetre)
{
    return (int32_t)(((int64_t)pixelsPerMetre * 254 + 5000) / 10000);
}

// Writing: dots per inch to pixels per metre, d / 0.0254 rounded. A value
// that does not fit the signed field (negative or absurd dots per inch) is
// written as 0, "no resolution".
inline uint32_t savedPixelsPerMetre(int32_t dotsPerInch)
{
    // 64 bits: in 32 the product wraps from 429497 dots per inch on.
    if (dotsPerInch < 0)
        return 0;
    uint64_t ppm = ((uint64_t)dotsPerInch * 10000 + 127) / 254;
    if (ppm > INT32_MAX)
        return 0;
    return (uint32_t)ppm;
}
