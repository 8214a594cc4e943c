// Images saved in every layout and depth, and loaded back through the
// module, keep their pixels: exactly, or as the kernel's depth conversion
// defines (5-5-5 rounds each channel to five bits).
#include "support/kernelTest.h"
#include "write/pixelsHarness.h"
#include "write/saveHarness.h"

namespace {

class SaveRoundTrip : public KernelTest {};

// formatRead differs from format where RLE is asked for at 1 or 24 bits: run-length coding exists
// for 4 and 8 bits, so those files report FMT_BMP.
struct TripCase {
    int32_t format;
    int32_t bpp;
    int32_t formatRead;  // what the information query reports
};

// clang-format off
const TripCase kTripCases[] = {
    {FMT_BMP, 1, FMT_BMP},         {FMT_BMP, 4, FMT_BMP},         {FMT_BMP, 8, FMT_BMP},
    {FMT_BMP, 16, FMT_BMP},        {FMT_BMP, 24, FMT_BMP},        {FMT_BMP, 32, FMT_BMP},
    {FMT_OS2_BMP, 1, FMT_OS2_BMP}, {FMT_OS2_BMP, 4, FMT_OS2_BMP}, {FMT_OS2_BMP, 8, FMT_OS2_BMP},
    {FMT_OS2_BMP, 24, FMT_OS2_BMP}, {FMT_OS2_2_BMP, 1, FMT_OS2_2_BMP},
    {FMT_OS2_2_BMP, 4, FMT_OS2_2_BMP}, {FMT_OS2_2_BMP, 8, FMT_OS2_2_BMP},
    {FMT_OS2_2_BMP, 24, FMT_OS2_2_BMP}, {FMT_BMP_RLE, 4, FMT_BMP_RLE},
    {FMT_BMP_RLE, 8, FMT_BMP_RLE},  {FMT_BMP_RLE, 1, FMT_BMP},     {FMT_BMP_RLE, 24, FMT_BMP},
    {FMT_ICO, 1, FMT_ICO},         {FMT_ICO, 4, FMT_ICO},         {FMT_ICO, 8, FMT_ICO},
    {FMT_ICO, 24, FMT_ICO},        {FMT_CUR, 1, FMT_CUR},         {FMT_CUR, 4, FMT_CUR},
    {FMT_CUR, 8, FMT_CUR},         {FMT_CUR, 24, FMT_CUR},
};
// clang-format on

// As many colours as the depth holds, so that the kernel keeps them all.
uint32_t coloursFor(int32_t bpp)
{
    // Gives 2 colours for 1 bit, 16 for 4 bits and 200 for 8 bits, which stays below the 256 a
    // palette can hold. Depths above 8 get 0.
    return bpp <= 8 ? (bpp == 8 ? 200u : 1u << bpp) : 0u;
}

struct SceneSize {
    int32_t width;
    int32_t height;
    int32_t view;
};

// A width of 13 leaves the last byte part empty at 1 and 4 bits, and needs padding to a multiple
// of four bytes at 8, 16 and 24 bits, so wrong row lengths show up as shifted pixels. The 1x1
// scene is the smallest image there can be.
const SceneSize kScenes[] = {
    {13, 7, VIEW_BOTTOM_LEFT},
    {40, 5, VIEW_TOP_LEFT},
    {1, 1, VIEW_BOTTOM_LEFT},
    {300, 3, VIEW_BOTTOM_LEFT},  // runs longer than one code
};

TEST_F(SaveRoundTrip, EveryLayoutAndDepthKeepsItsPixels)
{
    std::string path = testFilePath(".img");
    for (const TripCase& c : kTripCases) {
        for (const SceneSize& s : kScenes) {
            bool icon = c.format == FMT_ICO || c.format == FMT_CUR;
            // An icon directory entry has one byte for the width, so the 300-pixel scene does not
            // fit in an icon or cursor.
            if (icon && s.width > 255)
                continue;
            SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.bpp << " bits, "
                                            << s.width << "x" << s.height << " view " << s.view);
            OwnedBitmap source;
            ASSERT_TRUE(makeScene(&source, s.width, s.height, coloursFor(c.bpp), s.view));
            ASSERT_EQ(saveImage(path, c.format, c.bpp, &source.desc), FLT_SUCCESS);
            OwnedBitmap loaded;
            FltFileInfo info{};
            ASSERT_EQ(loadImage(path, &loaded, &info), FLT_SUCCESS);
            EXPECT_EQ(info.formatId, c.formatRead);
            EXPECT_EQ(info.bitsPerPixel, c.bpp);
            EXPECT_EQ(info.width, s.width);
            EXPECT_EQ(info.height, s.height);
            // Pixels are compared as colours, not as palette indexes. At 16 bits the source first
            // goes through the same rounding to five bits a channel; the other depths must match
            // exactly.
            std::vector<uint32_t> want = rgbPixels(&source.desc);
            if (c.bpp == 16)
                want = kernel555(want);
            EXPECT_EQ(rgbPixels(&loaded.desc), want);
        }
    }
}

