// The information query: layouts, the fields each outcome writes, codes.
#include "read/readHarness.h"
#include "support/kernelTest.h"

// Runs the information query over built files and checks which fields of the result were written,
// with what values, and which were left alone. The harness starts the result with marker values,
// so a field the query skipped can be told from one it set to 0. Bitmaps are covered by a table,
// and icons by separate tests, because their page number is clamped and stored before the image
// itself is read. The query writes as it goes, so a refusal can leave some fields filled. The last
// test holds the query against the load, which must accept the same files.
class FileInfo : public KernelTest {};

namespace {

// Expected result of one query. Fields the query must leave alone hold U, and this applies to
// successful cases too, for example a resolution the file does not give.
struct InfoCase {
    const char* name;
    Bytes file;
    int32_t rc;
    int32_t formatId;
    int32_t width;
    // As reported: positive after success, but still signed as in the file when the header is
    // refused, such as -5 or INT32_MIN.
    int32_t height;
    int32_t bpp;
    int32_t view;
    int32_t order;
    int32_t imageSize;
    int32_t xDpi;
    int32_t yDpi;
    // True when the compression name must read "Run Length"; false means the name must not have
    // been touched at all.
    bool runLength;
};

// Short name that keeps the table rows readable.
const int32_t U = UNWRITTEN;

// The rows trace how far each header gets. Format, width and height come first, then depth and
// resolution, then view, order and size once the image is accepted: a 14-byte header stops after
// the height, 2 bits per pixel after the resolution. Resolutions go from metres to inches by
// 0.0254: 984 is 24.99 and gives 25, but -984 gives -24 and -100 (-2.54) gives -2, which fits
// adding a half and then cutting toward zero. Core headers hold unsigned 16-bit sizes, so 0xFFFF
// is 65535 and never a negative height.
std::vector<InfoCase> bitmapCases()
{
    // clang-format off
    return {
        {"40-byte header, top-down 24 bits",
         makeBmp({.width = 100, .height = -3, .bpp = 24, .xPixelsPerMetre = 984,
                  .yPixelsPerMetre = 984}),
         FLT_SUCCESS, FMT_BMP, 100, 3, 24, VIEW_TOP_LEFT, 1, 900, 25, 25, false},
        {"40-byte header, RLE8",
         makeBmp({.width = 100, .height = -3, .bpp = 8, .compression = 1, .xPixelsPerMetre = 984,
                  .yPixelsPerMetre = 984}),
         FLT_SUCCESS, FMT_BMP_RLE, 100, 3, 8, VIEW_TOP_LEFT, 0, 300, 25, 25, true},
        {"40-byte header, RLE4 bottom-up",
         makeBmp({.width = 5, .height = 2, .bpp = 4, .compression = 2}), FLT_SUCCESS,
         FMT_BMP_RLE, 5, 2, 4, VIEW_BOTTOM_LEFT, 0, 8, U, U, true},
        {"bit fields keep the plain format id",
         makeBmp({.width = 2, .height = 2, .bpp = 16, .compression = 3, .xPixelsPerMetre = 394}),
         FLT_SUCCESS, FMT_BMP, 2, 2, 16, VIEW_BOTTOM_LEFT, 1, 8, 10, U, false},
        {"JPEG compression code is named run length",
         makeBmp({.width = 2, .height = 2, .bpp = 24, .compression = 4}), FLT_SUCCESS,
         FMT_BMP_RLE, 2, 2, 24, VIEW_BOTTOM_LEFT, 1, 16, U, U, true},
        {"core header with width 0xFFFF is unsigned, no resolution",
         makeBmp({.headerSize = 12, .width = 0xFFFF, .height = 2, .bpp = 1}), FLT_SUCCESS,
         FMT_OS2_BMP, 65535, 2, 1, VIEW_BOTTOM_LEFT, 0, 8192 * 2, U, U, false},
        {"core header height is unsigned: never top-down",
         makeBmp({.headerSize = 12, .width = 3, .height = 0xFFFF, .bpp = 8}), FLT_SUCCESS,
         FMT_OS2_BMP, 3, 65535, 8, VIEW_BOTTOM_LEFT, 0, 4 * 65535, U, U, false},
        {"64-byte header writes zero resolutions",
         makeBmp({.headerSize = 64, .width = 4, .height = 4, .bpp = 8}), FLT_SUCCESS,
         FMT_OS2_2_BMP, 4, 4, 8, VIEW_BOTTOM_LEFT, 0, 16, 0, 0, false},
        {"40-byte header leaves zero resolutions alone",
         makeBmp({.width = 4, .height = 4, .bpp = 8}), FLT_SUCCESS, FMT_BMP, 4, 4, 8,
         VIEW_BOTTOM_LEFT, 0, 16, U, U, false},
        {"40-byte header: only the non-zero resolution",
         makeBmp({.width = 4, .height = 4, .bpp = 8, .yPixelsPerMetre = 984}), FLT_SUCCESS,
         FMT_BMP, 4, 4, 8, VIEW_BOTTOM_LEFT, 0, 16, U, 25, false},
        {"negative resolution rounds toward zero",
         makeBmp({.width = 4, .height = 4, .bpp = 8, .xPixelsPerMetre = -984,
                  .yPixelsPerMetre = -100}),
         FLT_SUCCESS, FMT_BMP, 4, 4, 8, VIEW_BOTTOM_LEFT, 0, 16, -24, -2, false},
        {"huge resolution does not overflow",
         makeBmp({.width = 4, .height = 4, .bpp = 1, .xPixelsPerMetre = 30000000,
                  .yPixelsPerMetre = 3}),
         FLT_SUCCESS, FMT_BMP, 4, 4, 1, VIEW_BOTTOM_LEFT, 0, 16, 762000, 0, false},
        {"108-byte header is another size",
         makeBmp({.headerSize = 108, .width = 4, .height = -4, .bpp = 32, .compression = 3,
                  .xPixelsPerMetre = 2835, .yPixelsPerMetre = 2835}),
         FLT_SUCCESS, FMT_OS2_2_BMP, 4, 4, 32, VIEW_TOP_LEFT, 1, 64, 72, 72, false},
        {"16-byte header: no compression, no resolution",
         makeBmp({.headerSize = 16, .width = 4, .height = 4, .bpp = 8, .masks = {1, 0, 984}}),
         FLT_SUCCESS, FMT_OS2_2_BMP, 4, 4, 8, VIEW_BOTTOM_LEFT, 0, 16, U, U, false},
        {"20-byte header: compression but no resolution",
         makeBmp({.headerSize = 20, .width = 4, .height = 4, .bpp = 8, .compression = 1,
                  .masks = {0, 984, 984}}),
         FLT_SUCCESS, FMT_OS2_2_BMP, 4, 4, 8, VIEW_BOTTOM_LEFT, 0, 16, U, U, true},
        {"32-byte header has resolution",
         makeBmp({.headerSize = 32, .width = 4, .height = 4, .bpp = 8, .xPixelsPerMetre = 984}),
         FLT_SUCCESS, FMT_OS2_2_BMP, 4, 4, 8, VIEW_BOTTOM_LEFT, 0, 16, 25, 0, false},
        {"header size 14: format, width and height, then failure",
         makeBmp({.headerSize = 14, .width = 7, .height = -5, .bpp = 8}), FLT_FAILURE,
         FMT_OS2_2_BMP, 7, -5, U, U, U, U, U, U, false},
        {"header size 11 is no bitmap",
         makeBmp({.headerSize = 11, .width = 7, .height = 5, .bpp = 8}), FLT_ERR_FORMAT, U, U, U,
         U, U, U, U, U, U, false},
        {"2 bits per pixel: fields written, then refused",
         makeBmp({.width = 7, .height = 5, .bpp = 2, .xPixelsPerMetre = 984}), FLT_ERR_FORMAT,
         FMT_BMP, 7, 5, 2, U, U, U, 25, U, false},
        {"negative width is refused",
         makeBmp({.width = -127, .height = 64, .bpp = 1}), FLT_ERR_FORMAT, FMT_BMP, -127, 64, 1,
         U, U, U, U, U, false},
        {"height -2^31 cannot be made positive",
         makeBmp({.width = 1, .height = INT32_MIN, .bpp = 8}), FLT_ERR_FORMAT, FMT_BMP, 1,
         INT32_MIN, 8, U, U, U, U, U, false},
        {"pixel data larger than the image size field holds: size 0",
         makeBmp({.width = 3000000, .height = 2000000, .bpp = 24}), FLT_SUCCESS, FMT_BMP,
         3000000, 2000000, 24, VIEW_BOTTOM_LEFT, 1, 0, U, U, false},
        {"50000 x 50000 RLE8: size 0",
         makeBmp({.width = 50000, .height = -50000, .bpp = 8, .compression = 1}), FLT_SUCCESS,
         FMT_BMP_RLE, 50000, 50000, 8, VIEW_TOP_LEFT, 0, 0, U, U, true},
        {"stride past 2^31 is refused",
         makeBmp({.width = 0x7FFFFFFF, .height = 0, .bpp = 32}), FLT_ERR_FORMAT, FMT_BMP,
         0x7FFFFFFF, 0, 32, U, U, U, U, U, false},
        {"row buffer past 2^31 is refused",
         makeBmp({.width = 0x20000000, .height = 1, .bpp = 1}), FLT_ERR_FORMAT, FMT_BMP,
         0x20000000, 1, 1, U, U, U, U, U, false},
        {"array whose first element has a core header",
         makeBmp({.array = true, .headerSize = 12, .width = 9, .height = 3, .bpp = 4}),
         FLT_SUCCESS, FMT_OS2_BMP, 9, 3, 4, VIEW_BOTTOM_LEFT, 0, 24, U, U, false},
        {"array whose first element has a 40-byte header",
         makeBmp({.array = true, .width = 9, .height = 3, .bpp = 4, .xPixelsPerMetre = 984,
                  .yPixelsPerMetre = 394, .colorsUsed = 7}),
         FLT_SUCCESS, FMT_BMP, 9, 3, 4, VIEW_BOTTOM_LEFT, 0, 24, 25, 10, false},
        {"array whose element is not a bitmap",
         makeBmp({.signature = 0x4241, .array = true, .width = 9, .height = 3, .bpp = 4}),
         FLT_ERR_FORMAT, U, U, U, U, U, U, U, U, U, false},
        {"unknown signature", bytesOf({'P', 'N', 'G', 0, 0, 0}), FLT_ERR_FORMAT, U, U, U, U, U,
         U, U, U, U, false},
        {"zero word but directory type 3", bytesOf({0, 0, 3, 0, 1, 0}), FLT_ERR_FORMAT, U, U, U,
         U, U, U, U, U, U, false},
        {"zero word but no images", bytesOf({0, 0, 1, 0, 0, 0}), FLT_ERR_FORMAT, U, U, U, U, U, U,
         U, U, U, false},
        {"a single byte", bytesOf({'B'}), FLT_ERR_FORMAT, U, U, U, U, U, U, U, U, U, false},
        {"an empty file", Bytes{}, FLT_ERR_READ, U, U, U, U, U, U, U, U, U, false},
    };
    // clang-format on
}

// Compares every field of the case, whatever the return code, because a refused file has fields of
// its own that must or must not be written.
void expectFields(const InfoCase& c, const InfoRun& run)
{
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.info.formatId, c.formatId);
    EXPECT_EQ(run.info.width, c.width);
    EXPECT_EQ(run.info.height, c.height);
    EXPECT_EQ(run.info.bitsPerPixel, c.bpp);
    EXPECT_EQ(run.info.viewPerspective, c.view);
    EXPECT_EQ(run.info.order, c.order);
    EXPECT_EQ(run.info.imageSize, c.imageSize);
    EXPECT_EQ(run.info.xResolution, c.xDpi);
    EXPECT_EQ(run.info.yResolution, c.yDpi);
    // The name is written for run-length files alone. Otherwise its first unit must still hold the
    // fill value 0x5A5A; an empty name would count as a write.
    if (c.runLength)
        EXPECT_EQ(compressionNameOf(run.info), u"Run Length");
    else
        EXPECT_EQ(run.info.compressionName[0], 0x5A5A) << "compression name touched";
}

}  // namespace

