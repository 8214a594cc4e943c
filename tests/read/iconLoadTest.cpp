// Loading a page of an icon or cursor file, with its AND mask.
#include "read/readHarness.h"
#include "support/kernelTest.h"

// Builds icon files in memory (and one plain bitmap), loads a page into a kernel bitmap, and
// checks the recorded colour rows, the mask attached to the bitmap and the return code. Fixtures
// go through makeIcon to become file bytes, an IconRun pairs the load with its target, and the
// mask is read back from the kernel afterwards. Colour rows arrive one by one and the mask is
// attached just before the last of them, so a failure over the mask shows up as one row missing.
// Call counters and injected faults are shared kernel state, so loops that count calls or set
// faults reset them for each case.
class IconLoad : public KernelTest {};

namespace {

// Gives the mask bytes that differ from their neighbours, so a mask row taken from the wrong place
// is noticed: byte i is 0xC3 ^ i, which makes the first row of a 4-byte stride C3 C2 C1 C0 and
// starts the second with C7. The seed shifts the pixel bytes and leaves the mask alone, so two
// pages of one size can be told apart by their colours.
IconPageFixture page(int32_t width, int32_t height, uint16_t bpp, uint8_t seed = 0)
{
    IconPageFixture p{.image = {.width = width, .height = height, .bpp = bpp}};
    p.image.pixels = patternRows(rowBytesOf(width, bpp), (uint32_t)height);
    for (uint8_t& b : p.image.pixels)
        b = (uint8_t)(b + seed);
    Bytes mask;
    // A mask row has 1 bit per pixel and is padded to 4 bytes like a colour row: width 32 takes 4
    // bytes, width 33 takes 8.
    uint32_t maskStride = rowBytesOf(width, 1);
    for (uint32_t i = 0; i < maskStride * (uint32_t)height; ++i)
        mask.push_back((uint8_t)(0xC3 ^ i));
    p.image.andMask = mask;
    return p;
}

// A load into a kernel bitmap of the page's size; rows recorded.
struct IconRun {
    // Must stay declared before target: members are initialised in declaration order, and target
    // is built on run->bitmap. Destruction goes the other way, so the kernel bitmap is gone before
    // the descriptor it was made on.
    std::unique_ptr<LoadRun> run;
    std::unique_ptr<KernelBitmap> target;
    IconRun(int32_t width, int32_t height, int32_t bpp)
        : run(loadRun(width, height, bpp, rowBytesOf(width, (uint32_t)bpp))),
          target(std::make_unique<KernelBitmap>(&run->bitmap, width, height, bpp))
    {
        run->info.formatId = FMT_ICO;
    }
};

// Copies one stored mask row, padding included, since its length is the mask's own bytesPerLine. A
// comparison therefore checks the mask's stride as well as its bits. A bitmap without a mask gives
// an empty row, which fails the comparison instead of dereferencing null.
Bytes maskRowOf(BitmapDesc* bitmap, int32_t row)
{
    BitmapDesc* mask = zxkBitmapMask(bitmap);
    if (mask == nullptr)
        return {};
    uint8_t* bits = zxkBitmapRow(mask, row);
    return Bytes(bits, bits + mask->bytesPerLine);
}

}  // namespace

// Each recorded row carries the number of masks set before it arrived. In a 32-row page, rows 0 to
// 30 must see none and row 31 must see one, so a caller that gets the last row can already use the
// mask.
TEST_F(IconLoad, MaskIsHandedOverBeforeTheLastRow)
{
    IconPageFixture p = page(32, 32, 4);
    IconRun ir(32, 32, 4);
    EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
    const Recorder& rec = ir.run->rec;
    ASSERT_EQ(rec.rows.size(), 32u);
    for (size_t i = 0; i < 31; ++i)
        EXPECT_EQ(rec.rows[i].masksBefore, 0u) << "row " << i;
    EXPECT_EQ(rec.rows[31].masksBefore, 1u);
    EXPECT_EQ(zxkCalls(ZXK_SET_MASK), 1u);
    EXPECT_EQ(allRows(rec), p.image.pixels);
    // Mask row i of the file is stored row i of the mask, bits unchanged.
    for (int32_t r = 0; r < 32; ++r)
        EXPECT_EQ(maskRowOf(&ir.run->bitmap, r),
                  Bytes(p.image.andMask.begin() + 4 * r, p.image.andMask.begin() + 4 * r + 4));
}

