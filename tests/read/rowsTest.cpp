// Row delivery: flags, numbers, bands, short data, 5-6-5 conversion, strides.
#include "read/readHarness.h"
#include "support/kernelTest.h"

// Loads small bitmaps built in memory and checks what the load returns and which rows it hands
// over, with their bytes, flags and numbers. A BmpFixture describes the image, makeBmp turns it
// into file bytes, loadRun prepares a run for the expected size and row length, and the recorder
// in run->rec keeps the delivered rows. Band, view, block size and stop settings must be in place
// on the run before the load starts. Expected bytes mostly come from patternRow, indexed by stored
// row, so a wrong starting row shows up as wrong content. The zxk calls count kernel services or
// make one fail, and are reset around the load they concern.
class RowDelivery : public KernelTest {};

namespace {

// Does not check i itself, so the caller asserts the number of recorded rows first.
uint32_t flagsOf(const Recorder& rec, size_t i)
{
    return rec.rows[i].flags;
}

}  // namespace

TEST_F(RowDelivery, FlagsAndNumbersOfWholePasses)
{
    // The expected values differ by position and by decoder: 0x04 appears on the first row, 0x08
    // on the last, 0x20 on rows that did not come from a run-length stream, and 0x03 on every row
    // here. A single row is both first and last, hence 0x20 + 0x08 + 0x04 + 0x03 = 0x2F. The
    // bit-field case has a non-zero compression and still carries 0x20. In the RLE8 stream, 4 1 is
    // a run of four pixels of value 1, 0 0 ends a line and 0 1 ends the bitmap.
    struct FlagCase {
        const char* name;
        BmpFixture fixture;
        std::vector<uint32_t> flags;
    };
    // clang-format off
    const FlagCase cases[] = {
        {"three plain rows", {.width = 4, .height = 3, .bpp = 8, .pixels = patternRows(4, 3)},
         {0x27, 0x23, 0x2B}},
        {"one plain row", {.width = 4, .height = 1, .bpp = 8, .pixels = patternRows(4, 1)},
         {0x2F}},
        {"three RLE8 rows",
         {.width = 4, .height = 3, .bpp = 8, .compression = 1,
          .pixels = bytesOf({4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1})},
         {0x07, 0x03, 0x0B}},
        {"three bit-field rows",
         {.width = 2, .height = 3, .bpp = 32, .compression = 3,
          .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = patternRows(8, 3)},
         {0x27, 0x23, 0x2B}},
    };
    // clang-format on
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = loadRun(c.fixture.width, c.fixture.height, c.fixture.bpp, 4);
        EXPECT_EQ(run->load(makeBmp(c.fixture)), FLT_SUCCESS);
        // Has to be an assertion that leaves the test, because the loop below indexes the recorded
        // rows by the expected count.
        ASSERT_EQ(run->rec.rows.size(), c.flags.size());
        for (size_t i = 0; i < c.flags.size(); ++i) {
            EXPECT_EQ(flagsOf(run->rec, i), c.flags[i]) << "row " << i;
            // Numbers start at 0 and follow the order of delivery, with one row to a call.
            EXPECT_EQ(run->rec.rows[i].number, (int32_t)i);
            EXPECT_EQ(run->rec.rows[i].count, 1);
        }
    }
}

TEST_F(RowDelivery, RowsReachTheKernelInStoredOrder)
{
    // Five pixels of 24 bits take 15 bytes, padded to 16. The comparison covers all 16, so the
    // padding byte must be delivered as stored too. With a positive height the first row handed
    // over is the bottom row of the picture.
    auto run = loadRun(5, 3, 24, 16);
    EXPECT_EQ(run->load(makeBmp({.width = 5, .height = 3, .bpp = 24, .pixels = patternRows(16, 3)})),
              FLT_SUCCESS);
    EXPECT_EQ(allRows(run->rec), patternRows(16, 3));
}