TEST_F(FileInfo, BitmapLayoutsWriteTheirFields)
{
    for (const InfoCase& c : bitmapCases()) {
        SCOPED_TRACE(c.name);
        auto run = runInfo(c.file);
        expectFields(c, *run);
        // Pages belong to icons and cursors. For a bitmap the query must write neither page field,
        // and the page number in the caller's options stays 1.
        EXPECT_EQ(run->info.pageCount, UNWRITTEN);
        EXPECT_EQ(run->info.pageNumber, UNWRITTEN);
        EXPECT_EQ(run->options.pageNumber, 1);
    }
}

// The 124-byte header is longer than what the query reads, yet its layout follows from the fields
// at the front. The single read call shows that the query does not come back for the rest of the
// header, the palette or the pixels.
TEST_F(FileInfo, ReadsNoMoreThanSixtyFourBytesOfABitmap)
{
    auto run = runInfo(makeBmp(
        {.headerSize = 124, .width = 4, .height = 4, .bpp = 8, .pixels = Bytes(16, 1)}));
    EXPECT_EQ(run->rc, FLT_SUCCESS);
    EXPECT_EQ(zxkCalls(ZXK_FILE_READ), 1u);
}

TEST_F(FileInfo, ShortFirstReadCountsMissingBytesAsZero)
{
    // 30 bytes: the 40-byte header is cut after its bits per pixel.
    Bytes file = makeBmp(
        {.width = 4, .height = 2, .bpp = 8, .compression = 1, .xPixelsPerMetre = 984});
    // 14 bytes of file header and the first 16 of the image header remain, which ends exactly
    // after the bits per pixel. Compression 1 and the resolution are lost and count as 0, so the
    // format is plain FMT_BMP and the resolution is left unwritten.
    file.resize(30);
    auto run = runInfo(file);
    EXPECT_EQ(run->rc, FLT_SUCCESS);
    EXPECT_EQ(run->info.formatId, FMT_BMP);
    EXPECT_EQ(run->info.width, 4);
    EXPECT_EQ(run->info.bitsPerPixel, 8);
    EXPECT_EQ(run->info.xResolution, UNWRITTEN);
}

