// The load driver over bitmap files and arrays: headers, palettes, masks,
// the target descriptor, and every refusal.
#include "read/readHarness.h"
#include "support/kernelTest.h"

// Loads bitmap files built in memory and compares the return code, the delivered rows and the
// target descriptor with what each file should give. A typical test fills a BmpFixture, lets
// makeBmp turn it into file bytes, makes a target with loadRun (width, height, depth, row size)
// and passes the bytes to run->load. The rows then sit in run->rec and the descriptor in
// run->bitmap. Descriptor fields are often preset to impossible values such as -5, so that a field
// left alone can be told from one that was written. Tests that count kernel calls or plant a fault
// share the kernel's counters, so the point at which those are reset matters.
class BitmapLoad : public KernelTest {};

namespace {

const PaletteEntry* paletteOf(BitmapDesc* bitmap)
{
    return zxkBitmapPalette(bitmap);
}

// Packs a colour as 0xRRGGBB, so red 0x12, green 0x34 and blue 0x56 give 0x123456. The reserved
// byte is left out, which is why the palette test checks it separately.
uint32_t rgbOf(const PaletteEntry& e)
{
    return (uint32_t)e.red << 16 | (uint32_t)e.green << 8 | e.blue;
}

}  // namespace

TEST_F(BitmapLoad, HeaderVariantsLoadTheirRows)
{
    struct VariantCase {
        const char* name;
        BmpFixture fixture;
    };
    // Pixel data must be found through the offset in the file header: the gap of 37 bytes breaks a
    // loader that takes the rows to follow the palette directly. The next-element value 0xFFFFFFF0
    // points far outside the file, so following it could not succeed.
    const VariantCase cases[] = {
        {"40-byte header", {.width = 5, .height = 3, .bpp = 8}},
        {"core header", {.headerSize = 12, .width = 5, .height = 3, .bpp = 8}},
        {"16-byte header", {.headerSize = 16, .width = 5, .height = 3, .bpp = 8}},
        {"20-byte header", {.headerSize = 20, .width = 5, .height = 3, .bpp = 8}},
        {"52-byte header", {.headerSize = 52, .width = 5, .height = 3, .bpp = 24}},
        {"64-byte header", {.headerSize = 64, .width = 5, .height = 3, .bpp = 4}},
        {"108-byte header", {.headerSize = 108, .width = 5, .height = 3, .bpp = 1}},
        {"124-byte header", {.headerSize = 124, .width = 5, .height = 3, .bpp = 32}},
        {"array of a 40-byte header", {.array = true, .width = 5, .height = 3, .bpp = 8}},
        {"array of a core header", {.array = true, .headerSize = 12, .width = 5, .height = 3, .bpp = 8}},
        {"array of a 64-byte header", {.array = true, .headerSize = 64, .width = 5, .height = 3, .bpp = 8}},
        {"gap before the pixel data", {.gap = 37, .width = 5, .height = 3, .bpp = 8}},
        {"array ignores the next element",
         {.array = true, .nextElement = 0xFFFFFFF0, .width = 5, .height = 3, .bpp = 16}},
    };
    // Each case is copied because the table is const and the loop still has to add pixels to the
    // fixture.
    for (VariantCase c : cases) {
        SCOPED_TRACE(c.name);
        // Rows are padded to a multiple of 4 bytes: 5 pixels take 8 bytes at 8 bits, 16 at 24 bits
        // and 4 at 1 bit.
        uint32_t stride = rowBytesOf(c.fixture.width, c.fixture.bpp);
        c.fixture.pixels = patternRows(stride, 3);
        // The target has the size, depth and stride of the file, so the rows must arrive byte for
        // byte, padding included.
        auto run = loadRun(5, 3, c.fixture.bpp, stride);
        EXPECT_EQ(run->load(makeBmp(c.fixture)), FLT_SUCCESS);
        EXPECT_EQ(allRows(run->rec), c.fixture.pixels);
    }
}

