// Headerless pixel data that the kernel describes itself.
#include "read/readHarness.h"
#include "support/kernelTest.h"

// Loads headerless pixel data through fltLoad and compares the rows that reach the recorder with
// the bytes written to the file. The file describes nothing itself, so size, depth, format, masks,
// palette and data offset come from the records of the request. rawRun builds that request, a test
// then adjusts its records, and load normally writes the bytes to a temporary file and runs the
// module. Settings therefore have to be in place before load is called.
class RawLoad : public KernelTest {};

namespace {

// loadRun presets FMT_BMP, so the format id is replaced here, before the load. rowBytes only tells
// the recorder how many bytes to copy from each row it is handed; it does not set the stride the
// module works with, and must not exceed the row buffer.
std::unique_ptr<LoadRun> rawRun(int32_t formatId, int32_t width, int32_t height, int32_t bpp,
                                uint32_t rowBytes)
{
    auto run = loadRun(width, height, bpp, rowBytes);
    run->info.formatId = formatId;
    return run;
}

}  // namespace

TEST_F(RawLoad, PlainRowsFromTheStartOfTheFile)
{
    auto run = rawRun(FMT_RAW, 4, 2, 24, 12);
    EXPECT_EQ(run->load(patternRows(12, 2)), FLT_SUCCESS);
    EXPECT_EQ(allRows(run->rec), patternRows(12, 2));
    EXPECT_EQ(zxkCalls(ZXK_BITMAP_SET_PALETTE), 0u);
    EXPECT_EQ(zxkCalls(ZXK_GET_SERVICE_TABLE), 0u);
}

TEST_F(RawLoad, DataOffsetIsUsedOnlyWhenAsked)
{
    // The 0xEE filler differs from the pattern bytes, which run from 1 to 18 here, so a row read
    // from the wrong place shows.
    Bytes file(118, 0xEE);
    appendBytes(file, patternRows(4, 3));
    auto run = rawRun(FMT_RAW, 4, 3, 8, 4);
    run->params.useDataOffset = 1;
    run->raw.dataOffset = 118;
    EXPECT_EQ(run->load(file), FLT_SUCCESS);
    EXPECT_EQ(allRows(run->rec), patternRows(4, 3));

    // Same file with dataOffset set but useDataOffset left at 0: reading starts at byte 0, so the
    // row is four filler bytes.
    auto atZero = rawRun(FMT_RAW, 4, 1, 8, 4);
    atZero->raw.dataOffset = 118;
    EXPECT_EQ(atZero->load(file), FLT_SUCCESS);
    EXPECT_EQ(atZero->rec.rows[0].bytes, Bytes(4, 0xEE));
}

TEST_F(RawLoad, SixteenBitMasks)
{
    struct MaskCase {
        const char* name;
        uint32_t flags;
        uint32_t red, green, blue;
        int32_t rc;
        Bytes row;
    };
    // Two little-endian pixels, 0xF800 and 0x07E0. Under 5-6-5 masks they are full red and full
    // green, which in 5-5-5 become 0x7C00 and 0x03E0 (green drops from 63 to 31), stored as 00 7C
    // E0 03. With 5-5-5 masks, or masks not flagged as given, the bytes pass unchanged.
    const Bytes stored = bytesOf({0x00, 0xF8, 0xE0, 0x07});
    const MaskCase cases[] = {
        {"5-6-5 given", RAW_MASKS_GIVEN, 0xF800, 0x07E0, 0x001F, FLT_SUCCESS,
         bytesOf({0x00, 0x7C, 0xE0, 0x03})},
        {"5-5-5 given", RAW_MASKS_GIVEN, 0x7C00, 0x03E0, 0x001F, FLT_SUCCESS, stored},
        {"4-4-4 given", RAW_MASKS_GIVEN, 0xF00, 0xF0, 0xF, FLT_ERR_FORMAT, {}},
        {"masks not given", 0, 0xF800, 0x07E0, 0x001F, FLT_SUCCESS, stored},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = rawRun(FMT_RAW_BITFIELDS, 2, 1, 16, 4);
        run->raw.rawFlags = c.flags;
        run->raw.redMask = c.red;
        run->raw.greenMask = c.green;
        run->raw.blueMask = c.blue;
        EXPECT_EQ(run->load(stored), c.rc);
        if (c.rc == FLT_SUCCESS)
            EXPECT_EQ(run->rec.rows[0].bytes, c.row);
        else
            EXPECT_TRUE(run->rec.rows.empty());
    }
}

