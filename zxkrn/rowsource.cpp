// The row source of a save: the source bitmap's rows at the depth to write.
// Begin plans the conversion once for the whole image (for 8 bits or fewer it
// chooses the palette and the mapping of every colour to it); Get converts one
// stored row; End gives back what Begin handed out.
//
// The row descriptor, the row buffer and the SavePalette are separate blocks
// of exactly the size the save may use, so that a save reading or writing
// past them shows under the address sanitizer. The row descriptor counts as a
// live bitmap until End, so that a save that forgets End fails its tests.
// The flags word is left as it came: nothing here needs it.
#include <cstdlib>
#include <cstring>

#include "accounting.h"
#include "bitmapdata.h"
#include "internal.h"
#include "quantize.h"

namespace {

constexpr uint32_t ROW_SOURCE_MAGIC = 0x524B585A;  // "ZXKR"
constexpr uint32_t EXACT_SLOTS = 1024;             // hash of at most 256 colours
constexpr uint32_t EXACT_USED = 0x80000000u;
constexpr uint32_t KEYS_555 = 32768;

enum Conversion : int32_t {
    CONVERT_COPY,     // same depth: the stored row as it is
    CONVERT_INDEX,    // palette source to 8 bits or fewer: indices through indexMap
    CONVERT_EXACT,    // deeper source to 8 bits or fewer, colours that fit: exact lookup
    CONVERT_MAPPED,   // deeper source to 8 bits or fewer, quantised: map555 on 5-5-5 keys
    CONVERT_COLOURS,  // to 16, 24 or 32 bits: through the palette or the channels
};

struct RowSource {
    BitmapDesc desc;  // handed out as the row descriptor; first, so its address is the record's
    uint32_t magic;
    int32_t conversion;
    int32_t sourceBpp;
    int32_t alpha;  // the source's fourth byte is alpha
    PaletteEntry sourcePalette[256];
    uint8_t indexMap[256];
    uint32_t exactKeys[EXACT_SLOTS];  // EXACT_USED | 0xRRGGBB
    uint8_t exactIndex[EXACT_SLOTS];
    uint8_t map555[KEYS_555];
};

struct Colour {
    uint8_t red, green, blue, alpha;
};

bool targetDepth(int32_t bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

bool sourceDepth(int32_t bpp)
{
    return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// 5-5-5 channels widened so that 31 gives 255.
uint8_t widen5(uint32_t v)
{
    return (uint8_t)(v << 3 | v >> 2);
}

// Rounded to the nearest of 32 levels; widen5 of it gives back a widened value.
uint32_t narrow5(uint8_t v)
{
    return ((uint32_t)v * 31 + 127) / 255;
}

uint32_t key555(const Colour& c)
{
    return (uint32_t)(c.red >> 3) << 10 | (uint32_t)(c.green >> 3) << 5 | (uint32_t)(c.blue >> 3);
}

uint32_t sourceIndex(const uint8_t* row, int32_t bpp, int32_t x)
{
    uint32_t bit = (uint32_t)x * (uint32_t)bpp;
    uint32_t shift = 8 - (uint32_t)bpp - (bit & 7);
    return (uint32_t)(row[bit >> 3] >> shift) & ((1u << bpp) - 1);
}

void putIndex(uint8_t* row, int32_t bpp, int32_t x, uint32_t index)
{
    uint32_t bit = (uint32_t)x * (uint32_t)bpp;
    uint32_t shift = 8 - (uint32_t)bpp - (bit & 7);
    row[bit >> 3] = (uint8_t)(row[bit >> 3] | index << shift);
}

// Stored row y of the source, from its storage or from the host's provider;
// null with the reason in *rc.
const uint8_t* sourceRow(BitmapDesc* source, int32_t y, int32_t* rc)
{
    const BitmapData* data = zxkData(source);
    const uint8_t* row = nullptr;
    *rc = FLT_ERR_PARAM;
    if (data != nullptr && data->provider.row != nullptr) {
        if (y >= 0 && y < source->height)
            row = data->provider.row(data->provider.context, y, rc);
        // A provider that answers null must have said why.
        if (row == nullptr && *rc == FLT_SUCCESS)
            *rc = FLT_ERR_PARAM;
    } else {
        row = zxkBitmapRow(source, y);
    }
    return row;
}

// Calls visit(x, colour) for every pixel of a source row; the depth is looked
// at once a row, so that each loop stays tight.
template <typename Visit>
void forEachColour(const RowSource* rs, const uint8_t* row, int32_t width, Visit visit)
{
    if (rs->sourceBpp == 32) {
        for (int32_t x = 0; x < width; ++x, row += 4)
            visit(x, Colour{row[2], row[1], row[0], rs->alpha ? row[3] : (uint8_t)255});
    } else if (rs->sourceBpp == 24) {
        for (int32_t x = 0; x < width; ++x, row += 3)
            visit(x, Colour{row[2], row[1], row[0], 255});
    } else if (rs->sourceBpp == 16) {
        for (int32_t x = 0; x < width; ++x, row += 2) {
            uint32_t v = (uint32_t)row[0] | (uint32_t)row[1] << 8;
            visit(x, Colour{widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31), 255});
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            const PaletteEntry& e = rs->sourcePalette[sourceIndex(row, rs->sourceBpp, x)];
            visit(x, Colour{e.red, e.green, e.blue, 255});
        }
    }
}

uint32_t packed(const Colour& c)
{
    return (uint32_t)c.red << 16 | (uint32_t)c.green << 8 | c.blue;
}

uint32_t exactSlot(const RowSource* rs, uint32_t rgb)
{
    uint32_t slot = (rgb * 2654435761u) >> 22;  // top 10 bits: EXACT_SLOTS
    while ((rs->exactKeys[slot] & EXACT_USED) && rs->exactKeys[slot] != (EXACT_USED | rgb))
        slot = (slot + 1) & (EXACT_SLOTS - 1);
    return slot;
}

void setEntry(PaletteEntry* e, uint8_t red, uint8_t green, uint8_t blue)
{
    e->red = red;
    e->green = green;
    e->blue = blue;
    e->reserved = 0;
}

// ---- Planning ------------------------------------------------------------------

// A palette source whose indices all fit the depth: the indices stay, and
// the palette's front with them.
void planKeptIndices(RowSource* rs, PaletteEntry* out, uint32_t entries)
{
    rs->conversion = CONVERT_INDEX;
    for (uint32_t i = 0; i < 256; ++i)
        rs->indexMap[i] = (uint8_t)i;
    uint32_t sourceEntries = 1u << rs->sourceBpp;
    if (sourceEntries > entries)
        sourceEntries = entries;
    std::memcpy(out, rs->sourcePalette, sizeof(PaletteEntry) * sourceEntries);
    for (uint32_t i = sourceEntries; i < entries; ++i)
        setEntry(&out[i], 0, 0, 0);
    for (uint32_t i = 0; i < entries; ++i)
        out[i].reserved = 0;
}

// A palette source to fewer bits. Indices that all fit stay as they are,
// with the palette's front (a 4-bit image loaded at 8 bits saves back with
// its own palette); else the colours of the indices in use, in index order,
// when they fit; else a quantised palette of them.
int32_t planFewerIndices(RowSource* rs, BitmapDesc* source, PaletteEntry* out, uint32_t entries)
{
    rs->conversion = CONVERT_INDEX;
    uint64_t uses[256];
    std::memset(uses, 0, sizeof uses);
    uint32_t highest = 0;
    for (int32_t y = 0; y < source->height; ++y) {
        int32_t rc;
        const uint8_t* row = sourceRow(source, y, &rc);
        if (row == nullptr)
            return rc;
        for (int32_t x = 0; x < source->width; ++x) {
            uint32_t index = sourceIndex(row, rs->sourceBpp, x);
            ++uses[index];
            highest = index > highest ? index : highest;
        }
    }
    if (highest < entries) {
        planKeptIndices(rs, out, entries);
        return FLT_SUCCESS;
    }
    std::memset(out, 0, sizeof(PaletteEntry) * entries);
    uint32_t colours = 0;
    bool fits = true;
    for (uint32_t i = 0; i < 256 && fits; ++i) {
        if (uses[i] == 0)
            continue;
        const PaletteEntry& e = rs->sourcePalette[i];
        uint32_t k = 0;
        while (k < colours &&
               !(out[k].red == e.red && out[k].green == e.green && out[k].blue == e.blue))
            ++k;
        if (k == colours) {
            if (colours == entries) {
                fits = false;
                break;
            }
            setEntry(&out[colours++], e.red, e.green, e.blue);
        }
        rs->indexMap[i] = (uint8_t)k;
    }
    if (fits)
        return FLT_SUCCESS;
    QuantBin bins[256];
    uint32_t binIndex[256];
    uint32_t binCount = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        if (uses[i] == 0)
            continue;
        const PaletteEntry& e = rs->sourcePalette[i];
        bins[binCount] = QuantBin{uses[i], uses[i] * e.red, uses[i] * e.green, uses[i] * e.blue};
        binIndex[binCount++] = i;
    }
    uint8_t assignment[256];
    int32_t rc = zxkQuantise(bins, binCount, entries, out, assignment);
    if (rc < 0)
        return rc;
    for (uint32_t b = 0; b < binCount; ++b)
        rs->indexMap[binIndex[b]] = assignment[b];
    return FLT_SUCCESS;
}

// A source of 16 bits or more to 8 bits or fewer, given the histogram on
// 5-5-5 keys: a quantised palette and the entry of every key in use.
int32_t planQuantised(RowSource* rs, QuantBin* keyBins, PaletteEntry* out, uint32_t entries)
{
    rs->conversion = CONVERT_MAPPED;
    uint32_t* keyOf = (uint32_t*)std::malloc(sizeof(uint32_t) * KEYS_555);
    uint8_t* assignment = (uint8_t*)std::malloc(KEYS_555);
    int32_t rc = FLT_ERR_NOMEM;
    if (keyOf != nullptr && assignment != nullptr) {
        // Pack the bins in use to the front; keyOf remembers where each came from.
        uint32_t binCount = 0;
        for (uint32_t key = 0; key < KEYS_555; ++key) {
            if (keyBins[key].count == 0)
                continue;
            keyBins[binCount] = keyBins[key];
            keyOf[binCount++] = key;
        }
        rc = zxkQuantise(keyBins, binCount, entries, out, assignment);
        if (rc >= 0) {
            for (uint32_t b = 0; b < binCount; ++b)
                rs->map555[keyOf[b]] = assignment[b];
            rc = FLT_SUCCESS;
        }
    }
    std::free(assignment);
    std::free(keyOf);
    return rc;
}

// A source of 16 bits or more to 8 bits or fewer: the image's own colours,
// in the order they first appear, when they fit; else a quantised palette.
int32_t planColoursToIndices(RowSource* rs, BitmapDesc* source, PaletteEntry* out, uint32_t entries)
{
    QuantBin* keyBins = (QuantBin*)std::calloc(KEYS_555, sizeof(QuantBin));
    if (keyBins == nullptr)
        return FLT_ERR_NOMEM;
    std::memset(out, 0, sizeof(PaletteEntry) * entries);
    uint32_t colours = 0;
    bool fits = true;
    for (int32_t y = 0; y < source->height; ++y) {
        int32_t rc;
        const uint8_t* row = sourceRow(source, y, &rc);
        if (row == nullptr) {
            std::free(keyBins);
            return rc;
        }
        forEachColour(rs, row, source->width, [&](int32_t, Colour c) {
            QuantBin& b = keyBins[key555(c)];
            ++b.count;
            b.sumRed += c.red;
            b.sumGreen += c.green;
            b.sumBlue += c.blue;
            if (!fits)
                return;
            uint32_t rgb = packed(c);
            uint32_t slot = exactSlot(rs, rgb);
            if (rs->exactKeys[slot] & EXACT_USED)
                return;
            if (colours == entries) {
                fits = false;
                return;
            }
            rs->exactKeys[slot] = EXACT_USED | rgb;
            rs->exactIndex[slot] = (uint8_t)colours;
            setEntry(&out[colours++], c.red, c.green, c.blue);
        });
    }
    int32_t rc = FLT_SUCCESS;
    if (fits)
        rs->conversion = CONVERT_EXACT;
    else
        rc = planQuantised(rs, keyBins, out, entries);
    std::free(keyBins);
    return rc;
}

int32_t planConversion(RowSource* rs, BitmapDesc* source, int32_t bpp, SavePalette* palette)
{
    rs->sourceBpp = source->bitsPerPixel;
    rs->alpha = zxkBitmapHasAlpha(source);
    std::memcpy(rs->sourcePalette, zxkBitmapPalette(source), sizeof rs->sourcePalette);
    uint32_t entries = bpp <= 8 ? 1u << bpp : 0;
    if (bpp == rs->sourceBpp) {
        if (entries > 0)
            planKeptIndices(rs, palette->entries, entries);  // for the palette; the rows are copied
        rs->conversion = CONVERT_COPY;
        return FLT_SUCCESS;
    }
    if (bpp > 8) {
        rs->conversion = CONVERT_COLOURS;
        return FLT_SUCCESS;
    }
    if (rs->sourceBpp < bpp) {
        planKeptIndices(rs, palette->entries, entries);
        return FLT_SUCCESS;
    }
    if (rs->sourceBpp <= 8)
        return planFewerIndices(rs, source, palette->entries, entries);
    return planColoursToIndices(rs, source, palette->entries, entries);
}

// ---- One row -------------------------------------------------------------------

void convertRow(const RowSource* rs, const uint8_t* from, uint8_t* to)
{
    const BitmapDesc& d = rs->desc;
    uint32_t rowBytes = (uint32_t)d.bytesPerLine;
    int32_t bpp = d.bitsPerPixel;
    if (rs->conversion == CONVERT_COPY) {
        std::memcpy(to, from, rowBytes);
        return;
    }
    std::memset(to, 0, rowBytes);  // padding, and the bits putIndex ors into
    if (rs->conversion == CONVERT_INDEX) {
        for (int32_t x = 0; x < d.width; ++x)
            putIndex(to, bpp, x, rs->indexMap[sourceIndex(from, rs->sourceBpp, x)]);
    } else if (rs->conversion == CONVERT_EXACT) {
        forEachColour(rs, from, d.width, [&](int32_t x, Colour c) {
            putIndex(to, bpp, x, rs->exactIndex[exactSlot(rs, packed(c))]);
        });
    } else if (rs->conversion == CONVERT_MAPPED) {
        forEachColour(rs, from, d.width,
                      [&](int32_t x, Colour c) { putIndex(to, bpp, x, rs->map555[key555(c)]); });
    } else if (bpp == 16) {
        forEachColour(rs, from, d.width, [&](int32_t x, Colour c) {
            uint32_t v = narrow5(c.red) << 10 | narrow5(c.green) << 5 | narrow5(c.blue);
            to[2 * x] = (uint8_t)v;
            to[2 * x + 1] = (uint8_t)(v >> 8);
        });
    } else if (bpp == 24) {
        forEachColour(rs, from, d.width, [&](int32_t x, Colour c) {
            uint8_t* p = to + 3 * (uint32_t)x;
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        });
    } else {
        // The fourth byte is 255 where the source has no alpha: opaque to every reader.
        forEachColour(rs, from, d.width, [&](int32_t x, Colour c) {
            uint8_t* p = to + 4 * (uint32_t)x;
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = c.alpha;
        });
    }
}

RowSource* rowSourceOf(BitmapDesc* rowDesc)
{
    RowSource* rs = (RowSource*)rowDesc;
    return rs != nullptr && rs->magic == ROW_SOURCE_MAGIC ? rs : nullptr;
}

bool usableSource(BitmapDesc* source)
{
    if (source == nullptr || zxkBitmapPalette(source) == nullptr)
        return false;
    if (source->width < 0 || source->height < 0 || !sourceDepth(source->bitsPerPixel))
        return false;
    if (source->height == 0)
        return true;
    const BitmapData* data = zxkData(source);
    return data->provider.row != nullptr || zxkBitmapRow(source, 0) != nullptr;
}

}  // namespace