TEST_F(BitmapLoad, PaletteRulesOfEachHeader)
{
    struct PaletteCase {
        const char* name;
        BmpFixture fixture;
        uint32_t entriesInFile;  // as the file was written
        // Follows from the depth and not from the file's count: 16 colours used at 8 bits still
        // give 256, and 300 at 4 bits are held to 16.
        int32_t colors;          // handed to the target
        uint32_t blackFrom;      // entries from here on are black
    };
    // clang-format off
    const PaletteCase cases[] = {
        {"colours used 16 at 8 bits", {.width = 2, .height = 1, .bpp = 8, .colorsUsed = 16}, 16,
         256, 16},
        {"colours used above 2^bpp", {.width = 2, .height = 1, .bpp = 4, .colorsUsed = 300}, 16,
         16, 16},
        {"colours used 0 means all", {.width = 2, .height = 1, .bpp = 4}, 16, 16, 16},
        {"core header, 4 bits: 16 entries of 3 bytes",
         {.headerSize = 12, .width = 2, .height = 1, .bpp = 4}, 16, 16, 16},
        {"108-byte header: colours used ignored",
         {.headerSize = 108, .width = 2, .height = 1, .bpp = 4, .colorsUsed = 2}, 16, 16, 16},
        {"1 bit", {.width = 2, .height = 1, .bpp = 1}, 2, 2, 2},
    };
    // clang-format on
    for (PaletteCase c : cases) {
        SCOPED_TRACE(c.name);
        c.fixture.palette = greyPalette(c.entriesInFile);
        // Three different components reveal swapped channels, which a grey entry would hide.
        c.fixture.palette[0] = 0x123456;
        // A non-zero fourth byte in the file makes the later check for reserved == 0 meaningful:
        // the loader has to clear it, not copy it.
        c.fixture.reservedByte = 0x99;
        // One row is enough: 2 pixels at 8, 4 or 1 bits all pad to 4 bytes.
        c.fixture.pixels = Bytes(4, 0);
        Bytes file = makeBmp(c.fixture);
        auto run = loadRun(2, 1, c.fixture.bpp, 4);
        // Gives the descriptor a kernel bitmap whose palette paletteOf can read back after the
        // load. It is declared after run and is therefore destroyed first.
        KernelBitmap target(&run->bitmap, 2, 1, c.fixture.bpp);
        run->bitmap.colors = -5;
        EXPECT_EQ(run->load(file), FLT_SUCCESS);
        EXPECT_EQ(run->bitmap.colors, c.colors);
        const PaletteEntry* pal = paletteOf(&run->bitmap);
        EXPECT_EQ(rgbOf(pal[0]), 0x123456u);
        EXPECT_EQ(rgbOf(pal[1]), c.fixture.palette[1]);
        for (int32_t i = 0; i < c.colors; ++i)
            EXPECT_EQ(pal[i].reserved, 0) << "entry " << i;
        // Does work only in the first case, where entries 16 to 255 are missing from the file and
        // must be black. In the other cases blackFrom equals colors and the loop is empty.
        for (uint32_t i = c.blackFrom; i < (uint32_t)c.colors; ++i)
            EXPECT_EQ(rgbOf(pal[i]), 0u) << "entry " << i;
        EXPECT_EQ(run->rec.rows.size(), 1u);
    }
}

TEST_F(BitmapLoad, ShortPaletteFromTheColoursUsedIsFoundThroughTheOffset)
{
    // 16 entries of an 8-bit palette, then the pixel data: the pixel data
    // offset, not the palette length, says where the rows are.
    BmpFixture fixture{
        .gap = 8, .width = 4, .height = 2, .bpp = 8, .colorsUsed = 16, .pixels = patternRows(4, 2)};
    // The palette takes 16 x 4 = 64 bytes, followed by 8 gap bytes and 8 bytes of rows. Reading a
    // full 256-entry palette of 1024 bytes would run past the end of this file.
    auto run = loadRun(4, 2, 8, 4);
    EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
    EXPECT_EQ(allRows(run->rec), patternRows(4, 2));
}

