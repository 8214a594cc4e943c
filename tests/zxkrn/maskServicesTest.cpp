// The two optional services of the table: setMask keeps an icon's AND mask
// with the bitmap being loaded, makeMask gives a save the pixels shown.
#include <cstring>

#include "kernel/services.h"
#include "support/kernelTest.h"

namespace {

// The tests reach both services through pointers fetched from the service table, so a service
// wired to the wrong slot fails here as well.
class MaskServices : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        KernelServiceTable table{};
        krnGetServiceTable(&table);
        // Each cast supplies the signature its service is called with, so a slot index and the
        // function type beside it have to change together.
        setMask_ = (KrnSetMaskFn)table.slot[KERNEL_SLOT_SET_MASK];
        makeMask_ = (KrnMakeMaskFn)table.slot[KERNEL_SLOT_MAKE_MASK];
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can call both
        // pointers without checking them.
        ASSERT_NE(setMask_, nullptr);
        ASSERT_NE(makeMask_, nullptr);
    }
    KrnSetMaskFn setMask_ = nullptr;
    KrnMakeMaskFn makeMask_ = nullptr;
};

// Pixels are packed from the high bit down: x = 10 is read from byte 1 with a shift of 7 - 2 = 5.
bool bitAt(const uint8_t* row, int32_t x)
{
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// The AND mask pattern of the tests: pixel x of stored row y transparent.
bool hidden(int32_t x, int32_t y)
{
    // The pattern moves with each row: row 0 hides x = 0, 3, 6, row 1 hides 1, 4, 7 and row 2
    // hides 2, 5, 8. Neighbouring rows therefore differ, and a mixed-up row or column shows.
    return (x + 2 * y) % 3 == 0;
}

void paintAndMask(BitmapDesc* mask)
{
    for (int32_t y = 0; y < mask->height; ++y) {
        uint8_t* row = zxkBitmapRow(mask, y);
        // The loop below only sets bits, so the row must start at zero. Clearing bytesPerLine
        // bytes covers the padding too.
        std::memset(row, 0, (size_t)mask->bytesPerLine);
        for (int32_t x = 0; x < mask->width; ++x)
            if (hidden(x, y))
                row[x / 8] = (uint8_t)(row[x / 8] | 0x80 >> (x % 8));
    }
}

TEST_F(MaskServices, SetMaskKeepsACopyOfTheAndMask)
{
    BitmapDesc bitmap{}, mask{};
    // A width of 11 makes each mask row spill into a second byte, so the copy is checked across a
    // byte boundary.
    ASSERT_EQ(zxkBitmapNew(&bitmap, 11, 3, 8), FLT_SUCCESS);
    ASSERT_EQ(zxkBitmapNew(&mask, 11, 3, 1), FLT_SUCCESS);
    paintAndMask(&mask);
    EXPECT_EQ(setMask_(&bitmap, 0, &mask, KRN_MASK_SET_AND), FLT_SUCCESS);
    zxkBitmapDrop(&mask);  // the kernel kept its own copy
    BitmapDesc* kept = zxkBitmapMask(&bitmap);
    ASSERT_NE(kept, nullptr);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 11; ++x)
            EXPECT_EQ(bitAt(zxkBitmapRow(kept, y), x), hidden(x, y)) << x << "," << y;

    // It has the bitmap's size, so its depth is what the AND call below has to refuse.
    BitmapDesc deep{};
    ASSERT_EQ(zxkBitmapNew(&deep, 11, 3, 8), FLT_SUCCESS);
    EXPECT_EQ(setMask_(&bitmap, 0, &deep, 5), FLT_ERR_PARAM) << "an unknown operation";
    EXPECT_EQ(setMask_(&bitmap, 0, &deep, KRN_MASK_SET_AND), FLT_ERR_PARAM) << "not one bit deep";
    zxkBitmapDrop(&deep);
    zxkBitmapDrop(&bitmap);  // and the mask kept with it
}

