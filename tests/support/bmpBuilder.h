// Byte fixtures of the bitmap family, built field by field with designated
// initialisers so that the field a test is about shows at the call:
//   Bytes file = makeBmp({.width = 4, .height = -2, .bpp = 8, .palette = grey(256)});
// Every field has the value a plain file would carry; sizes and offsets are
// computed unless a test sets them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void appendLe16(Bytes& out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

inline void appendLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}

inline void appendBytes(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

inline void setLe32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = (uint8_t)(v >> (8 * i));
}

inline Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back((uint8_t)v);
    return out;
}

// Stored row length for a depth: ((width * bpp + 31) / 32) * 4.
inline uint32_t rowBytesOf(int32_t width, uint32_t bpp)
{
    return (uint32_t)(((uint64_t)(uint32_t)width * bpp + 31) / 32 * 4);
}

// Palette entries as 0x00RRGGBB.
inline std::vector<uint32_t> greyPalette(uint32_t entries)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t v = entries > 1 ? i * 255 / (entries - 1) : 0;
        out.push_back(v << 16 | v << 8 | v);
    }
    return out;
}

// One image: its header, what follows the header, and its pixel data. Used
// alone for a bitmap file and as a page of an icon or cursor file.
struct BmpFixture {
    // File level (bitmap files only).
    uint16_t signature = 0x4D42;  // "BM"
    int64_t dataOffset = -1;      // -1: right after the palette and the gap
    uint32_t gap = 0;             // bytes between palette and pixel data
    bool array = false;           // wrap as the first element of a "BA" array
    uint32_t nextElement = 0;     // the array header's next-element offset

    // Image header: 12 core, 40 information, any other size (16, 64, 108 ...):
    // the fields of the 40-byte layout as far as they fit, then zeros.
    uint32_t headerSize = 40;
    uint32_t headerSizeField = 0;  // 0: headerSize; else written instead (a lying size)
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t colorsUsed = 0;
    uint32_t colorsImportant = 0;

    // Written right after the header, red, green, blue (bit-field files).
    std::vector<uint32_t> masks;
    // Written inside the header from byte 40 on, red, green, blue, alpha
    // (the Windows headers of 52, 56, 108 and 124 bytes).
    std::vector<uint32_t> headerMasks;
    // Up to 8 bits per pixel and with palette empty, a grey palette of the
    // entries the header calls for is written (2^bpp, or colorsUsed when an
    // information header gives 1 to 2^bpp).
    bool autoPalette = true;
    // 0x00RRGGBB; 3 bytes an entry after a core header, else 4 (blue,
    // green, red, reserved). reservedByte goes into the fourth byte.
    std::vector<uint32_t> palette;
    uint8_t reservedByte = 0;
    // The stored pixel data, as it is in the file.
    Bytes pixels;
    // Icon and cursor pages: the AND mask rows after the colour rows.
    Bytes andMask;
};

// The header alone, headerSize bytes.
inline Bytes bmpHeader(const BmpFixture& s)
{
    Bytes out;
    appendLe32(out, s.headerSizeField != 0 ? s.headerSizeField : s.headerSize);
    if (s.headerSize == 12) {
        appendLe16(out, (uint32_t)s.width);
        appendLe16(out, (uint32_t)s.height);
        appendLe16(out, s.planes);
        appendLe16(out, s.bpp);
        return out;
    }
    appendLe32(out, (uint32_t)s.width);
    appendLe32(out, (uint32_t)s.height);
    appendLe16(out, s.planes);
    appendLe16(out, s.bpp);
    appendLe32(out, s.compression);
    appendLe32(out, s.imageSize);
    appendLe32(out, (uint32_t)s.xPixelsPerMetre);
    appendLe32(out, (uint32_t)s.yPixelsPerMetre);
    appendLe32(out, s.colorsUsed);
    appendLe32(out, s.colorsImportant);
    for (uint32_t m : s.headerMasks)
        appendLe32(out, m);
    out.resize(s.headerSize, 0);
    return out;
}