// The place of the masks depends on the header size, and not simply on it being longer than 40:
// sizes 40, 60 and 64 have them after the header, sizes 52, 56, 108 and 124 inside it. Whichever
// place does not count is filled with garbage or left empty in the longer headers, so reading the
// wrong one fails the case.
TEST_F(BitmapLoad, BitFieldMasks)
{
    // Garbage where a header of 40 bytes would keep its masks: pixel bytes
    // or a gap, which must not decide anything for the longer headers.
    const std::vector<uint32_t> garbage = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F};
    // Two little-endian pixels, 0xF800 and 0x07E0: full red and full green in 5-6-5.
    const Bytes pixels16 = bytesOf({0x00, 0xF8, 0xE0, 0x07});
    // The same two colours in 5-5-5, 0x7C00 and 0x03E0. Red moves down one bit, and green drops
    // from 6 bits to 5.
    const Bytes as555 = bytesOf({0x00, 0x7C, 0xE0, 0x03});
    struct MaskCase {
        const char* name;
        uint16_t bpp;
        uint32_t headerSize;
        // A fourth value is the alpha mask. The 5-5-5 and 8-8-8 cases show that its presence does
        // not stop a load.
        std::vector<uint32_t> headerMasks;  // inside the header, from byte 40
        std::vector<uint32_t> masks;        // after the header
        int32_t rc;
        bool converted;  // 16 bits: the row arrives as 5-5-5
    };
    // clang-format off
    const MaskCase cases[] = {
        {"5-5-5", 16, 40, {}, {0x7C00, 0x03E0, 0x001F}, FLT_SUCCESS, false},
        {"5-6-5", 16, 40, {}, {0xF800, 0x07E0, 0x001F}, FLT_SUCCESS, true},
        {"5-6-5 reversed", 16, 40, {}, {0x001F, 0x07E0, 0xF800}, FLT_ERR_FORMAT, false},
        {"8-8-8", 32, 40, {}, {0xFF0000, 0xFF00, 0xFF}, FLT_SUCCESS, false},
        {"8-8-8 in another order", 32, 40, {}, {0xFF, 0xFF00, 0xFF0000}, FLT_ERR_FORMAT, false},
        {"5-6-5 masks at 32 bits", 32, 40, {}, {0xF800, 0x07E0, 0x001F}, FLT_ERR_FORMAT, false},
        {"8-8-8 masks at 16 bits", 16, 40, {}, {0xFF0000, 0xFF00, 0xFF}, FLT_ERR_FORMAT, false},
        {"bit fields at 24 bits", 24, 40, {}, {0xFF0000, 0xFF00, 0xFF}, FLT_ERR_FORMAT, false},
        {"masks cut short", 16, 40, {}, {0x7C00, 0x03E0}, FLT_ERR_READ, false},
        {"64-byte header: masks after it", 16, 64, garbage, {0xF800, 0x07E0, 0x001F},
         FLT_SUCCESS, true},
        {"60-byte header: masks after it", 32, 60, garbage, {0xFF0000, 0xFF00, 0xFF},
         FLT_SUCCESS, false},
        {"52-byte header at 16 bits", 16, 52, {0xF800, 0x07E0, 0x001F}, garbage, FLT_SUCCESS,
         true},
        {"52-byte header at 32 bits", 32, 52, {0xFF0000, 0xFF00, 0xFF}, garbage, FLT_SUCCESS,
         false},
        {"56-byte header at 16 bits, alpha mask", 16, 56, {0x7C00, 0x03E0, 0x001F, 0x8000},
         garbage, FLT_SUCCESS, false},
        {"56-byte header at 32 bits, alpha mask", 32, 56, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         garbage, FLT_SUCCESS, false},
        {"108-byte header at 16 bits", 16, 108, {0xF800, 0x07E0, 0x001F}, garbage, FLT_SUCCESS,
         true},
        {"108-byte header at 32 bits, nothing after it", 32, 108,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, FLT_SUCCESS, false},
        {"124-byte header at 16 bits, nothing after it", 16, 124, {0x7C00, 0x03E0, 0x001F}, {},
         FLT_SUCCESS, false},
        {"124-byte header at 32 bits", 32, 124, {0xFF0000, 0xFF00, 0xFF}, garbage, FLT_SUCCESS,
         false},
        {"108-byte header with refused masks, good ones after", 16, 108,
         {0x001F, 0x07E0, 0xF800}, {0xF800, 0x07E0, 0x001F}, FLT_ERR_FORMAT, false},
        {"124-byte header with 4-4-4 masks", 16, 124, {0x0F00, 0x00F0, 0x000F, 0xF000}, {},
         FLT_ERR_FORMAT, false},
    };
    // clang-format on
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t stride = rowBytesOf(2, c.bpp);
        BmpFixture fixture{
            .headerSize = c.headerSize,
            .width = 2,
            .height = 1,
            .bpp = c.bpp,
            .compression = 3,
            .masks = c.masks,
            .headerMasks = c.headerMasks};
        // The cut-short case must end after its two masks. With pixels16 added, those 4 bytes
        // would complete the 12 bytes of masks and there would be no read error.
        if (c.rc != FLT_ERR_READ)
            fixture.pixels = c.bpp == 16 ? pixels16 : patternRows(stride, 1);
        auto run = loadRun(2, 1, c.bpp, stride);
        run->bitmap.colors = -5;
        EXPECT_EQ(run->load(makeBmp(fixture)), c.rc);
        // Has to be an ASSERT, since rows[0] is read below. It also ends the test for the cases
        // that remain.
        ASSERT_EQ(run->rec.rows.size(), c.rc == FLT_SUCCESS ? 1u : 0u);
        // A successful load at 16 or 32 bits writes 0 because there is no palette; a refused one
        // must leave the preset -5.
        EXPECT_EQ(run->bitmap.colors, c.rc == FLT_SUCCESS ? 0 : -5);
        if (c.rc == FLT_SUCCESS)
            EXPECT_EQ(run->rec.rows[0].bytes, c.converted ? as555 : fixture.pixels);
    }
}

