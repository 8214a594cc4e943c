// Bitmaps: descriptors the kernel sets up in caller memory, with the kernel's
// own data (storage, palette, a kept mask) behind a pointer in the bytes of
// the descriptor that belong to the kernel.
#include <cstdlib>
#include <cstring>

#include "accounting.h"
#include "bitmapdata.h"
#include "internal.h"

namespace {

// The 16 standard VGA colours.
const uint8_t kVga[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},     {128, 0, 128},
    {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// Later code leans on this list: palette sizes come from 1 << bpp, the fill steps its shift by bpp
// (0 would never end), and byte counts come from bpp / 8.
bool depthKnown(int32_t bpp)
{
    return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

void setEntry(PaletteEntry* e, uint8_t red, uint8_t green, uint8_t blue)
{
    e->red = red;
    e->green = green;
    e->blue = blue;
    e->reserved = 0;
}

}  // namespace

// The magic is checked before the pointer behind it is used, so a descriptor wiped by zxkFree
// gives null. Both are copied out with memcpy, which needs no alignment of the bytes in kernel0.
BitmapData* zxkData(const BitmapDesc* bitmap)
{
    if (bitmap == nullptr)
        return nullptr;
    uint32_t magic;
    BitmapData* data;
    std::memcpy(&magic, bitmap->kernel0, sizeof magic);
    if (magic != ZXK_BITMAP_MAGIC)
        return nullptr;
    std::memcpy(&data, bitmap->kernel0 + 4, sizeof data);
    return data;
}

// The caller needs room for 1 << bpp entries. A depth without a palette leaves the entries as they
// were.
void zxkFillPalette(PaletteEntry* entries, int32_t bpp)
{
    if (bpp == 1) {
        setEntry(&entries[0], 0, 0, 0);
        setEntry(&entries[1], 255, 255, 255);
    } else if (bpp == 2) {
        // Four even grey steps: 0, 85, 170, 255.
        for (int i = 0; i < 4; ++i)
            setEntry(&entries[i], (uint8_t)(i * 85), (uint8_t)(i * 85), (uint8_t)(i * 85));
    } else if (bpp == 4) {
        for (int i = 0; i < 16; ++i)
            setEntry(&entries[i], kVga[i][0], kVga[i][1], kVga[i][2]);
    } else if (bpp == 8) {
        // The VGA colours, a 6 x 6 x 6 colour cube, then 24 greys.
        for (int i = 0; i < 16; ++i)
            setEntry(&entries[i], kVga[i][0], kVga[i][1], kVga[i][2]);
        // n runs on through cube and greys: the cube fills 16 to 231, with a colour at 16 + 36r +
        // 6g + b. Pure red (r = 5) lands at 196.
        int n = 16;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    setEntry(&entries[n++], (uint8_t)(r * 51), (uint8_t)(g * 51), (uint8_t)(b * 51));
        for (int i = 0; i < 24; ++i) {
            // Greys 8, 18 and so on up to 238, in entries 232 to 255, which ends the table at
            // exactly 256.
            uint8_t v = (uint8_t)(8 + 10 * i);
            setEntry(&entries[n++], v, v, v);
        }
    }
}

// Whatever the descriptor held is overwritten, not freed, so a bitmap in use has to be freed
// first. A failure leaves the descriptor untouched. Width and height may be 0, and no storage is
// made here.
int32_t zxkInit(BitmapDesc* bitmap, int32_t descSize, int32_t width, int32_t height, int32_t bpp,
                bool counted)
{
    if (bitmap == nullptr || descSize < (int32_t)sizeof(BitmapDesc) || width < 0 || height < 0 ||
        !depthKnown(bpp))
        return FLT_ERR_PARAM;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes. The sum is done in 64 bits because width times depth can pass 32.
    uint64_t rowBytes = ((uint64_t)width * (uint32_t)bpp + 31) / 32 * 4;
    // This bound keeps the 32-bit products in zxkAllocStorage and zxkRow from wrapping.
    if (rowBytes * (uint64_t)height > INT32_MAX)
        return FLT_ERR_NOMEM;
    // Zeroed memory matters: null bits means no storage yet, null mask means none is kept, and
    // access starts at 0.
    BitmapData* data = (BitmapData*)std::calloc(1, sizeof(BitmapData));
    if (data == nullptr)
        return FLT_ERR_NOMEM;
    // Remembered so that zxkFree takes back only a count that was made.
    data->counted = counted;
    // Clears the size known here, not descSize, so the tail of a larger caller structure stays as
    // it was. It has to come before the magic and pointer are written.
    std::memset(bitmap, 0, sizeof(BitmapDesc));
    uint32_t magic = ZXK_BITMAP_MAGIC;
    std::memcpy(bitmap->kernel0, &magic, sizeof magic);
    std::memcpy(bitmap->kernel0 + 4, &data, sizeof data);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bpp;
    bitmap->bytesPerLine = (int32_t)rowBytes;
    bitmap->colors = bpp <= 8 ? 1 << bpp : 0;
    bitmap->viewPerspective = VIEW_BOTTOM_LEFT;
    bitmap->order = bpp > 8 ? 1 : 0;
    zxkFillPalette(data->palette, bpp);
    if (counted)
        zxkBitmapCounted(+1);
    return FLT_SUCCESS;
}

// Calling it again is harmless: storage already there is kept, contents included. New storage
// starts zeroed.
int32_t zxkAllocStorage(BitmapDesc* bitmap)
{
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr)
        return FLT_ERR_PARAM;
    if (data->bits != nullptr)
        return FLT_SUCCESS;
    uint32_t bytes = (uint32_t)bitmap->bytesPerLine * (uint32_t)bitmap->height;
    if (!zxkReserveMemory(bytes))
        return FLT_ERR_NOMEM;
    // An empty image still gets one byte, since calloc of 0 may return null, which would read as a
    // failure here and as no storage elsewhere.
    data->bits = (uint8_t*)std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (data->bits == nullptr) {
        zxkReleaseMemory(bytes);
        return FLT_ERR_NOMEM;
    }
    // Kept so that zxkFree releases exactly what was reserved, even if the descriptor's fields
    // change in between.
    data->bitsBytes = bytes;
    return FLT_SUCCESS;
}

// Frees what hangs off the descriptor, while the descriptor's own memory stays with the caller.
// The kept mask is the exception: it is a heap descriptor owned by the bitmap, so its contents go
// first and then the descriptor itself. Open accesses do not hold the free back.
void zxkFree(BitmapDesc* bitmap)
{
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr)
        return;
    if (data->mask != nullptr) {
        zxkFree(data->mask);
        std::free(data->mask);
    }
    if (data->bits != nullptr)
        zxkReleaseMemory(data->bitsBytes);
    std::free(data->bits);
    if (data->counted)
        zxkBitmapCounted(-1);
    std::free(data);
    // With the magic gone, a second free finds no data and does nothing. A byte copy of the
    // descriptor would still carry the old pointer.
    std::memset(bitmap->kernel0, 0, sizeof bitmap->kernel0);
}

