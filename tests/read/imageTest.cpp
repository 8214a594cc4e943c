// What a decoded header means, as the query and the load both take it: no
// file, no kernel.
#include "icon/iconfile.h"
#include "interface/codes.h"
#include "read/image.h"
#include "support/kernelTest.h"

// Passes hand-built headers to describeImage and bitFieldMasks and compares what they work out:
// format, decoder, place of the colour masks and pixels, sizes, palette and resolution. A
// BmpHeader says what the file declares and an ImagePlace says where the image stands, and from
// the two an ImageLayout is filled. Which of its fields mean anything depends on the return code,
// so the checks stop earlier for headers that are refused. The cases are tables, each run in one
// loop with a fresh layout.
class DescribeImage : public KernelTest {};

namespace {

// Marks the resolution as given without setting one, so both values stay at their defaults until a
// test changes them. The header size is fixed at 40, which is what places masks and palette in an
// icon page.
BmpHeader info40(int32_t width, int32_t height, uint32_t bpp, uint32_t compression = 0)
{
    return {
        .kind = BMP_HEADER_INFO,
        .headerSize = 40,
        .width = width,
        .height = height,
        .bitsPerPixel = bpp,
        .compression = compression,
        .resolutionGiven = true};
}

// For header sizes other than 12 and 40. The resolution is left unmarked here; a test that wants
// one sets the flags itself.
BmpHeader other(uint32_t size, int32_t width, int32_t height, uint32_t bpp, uint32_t compression)
{
    return {
        .kind = BMP_HEADER_OTHER,
        .headerSize = size,
        .width = width,
        .height = height,
        .bitsPerPixel = bpp,
        .compression = compression};
}

// For a bitmap, offset is already the start of the pixels and comes back unchanged as pixelOffset.
// For an icon or cursor it is the start of the image header, and the pixel position is counted
// from there.
constexpr ImagePlace BITMAP_AT_54{.iconType = 0, .offset = 54};
constexpr ImagePlace ICON_AT_22{.iconType = ICON_TYPE_ICON, .offset = 22};
constexpr ImagePlace CURSOR_AT_22{.iconType = ICON_TYPE_CURSOR, .offset = 22};

// One header and its expected layout. After FLT_FAILURE, only rc and formatId are compared. After
// any other refusal, decoder, masks and pixelOffset are compared too. Height and imageSize count
// only on success.
struct ImageCase {
    const char* name;
    BmpHeader header;
    ImagePlace place;
    int32_t rc;
    int32_t formatId;
    int32_t height;  // rows, when accepted
    // When false, the decoder given next to it is a filler and is not compared.
    bool hasDecoder;
    RowDecoder decoder;
    MaskPlace masks;
    uint64_t pixelOffset;
    // Size of the unpacked rows, even for run-length data: 100 x 3 at 8 bits gives 300. A size
    // above 2^31 - 1 is expected as 0.
    int32_t imageSize;
};

// At 4 and 8 bits the depth picks the run-length decoder, so code 2 at 8 bits is RLE8, and code 3
// means bit fields only at other depths. In an icon page, the rows follow header, masks and
// palette: at 4 bits that is 22 + 40 + 16 * 4 = 126, and with three 4-byte masks at 16 bits it is
// 22 + 40 + 12 = 74. Halving comes before the check of the height, so -2^31 is refused for a
// bitmap but gives 2^30 rows in an icon. A width of 0x20000000 at 1 bit has a stride of just 2^26
// bytes; it is the row buffer that refuses it.
const ImageCase kImageCases[] = {
    {"24-bit plain", info40(100, -3, 24), BITMAP_AT_54, FLT_SUCCESS, FMT_BMP, 3, true,
     DECODE_PLAIN, MASKS_NONE, 54, 900},
    {"RLE8", info40(100, 3, 8, 1), BITMAP_AT_54, FLT_SUCCESS, FMT_BMP_RLE, 3, true, DECODE_RLE8,
     MASKS_NONE, 54, 300},
    {"code 2 at 8 bits decodes as RLE8", info40(4, 1, 8, 2), BITMAP_AT_54, FLT_SUCCESS,
     FMT_BMP_RLE, 1, true, DECODE_RLE8, MASKS_NONE, 54, 4},
    {"code 3 at 4 bits decodes as RLE4", info40(4, 1, 4, 3), BITMAP_AT_54, FLT_SUCCESS, FMT_BMP,
     1, true, DECODE_RLE4, MASKS_NONE, 54, 4},
    {"bit fields at 16 bits: masks after the header", info40(2, 2, 16, 3), BITMAP_AT_54,
     FLT_SUCCESS, FMT_BMP, 2, true, DECODE_PLAIN, MASKS_AFTER_HEADER, 54, 8},
    {"bit fields at 24 bits read masks that refuse", info40(2, 2, 24, 3), BITMAP_AT_54,
     FLT_SUCCESS, FMT_BMP, 2, true, DECODE_PLAIN, MASKS_AFTER_HEADER, 54, 16},
    {"JPEG code is reported, not decoded", info40(2, 2, 24, 4), BITMAP_AT_54, FLT_SUCCESS,
     FMT_BMP_RLE, 2, false, DECODE_PLAIN, MASKS_NONE, 54, 16},
    {"64-byte header", other(64, 4, 4, 8, 0), BITMAP_AT_54, FLT_SUCCESS, FMT_OS2_2_BMP, 4, true,
     DECODE_PLAIN, MASKS_NONE, 54, 16},
    {"header of 14 bytes cannot be used", other(14, 7, -5, 8, 0), BITMAP_AT_54, FLT_FAILURE,
     FMT_OS2_2_BMP, 0, false, DECODE_PLAIN, MASKS_NONE, 0, 0},
    {"2 bits per pixel", info40(7, 5, 2), BITMAP_AT_54, FLT_ERR_FORMAT, FMT_BMP, 0, true,
     DECODE_PLAIN, MASKS_NONE, 54, 0},
    {"negative width", info40(-127, 64, 1), BITMAP_AT_54, FLT_ERR_FORMAT, FMT_BMP, 0, true,
     DECODE_PLAIN, MASKS_NONE, 54, 0},
    {"height -2^31", info40(1, INT32_MIN, 8), BITMAP_AT_54, FLT_ERR_FORMAT, FMT_BMP, 0, true,
     DECODE_PLAIN, MASKS_NONE, 54, 0},
    {"icon page: height halved, palette after the header", info40(32, 64, 4), ICON_AT_22,
     FLT_SUCCESS, FMT_ICO, 32, true, DECODE_PLAIN, MASKS_NONE, 22 + 40 + 64, 512},
    {"cursor page of 16-bit bit fields: masks before the rows", info40(2, 4, 16, 3),
     CURSOR_AT_22, FLT_SUCCESS, FMT_CUR, 2, true, DECODE_PLAIN, MASKS_AFTER_HEADER,
     22 + 40 + 12, 8},
    {"icon page height 33 is 16 rows", info40(4, 33, 8), ICON_AT_22, FLT_SUCCESS, FMT_ICO, 16,
     true, DECODE_PLAIN, MASKS_NONE, 22 + 40 + 1024, 64},
    {"icon page height -2^31 halves to a height that loads", info40(4, INT32_MIN, 8), ICON_AT_22,
     FLT_SUCCESS, FMT_ICO, 1 << 30, true, DECODE_PLAIN, MASKS_NONE, 22 + 40 + 1024, 0},
    // Sizes: the query and the load refuse the same ones; pixel data larger
    // than the signed size field is reported as 0 and still loads.
    {"50000 x 50000 RLE8: size reported as 0", info40(50000, 50000, 8, 1), BITMAP_AT_54,
     FLT_SUCCESS, FMT_BMP_RLE, 50000, true, DECODE_RLE8, MASKS_NONE, 54, 0},
    {"3000000 x 2000000 plain: size reported as 0", info40(3000000, 2000000, 24), BITMAP_AT_54,
     FLT_SUCCESS, FMT_BMP, 2000000, true, DECODE_PLAIN, MASKS_NONE, 54, 0},
    {"largest size the field holds", info40(1, 0x7FFFFFFF / 4, 32), BITMAP_AT_54, FLT_SUCCESS,
     FMT_BMP, 0x7FFFFFFF / 4, true, DECODE_PLAIN, MASKS_NONE, 54, 0x7FFFFFFC},
    {"stride past 2^31", info40(0x7FFFFFFF, 1, 32), BITMAP_AT_54, FLT_ERR_FORMAT, FMT_BMP, 0,
     true, DECODE_PLAIN, MASKS_NONE, 54, 0},
    {"row buffer past 2^31", info40(0x20000000, 1, 1), BITMAP_AT_54, FLT_ERR_FORMAT, FMT_BMP, 0,
     true, DECODE_PLAIN, MASKS_NONE, 54, 0},
    {"no rows of a width no row buffer holds", info40(0x20000000, 0, 1), BITMAP_AT_54,
     FLT_ERR_FORMAT, FMT_BMP, 0, true, DECODE_PLAIN, MASKS_NONE, 54, 0},
    // Bit fields of the longer Windows headers are inside them.
    {"52-byte header at 32 bits", other(52, 2, 2, 32, 3), BITMAP_AT_54, FLT_SUCCESS,
     FMT_OS2_2_BMP, 2, true, DECODE_PLAIN, MASKS_IN_HEADER, 54, 16},
    {"56-byte header at 16 bits", other(56, 2, 2, 16, 3), BITMAP_AT_54, FLT_SUCCESS,
     FMT_OS2_2_BMP, 2, true, DECODE_PLAIN, MASKS_IN_HEADER, 54, 8},
    {"108-byte header at 16 bits", other(108, 2, 2, 16, 3), BITMAP_AT_54, FLT_SUCCESS,
     FMT_OS2_2_BMP, 2, true, DECODE_PLAIN, MASKS_IN_HEADER, 54, 8},
    {"124-byte header at 32 bits", other(124, 2, -2, 32, 3), BITMAP_AT_54, FLT_SUCCESS,
     FMT_OS2_2_BMP, 2, true, DECODE_PLAIN, MASKS_IN_HEADER, 54, 16},
    {"124-byte header at 24 bits: masks in it, refused by the set",
     other(124, 2, 2, 24, 3), BITMAP_AT_54, FLT_SUCCESS, FMT_OS2_2_BMP, 2, true, DECODE_PLAIN,
     MASKS_IN_HEADER, 54, 16},
    {"124-byte header at 8 bits: code 3 is RLE8, no masks", other(124, 2, 2, 8, 3),
     BITMAP_AT_54, FLT_SUCCESS, FMT_OS2_2_BMP, 2, true, DECODE_RLE8, MASKS_NONE, 54, 8},
    {"124-byte header without bit fields", other(124, 2, 2, 32, 0), BITMAP_AT_54, FLT_SUCCESS,
     FMT_OS2_2_BMP, 2, true, DECODE_PLAIN, MASKS_NONE, 54, 16},
    {"64-byte header keeps its masks after it", other(64, 2, 2, 16, 3), BITMAP_AT_54,
     FLT_SUCCESS, FMT_OS2_2_BMP, 2, true, DECODE_PLAIN, MASKS_AFTER_HEADER, 54, 8},
    {"60-byte header keeps its masks after it", other(60, 2, 2, 16, 3), BITMAP_AT_54,
     FLT_SUCCESS, FMT_OS2_2_BMP, 2, true, DECODE_PLAIN, MASKS_AFTER_HEADER, 54, 8},
};

}  // namespace