// A fault of kind FAIL makes Begin fail as out of memory with nothing handed
// out; one of kind CODE hands everything out and then returns the code, so
// that a save which skips End after a failed Begin shows a leak.
int32_t ZXAPI zxkSaveRowsBegin(BitmapDesc* source, BitmapDesc** rowDesc, int32_t bitsPerPixel,
                               uint32_t*, uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                               SavePalette** palette)
{
    ZxkFaultKind kind = ZXK_FAULT_NONE;
    int32_t value = 0;
    bool faulted = zxkCallFails(ZXK_SAVE_ROWS_BEGIN, &kind, &value);
    // Cleared first, so that End after any failure frees nothing it was not given.
    if (rowDesc != nullptr)
        *rowDesc = nullptr;
    if (rowBuffer != nullptr)
        *rowBuffer = nullptr;
    if (palette != nullptr)
        *palette = nullptr;
    if (rowDesc == nullptr || rowBuffer == nullptr || palette == nullptr)
        return FLT_ERR_PARAM;
    if (faulted && kind != ZXK_FAULT_CODE)
        return FLT_ERR_NOMEM;
    if (!targetDepth(bitsPerPixel))
        return FLT_ERR_BPP;
    if (!usableSource(source))
        return FLT_ERR_PARAM;

    uint64_t rowBytes = ((uint64_t)source->width * (uint32_t)bitsPerPixel + 31) / 32 * 4;
    uint64_t maskBytes = ((uint64_t)source->width + 31) / 32 * 4;  // an icon's AND mask row
    uint64_t bufferBytes = rowBytes > maskBytes ? rowBytes : maskBytes;
    if (bufferBytes > INT32_MAX)
        return FLT_ERR_SIZE;
    uint32_t entries = bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;

    RowSource* rs = (RowSource*)std::calloc(1, sizeof(RowSource));
    uint8_t* buffer = (uint8_t*)std::malloc(bufferBytes == 0 ? 1 : (size_t)bufferBytes);
    SavePalette* pal = (SavePalette*)std::calloc(1, offsetof(SavePalette, entries) +
                                                       sizeof(PaletteEntry) * entries);
    int32_t rc = rs != nullptr && buffer != nullptr && pal != nullptr ? FLT_SUCCESS : FLT_ERR_NOMEM;
    if (rc == FLT_SUCCESS) {
        BitmapDesc& d = rs->desc;
        d.width = source->width;
        d.height = source->height;
        d.bitsPerPixel = bitsPerPixel;
        d.bytesPerLine = (int32_t)rowBytes;
        d.colors = (int32_t)entries;
        d.viewPerspective = source->viewPerspective;
        d.order = bitsPerPixel > 8 ? 1 : 0;
        d.xResolution = source->xResolution;
        d.yResolution = source->yResolution;
        rc = planConversion(rs, source, bitsPerPixel, pal);
    }
    if (rc != FLT_SUCCESS) {
        std::free(pal);
        std::free(buffer);
        std::free(rs);
        return rc;
    }
    rs->magic = ROW_SOURCE_MAGIC;
    zxkBitmapCounted(+1);
    *rowDesc = &rs->desc;
    *rowBuffer = buffer;
    *palette = pal;
    return faulted ? value : FLT_SUCCESS;
}