TEST_F(RowDelivery, NothingToDeliverSucceedsWithoutACall)
{
    auto empty = loadRun(4, 0, 8, 4);
    EXPECT_EQ(empty->load(makeBmp({.width = 4, .height = 0, .bpp = 8})), FLT_SUCCESS);
    EXPECT_TRUE(empty->rec.rows.empty());

    // Here the image has rows and the file holds them all; only the band is empty. That must end
    // as success, not as a read error and not as a full pass.
    auto band = loadRun(4, 5, 8, 4);
    band->params.bandEnabled = 1;
    band->params.bandRowCount = 0;
    band->params.bandTopRow = 2;
    EXPECT_EQ(band->load(makeBmp({.width = 4, .height = 5, .bpp = 8, .pixels = patternRows(4, 5)})),
              FLT_SUCCESS);
    EXPECT_TRUE(band->rec.rows.empty());
}

TEST_F(RowDelivery, ShortDataEndsPlainRowsButNotTheLastOne)
{
    // Rows are 8 bytes long. Data may run out inside the last row: 26 bytes for four rows give
    // three full rows and a partial fourth, and the load succeeds. Running out in an earlier row
    // is a read error: 24 bytes for five rows deliver three, then the fourth has no data and is
    // not the last. Rows delivered before the error stay delivered.
    struct ShortCase {
        const char* name;
        uint32_t rows;       // rows of the image
        uint32_t bytesHeld;  // pixel bytes the file holds
        int32_t rc;
        size_t delivered;
    };
    const ShortCase cases[] = {
        {"single row held in part", 1, 5, FLT_SUCCESS, 1},
        {"last row held in part", 4, 3 * 8 + 2, FLT_SUCCESS, 4},
        {"file ends two rows early", 5, 3 * 8, FLT_ERR_READ, 3},
        {"no pixel data at all", 3, 0, FLT_ERR_READ, 0},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pixels = patternRows(8, c.rows);
        pixels.resize(c.bytesHeld);
        auto run = loadRun(8, (int32_t)c.rows, 8, 8);
        EXPECT_EQ(run->load(makeBmp(
                      {.width = 8, .height = (int32_t)c.rows, .bpp = 8, .pixels = pixels})),
                  c.rc);
        ASSERT_EQ(run->rec.rows.size(), c.delivered);
        // Leaves out the last delivered row, which may be held only in part. Written as i + 1 <
        // delivered because delivered - 1 would wrap round to a huge value when nothing was
        // delivered.
        for (size_t i = 0; i + 1 < c.delivered; ++i)
            EXPECT_EQ(run->rec.rows[i].bytes, patternRow(8, (uint32_t)i));
    }
    // The single row: its missing bytes are zero.
    Bytes held = patternRow(8, 0);
    held.resize(5);
    auto run = loadRun(8, 1, 8, 8);
    run->load(makeBmp({.width = 8, .height = 1, .bpp = 8, .pixels = held}));
    // Grown only after the file was built from the 5-byte version, so the same buffer now serves
    // as the expected row: five pattern bytes, then three zeros.
    held.resize(8, 0);
    EXPECT_EQ(run->rec.rows[0].bytes, held);
}

TEST_F(RowDelivery, CallbackThatStopsEndsThePassWithItsValue)
{
    // Zero, a negative and a positive value all have to come back from the load unchanged, so a
    // stop is not translated into an error code of the reader.
    for (int32_t stopWith : {0, -77, 2}) {
        SCOPED_TRACE(stopWith);
        auto run = loadRun(4, 6, 8, 4);
        // Counted from 0: the third call returns the stop value. That call is recorded as well, so
        // three of the six rows are seen.
        run->rec.stopAt = 2;
        run->rec.stopWith = stopWith;
        EXPECT_EQ(run->load(makeBmp({.width = 4, .height = 6, .bpp = 8, .pixels = patternRows(4, 6)})),
                  stopWith);
        EXPECT_EQ(run->rec.rows.size(), 3u);
    }
}