TEST_F(DescribeImage, AcceptanceAndLayoutOfEachHeader)
{
    for (const ImageCase& c : kImageCases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each case, so nothing written for an earlier header can satisfy a check.
        ImageLayout l{};
        EXPECT_EQ(describeImage(c.header, c.place, &l), c.rc);
        // Compared for refused headers as well: the format is settled before the refusal, and the
        // query reports it.
        EXPECT_EQ(l.formatId, c.formatId);
        // An unusable header size ends the description right after the format, so the other
        // columns of such a row are not looked at.
        if (c.rc == FLT_FAILURE)
            continue;
        EXPECT_EQ(l.hasDecoder, c.hasDecoder);
        if (c.hasDecoder)
            EXPECT_EQ(l.decoder, c.decoder);
        EXPECT_EQ(l.masks, c.masks);
        EXPECT_EQ(l.pixelOffset, c.pixelOffset);
        // Depth, width and height are refused after the decoder and the pixel offset are known but
        // before height and size, which is why those two are checked below this point.
        if (c.rc != FLT_SUCCESS)
            continue;
        EXPECT_EQ(l.height, c.height);
        EXPECT_EQ(l.imageSize, c.imageSize);
        // A mask follows the pixels of icons and cursors, never those of a bitmap.
        EXPECT_EQ(l.readIconMask, c.place.iconType != 0);
    }
}