TEST_F(MaskServices, MakeMaskShowsWhatTheSourceShows)
{
    struct Case {
        const char* name;
        int32_t bpp;
        bool alpha;    // 32 bits: alpha of 200 shows, 100 hides
        bool andMask;  // a mask kept by setMask
    };
    const Case cases[] = {
        {"24 bits, nothing hidden", 24, false, false},
        {"32 bits with alpha", 32, true, false},
        {"32 bits, fourth byte not alpha", 32, false, false},
        {"8 bits with a kept AND mask", 8, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDesc source{};
        ASSERT_EQ(zxkBitmapNew(&source, 37, 4, c.bpp), FLT_SUCCESS);
        source.viewPerspective = VIEW_TOP_LEFT;
        zxkBitmapSetHasAlpha(&source, c.alpha);
        // Both 32-bit cases get the same 100 and 200 pattern. With the alpha flag off the service
        // must ignore those bytes and show every pixel.
        if (c.bpp == 32)
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 37; ++x)
                    zxkBitmapRow(&source, y)[4 * x + 3] = hidden(x, y) ? 100 : 200;
        if (c.andMask) {
            BitmapDesc mask{};
            ASSERT_EQ(zxkBitmapNew(&mask, 37, 4, 1), FLT_SUCCESS);
            paintAndMask(&mask);
            ASSERT_EQ(setMask_(&source, 0, &mask, KRN_MASK_SET_AND), FLT_SUCCESS);
            zxkBitmapDrop(&mask);
        }
        BitmapDesc made;
        // The junk fill keeps a field the service fails to write from passing as a plausible zero.
        std::memset(&made, 0x5A, sizeof made);
        ASSERT_EQ(makeMask_(&source, &made, BITMAP_DESC_SIZE), FLT_SUCCESS);
        EXPECT_EQ(made.width, 37);
        EXPECT_EQ(made.height, 4);
        EXPECT_EQ(made.bitsPerPixel, 1);
        // 37 one-bit pixels need 5 bytes, and rows are padded to a multiple of four, which gives
        // 8.
        EXPECT_EQ(made.bytesPerLine, 8);
        EXPECT_EQ(made.viewPerspective, VIEW_TOP_LEFT);
        bool someHide = c.alpha || c.andMask;
        for (int32_t y = 0; y < 4; ++y) {
            uint8_t row[8];
            EXPECT_EQ(krnBitmapGetRow(&made, row, y, 8), FLT_SUCCESS);
            // The made mask has the opposite sense to the AND mask: a set bit means shown. With
            // alpha or a kept mask, pixel 0 of row 0 is hidden and must read 0; in the other cases
            // all 37 bits read 1.
            for (int32_t x = 0; x < 37; ++x)
                EXPECT_EQ(bitAt(row, x), !(someHide && hidden(x, y))) << x << "," << y;
        }
        // The made bitmap is separate from the source and has to be released on its own.
        krnBitmapFree(&made);
        zxkBitmapDrop(&source);
    }
}

TEST_F(MaskServices, ArmedCodesComeBackFromEitherService)
{
    BitmapDesc bitmap{}, mask{};
    ASSERT_EQ(zxkBitmapNew(&bitmap, 4, 4, 24), FLT_SUCCESS);
    ASSERT_EQ(zxkBitmapNew(&mask, 4, 4, 1), FLT_SUCCESS);
    // The fault is armed for the first call of the service, and its code must reach the caller
    // unchanged.
    zxkFault(ZXK_SET_MASK, 1, ZXK_FAULT_CODE, -9);
    EXPECT_EQ(setMask_(&bitmap, 0, &mask, KRN_MASK_SET_AND), -9);
    EXPECT_EQ(zxkBitmapMask(&bitmap), nullptr);
    zxkFault(ZXK_MAKE_MASK, 1, ZXK_FAULT_CODE, -1);
    BitmapDesc made{};
    EXPECT_EQ(makeMask_(&bitmap, &made, BITMAP_DESC_SIZE), -1);
    // The two counted are bitmap and mask from above; a half-made result would be a third.
    EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps + 2) << "nothing made";
    zxkFault(ZXK_BITMAP_CREATE, 1, ZXK_FAULT_CODE, -1);
    EXPECT_EQ(krnBitmapCreate(&made, BITMAP_DESC_SIZE, KRN_STORAGE_KERNEL, 4, 4, 1, 0, nullptr,
                              VIEW_BOTTOM_LEFT, 0, 0),
              -1);
    EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps + 2) << "nothing made";
    zxkBitmapDrop(&mask);
    zxkBitmapDrop(&bitmap);
}

}  // namespace