TEST_F(RowDelivery, DepthChoosesTheRunLengthDecoder)
{
    // The same stream gives different rows at the two depths. At 8 bits, 3 0x41 is three bytes of
    // 0x41. At 4 bits it is three pixels taking the two nibbles in turn, 4, 1, 4, which pack into
    // 0x41 0x40. Pixels the stream does not set, and the padding up to the 4-byte stride, arrive
    // as 0.
    struct DecoderCase {
        const char* name;
        uint16_t bpp;
        uint32_t compression;
        Bytes stream;
        Bytes row;
    };
    const DecoderCase cases[] = {
        {"code 2 at 8 bits is RLE8", 8, 2, bytesOf({3, 0x41, 0, 1}), bytesOf({0x41, 0x41, 0x41, 0})},
        {"code 3 at 8 bits is RLE8", 8, 3, bytesOf({3, 0x41, 0, 1}), bytesOf({0x41, 0x41, 0x41, 0})},
        {"code 1 at 4 bits is RLE4", 4, 1, bytesOf({3, 0x41, 0, 1}), bytesOf({0x41, 0x40, 0, 0})},
        {"code 3 at 4 bits is RLE4", 4, 3, bytesOf({3, 0x41, 0, 1}), bytesOf({0x41, 0x40, 0, 0})},
    };
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFixture fixture{
            .width = 4, .height = 1, .bpp = c.bpp, .compression = c.compression, .pixels = c.stream};
        fixture.palette = greyPalette(1u << c.bpp);
        auto run = loadRun(4, 1, c.bpp, 4);
        EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
        ASSERT_EQ(run->rec.rows.size(), 1u);
        EXPECT_EQ(run->rec.rows[0].bytes, c.row);
        EXPECT_EQ(run->rec.rows[0].flags & ROW_NOT_RLE, 0u);
    }
}

TEST_F(RowDelivery, RunLengthPassIgnoresTheBand)
{
    // The band asks for one row, yet all three are expected. Run-length rows vary in stored
    // length, so the position of a row cannot be worked out from the stride as it can for plain
    // rows.
    auto run = loadRun(4, 3, 8, 4);
    run->params.bandEnabled = 1;
    run->params.bandTopRow = 1;
    run->params.bandRowCount = 1;
    BmpFixture fixture{
        .width = 4,
        .height = 3,
        .bpp = 8,
        .compression = 1,
        .pixels = bytesOf({1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 1})};
    fixture.palette = greyPalette(256);
    EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
    ASSERT_EQ(run->rec.rows.size(), 3u);
    // The last line of the stream sets a single pixel to 3 before the end of the bitmap; the other
    // three pixels stay 0.
    EXPECT_EQ(run->rec.rows[2].bytes, bytesOf({3, 0, 0, 0}));
}

TEST_F(RowDelivery, BandSkipsRowsBeforeItForEitherStorageOrder)
{
    // A band is given in picture rows, while the file is read in stored rows. Bottom-up, picture
    // rows 10 to 19 of 100 are stored from row 100 - 10 - 10 = 80 on. Top-down, the two orders
    // agree and the band starts at stored row 10.
    struct BandCase {
        const char* name;
        int32_t height;  // as stored in the header
        int32_t view;    // of the target, as the kernel set it up
        uint32_t firstStored;
    };
    const BandCase cases[] = {
        {"bottom-up: rows counted from the top", 100, VIEW_BOTTOM_LEFT, 80},
        {"top-down: rows counted from the first", -100, VIEW_TOP_LEFT, 10},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = loadRun(8, 100, 8, 8);
        run->bitmap.viewPerspective = c.view;
        run->params.bandEnabled = 1;
        // Both start fields get the same value, so one setup serves both cases. As the cases in
        // BandIsKeptInsideTheImage show, the bottom-up load goes by bandTopRow and the top-down
        // load by bandFirstRow.
        run->params.bandFirstRow = 10;
        run->params.bandTopRow = 10;
        run->params.bandRowCount = 10;
        BmpFixture fixture{.width = 8, .height = c.height, .bpp = 8, .pixels = patternRows(8, 100)};
        EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
        ASSERT_EQ(run->rec.rows.size(), 10u);
        for (uint32_t i = 0; i < 10; ++i) {
            // Numbering restarts at 0 for the band instead of giving the position in the image.
            EXPECT_EQ(run->rec.rows[i].number, (int32_t)i);
            EXPECT_EQ(run->rec.rows[i].bytes, patternRow(8, c.firstStored + i));
            // The two flags follow different rules. First belongs to stored row 0 of the image,
            // which this band does not include, while last marks the end of the band, even though
            // stored row 89 or 19 is not the last of the image.
            EXPECT_EQ(run->rec.rows[i].flags & ROW_FIRST, 0u);
            EXPECT_EQ((run->rec.rows[i].flags & ROW_LAST) != 0, i == 9);
        }
    }
}