TEST_F(DescribeImage, ViewOrderResolutionAndPalette)
{
    struct DetailCase {
        const char* name;
        BmpHeader header;
        int32_t view;
        int32_t order;
        bool xSet, ySet;
        int32_t xDpi, yDpi;
        uint32_t paletteCount, paletteStored, entryBytes;
    };
    // Three ways the colours-used field meets the depth. 16 at 8 bits shortens the stored palette
    // to 16 while the bitmap keeps 256. 17 at 4 bits is more than the 16 possible, so 16 are
    // stored. A header of kind BMP_HEADER_OTHER ignores the field, so its 3 has no effect.
    BmpHeader colours16 = info40(4, 4, 8);
    colours16.colorsUsed = 16;
    BmpHeader tooManyColours = info40(4, 4, 4);
    tooManyColours.colorsUsed = 17;
    // Without zeroResolutionCounts, a zero resolution is taken as not given, so just y is set. The
    // negative height makes the image top-down and is still accepted.
    BmpHeader onlyY = info40(4, -4, 8);
    onlyY.yPixelsPerMetre = 984;
    BmpHeader os2v2 = other(64, 4, 4, 4, 0);
    os2v2.colorsUsed = 3;  // not read from such a header
    os2v2.resolutionGiven = true;
    os2v2.zeroResolutionCounts = true;
    os2v2.xPixelsPerMetre = 394;
    BmpHeader core{
        .kind = BMP_HEADER_CORE, .headerSize = 12, .width = 4, .height = 4, .bitsPerPixel = 1};
    const DetailCase cases[] = {
        {"colours used shortens the stored palette", colours16, VIEW_BOTTOM_LEFT, 0, false,
         false, 0, 0, 256, 16, 4},
        {"colours used past 2^bpp is the full palette", tooManyColours, VIEW_BOTTOM_LEFT, 0,
         false, false, 0, 0, 16, 16, 4},
        {"top-down, only the non-zero resolution", onlyY, VIEW_TOP_LEFT, 0, false, true, 0, 25,
         256, 256, 4},
        {"64-byte header: both resolutions, zero included", os2v2, VIEW_BOTTOM_LEFT, 0, true,
         true, 10, 0, 16, 16, 4},
        {"core header: 3-byte entries, no resolution", core, VIEW_BOTTOM_LEFT, 0, false, false,
         0, 0, 2, 2, 3},
        {"24 bits: no palette, order 1", info40(4, 4, 24), VIEW_BOTTOM_LEFT, 1, false, false, 0,
         0, 0, 0, 4},
    };
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLayout l{};
        // Stops the test on a refusal, since the fields compared below are only filled in on
        // success.
        ASSERT_EQ(describeImage(c.header, BITMAP_AT_54, &l), FLT_SUCCESS);
        EXPECT_EQ(l.viewPerspective, c.view);
        EXPECT_EQ(l.order, c.order);
        EXPECT_EQ(l.xResolutionSet, c.xSet);
        EXPECT_EQ(l.yResolutionSet, c.ySet);
        // The value matters only when its flag is set. 394 pixels per metre are 10.008 per inch
        // and give 10.
        if (c.xSet)
            EXPECT_EQ(l.xResolution, c.xDpi);
        if (c.ySet)
            EXPECT_EQ(l.yResolution, c.yDpi);
        // paletteCount is what the bitmap shows, and paletteStored times paletteEntryBytes is the
        // room the palette takes in the file: 16 * 4 = 64 bytes for 16 colours, but 2 * 3 = 6 with
        // the 3-byte entries of a core header.
        EXPECT_EQ(l.paletteCount, c.paletteCount);
        EXPECT_EQ(l.paletteStored, c.paletteStored);
        EXPECT_EQ(l.paletteEntryBytes, c.entryBytes);
    }
}