TEST_F(BitmapLoad, BitFieldsAtEightBitsReadNoMasks)
{
    // At 8 bits, compression 3 is decoded as run-length data. The pair 4, 9 is a run of four
    // pixels of value 9, and 0, 1 ends the bitmap, which gives 9 9 9 9.
    BmpFixture fixture{
        .width = 4, .height = 1, .bpp = 8, .compression = 3, .pixels = bytesOf({4, 9, 0, 1})};
    auto run = loadRun(4, 1, 8, 4);
    EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
    EXPECT_EQ(run->rec.rows[0].bytes, bytesOf({9, 9, 9, 9}));
}

TEST_F(BitmapLoad, TargetDescriptorTakesViewResolutionAndOrder)
{
    struct TargetCase {
        const char* name;
        BmpFixture fixture;
        // Put into the descriptor before the load. The values 0 and 1 are kept at whatever depth
        // the case uses; -1 and 7 are replaced according to the depth, by 0 at 4 bits and by 1 at
        // 16 and 24 bits.
        int32_t callerOrder;
        int32_t view;
        int32_t order;
        // Pixels per metre times 0.0254, rounded to nearest: 984 gives 24.99 and so 25, where
        // cutting off would give 24. 30,000,000 gives 762000, though a product such as 30,000,000
        // x 254 no longer fits in 32 bits. K means the field must stay untouched, as with a zero
        // in a 40-byte header; a 64-byte header does write its zeros. After the 20-byte header the
        // extra values put 984 at bytes 24 and 28, just where a 40-byte header keeps its
        // resolution.
        int32_t xDpi;
        int32_t yDpi;
    };
    const int32_t K = -3;  // what the target held before
    // clang-format off
    const TargetCase cases[] = {
        {"394 and 984 ppm", {.width = 2, .height = 2, .bpp = 24, .xPixelsPerMetre = 394, .yPixelsPerMetre = 984},
         -1, VIEW_BOTTOM_LEFT, 1, 10, 25},
        {"only the vertical resolution", {.width = 2, .height = 2, .bpp = 24, .yPixelsPerMetre = 984},
         -1, VIEW_BOTTOM_LEFT, 1, K, 25},
        {"30,000,000 ppm", {.width = 2, .height = 2, .bpp = 24, .xPixelsPerMetre = 30000000, .yPixelsPerMetre = 3},
         -1, VIEW_BOTTOM_LEFT, 1, 762000, 0},
        {"64-byte header with zero resolution", {.headerSize = 64, .width = 2, .height = 2, .bpp = 24},
         -1, VIEW_BOTTOM_LEFT, 1, 0, 0},
        {"20-byte header has no resolution",
         {.headerSize = 20, .width = 2, .height = 2, .bpp = 24, .masks = {0, 984, 984}}, -1,
         VIEW_BOTTOM_LEFT, 1, K, K},
        {"core header leaves both", {.headerSize = 12, .width = 2, .height = 2, .bpp = 24},
         -1, VIEW_BOTTOM_LEFT, 1, K, K},
        {"top-down", {.width = 2, .height = -2, .bpp = 24}, -1, VIEW_TOP_LEFT, 1, K, K},
        {"caller's order 1 stays at 8 bits", {.width = 2, .height = 2, .bpp = 8}, 1,
         VIEW_BOTTOM_LEFT, 1, K, K},
        {"caller's order 0 stays at 24 bits", {.width = 2, .height = 2, .bpp = 24}, 0,
         VIEW_BOTTOM_LEFT, 0, K, K},
        {"order -1 becomes 0 at 4 bits", {.width = 2, .height = 2, .bpp = 4}, -1,
         VIEW_BOTTOM_LEFT, 0, K, K},
        {"order 7 becomes 1 at 16 bits", {.width = 2, .height = 2, .bpp = 16}, 7,
         VIEW_BOTTOM_LEFT, 1, K, K},
    };
    // clang-format on
    for (TargetCase c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t stride = rowBytesOf(2, c.fixture.bpp);
        c.fixture.pixels = patternRows(stride, 2);
        auto run = loadRun(2, 2, c.fixture.bpp, stride);
        run->bitmap.order = c.callerOrder;
        run->bitmap.viewPerspective = K;
        run->bitmap.xResolution = K;
        run->bitmap.yResolution = K;
        EXPECT_EQ(run->load(makeBmp(c.fixture)), FLT_SUCCESS);
        EXPECT_EQ(run->bitmap.viewPerspective, c.view);
        EXPECT_EQ(run->bitmap.order, c.order);
        EXPECT_EQ(run->bitmap.xResolution, c.xDpi);
        EXPECT_EQ(run->bitmap.yResolution, c.yDpi);
        EXPECT_EQ(run->rec.rows.size(), 2u);
    }
}