TEST_F(RawLoad, FormatMapsToTheDecoderThatDepthRefines)
{
    struct FormatCase {
        const char* name;
        int32_t formatId;
        int32_t bpp;
        Bytes stream;
        Bytes row;
        uint32_t flags;
    };
    // The stream 3, 7, 0, 1 is a run of three 7s and an end-of-bitmap code, so the fourth pixel
    // stays 0. For RLE4 the count is in pixels: three from 0x12 give the nibbles 1, 2, 1, stored
    // as 0x12, 0x10.
    const FormatCase cases[] = {
        {"RLE8", FMT_RAW_RLE8, 8, bytesOf({3, 7, 0, 1}), bytesOf({7, 7, 7, 0}), 0x0F},
        {"RLE4", FMT_RAW_RLE4, 4, bytesOf({3, 0x12, 0, 1}), bytesOf({0x12, 0x10, 0, 0}), 0x0F},
        {"bit fields at 8 bits decode as RLE8", FMT_RAW_BITFIELDS, 8, bytesOf({3, 7, 0, 1}),
         bytesOf({7, 7, 7, 0}), 0x0F},
        {"RLE4 id at 8 bits decodes as RLE8", FMT_RAW_RLE4, 8, bytesOf({3, 7, 0, 1}),
         bytesOf({7, 7, 7, 0}), 0x0F},
        {"RLE8 id at 24 bits still decodes", FMT_RAW_RLE8, 24, bytesOf({3, 7, 0, 1}),
         bytesOf({7, 7, 7, 0}), 0x0F},
        {"plain at 2 bits", FMT_RAW, 2, bytesOf({0xAB, 0xCD, 0xEF, 0x01}),
         bytesOf({0xAB, 0xCD, 0xEF, 0x01}), 0x2F},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = rawRun(c.formatId, 4, 1, c.bpp, 4);
        EXPECT_EQ(run->load(c.stream), FLT_SUCCESS);
        ASSERT_EQ(run->rec.rows.size(), 1u);
        EXPECT_EQ(run->rec.rows[0].bytes, c.row);
        EXPECT_EQ(run->rec.rows[0].flags, c.flags);
    }
}

TEST_F(RawLoad, PaletteGivenOrFilledGoesToTheBitmapByItsColors)
{
    for (bool given : {false, true}) {
        SCOPED_TRACE(given);
        auto run = rawRun(FMT_RAW, 4, 1, 8, 4);
        KernelBitmap target(&run->bitmap, 4, 1, 8);
        // The given palette has 256 entries, and colors limits how many are used. Its entry 16
        // holds blue 16, green 1 and red 2, so copying one entry too many would show as a nonzero
        // value at index 16.
        run->bitmap.colors = 16;
        // Clears the counts after the bitmap is set up, so that only calls made by the load are
        // checked below.
        zxkResetCalls();
        if (given) {
            run->raw.rawFlags = RAW_PALETTE_GIVEN;
            for (int i = 0; i < 256; ++i)
                run->raw.palette[i] = PaletteEntry{(uint8_t)i, 1, 2, 0};
        }
        EXPECT_EQ(run->load(Bytes(4, 1)), FLT_SUCCESS);
        const PaletteEntry* pal = zxkBitmapPalette(&run->bitmap);
        EXPECT_EQ(zxkCalls(ZXK_PALETTE_FILL), given ? 0u : 1u);
        EXPECT_EQ(pal[15].blue, given ? 15 : pal[15].blue);
        if (given)
            EXPECT_EQ(pal[15].green, 1);
        EXPECT_EQ(pal[16].blue | pal[16].green | pal[16].red, 0) << "only 16 entries go over";
    }
}