// Calls fltInfo directly because the handle has to be moved between opening and the query. At
// position 20 there is no signature to find, so the width of 6 proves that the query went back to
// the start.
TEST_F(FileInfo, SeeksToTheStartEvenWhenTheHandleIsElsewhere)
{
    TempFile file(makeBmp({.width = 6, .height = 2, .bpp = 8}));
    FltFileInfo info{};
    FltLoadOptions options{};
    FltInfoParams params{};
    params.fileHandle = krnFileOpen(file.path.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    params.fileInfo = &info;
    params.loadOptions = &options;
    // Leaves the handle inside the image header, as a caller might that has already looked at the
    // file.
    krnFileSeek(params.fileHandle, 20, KRN_SEEK_SET);
    EXPECT_EQ(fltInfo(&params), FLT_SUCCESS);
    EXPECT_EQ(info.width, 6);
    // The query does not own the handle; whoever opened it closes it, here after the last check.
    krnFileClose(params.fileHandle);
}

namespace {

// A complete page with blank pixels and mask: the query looks only at directory and header, but
// the sizes have to add up so that later pages stand where the directory says.
IconPageFixture iconPage(int32_t width, int32_t height, uint16_t bpp)
{
    IconPageFixture page{.image = {.width = width, .height = height, .bpp = bpp}};
    // The test on the depth also guards the shift: this function is called with 32 bits, and
    // shifting a 32-bit 1 by 32 is undefined. Depths above 8 get no palette.
    page.image.palette = greyPalette(bpp <= 8 ? 1u << bpp : 0);
    page.image.pixels = Bytes(rowBytesOf(width, bpp) * (uint32_t)height, 0);
    page.image.andMask = Bytes(rowBytesOf(width, 1) * (uint32_t)height, 0);
    return page;
}

// The pages are 16, 32 and 48 pixels wide, so the width the query reports tells which page it
// took.
Bytes threePageIcon(uint16_t imageType)
{
    return makeIcon({.imageType = imageType,
                     .pages = {iconPage(16, 16, 4), iconPage(32, 32, 8), iconPage(48, 48, 24)}});
}

}  // namespace

// The page is clamped to 1 to 3 and the page used is reported in the result. A request of 9 also
// turns into 3 in the caller's options, so a caller can carry on from a valid number; 2 and 3 come
// back as asked. The load clamps the same way but leaves the options alone.
TEST_F(FileInfo, IconPageIsClampedAndWrittenBackOnlyWhenOutOfRange)
{
    struct PageCase {
        const char* name;
        int32_t asked;
        int32_t used;
        int32_t width;
    };
    const PageCase cases[] = {
        {"page 0", 0, 1, 16},
        {"page -4", -4, 1, 16},
        {"page 9", 9, 3, 48},
        {"page 2", 2, 2, 32},
        {"page 3", 3, 3, 48},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run for each request, because the query may change the page number in the
        // options.
        auto run = runInfo(threePageIcon(1), c.asked);
        EXPECT_EQ(run->rc, FLT_SUCCESS);
        EXPECT_EQ(run->info.pageCount, 3);
        EXPECT_EQ(run->info.pageNumber, c.used);
        EXPECT_EQ(run->options.pageNumber, c.used);
        EXPECT_EQ(run->info.width, c.width);
        // The pages are square, so the width stands for the height as well. The header holds twice
        // that, and a height that was not halved would show here.
        EXPECT_EQ(run->info.height, c.width);
        EXPECT_EQ(run->info.formatId, FMT_ICO);
    }
}

TEST_F(FileInfo, IconImageFields)
{
    struct IconCase {
        const char* name;
        uint16_t imageType;
        IconPageFixture page;
        int32_t rc;
        int32_t formatId;
        int32_t height;
        int32_t imageSize;
        int32_t view;
    };
    // Without doubling, the 33 goes into the header as it is. Halved, it gives 16 rows, the odd
    // one being dropped, and 16 rows of 16 bytes make the size 256.
    IconPageFixture odd = iconPage(16, 16, 8);
    odd.doubledHeight = false;
    odd.image.height = 33;
    IconPageFixture topDown = iconPage(8, 8, 4);
    // A negative height is halved in the same way and its sign turns the view: 8 rows, top row
    // first, 8 * 4 = 32 bytes.
    topDown.image.height = -8;
    topDown.image.pixels.clear();
    const IconCase cases[] = {
        {"32 x 64 header, 4 bits", 1, iconPage(32, 32, 4), FLT_SUCCESS, FMT_ICO, 32, 512,
         VIEW_BOTTOM_LEFT},
        {"the same as a cursor", 2, iconPage(32, 32, 4), FLT_SUCCESS, FMT_CUR, 32, 512,
         VIEW_BOTTOM_LEFT},
        {"header height 33 gives 16 rows", 1, odd, FLT_SUCCESS, FMT_ICO, 16, 256,
         VIEW_BOTTOM_LEFT},
        {"negative header height: top row first", 1, topDown, FLT_SUCCESS, FMT_ICO, 8, 32,
         VIEW_TOP_LEFT},
    };
    for (const IconCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runInfo(makeIcon({.imageType = c.imageType, .pages = {c.page}}));
        EXPECT_EQ(run->rc, c.rc);
        EXPECT_EQ(run->info.formatId, c.formatId);
        EXPECT_EQ(run->info.height, c.height);
        EXPECT_EQ(run->info.imageSize, c.imageSize);
        EXPECT_EQ(run->info.viewPerspective, c.view);
        EXPECT_EQ(run->info.pageCount, 1);
        EXPECT_EQ(run->info.pageNumber, 1);
    }
}

// The page fields are written as soon as the image count is known, before the directory entry and
// the image are read. So they hold good values even when the image fails, while format, width and
// height stay unwritten.
TEST_F(FileInfo, IconFailuresWriteOnlyThePageFields)
{
    IconPageFixture png = iconPage(16, 16, 32);
    png.rawBlock = bytesOf({0x89, 'P', 'N', 'G', 13, 10, 26, 10});
    // Filled up to 64 bytes so that a whole 40-byte header can be read. The page then fails for
    // its content, with FLT_FAILURE, and not for its length, which would be FLT_ERR_READ.
    png.rawBlock.resize(64, 0);
    IconPageFixture cut = iconPage(16, 16, 8);
    // 8 of the 40 header bytes, ending after the width: the size field is right, but the read
    // comes up short.
    cut.rawBlock = bytesOf({40, 0, 0, 0, 16, 0, 0, 0});
    IconPageFixture far = iconPage(16, 16, 8);
    far.imageOffset = 100000;
    IconPageFixture beyond = iconPage(16, 16, 8);
    beyond.imageOffset = 0x80000000;
    struct FailCase {
        const char* name;
        Bytes file;
        int32_t rc;
    };
    // The header promises 2 images and no entry follows. Request 5 is still clamped to 2 and
    // stored before the entry is found missing.
    Bytes noEntry = makeIcon({.imageCount = 2, .pages = {}});
    const FailCase cases[] = {
        {"image is not a 40-byte header (PNG)", makeIcon({.pages = {png}}), FLT_FAILURE},
        {"image header cut short", makeIcon({.pages = {cut}}), FLT_ERR_READ},
        {"image offset past the end", makeIcon({.pages = {far}}), FLT_ERR_READ},
        {"image offset past 2^31", makeIcon({.pages = {beyond}}), FLT_ERR_READ},
        {"directory entry missing", noEntry, FLT_ERR_READ},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runInfo(c.file, 5);
        EXPECT_EQ(run->rc, c.rc);
        // The count is 1 or 2 depending on the case, so the checks compare the page number with
        // the reported count instead of a fixed value.
        EXPECT_GE(run->info.pageCount, 1);
        EXPECT_EQ(run->info.pageNumber, run->info.pageCount);
        EXPECT_EQ(run->options.pageNumber, run->info.pageCount);
        EXPECT_EQ(run->info.formatId, UNWRITTEN);
        EXPECT_EQ(run->info.width, UNWRITTEN);
        EXPECT_EQ(run->info.height, UNWRITTEN);
    }
}

// The depth is changed after the page was built, so nothing but the header is at odds. As with a
// bitmap of 2 bits, the fields up to the resolution are written before the refusal, and the image
// size is not.
TEST_F(FileInfo, IconWithUnreadDepthKeepsItsFields)
{
    IconPageFixture page = iconPage(16, 16, 8);
    page.image.bpp = 2;
    page.image.xPixelsPerMetre = 984;
    auto run = runInfo(makeIcon({.pages = {page}}));
    EXPECT_EQ(run->rc, FLT_ERR_FORMAT);
    EXPECT_EQ(run->info.formatId, FMT_ICO);
    EXPECT_EQ(run->info.width, 16);
    EXPECT_EQ(run->info.bitsPerPixel, 2);
    EXPECT_EQ(run->info.xResolution, 25);
    EXPECT_EQ(run->info.imageSize, UNWRITTEN);
}

TEST_F(FileInfo, QueryAcceptsWhatTheLoadAccepts)
{
    // The load of each runs past its header (success, or rows missing) exactly
    // when the query succeeds; codes past bit fields are the one intended
    // difference: reported, never decoded.
    struct AcceptCase {
        const char* name;
        BmpFixture fixture;
        bool accepted;
    };
    // The fixtures of huge images carry no pixels, so their load cannot succeed; it is enough that
    // it gets past the header and fails for another reason.
    const AcceptCase cases[] = {
        {"plain", {.width = 4, .height = 2, .bpp = 8, .pixels = patternRows(4, 2)}, true},
        {"50000 x 50000 RLE8", {.width = 50000, .height = 50000, .bpp = 8, .compression = 1}, true},
        {"3000000 x 2000000 at 24 bits", {.width = 3000000, .height = 2000000, .bpp = 24}, true},
        {"negative width", {.width = -4, .height = 2, .bpp = 8}, false},
        {"height -2^31", {.width = 4, .height = INT32_MIN, .bpp = 8}, false},
        {"stride past 2^31", {.width = 0x7FFFFFFF, .height = 1, .bpp = 32}, false},
        {"row buffer past 2^31", {.width = 0x20000000, .height = 1, .bpp = 1}, false},
        {"row buffer past 2^31, no rows", {.width = 0x20000000, .height = 0, .bpp = 1}, false},
        {"2 bits per pixel", {.width = 4, .height = 2, .bpp = 2}, false},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = makeBmp(c.fixture);
        auto info = runInfo(file);
        EXPECT_EQ(info->rc == FLT_SUCCESS, c.accepted);
        // The target takes the file's depth, except that the 2-bit file gets an 8-bit target, so
        // the unsupported depth is in the file alone.
        auto run = loadRun(4, 2, c.fixture.bpp == 2 ? 8 : c.fixture.bpp, 0);
        int32_t rc = run->load(file);
        // Accepted here means any code but FLT_ERR_FORMAT, since a file with its rows missing ends
        // in a different error. The actual code is printed on a mismatch.
        EXPECT_EQ(rc != FLT_ERR_FORMAT, c.accepted) << rc;
    }
}