TEST_F(RowDelivery, BandStartingAtRowZeroCarriesFirst)
{
    auto run = loadRun(8, 20, 8, 8);
    run->bitmap.viewPerspective = VIEW_TOP_LEFT;
    run->params.bandEnabled = 1;
    run->params.bandFirstRow = 0;
    run->params.bandRowCount = 2;
    EXPECT_EQ(run->load(makeBmp({.width = 8, .height = -20, .bpp = 8, .pixels = patternRows(8, 20)})),
              FLT_SUCCESS);
    ASSERT_EQ(run->rec.rows.size(), 2u);
    // The band includes stored row 0, so first is set. Its second row carries last although 18
    // more rows follow in the file.
    EXPECT_EQ(run->rec.rows[0].flags, 0x27u);
    EXPECT_EQ(run->rec.rows[1].flags, 0x2Bu);
}

TEST_F(RowDelivery, FiveSixFivePixelsArriveAsFiveFiveFive)
{
    Bytes pixels;
    // Red and green move down one bit, green loses its lowest bit, and blue stays. So 0x0020, the
    // lowest green bit alone, becomes 0, and 0x0841 (red 1, green 2, blue 1) becomes 0x0421 (1, 1,
    // 1). Single-bit values show a channel that is shifted wrongly or leaks into its neighbour.
    for (uint32_t v : {0xF800u, 0x07E0u, 0x001Fu, 0x0020u, 0xFFFFu, 0x0841u, 0x8000u, 0x0001u})
        appendLe16(pixels, v);
    Bytes want;
    for (uint32_t v : {0x7C00u, 0x03E0u, 0x001Fu, 0x0000u, 0x7FFFu, 0x0421u, 0x4000u, 0x0001u})
        appendLe16(want, v);
    auto run = loadRun(4, 2, 16, 8);
    EXPECT_EQ(run->load(makeBmp(
                  {.width = 4,
                   .height = 2,
                   .bpp = 16,
                   .compression = 3,
                   .masks = {0xF800, 0x07E0, 0x001F},
                   .pixels = pixels})),
              FLT_SUCCESS);
    EXPECT_EQ(allRows(run->rec), want);
}

TEST_F(RowDelivery, ShortLastRowIsZeroWhereTheFileEndsNeverTheRowBefore)
{
    // Two rows of which the file holds the first and part of the second:
    // the missing bytes arrive as 0, converted once like every other byte.
    Bytes pixels565;
    // Three pixels of 16 bits take 6 bytes, padded to 8, so a row is four words. The fourth word,
    // 0xFFFF, is padding and is expected converted like a pixel, as 0x7FFF. Only 0x0841 belongs to
    // the second row.
    for (uint32_t v : {0xF800u, 0x07E0u, 0x001Fu, 0xFFFFu, 0x0841u})
        appendLe16(pixels565, v);
    Bytes want565;
    for (uint32_t v : {0x7C00u, 0x03E0u, 0x001Fu, 0x7FFFu, 0x0421u, 0x0000u, 0x0000u, 0x0000u})
        appendLe16(want565, v);
    // Even a last row with no bytes at all in the file is delivered, as zeros, and the load
    // succeeds. The cut points fall inside a row, at its start, after one byte of a 3-byte pixel
    // (13 = 12 + 1) and in the middle of a 16-bit pixel.
    struct ShortRowCase {
        const char* name;
        BmpFixture fixture;
        uint32_t stride;
        Bytes want;  // both rows as handed over
    };
    auto cutAt = [](Bytes b, size_t n) { b.resize(n); return b; };
    // Keeps the first held bytes of the full pattern and zeroes the rest, so bytes left over in
    // the row buffer from the row before would fail the comparison.
    auto heldThenZero = [](const Bytes& all, size_t held) {
        Bytes out(all.begin(), all.begin() + (long)held);
        out.resize(all.size(), 0);
        return out;
    };
    // clang-format off
    const ShortRowCase cases[] = {
        {"8 bits, half the last row", {.width = 4, .height = 2, .bpp = 8,
                                       .pixels = cutAt(patternRows(4, 2), 6)},
         4, heldThenZero(patternRows(4, 2), 6)},
        {"8 bits, last row missing", {.width = 4, .height = 2, .bpp = 8,
                                      .pixels = cutAt(patternRows(4, 2), 4)},
         4, heldThenZero(patternRows(4, 2), 4)},
        {"24 bits, one byte of the last row", {.width = 3, .height = 2, .bpp = 24,
                                               .pixels = cutAt(patternRows(12, 2), 13)},
         12, heldThenZero(patternRows(12, 2), 13)},
        {"16 bits 5-6-5, one pixel of the last row", {.width = 3, .height = 2, .bpp = 16,
                                                       .compression = 3,
                                                       .masks = {0xF800, 0x07E0, 0x001F},
                                                       .pixels = pixels565},
         8, want565},
        {"16 bits 5-6-5, half a pixel", {.width = 2, .height = 1, .bpp = 16, .compression = 3,
                                         .masks = {0xF800, 0x07E0, 0x001F},
                                         .pixels = bytesOf({0x1F})},
         4, bytesOf({0x1F, 0, 0, 0})},
    };
    // clang-format on
    for (const ShortRowCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = loadRun(c.fixture.width, c.fixture.height, c.fixture.bpp, c.stride);
        EXPECT_EQ(run->load(makeBmp(c.fixture)), FLT_SUCCESS);
        EXPECT_EQ(allRows(run->rec), c.want);
    }
}