TEST_F(RawLoad, FailedOpenStillSetsThePalette)
{
    auto run = rawRun(FMT_RAW_RLE4, 4, 1, 4, 4);
    run->params.fileName = "/nonexistent/zxbmp/raw.bin";
    run->bitmap.colors = 16;
    // Calls fltLoad directly, because load would replace fileName with the path of its temporary
    // file.
    EXPECT_EQ(fltLoad(&run->params), FLT_ERR_OPEN_READ);
    EXPECT_EQ(zxkCalls(ZXK_BITMAP_SET_PALETTE), 1u);
}

TEST_F(RawLoad, TargetDepthIsNotCheckedAndNoTableIsFilled)
{
    auto run = rawRun(FMT_RAW_RLE4, 4, 1, 2, 4);
    EXPECT_EQ(run->load(bytesOf({0, 1})), FLT_SUCCESS);
    EXPECT_EQ(zxkCalls(ZXK_GET_SERVICE_TABLE), 0u);
}

TEST_F(RawLoad, ShortDataAndNegativeWidths)
{
    // The file holds one of three rows. It is handed over before the read error is returned, so a
    // failed load can already have delivered rows.
    auto shortRun = rawRun(FMT_RAW, 4, 3, 8, 4);
    EXPECT_EQ(shortRun->load(patternRows(4, 1)), FLT_ERR_READ);
    EXPECT_EQ(shortRun->rec.rows.size(), 1u);

    auto negative = rawRun(FMT_RAW, -4, 3, 8, 4);
    EXPECT_EQ(negative->load(patternRows(4, 3)), FLT_ERR_FORMAT);
    EXPECT_TRUE(negative->rec.rows.empty());
}

TEST_F(RawLoad, DepthWithoutARowLayoutHandsOverBlankRows)
{
    // The stored pattern has no zero byte, so 16 zero bytes show that nothing from the file
    // reached the rows.
    for (int32_t bpp : {3, 12, -1}) {
        SCOPED_TRACE(bpp);
        auto run = rawRun(FMT_RAW, 4, 2, bpp, 8);
        EXPECT_EQ(run->load(patternRows(8, 2)), FLT_SUCCESS);
        ASSERT_EQ(run->rec.rows.size(), 2u);
        EXPECT_EQ(allRows(run->rec), Bytes(16, 0));
    }
}

TEST_F(RawLoad, DataOffsetTheSeekDoesNotReachIsASeekError)
{
    Bytes file(30, 0xEE);
    appendBytes(file, patternRows(4, 2));
    struct OffsetCase {
        const char* name;
        int32_t dataOffset;
        bool seekFails;
        int32_t rc;
    };
    const OffsetCase cases[] = {
        {"negative offset", -1, false, FLT_ERR_SEEK},
        {"offset -2^31", INT32_MIN, false, FLT_ERR_SEEK},
        {"the seek fails", 30, true, FLT_ERR_SEEK},
        {"offset reached", 30, false, FLT_SUCCESS},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = rawRun(FMT_RAW, 4, 2, 8, 4);
        run->params.useDataOffset = 1;
        run->raw.dataOffset = c.dataOffset;
        // The offset itself is good, as the next case shows; only the injected fault makes this
        // load fail.
        if (c.seekFails)
            zxkFault(ZXK_FILE_SEEK, 1, ZXK_FAULT_FAIL, 0);
        EXPECT_EQ(run->load(file), c.rc);
        if (c.rc == FLT_SUCCESS)
            EXPECT_EQ(allRows(run->rec), patternRows(4, 2));
        else
            EXPECT_TRUE(run->rec.rows.empty());
        // Without this an armed fault could carry over into the next case, which needs its seek to
        // work.
        zxkClearFaults();
    }
    // Past the end of the file the seek lands and the rows are missing.
    auto beyond = rawRun(FMT_RAW, 4, 1, 8, 4);
    beyond->params.useDataOffset = 1;
    // The file has 38 bytes. Unlike the short three-row load, which ends in FLT_ERR_READ, this
    // one-row load succeeds and hands over a zero row.
    beyond->raw.dataOffset = 1000;
    EXPECT_EQ(beyond->load(file), FLT_SUCCESS);
    ASSERT_EQ(beyond->rec.rows.size(), 1u);
    EXPECT_EQ(beyond->rec.rows[0].bytes, Bytes(4, 0));
}