// Header, masks and palette: everything before the pixel data.
inline Bytes bmpImageLead(const BmpFixture& s)
{
    Bytes out = bmpHeader(s);
    for (uint32_t m : s.masks)
        appendLe32(out, m);
    std::vector<uint32_t> palette = s.palette;
    if (palette.empty() && s.autoPalette && s.bpp <= 8) {
        uint32_t full = 1u << s.bpp;
        bool counted = s.headerSize == 40 && s.colorsUsed != 0 && s.colorsUsed <= full;
        palette = greyPalette(counted ? s.colorsUsed : full);
    }
    for (uint32_t c : palette) {
        out.push_back((uint8_t)c);
        out.push_back((uint8_t)(c >> 8));
        out.push_back((uint8_t)(c >> 16));
        if (s.headerSize != 12)
            out.push_back(s.reservedByte);
    }
    return out;
}

// A bitmap file ("BM"), or a bitmap array ("BA") whose first element it is.
inline Bytes makeBmp(const BmpFixture& s)
{
    Bytes lead = bmpImageLead(s);
    uint32_t before = s.array ? 28 : 14;
    uint32_t offset = s.dataOffset >= 0 ? (uint32_t)s.dataOffset
                                        : before + (uint32_t)lead.size() + s.gap;
    Bytes out;
    if (s.array) {
        appendLe16(out, 0x4142);
        appendLe32(out, 14);
        appendLe32(out, s.nextElement);
        appendLe16(out, 0);
        appendLe16(out, 0);
    }
    appendLe16(out, s.signature);
    appendLe32(out, before + (uint32_t)lead.size() + s.gap + (uint32_t)s.pixels.size());
    appendLe16(out, 0);
    appendLe16(out, 0);
    appendLe32(out, offset);
    appendBytes(out, lead);
    out.resize(out.size() + s.gap, 0);
    appendBytes(out, s.pixels);
    return out;
}

// One page of an icon or cursor file. The image header's height is twice
// image.height unless headerHeight is set.
struct IconPageFixture {
    BmpFixture image;
    bool doubledHeight = true;
    uint8_t entryWidth = 0;
    uint8_t entryHeight = 0;
    uint8_t colorCount = 0;
    uint16_t planesOrHotX = 0;
    uint16_t bitCountOrHotY = 0;
    int64_t imageOffset = -1;  // -1: where the block is placed
    Bytes rawBlock;            // non-empty: the image data block as is
};

struct IconFixture {
    uint16_t reserved = 0;
    uint16_t imageType = 1;   // 1 icon, 2 cursor
    int32_t imageCount = -1;  // -1: the number of pages
    std::vector<IconPageFixture> pages;
};

// The image data block of a page: header, masks, palette, colour rows, mask.
inline Bytes iconImageBlock(const IconPageFixture& p)
{
    if (!p.rawBlock.empty())
        return p.rawBlock;
    BmpFixture header = p.image;
    if (p.doubledHeight)
        header.height = 2 * p.image.height;
    Bytes out = bmpImageLead(header);
    appendBytes(out, p.image.pixels);
    appendBytes(out, p.image.andMask);
    return out;
}

inline Bytes makeIcon(const IconFixture& s)
{
    Bytes out;
    appendLe16(out, s.reserved);
    appendLe16(out, s.imageType);
    appendLe16(out, s.imageCount >= 0 ? (uint32_t)s.imageCount : (uint32_t)s.pages.size());
    uint32_t at = 6 + 16 * (uint32_t)s.pages.size();
    std::vector<Bytes> blocks;
    for (const IconPageFixture& p : s.pages) {
        Bytes block = iconImageBlock(p);
        appendBytes(out, Bytes{p.entryWidth, p.entryHeight, p.colorCount, 0});
        appendLe16(out, p.planesOrHotX);
        appendLe16(out, p.bitCountOrHotY);
        appendLe32(out, (uint32_t)block.size());
        appendLe32(out, p.imageOffset >= 0 ? (uint32_t)p.imageOffset : at);
        at += (uint32_t)block.size();
        blocks.push_back(block);
    }
    for (const Bytes& b : blocks)
        appendBytes(out, b);
    return out;
}
