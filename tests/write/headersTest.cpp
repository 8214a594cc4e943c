// What a save writes in front of the rows: the fields of each layout, the
// palettes, the resolution conversion and short writes.
#include "format/bitmap.h"
#include "support/kernelTest.h"
#include "write/headers.h"
#include "write/saveHarness.h"

namespace {

// Runs the header writer with no rows behind it and compares the resulting bytes with tables of
// expected fields. Each case gives a layout, a depth, the sides and the bytes per line; a helper
// turns these into a bitmap description, calls the writer and reads the file back. The size fields
// count the rows still to come, so a header may state more bytes than the file holds yet. The last
// two tests check the resolution rounding by itself and then cut each write short in turn.
class BitmapHeaders : public KernelTest {};

// The tables fill this by position, so the order of the fields matters. bytesPerLine is the row
// after padding to four bytes and is stated, not computed: 3 pixels at 24 bits are 9 bytes, given
// as 12. A case that leaves the resolutions out gets 0, which is written as 0.
struct HeaderInput {
    int32_t layout;
    int32_t bpp;
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    int32_t dpiX = 0;
    int32_t dpiY = 0;
};

SavePalette testPalette()
{
    SavePalette p{};
    // The first byte differs in each of the 256 entries, so a misplaced entry shows. The last byte
    // is odd and therefore not 0, so a writer that cleared it would fail the comparison of whole
    // entries. Entry 0 is 0, 0x5A, 255, 1.
    for (int i = 0; i < 256; ++i)
        p.entries[i] = {(uint8_t)i, (uint8_t)(i ^ 0x5A), (uint8_t)(255 - i), (uint8_t)(i | 1)};
    return p;
}

// Returns the bytes of the file and leaves the writer's result in rc. The cases of a test share
// one path, so the create flag has to start from an empty file: the tail of a 1078-byte result
// would spoil the size check of a 54-byte one after it.
Bytes writeHeaders(const std::string& path, const HeaderInput& in, int32_t* rc,
                   const SavePalette& palette = testPalette())
{
    BitmapDesc rowDesc{};
    rowDesc.width = in.width;
    rowDesc.height = in.height;
    rowDesc.bitsPerPixel = in.bpp;
    rowDesc.bytesPerLine = in.bytesPerLine;
    rowDesc.xResolution = in.dpiX;
    rowDesc.yResolution = in.dpiY;
    int32_t file = krnFileOpen(path.c_str(), KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE, KRN_PERM_WRITE);
    // An ASSERT needs a function returning void, so a failed open is recorded here and the helper
    // runs on.
    EXPECT_NE(file, -1);
    *rc = writeBitmapHeaders(file, &rowDesc, in.bpp, in.layout, &palette);
    krnFileClose(file);
    return readFileBytes(path);
}

// The fields of the file header and of the 40- or 64-byte header.
struct BmpCase {
    const char* name;
    HeaderInput in;
    // Headers, palette and rows together. The first case has 14 + 40 bytes of headers, 2 * 4 of
    // palette and 2 * 4 of rows: 70.
    uint32_t fileSize;
    // Where the rows will start: 14 + headerSize + 4 * paletteEntries, which is 62 in the first
    // case.
    uint32_t dataOffset;
    uint32_t headerSize;
    // 0 is uncompressed, 1 is RLE8 and 2 is RLE4; the run-length layout gets 1 or 2 by its depth.
    uint32_t compression;
    // bytesPerLine * height, for the run-length layouts too.
    uint32_t imageSize;
    uint32_t ppmX;
    uint32_t ppmY;
    // Two to the power of the depth up to 8 bits, and 0 above.
    uint32_t paletteEntries;
};

// clang-format off
const BmpCase kBmpCases[] = {
    {"1 bit 10x2", {LAYOUT_BMP, 1, 10, 2, 4}, 70, 62, 40, 0, 8, 0, 0, 2},
    {"1 bit 10x2, 64-byte header", {LAYOUT_OS2_2, 1, 10, 2, 4}, 94, 86, 64, 0, 8, 0, 0, 2},
    {"4 bits", {LAYOUT_BMP, 4, 5, 3, 4, 96, 72}, 54 + 64 + 12, 54 + 64, 40, 0, 12, 3780, 2835, 16},
    {"8 bits", {LAYOUT_BMP, 8, 3, 2, 4, 300, 300}, 54 + 1024 + 8, 1078, 40, 0, 8, 11811, 11811, 256},
    {"16 bits: no masks, no palette", {LAYOUT_BMP, 16, 3, 2, 8}, 70, 54, 40, 0, 16, 0, 0, 0},
    {"24 bits", {LAYOUT_BMP, 24, 3, 2, 12, 1, 2}, 78, 54, 40, 0, 24, 39, 79, 0},
    {"32 bits", {LAYOUT_BMP, 32, 3, 2, 12, 10, 25}, 78, 54, 40, 0, 24, 394, 984, 0},
    {"RLE8: uncompressed sizes until the finish", {LAYOUT_BMP_RLE, 8, 4, 4, 4, 72, 72}, 1078 + 16,
     1078, 40, 1, 16, 2835, 2835, 256},
    {"RLE4", {LAYOUT_BMP_RLE, 4, 9, 2, 8}, 54 + 64 + 16, 118, 40, 2, 16, 0, 0, 16},
    {"64-byte header 24 bits", {LAYOUT_OS2_2, 24, 2, 2, 8, 96, 96}, 78 + 16, 78, 64, 0, 16, 3780,
     3780, 0},
    {"64-byte header 8 bits", {LAYOUT_OS2_2, 8, 2, 2, 4}, 78 + 1024 + 8, 78 + 1024, 64, 0, 8, 0, 0,
     256},
    {"height 0", {LAYOUT_BMP, 8, 7, 0, 8}, 1078, 1078, 40, 0, 0, 0, 0, 256},
};
// clang-format on

TEST_F(BitmapHeaders, BitmapLayoutsHoldTheirFields)
{
    std::string path = testFilePath(".bmp");
    SavePalette palette = testPalette();
    for (const BmpCase& c : kBmpCases) {
        SCOPED_TRACE(c.name);
        int32_t rc = 0;
        Bytes f = writeHeaders(path, c.in, &rc);
        EXPECT_EQ(rc, FLT_SUCCESS);
        ASSERT_EQ(f.size(), c.dataOffset) << "headers and palette, nothing else";
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(u32At(f, 2), c.fileSize);
        EXPECT_EQ(u32At(f, 6), 0u);
        EXPECT_EQ(u32At(f, 10), c.dataOffset);
        EXPECT_EQ(u32At(f, 14), c.headerSize);
        EXPECT_EQ(u32At(f, 18), (uint32_t)c.in.width);
        EXPECT_EQ(u32At(f, 22), (uint32_t)c.in.height) << "positive: bottom row first";
        EXPECT_EQ(u16At(f, 26), 1u);
        EXPECT_EQ(u16At(f, 28), (uint32_t)c.in.bpp);
        EXPECT_EQ(u32At(f, 30), c.compression);
        EXPECT_EQ(u32At(f, 34), c.imageSize);
        EXPECT_EQ(u32At(f, 38), c.ppmX);
        EXPECT_EQ(u32At(f, 42), c.ppmY);
        // By the BMP format, 0 stands for the full palette of the depth, such as 256 entries at 8
        // bits.
        EXPECT_EQ(u32At(f, 46), 0u) << "colours used";
        EXPECT_EQ(u32At(f, 50), 0u) << "important colours";
        // Covers the 24 bytes by which the 64-byte header is longer; for a 40-byte header the
        // slice is empty.
        EXPECT_EQ(slice(f, 54, c.headerSize - 40), Bytes(c.headerSize - 40, 0));
        size_t paletteAt = 14 + c.headerSize;
        Bytes want((const uint8_t*)palette.entries,
                   (const uint8_t*)palette.entries + 4 * c.paletteEntries);
        EXPECT_EQ(slice(f, paletteAt, 4 * c.paletteEntries), want) << "entries as they stand";
    }
}

// There is no compression, image size or resolution to expect, as the 12-byte header has no fields
// for them.
struct CoreCase {
    const char* name;
    HeaderInput in;
    uint32_t fileSize;
    uint32_t dataOffset;
    uint32_t paletteEntries;
};

// The headers take 14 + 12 = 26 bytes and a palette entry takes 3, so at 4 bits the rows start at
// 26 + 16 * 3 = 74. In the last case both 16-bit side fields are near their limit only in width,
// 65535, whose rows of 196605 bytes are padded to 196608.
const CoreCase kCoreCases[] = {
    {"1 bit 10x2", {LAYOUT_CORE, 1, 10, 2, 4}, 40, 32, 2},
    {"4 bits", {LAYOUT_CORE, 4, 3, 3, 4}, 26 + 48 + 12, 74, 16},
    {"8 bits", {LAYOUT_CORE, 8, 3, 1, 4}, 26 + 768 + 4, 794, 256},
    {"24 bits", {LAYOUT_CORE, 24, 2, 3, 8, 300, 300}, 26 + 24, 26, 0},
    {"sides of 65535", {LAYOUT_CORE, 24, 65535, 1, 196608}, 26 + 196608, 26, 0},
};

TEST_F(BitmapHeaders, CoreLayoutHasTwelveByteHeaderAndThreeBytePalette)
{
    std::string path = testFilePath(".bmp");
    SavePalette palette = testPalette();
    for (const CoreCase& c : kCoreCases) {
        SCOPED_TRACE(c.name);
        int32_t rc = 0;
        Bytes f = writeHeaders(path, c.in, &rc);
        EXPECT_EQ(rc, FLT_SUCCESS);
        ASSERT_EQ(f.size(), c.dataOffset);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(u32At(f, 2), c.fileSize);
        EXPECT_EQ(u32At(f, 6), 0u);
        EXPECT_EQ(u32At(f, 10), c.dataOffset);
        EXPECT_EQ(u32At(f, 14), 12u);
        EXPECT_EQ(u16At(f, 18), (uint32_t)c.in.width);
        EXPECT_EQ(u16At(f, 20), (uint32_t)c.in.height);
        EXPECT_EQ(u16At(f, 22), 1u);
        EXPECT_EQ(u16At(f, 24), (uint32_t)c.in.bpp);
        for (uint32_t i = 0; i < c.paletteEntries; ++i) {
            SCOPED_TRACE(i);
            const PaletteEntry& e = palette.entries[i];
            // The fourth byte of the entry is dropped. At 4 bits the last entry, 15, lies at 26 +
            // 45 = 71 and ends at 74, where the rows begin.
            EXPECT_EQ(slice(f, 26 + 3 * i, 3), (Bytes{e.blue, e.green, e.red}));
        }
    }
}

struct IconCase {
    const char* name;
    HeaderInput in;
    // 1 marks an icon and 2 a cursor.
    uint16_t imageType;
    // The field is one byte, so the 256 colours at 8 bits become 0, as does a depth without a
    // palette.
    uint8_t colorCount;
    // Header, palette, colour rows and mask rows. The 32x32 icon at 4 bits has 40 + 64 + 32 * (16
    // + 4) = 744, where 4 is a mask row of 32 bits.
    uint32_t bytesInImage;
    // Colour rows and mask rows without header or palette. The cursor is 33 wide, so its mask rows
    // need 5 bytes, padded to 8: 2 * (20 + 8) = 56.
    uint32_t imageSize;
    uint32_t paletteEntries;
};

// clang-format off
const IconCase kIconCases[] = {
    {"4-bit icon 32x32", {LAYOUT_ICO, 4, 32, 32, 16, 96, 96}, 1, 16, 744, 640, 16},
    {"1-bit icon 16x16", {LAYOUT_ICO, 1, 16, 16, 4}, 1, 2, 40 + 8 + 16 * 8, 128, 2},
    {"8-bit icon", {LAYOUT_ICO, 8, 10, 3, 12}, 1, 0, 40 + 1024 + 3 * 16, 48, 256},
    {"24-bit icon 255x255", {LAYOUT_ICO, 24, 255, 255, 768}, 1, 0, 40 + 255 * (768 + 32),
     255 * (768 + 32), 0},
    {"cursor", {LAYOUT_CUR, 4, 33, 2, 20}, 2, 16, 40 + 64 + 2 * (20 + 8), 2 * 28, 16},
};
// clang-format on

TEST_F(BitmapHeaders, IconLayoutsWriteOneEntryDirectory)
{
    std::string path = testFilePath(".ico");
    SavePalette palette = testPalette();
    for (const IconCase& c : kIconCases) {
        SCOPED_TRACE(c.name);
        int32_t rc = 0;
        Bytes f = writeHeaders(path, c.in, &rc);
        EXPECT_EQ(rc, FLT_SUCCESS);
        // A 6-byte directory header, one 16-byte entry and the 40-byte image header make 62. The
        // image therefore starts at 22, the offset checked below.
        ASSERT_EQ(f.size(), 62 + 4 * c.paletteEntries);
        EXPECT_EQ(u16At(f, 0), 0u);
        EXPECT_EQ(u16At(f, 2), c.imageType);
        EXPECT_EQ(u16At(f, 4), 1u);
        EXPECT_EQ(f[6], (uint8_t)c.in.width);
        EXPECT_EQ(f[7], (uint8_t)c.in.height) << "not doubled";
        EXPECT_EQ(f[8], c.colorCount);
        EXPECT_EQ(f[9], 0);
        EXPECT_EQ(u16At(f, 10), 0u) << "planes or hot spot x";
        EXPECT_EQ(u16At(f, 12), 0u) << "bit count or hot spot y";
        EXPECT_EQ(u32At(f, 14), c.bytesInImage);
        EXPECT_EQ(u32At(f, 18), 22u);
        EXPECT_EQ(u32At(f, 22), 40u);
        EXPECT_EQ(u32At(f, 26), (uint32_t)c.in.width);
        // The image header counts the colour rows and the mask rows together, unlike the directory
        // entry.
        EXPECT_EQ(u32At(f, 30), 2u * (uint32_t)c.in.height);
        EXPECT_EQ(u16At(f, 34), 1u);
        EXPECT_EQ(u16At(f, 36), (uint32_t)c.in.bpp);
        EXPECT_EQ(u32At(f, 38), 0u);
        EXPECT_EQ(u32At(f, 42), c.imageSize);
        EXPECT_EQ(u32At(f, 46), 0u) << "no resolution in an icon";
        EXPECT_EQ(u32At(f, 50), 0u);
        EXPECT_EQ(u32At(f, 54), 0u);
        EXPECT_EQ(u32At(f, 58), 0u);
        Bytes want((const uint8_t*)palette.entries,
                   (const uint8_t*)palette.entries + 4 * c.paletteEntries);
        EXPECT_EQ(slice(f, 62, 4 * c.paletteEntries), want);
    }
}

TEST_F(BitmapHeaders, ResolutionIsRoundedPixelsPerMetre)
{
    struct PpmCase {
        int32_t dpi;
        uint32_t ppm;
    };
    // An inch is 0.0254 m, so 96 dpi is 3779.53, rounded to 3780. Taken as dpi * 10000 / 254, the
    // product for 429497 is 4294970000, just past 2^32. A negative input, or a result above
    // 2147483647, gives 0.
    const PpmCase cases[] = {
        {0, 0},
        {1, 39},
        {2, 79},  // 78.74 up
        {10, 394},
        {25, 984},  // 984.25 down
        {72, 2835},
        {96, 3780},
        {300, 11811},
        {429496, 16909291},      // the last that 32-bit arithmetic gets right
        {429497, 16909331},      // and the first it would wrap
        {54546084, 2147483622},  // the largest the signed field holds
        {54546085, 0},
        {-1, 0},
        {INT32_MIN, 0},
    };
    for (const PpmCase& c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(savedPixelsPerMetre(c.dpi), c.ppm);
    }
}

// Every header write is tested; the first short one stops the writer.
TEST_F(BitmapHeaders, ShortWriteStopsAtThatWrite)
{
    std::string path = testFilePath(".bmp");
    struct WriteCase {
        const char* name;
        HeaderInput in;
        // Writes in a run without faults. The core layout writes its palette an entry at a time,
        // so 4 bits take 2 + 16 = 18, while the other layouts write theirs in one piece.
        uint32_t writes;
    };
    const WriteCase cases[] = {
        {"40-byte header, palette", {LAYOUT_BMP, 8, 4, 4, 4}, 3},
        {"40-byte header, 24 bits", {LAYOUT_BMP, 24, 4, 4, 12}, 2},
        {"64-byte header, palette", {LAYOUT_OS2_2, 1, 4, 4, 4}, 3},
        {"core header, entry by entry", {LAYOUT_CORE, 1, 4, 4, 4}, 4},
        {"core header 4 bits", {LAYOUT_CORE, 4, 4, 4, 4}, 18},
        {"icon", {LAYOUT_ICO, 4, 4, 4, 4}, 4},
        {"cursor 24 bits", {LAYOUT_CUR, 24, 4, 4, 12}, 3},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop below leaves its last fault set, which must not reach the clean run of the next
        // case. That run confirms the count, so the loop tries each write there is.
        zxkClearFaults();
        zxkResetCalls();
        int32_t rc = 0;
        writeHeaders(path, c.in, &rc);
        EXPECT_EQ(rc, FLT_SUCCESS);
        EXPECT_EQ(zxkCalls(ZXK_FILE_WRITE), c.writes);
        for (uint32_t nth = 1; nth <= c.writes; ++nth) {
            SCOPED_TRACE(nth);
            zxkClearFaults();
            zxkResetCalls();
            zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_SHORT, 1);
            writeHeaders(path, c.in, &rc);
            EXPECT_EQ(rc, FLT_ERR_WRITE);
            // The call count equals the number of the failed write, so nothing was written after
            // it.
            EXPECT_EQ(zxkCalls(ZXK_FILE_WRITE), nth);
        }
    }
}

}  // namespace