TEST_F(BitmapLoad, TopDownHeightLoadsItsAbsoluteValue)
{
    // The target is given the positive height, because the sign in the file only tells which row
    // comes first.
    auto run = loadRun(4, 100, 8, 4);
    EXPECT_EQ(run->load(makeBmp({.width = 4, .height = -100, .bpp = 8, .pixels = patternRows(4, 100)})),
              FLT_SUCCESS);
    EXPECT_EQ(run->rec.rows.size(), 100u);
    EXPECT_EQ(run->bitmap.viewPerspective, VIEW_TOP_LEFT);
}

TEST_F(BitmapLoad, RowsGoToTheKernelBitmap)
{
    BmpFixture fixture{.width = 3, .height = 2, .bpp = 24, .pixels = patternRows(12, 2)};
    auto run = loadRun(3, 2, 24, 12);
    KernelBitmap target(&run->bitmap, 3, 2, 24);
    // Replaces the recorder with the kernel's own row sink, so the result is read from the bitmap
    // and not from run->rec. Checking row 1 also shows that rows are placed by their index, which
    // row 0 could not.
    run->params.rowCallback = zxkRowSink;
    run->params.rowCallbackData = 0;
    EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
    EXPECT_EQ(Bytes(zxkBitmapRow(&run->bitmap, 1), zxkBitmapRow(&run->bitmap, 1) + 12),
              patternRow(12, 1));
}

TEST_F(BitmapLoad, WiderTargetGetsFileRowsPaddedWithZeros)
{
    // The file is 3 pixels wide at 8 bits (stride 4); the target 9 pixels.
    auto run = loadRun(9, 3, 8, 36);
    EXPECT_EQ(run->load(makeBmp({.width = 3, .height = 3, .bpp = 8, .pixels = patternRows(4, 3)})),
              FLT_SUCCESS);
    ASSERT_EQ(run->rec.rows.size(), 3u);
    for (uint32_t r = 0; r < 3; ++r) {
        // The file row arrives whole, its padding byte included, and bytes 4 to 35 must be zero.
        Bytes want = patternRow(4, r);
        want.resize(36, 0);
        EXPECT_EQ(run->rec.rows[r].bytes, want) << "row " << r;
    }
}

TEST_F(BitmapLoad, WiderTargetOfRunLengthDataKeepsTheFileStride)
{
    auto run = loadRun(12, 2, 8, 48);
    // The run of nine 5s is longer than the file's row of 4 pixels. It must stop there although
    // the target has room for 12, so bytes 4 to 8 stay zero. The pair 0, 0 ends the row, 2, 6
    // writes two 6s, and 0, 1 ends the bitmap.
    BmpFixture fixture{
        .width = 4, .height = 2, .bpp = 8, .compression = 1, .pixels = bytesOf({9, 5, 0, 0, 2, 6, 0, 1})};
    EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
    Bytes first(48, 0);
    first[0] = first[1] = first[2] = first[3] = 5;
    Bytes second(48, 0);
    second[0] = second[1] = 6;
    ASSERT_EQ(run->rec.rows.size(), 2u);
    EXPECT_EQ(run->rec.rows[0].bytes, first);
    EXPECT_EQ(run->rec.rows[1].bytes, second);
}