// Rows count from the start of storage, and the view is not applied. Null also means a bitmap that
// was set up but has no storage.
uint8_t* zxkRow(BitmapDesc* bitmap, int32_t storedRow)
{
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr || data->bits == nullptr || storedRow < 0 || storedRow >= bitmap->height)
        return nullptr;
    return data->bits + (uint32_t)storedRow * (uint32_t)bitmap->bytesPerLine;
}

int32_t ZXAPI krnBitmapInit(BitmapDesc* bitmap, int32_t descSize, int32_t width, int32_t height,
                            int32_t bitsPerPixel)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_BITMAP_INIT, &kind, &value))
        return value;
    return zxkInit(bitmap, descSize, width, height, bitsPerPixel, true);
}

int32_t ZXAPI krnBitmapAllocStorage(BitmapDesc* bitmap, int32_t storageKind)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_BITMAP_ALLOC_STORAGE, &kind, &value))
        return value;
    if (storageKind != KRN_STORAGE_KERNEL)
        return FLT_ERR_PARAM;
    return zxkAllocStorage(bitmap);
}

// Set up and storage in one call, holding nothing on failure. The unnamed parameters are ignored.
int32_t ZXAPI krnBitmapCreate(BitmapDesc* bitmap, int32_t descSize, int32_t storageKind,
                              int32_t width, int32_t height, int32_t bitsPerPixel, int32_t,
                              const PaletteEntry* palette, int32_t viewPerspective, int32_t, int32_t)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_BITMAP_CREATE, &kind, &value))
        return value;
    if (storageKind != KRN_STORAGE_KERNEL)
        return FLT_ERR_PARAM;
    int32_t rc = zxkInit(bitmap, descSize, width, height, bitsPerPixel, true);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = zxkAllocStorage(bitmap);
    if (rc != FLT_SUCCESS) {
        // zxkInit has already attached and counted the data, so both must be given back.
        zxkFree(bitmap);
        return rc;
    }
    BitmapData* data = zxkData(bitmap);
    // The caller's palette must hold 1 << bitsPerPixel entries, 16 at 4 bits. Without one, the
    // default from zxkInit stays.
    if (palette != nullptr && bitsPerPixel <= 8)
        std::memcpy(data->palette, palette, sizeof(PaletteEntry) * ((size_t)1 << bitsPerPixel));
    bitmap->viewPerspective = viewPerspective;
    return FLT_SUCCESS;
}