// Accepts three sets: 5-5-5 and 5-6-5 at 16 bits, and 8-8-8 at 32 bits. The match is exact, so red
// and blue swapped, a set meant for another depth, and all zeros are refused. Just 5-6-5 asks for
// conversion.
TEST_F(DescribeImage, BitFieldMaskSets)
{
    struct MaskCase {
        uint32_t bpp, red, green, blue;
        int32_t rc;
        bool convert565;
    };
    const MaskCase cases[] = {
        {16, 0x7C00, 0x03E0, 0x001F, FLT_SUCCESS, false},
        {16, 0xF800, 0x07E0, 0x001F, FLT_SUCCESS, true},
        {32, 0x00FF0000, 0x0000FF00, 0x000000FF, FLT_SUCCESS, false},
        {16, 0x001F, 0x07E0, 0xF800, FLT_ERR_FORMAT, false},
        {32, 0x000000FF, 0x0000FF00, 0x00FF0000, FLT_ERR_FORMAT, false},
        {32, 0xF800, 0x07E0, 0x001F, FLT_ERR_FORMAT, false},
        {24, 0x00FF0000, 0x0000FF00, 0x000000FF, FLT_ERR_FORMAT, false},
        {16, 0, 0, 0, FLT_ERR_FORMAT, false},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " bits, red " + std::to_string(c.red));
        // Starts as the opposite of the expected value, so the check after the call passes only if
        // bitFieldMasks wrote the flag, on a refusal too.
        bool convert565 = !c.convert565;
        EXPECT_EQ(bitFieldMasks(c.bpp, c.red, c.green, c.blue, &convert565), c.rc);
        EXPECT_EQ(convert565, c.convert565);
    }
}