TEST_F(BitmapLoad, CompressionWithoutADecoderIsRefused)
{
    for (uint32_t compression : {4u, 5u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(compression);
        Bytes file = makeBmp(
            {.width = 4, .height = 2, .bpp = 24, .compression = compression, .pixels = patternRows(12, 2)});
        auto run = loadRun(4, 2, 24, 12);
        EXPECT_EQ(run->load(file), FLT_ERR_FORMAT);
        EXPECT_TRUE(run->rec.rows.empty());
        // Reading the information of the same file succeeds and reports FMT_BMP_RLE, so a success
        // there does not mean that the file can be loaded.
        auto info = runInfo(file);
        EXPECT_EQ(info->rc, FLT_SUCCESS);
        EXPECT_EQ(info->info.formatId, FMT_BMP_RLE);
    }
}

TEST_F(BitmapLoad, DimensionsNoLoadCanTakeAreRefusedBeforeAnyAllocation)
{
    struct SizeCase {
        const char* name;
        BmpFixture fixture;
        int32_t targetWidth;
    };
    // Height -2^31 has no positive counterpart in 32 bits. A width of 0x7FFFFFFF at 32 bits needs
    // over 8 GB per row. With 0x20000000 pixels at 1 bit the stride is only 0x4000000 bytes, so
    // that refusal has to come from the size of the row buffer and not from the stride.
    const SizeCase cases[] = {
        {"negative width", {.width = -127, .height = 4, .bpp = 24}, 4},
        {"height -2^31", {.width = 4, .height = INT32_MIN, .bpp = 24}, 4},
        {"stride past 2^31", {.width = 0x7FFFFFFF, .height = 1, .bpp = 32}, 4},
        {"row buffer past 2^31", {.width = 0x20000000, .height = 1, .bpp = 1}, 4},
        {"target row buffer past 2^31", {.width = 4, .height = 1, .bpp = 8}, 0x20000000},
        {"negative width at 8 bits", {.width = -1, .height = 1, .bpp = 8}, 4},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = loadRun(c.targetWidth, 4, c.fixture.bpp, 4);
        run->bitmap.colors = -5;
        Bytes file = makeBmp(c.fixture);
        // Comes after loadRun and makeBmp, so that the count below covers the load alone.
        zxkResetCalls();
        EXPECT_EQ(run->load(file), FLT_ERR_FORMAT);
        EXPECT_EQ(zxkCalls(ZXK_MEM_ALLOC), 0u);
        EXPECT_EQ(run->bitmap.colors, -5);
        EXPECT_TRUE(run->rec.rows.empty());
    }
}

TEST_F(BitmapLoad, HugeButWellFormedHeaderFailsOnItsMissingRows)
{
    // 3,000,000 x 2,000,000 at 24 bits: rows fit, the file does not hold them.
    auto run = loadRun(3000000, 2000000, 24, 0);
    EXPECT_EQ(run->load(makeBmp(
                  {.width = 3000000, .height = 2000000, .bpp = 24, .pixels = Bytes(100, 1)})),
              FLT_ERR_READ);
    EXPECT_TRUE(run->rec.rows.empty());
}

TEST_F(BitmapLoad, RefusalsOfTheHeaderPath)
{
    struct RefusalCase {
        const char* name;
        Bytes file;
        int32_t rc;
    };
    Bytes bm = makeBmp({.width = 2, .height = 2, .bpp = 24, .pixels = patternRows(8, 2)});
    // Keeps the first n bytes; n must not exceed the size of b.
    auto cut = [&](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + (long)n); };
    Bytes badArray = makeBmp({.array = true, .width = 2, .height = 2, .bpp = 24});
    badArray[1] = 'X';
    badArray[0] = 'B';
    // Stored little-endian, 0x4142 reads "BA", so the element inside the array claims to be an
    // array itself.
    Bytes arrayOfOther = makeBmp({.signature = 0x4142, .array = true, .width = 2, .height = 2, .bpp = 24});
    Bytes core = makeBmp({.headerSize = 12, .width = 2, .height = 2, .bpp = 24});
    Bytes other = makeBmp({.headerSize = 64, .width = 2, .height = 2, .bpp = 24});
    // Without colours used, the palette has 256 entries. Cutting 8 + 100 bytes removes both rows
    // and the last 25 entries, so the file ends inside the palette. The two palettes below have no
    // rows behind them, and cutting 10 bytes is enough.
    Bytes pal = makeBmp({.width = 2, .height = 2, .bpp = 8, .pixels = patternRows(4, 2)});
    Bytes corePal = makeBmp({.headerSize = 12, .width = 2, .height = 2, .bpp = 8});
    Bytes otherPal = makeBmp({.headerSize = 64, .width = 2, .height = 2, .bpp = 8});
    // The code tells how far the load got: a damaged or unsupported header gives FLT_ERR_FORMAT, a
    // palette or rows that end early give FLT_ERR_READ. An offset of 2^31 fails as a seek, while
    // 5000 is reported by the read.
    const RefusalCase cases[] = {
        {"a single byte", bytesOf({'B'}), FLT_ERR_FORMAT},
        {"only BM", bytesOf({'B', 'M'}), FLT_ERR_FORMAT},
        {"empty file", Bytes{}, FLT_ERR_FORMAT},
        {"unknown signature", bytesOf({'G', 'I', 'F', '8', '9', 'a'}), FLT_ERR_FORMAT},
        {"file header cut", cut(bm, 10), FLT_ERR_FORMAT},
        {"first 12 header bytes cut", cut(bm, 20), FLT_ERR_FORMAT},
        {"40-byte header cut", cut(bm, 40), FLT_ERR_FORMAT},
        {"core header cut", cut(core, 25), FLT_ERR_FORMAT},
        {"64-byte header cut", cut(other, 60), FLT_ERR_FORMAT},
        {"array header cut", cut(makeBmp({.array = true}), 10), FLT_ERR_FORMAT},
        {"array element is not BM", arrayOfOther, FLT_ERR_FORMAT},
        {"BA then not BA at byte 0", badArray, FLT_ERR_FORMAT},
        {"file header of an array cut", cut(makeBmp({.array = true}), 20), FLT_ERR_FORMAT},
        {"header size 15", makeBmp({.headerSize = 15, .width = 2, .height = 2, .bpp = 24}), FLT_ERR_FORMAT},
        {"header size 0", makeBmp({.headerSize = 4, .headerSizeField = 0xFFFFFFF0, .width = 2}), FLT_ERR_FORMAT},
        {"header size 2^32 - 1 cannot be skipped",
         makeBmp({.headerSize = 64, .headerSizeField = 0xFFFFFFFF, .width = 2, .height = 2, .bpp = 24}),
         FLT_ERR_FORMAT},
        {"depth 2", makeBmp({.width = 2, .height = 2, .bpp = 2}), FLT_ERR_FORMAT},
        {"depth 0", makeBmp({.width = 2, .height = 2, .bpp = 0}), FLT_ERR_FORMAT},
        {"depth 64", makeBmp({.width = 2, .height = 2, .bpp = 64}), FLT_ERR_FORMAT},
        {"palette cut", cut(pal, pal.size() - 8 - 100), FLT_ERR_READ},
        {"core palette cut", cut(corePal, corePal.size() - 10), FLT_ERR_READ},
        {"other palette cut", cut(otherPal, otherPal.size() - 10), FLT_ERR_READ},
        {"pixel data offset past 2^31",
         makeBmp({.dataOffset = 0x80000000, .width = 2, .height = 2, .bpp = 24}), FLT_ERR_SEEK},
        {"pixel data offset past the end",
         makeBmp({.dataOffset = 5000, .width = 2, .height = 2, .bpp = 24}), FLT_ERR_READ},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = loadRun(2, 2, 24, 8);
        run->bitmap.colors = -5;
        run->bitmap.viewPerspective = -5;
        int32_t rc = run->load(c.file);
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(run->rec.rows.empty());
        // The descriptor is checked except where the rows themselves could not be read, since it
        // may be filled in by then. The test looks for "palette" in the case name, so a new case
        // with FLT_ERR_READ is checked or skipped according to its name.
        if (c.rc != FLT_ERR_READ || std::string(c.name).find("palette") != std::string::npos) {
            EXPECT_EQ(run->bitmap.colors, -5) << "target changed on failure";
            EXPECT_EQ(run->bitmap.viewPerspective, -5);
        }
    }
}