TEST_F(IconLoad, MaskRowsFollowTheWidth)
{
    // Strides of 8, 4 and 8 bytes: 33 is one pixel past a 4-byte row, 1 is nearly all padding, and
    // 64 fills its 8 bytes exactly.
    for (int32_t width : {33, 1, 64}) {
        SCOPED_TRACE(width);
        IconPageFixture p = page(width, 3, 24);
        IconRun ir(width, 3, 24);
        EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
        uint32_t maskStride = rowBytesOf(width, 1);
        // Row 2 is the last of three, so its bytes run to the end of the mask. A wrong stride in
        // the load would add up over the two rows before it and show here.
        EXPECT_EQ(maskRowOf(&ir.run->bitmap, 2),
                  Bytes(p.image.andMask.begin() + 2 * maskStride, p.image.andMask.end()));
    }
}

TEST_F(IconLoad, PagesAreClampedAndTheFieldIsLeftAlone)
{
    // Three pages of equal size and depth; only the seeds 10, 20 and 30 tell which one was loaded.
    Bytes file = makeIcon({.pages = {page(4, 4, 8, 10), page(4, 4, 8, 20), page(4, 4, 8, 30)}});
    struct PageCase {
        int32_t asked;
        uint8_t seed;
    };
    for (PageCase c : {PageCase{0, 10}, PageCase{-5, 10}, PageCase{1, 10}, PageCase{2, 20},
                       PageCase{3, 30}, PageCase{9, 30}}) {
        SCOPED_TRACE(c.asked);
        IconRun ir(4, 4, 8);
        // Requests below 1 take page 1 and requests above 3 take page 3, so -5 yields seed 10 and
        // 9 yields seed 30. The load must not store the clamped number in the options, unlike the
        // information query, which writes it back.
        ir.run->options.pageNumber = c.asked;
        EXPECT_EQ(ir.run->load(file), FLT_SUCCESS);
        EXPECT_EQ(ir.run->options.pageNumber, c.asked);
        EXPECT_EQ(allRows(ir.run->rec), page(4, 4, 8, c.seed).image.pixels);
    }
}

// The image header of an icon counts colour rows and mask rows together, so this 32-row page has
// 64 in its header. The load has to deliver 32 rows; taking the header at its word would run on
// into the mask.
TEST_F(IconLoad, HeaderHeightIsHalved)
{
    IconPageFixture p = page(32, 32, 8);
    IconRun ir(32, 32, 8);
    EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
    EXPECT_EQ(ir.run->rec.rows.size(), 32u);
    EXPECT_EQ(ir.run->bitmap.viewPerspective, VIEW_BOTTOM_LEFT);
}

TEST_F(IconLoad, PaletteOfTheColoursUsedPlacesTheRows)
{
    IconPageFixture p = page(4, 2, 8);
    // With 3 colours used, the file holds 3 palette entries of 4 bytes, and the pixel rows start
    // 12 bytes after the header. Skipping a full 256-entry palette would start 1012 bytes too
    // late.
    p.image.colorsUsed = 3;
    p.image.palette = {0x112233, 0x445566, 0x778899};
    IconRun ir(4, 2, 8);
    EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
    EXPECT_EQ(allRows(ir.run->rec), p.image.pixels);
    // The bitmap still gets its full 256 colours. Entries 0 to 2 come from the file, so entry 2
    // has red 0x77 from 0x778899, and entry 3, the first one not stored, is 0.
    EXPECT_EQ(ir.run->bitmap.colors, 256);
    EXPECT_EQ(zxkBitmapPalette(&ir.run->bitmap)[2].red, 0x77);
    EXPECT_EQ(zxkBitmapPalette(&ir.run->bitmap)[3].red, 0);
}