// A fault of kind FAIL returns FLT_FAILURE, one of kind CODE its value; the
// row buffer is left untouched by both.
int32_t ZXAPI zxkSaveRowsGet(BitmapDesc* source, BitmapDesc* rowDesc, uint8_t* rowBuffer,
                             int32_t row, int32_t, uint32_t, uint32_t, uint32_t, SavePalette*)
{
    ZxkFaultKind kind = ZXK_FAULT_NONE;
    int32_t value = 0;
    if (zxkCallFails(ZXK_SAVE_ROWS_GET, &kind, &value))
        return kind == ZXK_FAULT_CODE ? value : FLT_FAILURE;
    RowSource* rs = rowSourceOf(rowDesc);
    if (rs == nullptr || rowBuffer == nullptr || source == nullptr ||
        source->width != rs->desc.width || source->bitsPerPixel != rs->sourceBpp)
        return FLT_ERR_PARAM;
    int32_t rc;
    const uint8_t* from = sourceRow(source, row, &rc);
    if (from == nullptr)
        return rc;
    convertRow(rs, from, rowBuffer);
    return FLT_SUCCESS;
}

// Safe after a failed Begin and when called twice: each pointer it frees it
// also clears.
int32_t ZXAPI zxkSaveRowsEnd(BitmapDesc*, BitmapDesc** rowDesc, uint32_t*, uint8_t** rowBuffer,
                             SavePalette** palette)
{
    zxkCount(ZXK_SAVE_ROWS_END);  // its result is not looked at
    if (rowDesc != nullptr) {
        RowSource* rs = rowSourceOf(*rowDesc);
        if (rs != nullptr) {
            rs->magic = 0;
            std::free(rs);
            zxkBitmapCounted(-1);
        }
        *rowDesc = nullptr;
    }
    if (rowBuffer != nullptr) {
        std::free(*rowBuffer);
        *rowBuffer = nullptr;
    }
    if (palette != nullptr) {
        std::free(*palette);
        *palette = nullptr;
    }
    return FLT_SUCCESS;
}