TEST_F(BitmapLoad, TargetDepthIsCheckedBeforeTheFileIsOpened)
{
    for (int32_t bpp : {2, 0, -8, 64, 3}) {
        SCOPED_TRACE(bpp);
        auto run = loadRun(2, 2, bpp, 8);
        // The file is valid at 24 bits, so only the target's depth can cause the refusal.
        EXPECT_EQ(run->load(makeBmp({.width = 2, .height = 2, .bpp = 24})), FLT_ERR_BPP);
        EXPECT_EQ(zxkCalls(ZXK_FILE_OPEN), 0u);
        EXPECT_EQ(zxkCalls(ZXK_GET_SERVICE_TABLE), 1u);
        // The counts add up over loads; without this the second depth would see two service table
        // calls instead of one.
        zxkResetCalls();
    }
}

TEST_F(BitmapLoad, FileThatCannotBeOpened)
{
    auto run = loadRun(2, 2, 24, 8);
    // Calls fltLoad directly, because run->load takes file contents and here the name must lead to
    // no file.
    run->params.fileName = "/nonexistent/zxbmp/none.bmp";
    EXPECT_EQ(fltLoad(&run->params), FLT_ERR_OPEN_READ);
}

TEST_F(BitmapLoad, KernelFailuresOnTheHeaderPath)
{
    struct KernelCase {
        const char* name;
        BmpFixture fixture;
        ZxkService service;
        // Counts calls of the service from 1 within one load. A seek added to or removed from the
        // header path shifts these numbers, and the cases then hit another call. An array reaches
        // its header start with the second seek, a plain file with the third. A failed skip over a
        // long header counts as a format error, not as a seek error.
        uint32_t nth;
        int32_t rc;
    };
    // clang-format off
    const KernelCase cases[] = {
        // Seeks: 1 back to 0 after the signature, 2 to 0 again, 3 forward to 14.
        {"seek to the header start misses", {.width = 2, .height = 2, .bpp = 24}, ZXK_FILE_SEEK, 3,
         FLT_ERR_SEEK},
        {"array seek to the header start misses", {.array = true, .width = 2, .height = 2, .bpp = 24},
         ZXK_FILE_SEEK, 2, FLT_ERR_SEEK},
        {"skip over a long header fails", {.headerSize = 100, .width = 2, .height = 2, .bpp = 24},
         ZXK_FILE_SEEK, 4, FLT_ERR_FORMAT},
        {"seek to the pixel data misses", {.gap = 4, .width = 2, .height = 2, .bpp = 24},
         ZXK_FILE_SEEK, 5, FLT_ERR_SEEK},
        {"core palette buffer", {.headerSize = 12, .width = 2, .height = 2, .bpp = 8}, ZXK_MEM_ALLOC,
         1, FLT_ERR_NOMEM},
        {"other palette buffer", {.headerSize = 64, .width = 2, .height = 2, .bpp = 8}, ZXK_MEM_ALLOC,
         1, FLT_ERR_NOMEM},
    };
    // clang-format on
    for (KernelCase c : cases) {
        SCOPED_TRACE(c.name);
        c.fixture.pixels = patternRows(rowBytesOf(2, c.fixture.bpp), 2);
        auto run = loadRun(2, 2, c.fixture.bpp, 8);
        Bytes file = makeBmp(c.fixture);
        // Clears the calls made so far before the fault is planted, so that nth refers to the
        // load.
        zxkResetCalls();
        zxkFault(c.service, c.nth, ZXK_FAULT_FAIL, 0);
        EXPECT_EQ(run->load(file), c.rc);
        // Shows that the planned call was really reached and that the error code did not come from
        // somewhere else.
        EXPECT_TRUE(zxkFaultFired());
        EXPECT_TRUE(run->rec.rows.empty());
        // Keeps the fault from reaching into the next case.
        zxkClearFaults();
    }
}

TEST_F(BitmapLoad, ShortHeadersHaveNoCompressionField)
{
    // After a 16-byte header the next 4 bytes (here 01 00 00 00, skipped by
    // the pixel data offset) would read as RLE8 if taken for compression.
    BmpFixture fixture{
        .gap = 0, .headerSize = 16, .width = 2, .height = 2, .bpp = 24, .masks = {1}, .pixels = patternRows(8, 2)};
    auto run = loadRun(2, 2, 24, 8);
    // The rows start at byte 34: 14 for the file header, 16 for the bitmap header and 4 for the
    // value to be skipped.
    EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
    EXPECT_EQ(allRows(run->rec), patternRows(8, 2));
    // Only this flag is compared, as the row may carry others. It confirms that the data was taken
    // as uncompressed.
    EXPECT_EQ(run->rec.rows[0].flags & ROW_NOT_RLE, ROW_NOT_RLE);
}