TEST_F(RowDelivery, FiveFiveFiveAndPlainSixteenBitRowsPassUnchanged)
{
    // The pixels are 0xF800 and 0x07E0, values that the 5-6-5 conversion would turn into 0x7C00
    // and 0x03E0. Unchanged bytes therefore prove that it was not applied, neither without masks
    // nor with 5-5-5 masks.
    for (uint32_t compression : {0u, 3u}) {
        SCOPED_TRACE(compression);
        BmpFixture fixture{
            .width = 2,
            .height = 1,
            .bpp = 16,
            .compression = compression,
            .pixels = bytesOf({0x00, 0xF8, 0xE0, 0x07})};
        // Masks are written between the header and the pixel data, so they are set only for the
        // compression that calls for them.
        if (compression == 3)
            fixture.masks = {0x7C00, 0x03E0, 0x001F};
        auto run = loadRun(2, 1, 16, 4);
        EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
        EXPECT_EQ(run->rec.rows[0].bytes, bytesOf({0x00, 0xF8, 0xE0, 0x07}));
    }
}

TEST_F(RowDelivery, StrideFollowsWidthAndDepth)
{
    // The strides are written out instead of computed with rowBytesOf, which keeps the expectation
    // independent of that formula. For example, 33 pixels of 1 bit give (33 + 31) / 32 = 2 words,
    // or 8 bytes, and 5 pixels of 24 bits give (120 + 31) / 32 = 4 words, or 16 bytes.
    struct StrideCase {
        int32_t width;
        uint16_t bpp;
        uint32_t stride;
    };
    // clang-format off
    const StrideCase cases[] = {{5, 24, 16}, {33, 1, 8}, {3, 4, 4}, {1, 1, 4},
                                {4, 8, 4},   {5, 8, 8},  {3, 16, 8}, {3, 32, 12}};
    // clang-format on
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bpp));
        // The pattern is laid out with the expected stride over three rows, so a reader stepping
        // by another length would be out of place from the second row on.
        BmpFixture fixture{.width = c.width, .height = 3, .bpp = c.bpp, .pixels = patternRows(c.stride, 3)};
        if (c.bpp <= 8)
            fixture.palette = greyPalette(1u << c.bpp);
        auto run = loadRun(c.width, 3, c.bpp, c.stride);
        EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
        EXPECT_EQ(allRows(run->rec), patternRows(c.stride, 3));
    }
}

