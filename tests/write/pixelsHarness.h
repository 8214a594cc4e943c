// Whole images through the module: a kernel bitmap saved with ZXKRN's row
// source, loaded back with ZXKRN's row sink, and compared as RGB pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/entry.h"
#include "zxkrn.h"

// A kernel bitmap, dropped at the end of the scope.
struct OwnedBitmap {
    BitmapDesc desc{};
    bool made = false;
    OwnedBitmap() = default;
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    ~OwnedBitmap()
    {
        if (made)
            zxkBitmapDrop(&desc);
    }
    bool make(int32_t width, int32_t height, int32_t bpp)
    {
        made = zxkBitmapNew(&desc, width, height, bpp) == FLT_SUCCESS;
        return made;
    }
};

// Colour i of a set: the red channel alone tells 256 of them apart.
inline uint32_t setColour(uint32_t i)
{
    uint32_t red = (i * 53) & 0xFF;
    uint32_t green = (i * 97 + 30) & 0xFF;
    uint32_t blue = (i * 151 + 60) & 0xFF;
    return red << 16 | green << 8 | blue;
}

// The colour at (x, y), y counted from the top: `colours` colours of the set
// in runs and in stretches that change every pixel; 0 colours means any.
inline uint32_t sceneColour(int32_t x, int32_t y, uint32_t colours)
{
    if (colours == 0)
        return (uint32_t)((x * 19 + y * 41) & 0xFF) << 16 | (uint32_t)((x * y * 3 + 7) & 0xFF) << 8 |
               (uint32_t)((255 - x * 11 + y) & 0xFF);
    uint32_t index = y % 2 == 0 ? (uint32_t)(x / 5 + y) : (uint32_t)(x * 7 + y);
    return setColour(index % colours);
}

inline int32_t storedRowOf(const BitmapDesc* b, int32_t y)
{
    return b->viewPerspective == VIEW_BOTTOM_LEFT ? b->height - 1 - y : y;
}

// A 24-bit source image of the scene.
inline bool makeScene(OwnedBitmap* out, int32_t width, int32_t height, uint32_t colours,
                      int32_t view = VIEW_BOTTOM_LEFT)
{
    if (!out->make(width, height, 24))
        return false;
    out->desc.viewPerspective = view;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = zxkBitmapRow(&out->desc, storedRowOf(&out->desc, y));
        for (int32_t x = 0; x < width; ++x) {
            uint32_t c = sceneColour(x, y, colours);
            row[3 * x] = (uint8_t)c;
            row[3 * x + 1] = (uint8_t)(c >> 8);
            row[3 * x + 2] = (uint8_t)(c >> 16);
        }
    }
    return true;
}

// RGB of every pixel, top row first; 5-5-5 pixels widened by shifting.
inline std::vector<uint32_t> rgbPixels(BitmapDesc* b)
{
    std::vector<uint32_t> out;
    const PaletteEntry* palette = zxkBitmapPalette(b);
    for (int32_t y = 0; y < b->height; ++y) {
        const uint8_t* row = zxkBitmapRow(b, storedRowOf(b, y));
        for (int32_t x = 0; x < b->width; ++x) {
            uint32_t rgb = 0;
            int32_t bpp = b->bitsPerPixel;
            if (bpp <= 8) {
                uint32_t bit = (uint32_t)x * (uint32_t)bpp;
                uint32_t index = (uint32_t)(row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                const PaletteEntry& e = palette[index];
                rgb = (uint32_t)e.red << 16 | (uint32_t)e.green << 8 | e.blue;
            } else if (bpp == 16) {
                uint32_t v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
                rgb = ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
            } else {
                const uint8_t* p = row + (uint32_t)x * (uint32_t)(bpp / 8);
                rgb = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
            }
            out.push_back(rgb);
        }
    }
    return out;
}

// Palette indices of every pixel of a bitmap of 8 bits or fewer, top row first.
inline std::vector<uint32_t> pixelIndices(BitmapDesc* b)
{
    std::vector<uint32_t> out;
    int32_t bpp = b->bitsPerPixel;
    for (int32_t y = 0; y < b->height; ++y) {
        const uint8_t* row = zxkBitmapRow(b, storedRowOf(b, y));
        for (int32_t x = 0; x < b->width; ++x) {
            uint32_t bit = (uint32_t)x * (uint32_t)bpp;
            out.push_back((uint32_t)(row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1));
        }
    }
    return out;
}

// Each channel cut to its top five bits: how 5-5-5 pixels compare.
inline std::vector<uint32_t> fiveBits(std::vector<uint32_t> pixels)
{
    for (uint32_t& p : pixels)
        p &= 0xF8F8F8;
    return pixels;
}

// The kernel's rounding of 8 bits to 5, per channel, back in the top bits.
inline std::vector<uint32_t> kernel555(std::vector<uint32_t> pixels)
{
    for (uint32_t& p : pixels) {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t v = (p >> shift) & 0xFF;
            out |= ((v * 31 + 127) / 255) << (shift + 3);
        }
        p = out;
    }
    return pixels;
}

struct KernelSave {
    FltSaveParams params{};
    FltSaveOptions options{};
};

inline int32_t saveImage(const std::string& path, int32_t formatId, int32_t bpp, BitmapDesc* source,
                         uint32_t optionFlags = 0, int32_t page = 1)
{
    KernelSave s;
    s.options.saveOptionFlags = optionFlags;
    s.options.pageNumber = page;
    s.params.fileName = path.c_str();
    s.params.bitmap = source;
    s.params.bitsPerPixel = bpp;
    s.params.formatId = formatId;
    s.params.SaveRowsBegin = zxkSaveRowsBegin;
    s.params.SaveRowsGet = zxkSaveRowsGet;
    s.params.SaveRowsEnd = zxkSaveRowsEnd;
    s.params.saveOptions = &s.options;
    return fltSave(&s.params);
}

inline int32_t infoOf(const std::string& path, FltFileInfo* info, int32_t page = 1)
{
    FltLoadOptions options{};
    options.pageNumber = page;
    FltInfoParams params{};
    params.fileHandle = krnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    if (params.fileHandle == -1)
        return FLT_ERR_OPEN_READ;
    params.fileInfo = info;
    params.loadOptions = &options;
    int32_t rc = fltInfo(&params);
    krnFileClose(params.fileHandle);
    return rc;
}

// The file loaded into a new kernel bitmap of its own depth.
inline int32_t loadImage(const std::string& path, OwnedBitmap* out, FltFileInfo* info,
                         int32_t page = 1)
{
    int32_t rc = infoOf(path, info, page);
    if (rc != FLT_SUCCESS)
        return rc;
    if (!out->make(info->width, info->height, info->bitsPerPixel))
        return FLT_ERR_NOMEM;
    FltLoadOptions options{};
    options.pageNumber = page;
    FltRawDataInfo raw{};
    FltLoadParams params{};
    params.fileName = path.c_str();
    params.bitmap = &out->desc;
    params.rowCallback = zxkRowSink;
    params.rowCallbackData = 0;
    params.readBufferSize = 4096;
    params.fileInfo = info;
    params.loadOptions = &options;
    params.rawDataInfo = &raw;
    return fltLoad(&params);
}