TEST_F(IconLoad, SixteenBitBitFieldsFollowTheHeader)
{
    IconPageFixture p = page(2, 2, 16);
    p.image.compression = 3;
    // These are 5-6-5 masks, while the rows are delivered as 5-5-5. Read as little-endian words,
    // F800 becomes 7C00, 07E0 becomes 03E0 and 001F stays. The fourth pixel, 0020, has just the
    // lowest green bit, which 5-5-5 has no room for, so it becomes 0.
    p.image.masks = {0xF800, 0x07E0, 0x001F};
    p.image.pixels = bytesOf({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x20, 0x00});
    IconRun ir(2, 2, 16);
    EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
    EXPECT_EQ(allRows(ir.run->rec), bytesOf({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(maskRowOf(&ir.run->bitmap, 1), Bytes(p.image.andMask.begin() + 4, p.image.andMask.end()));
}

// The length of run-length data is not known from the image size, so the mask starts wherever
// decoding stopped, here after the 8 bytes that end with the code 0, 1. Losing or overreading a
// single byte would shift both mask rows. The two pixels of row 1 that no code covers are expected
// as 0.
TEST_F(IconLoad, RunLengthImageHasItsMaskRightAfterTheLastCode)
{
    IconPageFixture p = page(4, 2, 8);
    // Row 0: four 5s; row 1: two 6s, then end of bitmap.
    p.image.compression = 1;
    p.image.pixels = bytesOf({4, 5, 0, 0, 2, 6, 0, 1});
    IconRun ir(4, 2, 8);
    EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
    EXPECT_EQ(allRows(ir.run->rec), bytesOf({5, 5, 5, 5, 6, 6, 0, 0}));
    EXPECT_EQ(maskRowOf(&ir.run->bitmap, 0), Bytes(p.image.andMask.begin(), p.image.andMask.begin() + 4));
    EXPECT_EQ(maskRowOf(&ir.run->bitmap, 1), Bytes(p.image.andMask.begin() + 4, p.image.andMask.end()));
}

// The mask stands behind the colour rows and is fetched when the last of them is due. A band of 3
// rows out of 8 ends before that, so the load succeeds without calling setMask and the bitmap has
// no mask.
TEST_F(IconLoad, BandEndingEarlyReadsNoMask)
{
    IconRun ir(4, 8, 8);
    ir.run->params.bandEnabled = 1;
    ir.run->params.bandTopRow = 2;  // bottom-up: rows 2 to 4 of the file
    ir.run->params.bandRowCount = 3;
    EXPECT_EQ(ir.run->load(makeIcon({.pages = {page(4, 8, 8)}})), FLT_SUCCESS);
    EXPECT_EQ(ir.run->rec.rows.size(), 3u);
    EXPECT_EQ(zxkCalls(ZXK_SET_MASK), 0u);
    EXPECT_EQ(zxkBitmapMask(&ir.run->bitmap), nullptr);
}

TEST_F(IconLoad, MaskFailuresStopBeforeTheLastRow)
{
    // One failing service per case: nth is the number of the call that fails, and value is the
    // code a ZXK_FAULT_CODE fault returns. Codes from the kernel must come back from the load
    // unchanged, while a missing service and failed memory are turned into FLT_ERR_PARAM and
    // FLT_ERR_NOMEM.
    struct MaskFailCase {
        const char* name;
        ZxkService service;
        uint32_t nth;
        ZxkFaultKind kind;
        int32_t value;
        int32_t rc;
    };
    // Allocations of an 8-bit load: row buffer, read block, then the mask's
    // descriptor and its row buffer.
    const MaskFailCase cases[] = {
        {"no setMask service", ZXK_SET_MASK, 0, ZXK_FAULT_ABSENT, 0, FLT_ERR_PARAM},
        {"setMask fails", ZXK_SET_MASK, 1, ZXK_FAULT_CODE, -1234, -1234},
        {"mask descriptor memory", ZXK_MEM_ALLOC, 3, ZXK_FAULT_FAIL, 0, FLT_ERR_NOMEM},
        {"mask row memory", ZXK_MEM_ALLOC, 4, ZXK_FAULT_FAIL, 0, FLT_ERR_NOMEM},
        {"kernel refuses the mask bitmap", ZXK_BITMAP_INIT, 1, ZXK_FAULT_CODE, -55, -55},
        {"kernel has no storage for it", ZXK_BITMAP_ALLOC_STORAGE, 1, ZXK_FAULT_CODE, -56, -56},
    };
    for (const MaskFailCase& c : cases) {
        SCOPED_TRACE(c.name);
        IconRun ir(4, 4, 8);
        Bytes file = makeIcon({.pages = {page(4, 4, 8)}});
        // The counters are reset once the target and the file exist, so nth counts calls of the
        // load alone: the first bitmap init is then the one for the mask.
        zxkResetCalls();
        zxkFault(c.service, c.nth, c.kind, c.value);
        EXPECT_EQ(ir.run->load(file), c.rc);
        // Three of four rows: the failure comes after the third row and before the fourth, and no
        // mask is left on the bitmap.
        EXPECT_EQ(ir.run->rec.rows.size(), 3u);
        EXPECT_EQ(zxkBitmapMask(&ir.run->bitmap), nullptr);
        // The next case builds its IconRun before it sets a fault of its own, so a fault left
        // armed here could hit that setup.
        zxkClearFaults();
    }
}

TEST_F(IconLoad, MaskTheFileDoesNotHoldReadsAsZeroBitsFromWhereItEnds)
{
    // Resource compilers write 32-bit pages with no mask at all; other files
    // end inside it. The page loads, shown where the mask is missing.
    struct CutCase {
        const char* name;
        uint16_t bpp;
        uint32_t maskBytesKept;  // of 32 rows of 4 bytes
    };
    // The full mask is 128 bytes. 64 bytes end cleanly after row 15, while 63 end inside it: bytes
    // 60 to 62 of the file are kept and the last byte of the row must read as 0.
    const CutCase cases[] = {
        {"4-bit, half the mask", 4, 64},
        {"4-bit, cut inside a row", 4, 63},
        {"4-bit, one byte of mask", 4, 1},
        {"32-bit, no mask at all", 32, 0},
        {"32-bit, half the mask", 32, 64},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        IconPageFixture p = page(32, 32, c.bpp);
        // Copied before the resize, as the expected rows are built from the bytes that are kept.
        Bytes whole = p.image.andMask;
        p.image.andMask.resize(c.maskBytesKept);
        IconRun ir(32, 32, c.bpp);
        zxkResetCalls();
        EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
        EXPECT_EQ(ir.run->rec.rows.size(), 32u);
        EXPECT_EQ(allRows(ir.run->rec), p.image.pixels);
        EXPECT_EQ(zxkCalls(ZXK_SET_MASK), 1u);
        for (int32_t r = 0; r < 32; ++r) {
            Bytes want(4, 0);
            for (uint32_t i = 0; i < 4; ++i) {
                uint32_t at = 4 * (uint32_t)r + i;
                if (at < c.maskBytesKept)
                    want[i] = whole[at];
            }
            EXPECT_EQ(maskRowOf(&ir.run->bitmap, r), want) << "mask row " << r;
        }
    }
}

// The leniency shown for a short mask does not extend to colours. Half of the 512 pixel bytes are
// kept and the mask is dropped, so the data ends after 16 of 32 rows. The load must report a read
// error and never get as far as setMask.
TEST_F(IconLoad, ColourRowsCutShortAreStillAReadError)
{
    IconPageFixture p = page(32, 32, 4);
    p.image.pixels.resize(p.image.pixels.size() / 2);
    p.image.andMask.clear();
    IconRun ir(32, 32, 4);
    EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_ERR_READ);
    EXPECT_EQ(zxkCalls(ZXK_SET_MASK), 0u);
}

// The same absent service makes an icon load fail with FLT_ERR_PARAM. A bitmap file has no mask,
// so its load must not ask for the service up front.
TEST_F(IconLoad, BitmapFilesNeedNoMaskService)
{
    auto run = loadRun(4, 2, 8, 4);
    zxkFault(ZXK_SET_MASK, 0, ZXK_FAULT_ABSENT, 0);
    EXPECT_EQ(run->load(makeBmp({.width = 4, .height = 2, .bpp = 8, .pixels = patternRows(4, 2)})),
              FLT_SUCCESS);
    EXPECT_EQ(run->rec.rows.size(), 2u);
}

TEST_F(IconLoad, DirectoryRefusals)
{
    // Each fixture spoils one thing in a page that would otherwise load. The raw blocks replace
    // the whole image: a PNG signature where the header size belongs, and a header cut after 6 of
    // its 40 bytes. The offset 0x80000000 does not fit a signed 32-bit file position.
    IconPageFixture png = page(4, 4, 8);
    png.rawBlock = bytesOf({0x89, 'P', 'N', 'G', 13, 10, 26, 10});
    png.rawBlock.resize(64, 0);
    IconPageFixture cut = page(4, 4, 8);
    cut.rawBlock = bytesOf({40, 0, 0, 0, 4, 0});
    IconPageFixture beyond = page(4, 4, 8);
    beyond.imageOffset = 0x80000000;
    IconPageFixture twoBits = page(4, 4, 8);
    twoBits.image.bpp = 2;
    IconPageFixture jpeg = page(4, 4, 24);
    jpeg.image.compression = 4;
    struct DirCase {
        const char* name;
        Bytes file;
        int32_t rc;
    };
    const DirCase cases[] = {
        {"directory type 3", makeIcon({.imageType = 3, .pages = {page(4, 4, 8)}}), FLT_ERR_FORMAT},
        {"directory type 0", makeIcon({.imageType = 0, .pages = {page(4, 4, 8)}}), FLT_ERR_FORMAT},
        {"no images", makeIcon({.imageCount = 0, .pages = {page(4, 4, 8)}}), FLT_ERR_FORMAT},
        {"directory header cut", bytesOf({0, 0, 1, 0, 1}), FLT_ERR_FORMAT},
        {"directory entry missing", makeIcon({.imageCount = 2, .pages = {}}), FLT_ERR_FORMAT},
        {"image is PNG", makeIcon({.pages = {png}}), FLT_ERR_FORMAT},
        {"image header cut", makeIcon({.pages = {cut}}), FLT_ERR_FORMAT},
        {"image offset past 2^31", makeIcon({.pages = {beyond}}), FLT_ERR_FORMAT},
        {"depth 2", makeIcon({.pages = {twoBits}}), FLT_ERR_FORMAT},
        {"JPEG compression", makeIcon({.pages = {jpeg}}), FLT_ERR_FORMAT},
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.name);
        IconRun ir(4, 4, 8);
        // The load answers FLT_ERR_FORMAT to all of these, before any row is delivered. The query
        // tells some of the same files apart, with FLT_FAILURE for a PNG image and FLT_ERR_READ
        // for a cut header.
        EXPECT_EQ(ir.run->load(c.file), c.rc);
        EXPECT_TRUE(ir.run->rec.rows.empty());
    }
    // A reserved word other than 0 is no icon either.
    Bytes reserved = makeIcon({.reserved = 0, .pages = {page(4, 4, 8)}});
    reserved[1] = 1;  // first word 0x0100: not a signature the load knows
    IconRun ir(4, 4, 8);
    EXPECT_EQ(ir.run->load(reserved), FLT_ERR_FORMAT);
}

TEST_F(IconLoad, MaskIsReadAtTheFileSizeAndHandedOverAtTheTargetSize)
{
    // Columns and rows the file's image lacks are 0 in the mask: shown, as
    // the zero bytes that stand there in the colour rows are.
    struct TargetCase {
        const char* name;
        int32_t fileWidth, fileHeight;
        int32_t targetWidth, targetHeight;
    };
    const TargetCase cases[] = {
        {"8 x 2 into a 40-wide target", 8, 2, 40, 2},
        {"40 x 2 into an 8-wide target", 40, 2, 8, 2},
        {"5 x 3 into a 12-wide target", 5, 3, 12, 3},
        {"33 x 2 into a 70-wide target", 33, 2, 70, 2},
        {"4 x 2 into a taller target", 4, 2, 4, 4},
        {"4 x 4 into a shorter target", 4, 4, 4, 2},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        IconPageFixture p = page(c.fileWidth, c.fileHeight, 8);
        uint32_t fileStride = rowBytesOf(c.fileWidth, 1);
        uint32_t maskStride = rowBytesOf(c.targetWidth, 1);
        IconRun ir(c.targetWidth, c.targetHeight, 8);
        zxkResetCalls();
        EXPECT_EQ(ir.run->load(makeIcon({.pages = {p}})), FLT_SUCCESS);
        // Colour rows are counted by the file, not the target: 4 x 4 into a target 2 rows high
        // still delivers 4.
        EXPECT_EQ(ir.run->rec.rows.size(), (size_t)c.fileHeight);
        EXPECT_EQ(zxkCalls(ZXK_SET_MASK), 1u);
        for (int32_t r = 0; r < c.targetHeight; ++r) {
            Bytes want(maskStride, 0);
            // Copies whole bytes up to the shorter stride. Rows past the file's height stay 0, and
            // the check on r also keeps the index inside the file's mask.
            for (uint32_t i = 0; r < c.fileHeight && i < maskStride && i < fileStride; ++i)
                want[i] = p.image.andMask[fileStride * (uint32_t)r + i];
            // In a wider target the file's padding bits would land on real columns, so they have
            // to be cleared. For 5 pixels into 12, row 2 starts with 0xCB, of which the top 5 bits
            // stay: 0xC8. When the target is no wider, the bytes are kept as they are, padding
            // included.
            if (c.targetWidth > c.fileWidth) {
                for (int32_t x = c.fileWidth; x < (int32_t)maskStride * 8; ++x)
                    want[(uint32_t)x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
            }
            EXPECT_EQ(maskRowOf(&ir.run->bitmap, r), want) << "mask row " << r;
        }
    }
}