TEST_F(RowDelivery, SmallReadBlockStillDeliversLongRows)
{
    // Each block is shorter than the 40-byte row, so a row has to be put together from several
    // refills. With 7 bytes the row ends in the middle of a block, and the rest of that block
    // belongs to the next row.
    for (int32_t blockBytes : {16, 7, 1}) {
        SCOPED_TRACE(blockBytes);
        auto run = loadRun(10, 3, 32, 40);
        run->params.readBufferSize = blockBytes;
        EXPECT_EQ(run->load(makeBmp({.width = 10, .height = 3, .bpp = 32, .pixels = patternRows(40, 3)})),
                  FLT_SUCCESS);
        EXPECT_EQ(allRows(run->rec), patternRows(40, 3));
    }
}

TEST_F(RowDelivery, MemoryStaysFlatWhateverTheHeight)
{
    // One row buffer and one read block a pass: the peak does not grow with
    // the number of rows, and nothing is obtained per row.
    uint32_t peaks[2] = {};
    uint32_t allocs[2] = {};
    const int32_t heights[2] = {4, 400};
    for (int i = 0; i < 2; ++i) {
        Bytes file = makeBmp(
            {.width = 64, .height = heights[i], .bpp = 24, .pixels = patternRows(192, (uint32_t)heights[i])});
        auto run = loadRun(64, heights[i], 24, 192);
        // The file is set up by hand here instead of through run->load, so that the counters can
        // be reset right before fltLoad and cover nothing else. temp must outlive the call, since
        // fileName only points into its path.
        TempFile temp(file);
        run->params.fileName = temp.path.c_str();
        zxkResetPeak();
        zxkResetCalls();
        EXPECT_EQ(fltLoad(&run->params), FLT_SUCCESS);
        peaks[i] = zxkLive().peakBytes;
        allocs[i] = zxkCalls(ZXK_MEM_ALLOC);
    }
    EXPECT_EQ(peaks[0], peaks[1]);
    EXPECT_EQ(allocs[0], allocs[1]);
    EXPECT_EQ(allocs[1], 2u);
}

TEST_F(RowDelivery, RowBufferOrReadBlockMissingIsNoMemory)
{
    // The ordinals match the two allocations that MemoryStaysFlatWhateverTheHeight counts for a
    // pass. If a pass obtains more, this list has to grow with it.
    for (uint32_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        auto run = loadRun(4, 2, 24, 12);
        // The fault is placed by call number, so counting has to start again for each round.
        zxkResetCalls();
        zxkFault(ZXK_MEM_ALLOC, nth, ZXK_FAULT_FAIL, 0);
        EXPECT_EQ(run->load(makeBmp({.width = 4, .height = 2, .bpp = 24, .pixels = patternRows(12, 2)})),
                  FLT_ERR_NOMEM);
        EXPECT_TRUE(run->rec.rows.empty());
        zxkClearFaults();
    }
}