// The colour is either a palette index, marked by its top byte, or a red, green, blue value. It is
// turned into a byte pattern of one pixel, which is then repeated over each stored row.
int32_t ZXAPI krnBitmapFill(BitmapDesc* bitmap, uint32_t color)
{
    zxkCount(ZXK_BITMAP_FILL);
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr || data->bits == nullptr)
        return FLT_ERR_PARAM;
    int32_t bpp = bitmap->bitsPerPixel;
    bool isIndex = (color & 0xFF000000u) == KRN_COLOR_INDEX;
    uint32_t index = color & 0xFFFFFFu;
    uint8_t red, green, blue;
    if (isIndex) {
        const PaletteEntry& e = data->palette[index & 0xFF];
        red = e.red;
        green = e.green;
        blue = e.blue;
    } else {
        // A colour value otherwise: red in the low byte, blue in the third.
        red = (uint8_t)color;
        green = (uint8_t)(color >> 8);
        blue = (uint8_t)(color >> 16);
    }
    if (bpp <= 8 && !isIndex) {
        // Nearest palette entry.
        uint32_t best = UINT32_MAX;
        // Squared distance, and the strict comparison lets the lowest index win a tie. With black
        // and white, grey 200 is 120000 from black and 9075 from white, so index 1 is taken.
        for (int i = 0; i < (1 << bpp); ++i) {
            const PaletteEntry& e = data->palette[i];
            int dr = e.red - red, dg = e.green - green, db = e.blue - blue;
            uint32_t d = (uint32_t)(dr * dr + dg * dg + db * db);
            if (d < best) {
                best = d;
                index = (uint32_t)i;
            }
        }
    }
    uint8_t pixel[4] = {0, 0, 0, 0};
    uint32_t pixelBytes = 1;
    if (bpp <= 8) {
        index &= (1u << bpp) - 1;
        uint32_t pattern = 0;
        // Repeats the index across a byte: index 2 at 2 bits gives 10101010, or 0xAA. At 8 bits
        // the loop runs once.
        for (int shift = 0; shift < 8; shift += bpp)
            pattern |= index << shift;
        pixel[0] = (uint8_t)pattern;
    } else if (bpp == 16) {
        // Five bits a channel, low byte first: full red is 31 << 10 = 0x7C00, stored as 00 7C.
        uint32_t v = (uint32_t)(red >> 3) << 10 | (uint32_t)(green >> 3) << 5 | (uint32_t)(blue >> 3);
        pixel[0] = (uint8_t)v;
        pixel[1] = (uint8_t)(v >> 8);
        pixelBytes = 2;
    } else {
        pixel[0] = blue;
        pixel[1] = green;
        pixel[2] = red;
        // Reaches the image only at 32 bits, since pixelBytes is 3 at 24.
        pixel[3] = 0xFF;
        pixelBytes = (uint32_t)bpp / 8;
    }
    // Whole stored rows, padding included.
    uint32_t rowBytes = (uint32_t)bitmap->bytesPerLine;
    // The pattern restarts at each row, so padding never shifts the next one. In a 16-byte row of
    // five 24-bit pixels, the spare byte gets blue.
    for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = data->bits + (uint32_t)y * rowBytes;
        if (pixelBytes == 1)
            std::memset(row, pixel[0], rowBytes);
        else
            for (uint32_t x = 0; x < rowBytes; ++x)
                row[x] = pixel[x % pixelBytes];
    }
    return FLT_SUCCESS;
}

// Succeeds for any depth, even one that fills nothing.
int32_t ZXAPI krnPaletteFill(PaletteEntry* entries, int32_t bitsPerPixel)
{
    zxkCount(ZXK_PALETTE_FILL);
    if (entries == nullptr)
        return FLT_ERR_PARAM;
    zxkFillPalette(entries, bitsPerPixel);
    return FLT_SUCCESS;
}

// count is clamped to 0 to 256, and entries past it become zero. The old palette is wiped before
// the copy, so entries must not point into this bitmap's own palette, such as zxkBitmapPalette
// returns.
int32_t ZXAPI krnBitmapSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count)
{
    zxkCount(ZXK_BITMAP_SET_PALETTE);
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr || entries == nullptr)
        return FLT_ERR_PARAM;
    if (count < 0)
        count = 0;
    if (count > 256)
        count = 256;
    std::memset(data->palette, 0, sizeof data->palette);
    std::memcpy(data->palette, entries, sizeof(PaletteEntry) * (size_t)count);
    bitmap->colors = count;
    return FLT_SUCCESS;
}