// The headers hold whole dots per metre, so both conversions have to round. At 1 dpi, 39.37 is
// stored as 39, which is 0.99 dpi on the way back: cutting off the fraction would report 0.
TEST_F(SaveRoundTrip, ResolutionComesBackInDotsPerInch)
{
    std::string path = testFilePath(".bmp");
    const int32_t dpis[] = {0, 1, 72, 96, 300, 600, 2400};
    const int32_t formats[] = {FMT_BMP, FMT_OS2_2_BMP, FMT_BMP_RLE};
    for (int32_t format : formats) {
        for (int32_t dpi : dpis) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << dpi << " dpi");
            OwnedBitmap source;
            ASSERT_TRUE(makeScene(&source, 4, 4, 16));
            source.desc.xResolution = dpi;
            // The two axes differ by one, so that a mix-up of x and y is noticed.
            source.desc.yResolution = dpi + 1;
            ASSERT_EQ(saveImage(path, format, 8, &source.desc), FLT_SUCCESS);
            FltFileInfo info{};
            ASSERT_EQ(infoOf(path, &info), FLT_SUCCESS);
            EXPECT_EQ(info.xResolution, dpi);
            EXPECT_EQ(info.yResolution, dpi + 1);
        }
    }
}

// Pages added and replaced in place load back as the images that went in,
// and the pages left alone as they were.
TEST_F(SaveRoundTrip, EditedIconPagesLoadBack)
{
    std::string path = testFilePath(".ico");
    OwnedBitmap first, second, third;
    // The three images differ in size and are saved at 4, 8 and 24 bits, so a page that ends up in
    // the wrong place cannot pass for another.
    ASSERT_TRUE(makeScene(&first, 16, 16, 16));
    ASSERT_TRUE(makeScene(&second, 24, 9, 200, VIEW_TOP_LEFT));
    ASSERT_TRUE(makeScene(&third, 7, 30, 0));
    ASSERT_EQ(saveImage(path, FMT_ICO, 4, &first.desc), FLT_SUCCESS);
    // Inserting at 1 puts the page in front of the first image; the -1 below appends at the end.
    ASSERT_EQ(saveImage(path, FMT_ICO, 8, &second.desc, SAVE_OPT_INSERT, 1), FLT_SUCCESS);
    ASSERT_EQ(saveImage(path, FMT_ICO, 24, &third.desc, SAVE_OPT_INSERT, -1), FLT_SUCCESS);
    // Pages: second, first, third. Replace the middle one with the third image.
    ASSERT_EQ(saveImage(path, FMT_ICO, 24, &third.desc, SAVE_OPT_REPLACE, 2), FLT_SUCCESS);

    struct PageWant {
        int32_t page;
        BitmapDesc* image;
        int32_t bpp;
    };
    // Page 2 at 24 bits shows that the replacement took effect, as the first image was saved at 4
    // bits. Its pixels grow from 16 rows of 8 bytes to 30 rows of 24, and page 3 must come through
    // that unharmed.
    const PageWant pages[] = {{1, &second.desc, 8}, {2, &third.desc, 24}, {3, &third.desc, 24}};
    for (const PageWant& p : pages) {
        SCOPED_TRACE(p.page);
        OwnedBitmap loaded;
        FltFileInfo info{};
        ASSERT_EQ(loadImage(path, &loaded, &info, p.page), FLT_SUCCESS);
        // A replacement takes over an existing page, so the count stays at 3.
        EXPECT_EQ(info.pageCount, 3);
        EXPECT_EQ(info.bitsPerPixel, p.bpp);
        EXPECT_EQ(rgbPixels(&loaded.desc), rgbPixels(p.image));
    }

    // Deleting page 1 moves the later pages down by one: the former page 3 is now loaded as page 2
    // and must still hold the third image.
    FltDeletePageParams del{};
    del.fileName = path.c_str();
    del.pageNumber = 1;
    ASSERT_EQ(fltDeletePage(&del), FLT_SUCCESS);
    OwnedBitmap loaded;
    FltFileInfo info{};
    ASSERT_EQ(loadImage(path, &loaded, &info, 2), FLT_SUCCESS);
    EXPECT_EQ(info.pageCount, 2);
    EXPECT_EQ(rgbPixels(&loaded.desc), rgbPixels(&third.desc));
}

}  // namespace