TEST_F(RowDelivery, BandIsKeptInsideTheImage)
{
    // The part of the band inside the image is delivered and the rest is dropped without an error.
    // Bottom-up with top row -1 and two rows, the band starts at stored row 3 + 1 - 2 = 2 and
    // would reach row 3, so only row 2 remains. It carries last but not first, hence 0x2B. A band
    // wholly outside gives success and no rows.
    struct OutsideCase {
        const char* name;
        int32_t width;
        int32_t height;  // as stored: negative is top-down
        int32_t view;
        int32_t bandFirstRow;
        int32_t bandTopRow;
        int32_t bandRowCount;
        std::vector<uint32_t> storedRows;  // rows handed over, in order
        std::vector<uint32_t> flags;
    };
    // clang-format off
    const OutsideCase cases[] = {
        {"band far longer than the image", 4, 3, VIEW_BOTTOM_LEFT, 0, 0, 1 << 30, {0, 1, 2},
         {0x27, 0x23, 0x2B}},
        {"band far longer than rows of no bytes", 0, 3, VIEW_BOTTOM_LEFT, 0, 0, 1 << 30,
         {0, 1, 2}, {0x27, 0x23, 0x2B}},
        {"band below a top-down image", 4, -3, VIEW_TOP_LEFT, 5, 0, 1 << 20, {}, {}},
        {"band above a bottom-up image", 0, 3, VIEW_BOTTOM_LEFT, 0, 1 << 20, 4, {}, {}},
        {"band running off the end", 4, -3, VIEW_TOP_LEFT, 2, 0, 5, {2}, {0x2B}},
        {"band starting before the first row", 4, 3, VIEW_BOTTOM_LEFT, 0, -1, 2, {2}, {0x2B}},
        {"band of an empty image", 4, 0, VIEW_BOTTOM_LEFT, 0, 1, 2, {}, {}},
    };
    // clang-format on
    for (const OutsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t rows = (uint32_t)(c.height < 0 ? -c.height : c.height);
        // Width 0 gives a stride of 0. Such rows need no data, so the end of the file can never
        // stop the pass, and only limiting the band to the image's rows does.
        uint32_t stride = rowBytesOf(c.width, 8);
        auto run = loadRun(c.width, (int32_t)rows, 8, stride);
        run->bitmap.viewPerspective = c.view;
        run->params.bandEnabled = 1;
        run->params.bandFirstRow = c.bandFirstRow;
        run->params.bandTopRow = c.bandTopRow;
        run->params.bandRowCount = c.bandRowCount;
        run->rec.stopAt = (int32_t)rows;  // one row more than the image has ends the pass
        // A value of its own, so that a pass running too far fails on the return code as well as
        // on the row count, and does not go on for up to 1 << 30 calls.
        run->rec.stopWith = 0x7A7A;
        BmpFixture fixture{
            .width = c.width, .height = c.height, .bpp = 8, .pixels = patternRows(stride, rows)};
        EXPECT_EQ(run->load(makeBmp(fixture)), FLT_SUCCESS);
        ASSERT_EQ(run->rec.rows.size(), c.storedRows.size());
        for (size_t i = 0; i < c.storedRows.size(); ++i) {
            EXPECT_EQ(run->rec.rows[i].bytes, patternRow(stride, c.storedRows[i]));
            EXPECT_EQ(run->rec.rows[i].number, (int32_t)i);
            EXPECT_EQ(run->rec.rows[i].flags, c.flags[i]);
        }
    }
}

TEST_F(RowDelivery, BandSkipThatDoesNotLandIsASeekError)
{
    // Handing over the rows where the file stands as the band's would be a
    // picture of other rows.
    auto band = [](LoadRun* run) {
        run->params.bandEnabled = 1;
        run->params.bandTopRow = 0;
        run->params.bandRowCount = 2;  // bottom-up: stored rows 8 and 9
    };
    Bytes file = makeBmp({.width = 8, .height = 10, .bpp = 8, .pixels = patternRows(8, 10)});
    auto counted = loadRun(8, 10, 8, 8);
    band(counted.get());
    EXPECT_EQ(counted->load(file), FLT_SUCCESS);
    ASSERT_EQ(counted->rec.rows.size(), 2u);
    EXPECT_EQ(counted->rec.rows[0].bytes, patternRow(8, 8));
    // The count from the good run serves as the ordinal of the seek to fail in the next one. This
    // relies on both runs making the same seeks and on the skip staying the last; a seek added
    // after it would move the fault elsewhere.
    uint32_t seeks = zxkCalls(ZXK_FILE_SEEK);  // the skip is the last

    auto failing = loadRun(8, 10, 8, 8);
    band(failing.get());
    zxkResetCalls();
    zxkFault(ZXK_FILE_SEEK, seeks, ZXK_FAULT_FAIL, 0);
    EXPECT_EQ(failing->load(file), FLT_ERR_SEEK);
    EXPECT_TRUE(failing->rec.rows.empty());
    // Must come before the next load, which has to fail because of its offset and not because of
    // the injected fault.
    zxkClearFaults();

    // Pixel data near the end of what a 32-bit seek reaches: the skip would
    // go past it.
    BmpFixture far{.dataOffset = 0x7FFFFFF0, .width = 8, .height = 10, .bpp = 8};
    // The skip is 8 rows of 8 bytes, and 0x7FFFFFF0 + 0x40 = 0x80000030 no longer fits a signed
    // 32-bit offset. The result has to be a seek error, not a wrapped position or a read error
    // from the missing pixel data.
    auto beyond = loadRun(8, 10, 8, 8);
    band(beyond.get());
    EXPECT_EQ(beyond->load(makeBmp(far)), FLT_ERR_SEEK);
    EXPECT_TRUE(beyond->rec.rows.empty());
}