int32_t ZXAPI krnBitmapAccess(BitmapDesc* bitmap)
{
    zxkCount(ZXK_BITMAP_ACCESS);
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr)
        return FLT_ERR_PARAM;
    ++data->access;
    return FLT_SUCCESS;
}

// Fails when no access is open, so the count never drops below zero.
int32_t ZXAPI krnBitmapRelease(BitmapDesc* bitmap)
{
    zxkCount(ZXK_BITMAP_RELEASE);
    BitmapData* data = zxkData(bitmap);
    if (data == nullptr || data->access == 0)
        return FLT_ERR_PARAM;
    --data->access;
    return FLT_SUCCESS;
}

int32_t ZXAPI krnBitmapGetRow(BitmapDesc* bitmap, void* buffer, int32_t row, int32_t byteCount)
{
    zxkCount(ZXK_BITMAP_GET_ROW);
    uint8_t* src = zxkRow(bitmap, row);
    if (src == nullptr || buffer == nullptr || byteCount < 0)
        return FLT_ERR_PARAM;
    // A long request is cut to the row and still succeeds, leaving the rest of the buffer
    // unwritten.
    uint32_t n = (uint32_t)(byteCount < bitmap->bytesPerLine ? byteCount : bitmap->bytesPerLine);
    std::memcpy(buffer, src, n);
    return FLT_SUCCESS;
}

int32_t ZXAPI krnBitmapPutRow(BitmapDesc* bitmap, const void* buffer, int32_t row, int32_t byteCount)
{
    zxkCount(ZXK_BITMAP_PUT_ROW);
    uint8_t* dst = zxkRow(bitmap, row);
    if (dst == nullptr || buffer == nullptr || byteCount < 0)
        return FLT_ERR_PARAM;
    // A short buffer changes only the start of the row.
    uint32_t n = (uint32_t)(byteCount < bitmap->bytesPerLine ? byteCount : bitmap->bytesPerLine);
    std::memcpy(dst, buffer, n);
    return FLT_SUCCESS;
}

// Reports a second free as a parameter error, where zxkFree stays silent.
int32_t ZXAPI krnBitmapFree(BitmapDesc* bitmap)
{
    zxkCount(ZXK_BITMAP_FREE);
    if (zxkData(bitmap) == nullptr)
        return FLT_ERR_PARAM;
    zxkFree(bitmap);
    return FLT_SUCCESS;
}

// ---- Hosts ---------------------------------------------------------------------

int32_t zxkBitmapNew(BitmapDesc* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel)
{
    int32_t rc = zxkInit(bitmap, (int32_t)sizeof(BitmapDesc), width, height, bitsPerPixel, true);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = zxkAllocStorage(bitmap);
    if (rc != FLT_SUCCESS) {
        zxkFree(bitmap);
        return rc;
    }
    // The bitmap starts with one access open, so a krnBitmapRelease without a matching
    // krnBitmapAccess succeeds once.
    ++zxkData(bitmap)->access;
    return FLT_SUCCESS;
}

void zxkBitmapDrop(BitmapDesc* bitmap)
{
    zxkFree(bitmap);
}

uint8_t* zxkBitmapRow(BitmapDesc* bitmap, int32_t storedRow)
{
    return zxkRow(bitmap, storedRow);
}

// The provider structure is copied, so the caller's may go away, but what its pointers refer to
// must outlive its use. Null removes the provider.
void zxkBitmapSetRowProvider(BitmapDesc* bitmap, const ZxkRowProvider* provider)
{
    BitmapData* data = zxkData(bitmap);
    if (data != nullptr)
        data->provider = provider != nullptr ? *provider : ZxkRowProvider{};
}

// Points into the bitmap's own data, so it is valid only until the bitmap is freed.
const PaletteEntry* zxkBitmapPalette(const BitmapDesc* bitmap)
{
    BitmapData* data = zxkData(bitmap);
    return data == nullptr ? nullptr : data->palette;
}

// The bitmap keeps ownership of the mask, and zxkFree gives it back, so the caller must not free
// it.
BitmapDesc* zxkBitmapMask(BitmapDesc* bitmap)
{
    BitmapData* data = zxkData(bitmap);
    return data == nullptr ? nullptr : data->mask;
}

void zxkBitmapSetHasAlpha(BitmapDesc* bitmap, int32_t hasAlpha)
{
    BitmapData* data = zxkData(bitmap);
    if (data != nullptr)
        data->hasAlpha = hasAlpha != 0;
}

int32_t zxkBitmapHasAlpha(const BitmapDesc* bitmap)
{
    BitmapData* data = zxkData(bitmap);
    return data != nullptr && data->hasAlpha;
}
