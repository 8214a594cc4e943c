// ZXKRN's row source: what a save receives from SaveRowsBegin / Get / End.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "support/kernelTest.h"

namespace {

// Compared as a whole: the defaulted operator== checks all three channels, which lets EXPECT_EQ
// and std::find work on colours directly. The fourth byte of a palette entry or 32-bit pixel has
// no place here, so tests that care about it look at raw bytes instead.
struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// The rows and palette one Begin / Get / End pass delivers.
struct Delivery {
    // What Begin returned. Below 1, desc, palette and rows stay at their defaults, so a test
    // asserts on this before it indexes into rows.
    int32_t begin = 0;
    BitmapDesc desc{};
    std::vector<PaletteEntry> palette;
    std::vector<std::vector<uint8_t>> rows;
    uint32_t flagsAfter = 0;
};

// Runs a whole save: Begin, one Get per source row from 0 up, then End. End is called even when
// Begin failed, and the three handed-out pointers must be null afterwards. The checks are EXPECT
// because gtest's ASSERT macros return without a value and so can't be used in a function that
// returns one.
Delivery deliver(BitmapDesc* source, int32_t bpp)
{
    Delivery d;
    BitmapDesc* rowDesc = nullptr;
    uint8_t* rowBuffer = nullptr;
    SavePalette* palette = nullptr;
    uint32_t flags = 0x1004;
    d.begin = zxkSaveRowsBegin(source, &rowDesc, bpp, &flags, &rowBuffer, 1, 0, 0, &palette);
    if (d.begin >= 1) {
        // The descriptor is copied by value because End takes the original back and nulls the
        // pointer before the caller looks at it.
        d.desc = *rowDesc;
        // Only indexed targets have a palette to copy: 2, 16 or 256 entries for 1, 4 or 8 bits.
        // For deeper targets d.palette stays empty.
        if (bpp <= 8)
            d.palette.assign(palette->entries, palette->entries + (1 << bpp));
        for (int32_t y = 0; y < source->height; ++y) {
            EXPECT_EQ(zxkSaveRowsGet(source, rowDesc, rowBuffer, y, 1, flags, 0, 0, palette), 1);
            // The same buffer serves all the Gets, so a row has to be copied out before the next
            // call overwrites it. The copy spans bytesPerLine, padding included, which lets tests
            // compare whole rows byte for byte.
            d.rows.emplace_back(rowBuffer, rowBuffer + rowDesc->bytesPerLine);
        }
    }
    zxkSaveRowsEnd(source, &rowDesc, &flags, &rowBuffer, &palette);
    EXPECT_EQ(rowDesc, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(palette, nullptr);
    d.flagsAfter = flags;
    return d;
}

// Reads a packed index with the leftmost pixel in the highest bits. At 4 bits, x = 3 starts at bit
// 12: byte 1, shift 8 - 4 - 4 = 0, the low nibble. At 1 bit, x = 0 has shift 7, so a byte of 0x80
// gives index 1. At 8 bits the shift is 0 and the mask keeps the whole byte.
uint32_t indexAt(const uint8_t* row, int32_t bpp, int32_t x)
{
    uint32_t bit = (uint32_t)(x * bpp);
    return (uint32_t)(row[bit / 8] >> (8 - bpp - (int32_t)(bit % 8))) & ((1u << bpp) - 1);
}

// The writing twin of indexAt, with the same bit order. It clears the pixel's own bits first, so
// neighbours in the byte survive and repainting works. The index must be below 1 << bpp: it isn't
// masked, and at 4 bits an index of 16 written to x = 1 would set a bit of pixel 0.
void setIndex(uint8_t* row, int32_t bpp, int32_t x, uint32_t index)
{
    uint32_t bit = (uint32_t)(x * bpp);
    int32_t shift = 8 - bpp - (int32_t)(bit % 8);
    row[bit / 8] = (uint8_t)((row[bit / 8] & ~(((1u << bpp) - 1) << shift)) | index << shift);
}

// The colour of pixel x of a delivered row.
Rgb deliveredColour(const Delivery& d, int32_t y, int32_t x)
{
    // Decodes by the depth of the delivered descriptor, not of the source: through the palette up
    // to 8 bits, as little-endian 5-5-5 at 16, and as blue, green, red bytes at 24 and 32.
    const uint8_t* row = d.rows[(size_t)y].data();
    int32_t bpp = d.desc.bitsPerPixel;
    if (bpp <= 8) {
        const PaletteEntry& e = d.palette[indexAt(row, bpp, x)];
        return Rgb{e.red, e.green, e.blue};
    }
    if (bpp == 16) {
        uint32_t v = row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
        // Repeats the top bits of a 5-bit channel in the low ones, so the ends of the range map to
        // each other: 0 gives 0, 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
        auto widen = [](uint32_t c) { return (uint8_t)(c << 3 | c >> 2); };
        return Rgb{widen(v >> 10 & 31), widen(v >> 5 & 31), widen(v & 31)};
    }
    const uint8_t* p = row + x * (bpp / 8);
    return Rgb{p[2], p[1], p[0]};
}

// A deep source whose pixels a function gives (x, y) -> colour.
template <typename ColourAt>
void paintDeep(BitmapDesc* bmp, ColourAt colourAt)
{
    // Takes 16, 24 or 32 bits; the else branch assumes at least three bytes a pixel. At 16 bits
    // the low three bits of a channel are cut off, so a test with such a source must expect the
    // widened 5-bit colour, not the one colourAt returned.
    int32_t bpp = bmp->bitsPerPixel;
    for (int32_t y = 0; y < bmp->height; ++y) {
        uint8_t* row = zxkBitmapRow(bmp, y);
        for (int32_t x = 0; x < bmp->width; ++x) {
            Rgb c = colourAt(x, y);
            if (bpp == 16) {
                uint32_t v =
                    (uint32_t)(c.red >> 3) << 10 | (uint32_t)(c.green >> 3) << 5 | c.blue >> 3;
                row[2 * x] = (uint8_t)v;
                row[2 * x + 1] = (uint8_t)(v >> 8);
            } else {
                uint8_t* p = row + x * (bpp / 8);
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
                // The fourth byte varies with x on purpose: pixels of one colour in different
                // columns carry different values here, so a conversion that counted it as part of
                // the colour would find too many colours.
                if (bpp == 32)
                    p[3] = (uint8_t)(x * 7);
            }
        }
    }
}

// Euclidean distance in RGB. The uint8_t operands are promoted to int before the subtraction, so a
// negative difference is kept and squares correctly.
double distance(const Rgb& a, const Rgb& b)
{
    double dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Mean distance of every delivered pixel from the source colour.
template <typename ColourAt>
double meanError(const Delivery& d, ColourAt colourAt)
{
    // Size comes from the delivered descriptor, and the image must not be empty, or the division
    // at the end would be 0 / 0.
    double sum = 0;
    for (int32_t y = 0; y < d.desc.height; ++y)
        for (int32_t x = 0; x < d.desc.width; ++x)
            sum += distance(deliveredColour(d, y, x), colourAt(x, y));
    return sum / (d.desc.width * d.desc.height);
}

// Mean distance when every pixel takes its nearest colour of the kernel's
// standard palette of the depth: what a fixed palette gives.
template <typename ColourAt>
double fixedPaletteError(int32_t width, int32_t height, int32_t bpp, ColourAt colourAt)
{
    // Sized for the deepest indexed target; the search below looks only at the first 1 << bpp
    // entries, so bpp must be 8 or less.
    PaletteEntry fixed[256];
    krnPaletteFill(fixed, bpp);
    double sum = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // A start value above any possible distance: black to white, the farthest two colours
            // can be, is about 441.7.
            double best = 1e9;
            for (int32_t k = 0; k < (1 << bpp); ++k)
                best = std::fmin(best, distance(Rgb{fixed[k].red, fixed[k].green, fixed[k].blue},
                                                colourAt(x, y)));
            sum += best;
        }
    return sum / (width * height);
}

class RowSource : public KernelTest {
protected:
    // Drops the bitmaps before the base class tears down, while the kernel fixture is still in
    // place. Sources made in a loop therefore live until the test ends, and tests that count live
    // bitmaps must include them.
    void TearDown() override
    {
        for (BitmapDesc& b : made_)
            zxkBitmapDrop(&b);
        KernelTest::TearDown();
    }
    // The returned pointer belongs to made_; callers must not drop it. It stays valid when later
    // calls add more bitmaps.
    BitmapDesc* make(int32_t width, int32_t height, int32_t bpp)
    {
        made_.emplace_back();
        BitmapDesc* b = &made_.back();
        EXPECT_EQ(zxkBitmapNew(b, width, height, bpp), FLT_SUCCESS);
        return b;
    }
    std::deque<BitmapDesc> made_;  // a deque: addresses stay put
};

// Palette source whose used colours fit the target: every pixel keeps its
// colour. Indices that fit the target stay, with the palette's front; others
// are packed in index order.
struct FitCase {
    const char* name;
    int32_t sourceBpp, targetBpp;
    std::vector<uint32_t> used;  // indices painted, in turn
    // Fewer than used.size() also tells the test to make the second half of the used indices
    // repeat the colours of the first half.
    uint32_t distinctColours;
    // True where the used indices are all below 1 << targetBpp, so none has to move. {15, 2, 9}
    // fits 4 bits; {9, 250} doesn't fit 1 bit and is packed to 0 and 1.
    bool keptIndices;
};

TEST_F(RowSource, PaletteColoursThatFitAreKeptExactlyInIndexOrder)
{
    // clang-format off
    const FitCase cases[] = {
        {"8 to 4, five of 256", 8, 4, {200, 3, 100, 7, 20}, 5, false},
        {"8 to 4, sixteen exactly", 8, 4,
         {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}, 16, false},
        {"8 to 1, two", 8, 1, {9, 250}, 2, false},
        {"8 to 1, two colours at four indices", 8, 1, {9, 250, 10, 251}, 2, false},
        {"4 to 1, one", 4, 1, {6}, 1, false},
        {"8 to 4, indices below 16", 8, 4, {15, 2, 9}, 3, true},
        {"8 to 1, indices 1 and 0", 8, 1, {1, 0}, 2, true},
        {"4 to 8", 4, 8, {15, 0, 7}, 3, true},
        {"1 to 4", 1, 4, {1, 0}, 2, true},
        {"8 to 8 is copied", 8, 8, {5, 6, 255}, 3, true},
    };
    // clang-format on
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Nineteen pixels end in the middle of a byte at 1 and 4 bits, and are still enough for
        // row 0 to show all sixteen indices of the largest case.
        BitmapDesc* src = make(19, 3, c.sourceBpp);
        PaletteEntry pal[256];
        // The second byte, 255 - i, differs for all 256 entries, so no two indices share a colour
        // unless the next step makes them.
        for (uint32_t i = 0; i < 256; ++i)
            pal[i] = PaletteEntry{(uint8_t)(i * 7), (uint8_t)(255 - i), (uint8_t)(i * 3), 0};
        // For {9, 250, 10, 251} with two distinct colours, entry 10 becomes a copy of 9 and entry
        // 251 a copy of 250. Four indices then have to fit into a 1-bit target, which works only
        // if equal colours are merged.
        if (c.distinctColours < c.used.size())  // the second half repeats the first half's colours
            for (size_t i = c.used.size() / 2; i < c.used.size(); ++i)
                pal[c.used[i]] = pal[c.used[i - c.used.size() / 2]];
        krnBitmapSetPalette(src, pal, 1 << c.sourceBpp);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 19; ++x)
                setIndex(zxkBitmapRow(src, y), c.sourceBpp, x,
                         c.used[(size_t)(x + y) % c.used.size()]);

        Delivery d = deliver(src, c.targetBpp);
        ASSERT_EQ(d.begin, 1);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 19; ++x) {
                const PaletteEntry& want = pal[c.used[(size_t)(x + y) % c.used.size()]];
                EXPECT_EQ(deliveredColour(d, y, x), (Rgb{want.red, want.green, want.blue}));
            }
        if (c.keptIndices) {
            // Only entries both depths have can be compared: 16 for 8 to 4 and also for 4 to 8.
            // The comparison covers the three colour bytes and leaves out the fourth.
            for (uint32_t i = 0; i < (1u << std::min(c.sourceBpp, c.targetBpp)); ++i)
                EXPECT_EQ(0, std::memcmp(&d.palette[i], &pal[i], 3)) << i;
            for (int32_t x = 0; x < 19; ++x)
                EXPECT_EQ(indexAt(d.rows[0].data(), c.targetBpp, x),
                          c.used[(size_t)x % c.used.size()]);
        } else {
            // Builds the expected palette: used indices in ascending order, repeated colours
            // dropped. {200, 3, 100, 7, 20} gives the colours of 3, 7, 20, 100, 200 at entries 0
            // to 4; in the four-index case 10 repeats 9 and 251 repeats 250, leaving two.
            std::vector<uint32_t> order(c.used);
            std::sort(order.begin(), order.end());
            std::vector<Rgb> want;
            for (uint32_t i : order) {
                Rgb rgb{pal[i].red, pal[i].green, pal[i].blue};
                if (std::find(want.begin(), want.end(), rgb) == want.end())
                    want.push_back(rgb);
            }
            // Checks the table against the palette built above, and keeps the loop below from
            // passing on a wrong expectation.
            ASSERT_EQ(want.size(), c.distinctColours);
            for (size_t k = 0; k < want.size(); ++k)
                EXPECT_EQ((Rgb{d.palette[k].red, d.palette[k].green, d.palette[k].blue}), want[k])
                    << k;
        }
    }
}

// One pixel through each conversion to a deeper or other deep depth, row
// padding included.
struct PixelCase {
    const char* name;
    int32_t sourceBpp;
    // Raw bytes in storage order, so an indexed pixel sits in the high bits: 0x20 at 4 bits is
    // index 2, 0x80 at 1 bit is index 1.
    std::vector<uint8_t> pixel;  // the stored bytes of pixel 0
    bool alpha;
    int32_t targetBpp;
    std::vector<uint8_t> want;  // the whole delivered row
};

TEST_F(RowSource, DeeperAndDeepConversionsFollowTheColourModel)
{
    // Rounding shows in the 16-bit targets. A channel of 6 gives 6 * 31 / 255 = 0.73, so 1, where
    // cutting bits would give 0; a channel of 4 gives 0.49, so 0. Bytes 04 06 FC become blue 0,
    // green 1, red 31, which is 0x7C20, stored as 20 7C.
    const PixelCase cases[] = {
        {"8 to 24 through the palette", 8, {2}, false, 24, {0x30, 0x20, 0x10, 0}},
        {"4 to 32: opaque", 4, {0x20}, false, 32, {0x30, 0x20, 0x10, 0xFF}},
        {"1 to 24", 1, {0x80}, false, 24, {0x13, 0x12, 0x11, 0}},
        {"8 to 16 rounds", 8, {3}, false, 16, {0xFF, 0x07, 0, 0}},
        {"16 to 24 widens 5-5-5", 16, {0x1F, 0x04}, false, 24, {0xFF, 0x00, 0x08, 0}},
        {"16 ignores its top bit", 16, {0xFF, 0xFF}, false, 24, {0xFF, 0xFF, 0xFF, 0}},
        {"16 to 32", 16, {0xE0, 0x03}, false, 32, {0x00, 0xFF, 0x00, 0xFF}},
        {"24 to 32: opaque", 24, {1, 2, 3}, false, 32, {1, 2, 3, 0xFF}},
        {"24 to 16 rounds", 24, {0x04, 0x06, 0xFC}, false, 16, {0x20, 0x7C, 0, 0}},
        {"32 to 24 drops the fourth byte", 32, {1, 2, 3, 4}, true, 24, {1, 2, 3, 0}},
        {"32 with alpha to 32 keeps it", 32, {1, 2, 3, 4}, true, 32, {1, 2, 3, 4}},
        {"32 without alpha to 32 is copied", 32, {1, 2, 3, 4}, false, 32, {1, 2, 3, 4}},
        {"32 with alpha to 16", 32, {0xFF, 0, 0, 0}, true, 16, {0x1F, 0, 0, 0}},
        {"24 to 24 is copied", 24, {7, 8, 9}, false, 24, {7, 8, 9, 0}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows, with the pixel in the second, so that a conversion which read row 0 whatever
        // it was asked for would fail.
        BitmapDesc* src = make(1, 2, c.sourceBpp);
        PaletteEntry pal[256] = {};
        // Entries are blue, green, red and a fourth byte. The 0x99 must not reach the output: the
        // 32-bit target expects 0xFF there.
        pal[1] = PaletteEntry{0x13, 0x12, 0x11, 0x99};
        pal[2] = PaletteEntry{0x30, 0x20, 0x10, 0x99};
        pal[3] = PaletteEntry{0xFF, 0xFC, 0x06, 0};
        if (c.sourceBpp <= 8)
            krnBitmapSetPalette(src, pal, 1 << c.sourceBpp);
        zxkBitmapSetHasAlpha(src, c.alpha);
        uint8_t* row = zxkBitmapRow(src, 1);
        // Clears the padding as well as the pixel, because the expected rows include their padding
        // as zeros, also in the cases where the row is copied.
        std::memset(row, 0, (size_t)src->bytesPerLine);
        std::memcpy(row, c.pixel.data(), c.pixel.size());

        Delivery d = deliver(src, c.targetBpp);
        ASSERT_EQ(d.begin, 1);
        EXPECT_EQ(d.rows[1], c.want);
    }
}

TEST_F(RowSource, FiveFiveFiveSurvivesTheTripThroughTwentyFourBits)
{
    // 256 x 128 is 32768 pixels, one for each 15-bit value, so the round trip is checked
    // exhaustively. The top bit stays clear in all of them, since the way back could not restore
    // it.
    BitmapDesc* src = make(256, 128, 16);
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            uint32_t v = (uint32_t)(y * 256 + x);
            zxkBitmapRow(src, y)[2 * x] = (uint8_t)v;
            zxkBitmapRow(src, y)[2 * x + 1] = (uint8_t)(v >> 8);
        }
    Delivery wide = deliver(src, 24);
    ASSERT_EQ(wide.begin, 1);
    BitmapDesc* mid = make(256, 128, 24);
    // Copies whole strides, which relies on the delivered row and the stored 24-bit row having the
    // same length: 256 * 3 = 768 bytes, already a multiple of four.
    for (int32_t y = 0; y < 128; ++y)
        std::memcpy(zxkBitmapRow(mid, y), wide.rows[(size_t)y].data(), (size_t)mid->bytesPerLine);
    Delivery back = deliver(mid, 16);
    ASSERT_EQ(back.begin, 1);
    // 512 is 256 pixels of two bytes. Widening followed by rounding must be lossless: 1 widens to
    // 8, and 8 * 31 / 255 = 0.97 rounds back to 1.
    for (int32_t y = 0; y < 128; ++y)
        ASSERT_EQ(0, std::memcmp(back.rows[(size_t)y].data(), zxkBitmapRow(src, y), 512))
            << "row " << y;
}

// A deep source with few colours: exactly those, each pixel its own.
struct FewCase {
    const char* name;
    int32_t sourceBpp, targetBpp;
    uint32_t colours;
    // Aims at colour counting that uses 5-bit keys. Red 64 to 79 falls into just two cells, 64-71
    // and 72-79, so sixteen colours would look like two if the low bits were ignored.
    bool sharedKeys;  // colours that differ below the top 5 bits of each channel only
};

TEST_F(RowSource, DeepColoursThatFitAreKeptExactly)
{
    const FewCase cases[] = {
        {"24 to 8, 40 colours", 24, 8, 40, false},
        {"24 to 8, 256 colours", 24, 8, 256, false},
        {"24 to 4, 16 colours", 24, 4, 16, false},
        {"24 to 1, 2 colours", 24, 1, 2, false},
        {"16 to 8, 100 colours", 16, 8, 100, false},
        {"32 to 4, alpha ignored", 32, 4, 9, false},
        {"24 to 4, 16 colours in two 5-5-5 cells", 24, 4, 16, true},
        {"24 to 1, 2 colours in one 5-5-5 cell", 24, 1, 2, true},
    };
    for (const FewCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDesc* src = make(40, 16, c.sourceBpp);
        zxkBitmapSetHasAlpha(src, c.sourceBpp == 32);
        auto colourAt = [&](int32_t x, int32_t y) {
            // Numbers the pixels row by row and wraps at the colour count. The image has 640
            // pixels, so even 256 colours all appear.
            uint32_t k = (uint32_t)(x + 40 * y) % c.colours;
            if (c.sharedKeys)
                return Rgb{(uint8_t)(64 + k), 100, (uint8_t)(200 + k % 2)};
            uint8_t low = c.sourceBpp == 16 ? 0 : (uint8_t)(k & 7);
            // Distinct for k below 256: the high nibble of green holds k / 16, and blue falls
            // steadily as k % 16 rises. The low bits are left out for 16-bit sources, which can't
            // store them.
            Rgb rgb{(uint8_t)(k * 37 % 32 * 8 + low), (uint8_t)(k / 16 * 16 + (k & 1) * 8),
                    (uint8_t)(255 - k % 16 * 8 - low)};
            // Gives the colour as it reads back from 5-5-5, the same widening deliveredColour
            // uses: red 200 is 25 in five bits, and 200 | 200 >> 5 = 206. Blue needs its low three
            // bits cleared first, because 255 minus a multiple of 8 always has them set.
            if (c.sourceBpp == 16)
                rgb = Rgb{(uint8_t)(rgb.red | rgb.red >> 5), (uint8_t)(rgb.green | rgb.green >> 5),
                          (uint8_t)((rgb.blue & 0xF8) | rgb.blue >> 5)};
            return rgb;
        };
        paintDeep(src, colourAt);
        std::vector<Rgb> distinct;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 40; ++x)
                if (std::find(distinct.begin(), distinct.end(), colourAt(x, y)) == distinct.end())
                    distinct.push_back(colourAt(x, y));
        // Guards the formula above: if two values of k gave one colour, the case would test fewer
        // colours than its name says.
        ASSERT_EQ(distinct.size(), c.colours);

        Delivery d = deliver(src, c.targetBpp);
        ASSERT_EQ(d.begin, 1);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 40; ++x)
                ASSERT_EQ(deliveredColour(d, y, x), colourAt(x, y)) << x << "," << y;
        for (size_t k = 0; k < distinct.size(); ++k)  // no colour twice: each took one entry
            for (size_t j = 0; j < k; ++j)
                EXPECT_FALSE((Rgb{d.palette[k].red, d.palette[k].green, d.palette[k].blue}) ==
                             (Rgb{d.palette[j].red, d.palette[j].green, d.palette[j].blue}));
    }
}

// Many colours: quantised, and closer to the image than the kernel's fixed
// palette of the depth. The gradient's neighbours lie about 4.5 apart, so 256
// colours leave cells of about 4 x 4 pixels, whose mean distance from their
// centre is near 7: the bounds sit just above what any palette can do.
struct ManyCase {
    const char* name;
    int32_t sourceBpp, targetBpp;
    // An absolute bound beside the comparison with the fixed palette, which alone would let a poor
    // palette pass wherever the fixed one is poorer still.
    double maxMeanError;
    int32_t image;  // 0 smooth gradient, 1 noise, 2 a few colour clusters
};

TEST_F(RowSource, ManyColoursAreQuantisedCloseToTheImage)
{
    const ManyCase cases[] = {
        {"gradient to 8", 24, 8, 8.0, 0},
        {"gradient to 4", 24, 4, 30.0, 0},
        {"gradient to 1", 24, 1, 90.0, 0},
        {"noise to 8", 24, 8, 22.0, 1},
        {"clusters to 4", 24, 4, 3.0, 2},
        {"16-bit gradient to 8", 16, 8, 8.0, 0},
        {"256 palette colours to 4", 8, 4, 30.0, 0},
    };
    for (const ManyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t w = 64, h = 64;
        auto colourAt = [&](int32_t x, int32_t y) {
            if (c.image == 1) {
                // A deterministic hash, so the noise is the same on each run. The upper three
                // bytes are used because a product's low byte depends only on the low bytes of its
                // factors and is the least mixed.
                uint32_t v = ((uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u) * 2654435761u;
                return Rgb{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8)};
            }
            if (c.image == 2) {
                // Four tight clusters of 64 colours each.
                static const Rgb centre[4] = {
                    {200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
                // The top half shows clusters 0 to 3 from left to right; the bottom half is
                // shifted by one, so (0, 32) belongs to cluster 1.
                const Rgb& m = centre[(x / 16 + y / 32) % 4];
                return Rgb{(uint8_t)(m.red + x % 4), (uint8_t)(m.green + y % 4),
                           (uint8_t)(m.blue + (x + y) % 4)};
            }
            // No channel wraps within 64 x 64: red and green reach 252, and blue falls from 255 to
            // 255 - 126 * 2 = 3. A wrap would put an edge in the gradient.
            return Rgb{(uint8_t)(x * 4), (uint8_t)(y * 4), (uint8_t)(255 - (x + y) * 2)};
        };
        BitmapDesc* src = make(w, h, c.sourceBpp);
        // The colour the source really holds, which is what the error is measured against. It is a
        // std::function because the branches below assign lambdas of different types.
        std::function<Rgb(int32_t, int32_t)> truth = colourAt;
        if (c.sourceBpp == 8) {
            // 256 gradient colours, one per 4 x 4 block.
            PaletteEntry pal[256];
            for (int32_t i = 0; i < 256; ++i) {
                // Entry i takes the colour of the top left pixel of its block. Pixel (5, 9) gets
                // index 9 / 4 * 16 + 5 / 4 = 33, and entry 33 is the colour at (4, 8).
                Rgb rgb = colourAt(i % 16 * 4, i / 16 * 4);
                pal[i] = PaletteEntry{rgb.blue, rgb.green, rgb.red, 0};
            }
            krnBitmapSetPalette(src, pal, 256);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    zxkBitmapRow(src, y)[x] = (uint8_t)(y / 4 * 16 + x / 4);
            // Captures pal by value: the array ends with this block, while truth is called after
            // it.
            truth = [pal](int32_t x, int32_t y) {
                const PaletteEntry& e = pal[y / 4 * 16 + x / 4];
                return Rgb{e.red, e.green, e.blue};
            };
        } else if (c.sourceBpp == 16) {
            paintDeep(src, colourAt);
            truth = [colourAt](int32_t x, int32_t y) {
                Rgb v = colourAt(x, y);
                // The 16-bit source has already lost three bits a channel, and that loss must not
                // count as palette error: 100 is stored as 12 and reads back as 96 | 3 = 99.
                auto w5 = [](uint8_t q) { return (uint8_t)((q & 0xF8) | q >> 5); };
                return Rgb{w5(v.red), w5(v.green), w5(v.blue)};
            };
        } else {
            paintDeep(src, colourAt);
        }

        Delivery d = deliver(src, c.targetBpp);
        ASSERT_EQ(d.begin, 1);
        double error = meanError(d, truth);
        EXPECT_LT(error, c.maxMeanError);
        // Measured against the same truth, so both figures carry the same source loss and differ
        // only by the palette and the choice of entries.
        EXPECT_LT(error, fixedPaletteError(w, h, c.targetBpp, truth));
    }
}

TEST_F(RowSource, RowDescriptorDescribesTheDeliveredRows)
{
    struct Case {
        // Rows are padded to four bytes: 100 pixels at 1 bit take 13 bytes, so 16; 3 pixels at 24
        // bits take 9, so 12; 33 pixels at 1 bit take 5, so 8.
        int32_t width, sourceBpp, targetBpp, bytesPerLine, bufferBytes;
    };
    const Case cases[] = {
        {100, 24, 1, 16, 16},
        {3, 8, 24, 12, 12},
        {33, 1, 1, 8, 8},
        {1, 1, 1, 4, 4},
        {5, 24, 4, 4, 4},
        {2, 8, 32, 8, 8},
        {70, 24, 16, 140, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " wide, " << c.sourceBpp << " to " << c.targetBpp);
        BitmapDesc* src = make(c.width, 3, c.sourceBpp);
        // Two different resolutions, so that swapping the axes on the way to the row descriptor
        // would be noticed.
        src->xResolution = 72;
        src->yResolution = 300;
        src->viewPerspective = VIEW_TOP_LEFT;
        BitmapDesc* rowDesc = nullptr;
        uint8_t* rowBuffer = nullptr;
        SavePalette* palette = nullptr;
        uint32_t flags = 0x1000;
        ASSERT_EQ(
            zxkSaveRowsBegin(src, &rowDesc, c.targetBpp, &flags, &rowBuffer, 1, 7, 9, &palette), 1);
        ASSERT_NE(rowDesc, nullptr);
        ASSERT_NE(rowBuffer, nullptr);
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(rowDesc->width, c.width);
        EXPECT_EQ(rowDesc->height, 3);
        EXPECT_EQ(rowDesc->bitsPerPixel, c.targetBpp);
        EXPECT_EQ(rowDesc->bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(rowDesc->xResolution, 72);
        EXPECT_EQ(rowDesc->yResolution, 300);
        EXPECT_EQ(rowDesc->viewPerspective, VIEW_TOP_LEFT);
        EXPECT_EQ(flags, 0x1000u);
        // The buffer takes a row and an icon's AND-mask row; the sanitizer
        // build proves the length.
        std::memset(rowBuffer, 0x5A, (size_t)c.bufferBytes);
        // made_ grows by one source per case and nothing in it is dropped before TearDown, so its
        // size is added to the count, plus one for the descriptor Begin handed out.
        EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps + 1 + (int32_t)made_.size())
            << "the row descriptor counts";
        zxkSaveRowsEnd(src, &rowDesc, &flags, &rowBuffer, &palette);
    }
}

TEST_F(RowSource, GetDeliversTheStoredRowAskedFor)
{
    BitmapDesc* src = make(2, 3, 8);
    // Marks only the first pixel of a row with 10, 11 or 12, enough to tell from rowBuffer[0]
    // which stored row arrived.
    for (int32_t y = 0; y < 3; ++y)
        zxkBitmapRow(src, y)[0] = (uint8_t)(10 + y);
    BitmapDesc* rowDesc = nullptr;
    uint8_t* rowBuffer = nullptr;
    SavePalette* palette = nullptr;
    uint32_t flags = 0;
    ASSERT_EQ(zxkSaveRowsBegin(src, &rowDesc, 8, &flags, &rowBuffer, 1, 0, 0, &palette), 1);
    // Out of order on purpose: the row must come from the y argument, not from a count of calls
    // made so far.
    for (int32_t y : {2, 0, 1}) {
        ASSERT_EQ(zxkSaveRowsGet(src, rowDesc, rowBuffer, y, 1, flags, 0, 0, palette), 1);
        EXPECT_EQ(rowBuffer[0], 10 + y);
    }
    // The first row past the end and the one before the start. Any result below 1 counts as a
    // refusal here; the provider test below pins the exact code.
    EXPECT_LT(zxkSaveRowsGet(src, rowDesc, rowBuffer, 3, 1, flags, 0, 0, palette), 1);
    EXPECT_LT(zxkSaveRowsGet(src, rowDesc, rowBuffer, -1, 1, flags, 0, 0, palette), 1);
    zxkSaveRowsEnd(src, &rowDesc, &flags, &rowBuffer, &palette);
}

TEST_F(RowSource, BeginRefusesWhatItCannotDeliverAndEndIsSafeAfterIt)
{
    BitmapDesc* src = make(4, 4, 24);
    // Has believable dimensions and depth but never went through the kernel's init or new call, so
    // Begin has to tell it apart by something other than these fields.
    BitmapDesc notKernels{};
    notKernels.width = 4;
    notKernels.height = 4;
    notKernels.bitsPerPixel = 24;
    struct Case {
        const char* name;
        BitmapDesc* source;
        int32_t bpp;
        int32_t want;
    };
    const Case cases[] = {
        {"0 bits", src, 0, FLT_ERR_BPP},
        {"2 bits", src, 2, FLT_ERR_BPP},
        {"3 bits", src, 3, FLT_ERR_BPP},
        {"64 bits", src, 64, FLT_ERR_BPP},
        {"-8 bits", src, -8, FLT_ERR_BPP},
        {"no source", nullptr, 8, FLT_ERR_PARAM},
        {"a descriptor the kernel never set up", &notKernels, 8, FLT_ERR_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDesc* rowDesc = (BitmapDesc*)&notKernels;  // stale values: Begin clears them
        uint8_t* rowBuffer = (uint8_t*)&notKernels;
        SavePalette* palette = (SavePalette*)&notKernels;
        uint32_t flags = 0;
        EXPECT_EQ(
            zxkSaveRowsBegin(c.source, &rowDesc, c.bpp, &flags, &rowBuffer, 1, 0, 0, &palette),
            c.want);
        EXPECT_EQ(rowDesc, nullptr);
        EXPECT_EQ(rowBuffer, nullptr);
        EXPECT_EQ(palette, nullptr);
        // End has to accept null pointers, and even a null source, since a caller may run it after
        // a failed Begin; the second call checks that it can be repeated.
        zxkSaveRowsEnd(c.source, &rowDesc, &flags, &rowBuffer, &palette);
        zxkSaveRowsEnd(c.source, &rowDesc, &flags, &rowBuffer, &palette);
    }
    // Refused calls are counted too: seven cases with one Begin and two Ends apiece.
    EXPECT_EQ(zxkCalls(ZXK_SAVE_ROWS_BEGIN), 7u);
    EXPECT_EQ(zxkCalls(ZXK_SAVE_ROWS_END), 14u);
}

TEST_F(RowSource, EndGivesBackEverythingBeginHandedOut)
{
    // Far more than 256 colours, so the 1, 4 and 8-bit rounds need a reduced palette and cover the
    // memory used to build it, not just the row buffer.
    BitmapDesc* src = make(300, 200, 24);
    paintDeep(src, [](int32_t x, int32_t y) {
        return Rgb{(uint8_t)x, (uint8_t)y, (uint8_t)(x ^ y)};
    });
    for (int32_t bpp : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        // Taken anew in each round and after src was made, so the figures below show only what
        // this Begin and End changed.
        ZxkLive start = zxkLive();
        BitmapDesc* rowDesc = nullptr;
        uint8_t* rowBuffer = nullptr;
        SavePalette* palette = nullptr;
        uint32_t flags = 0;
        ASSERT_EQ(zxkSaveRowsBegin(src, &rowDesc, bpp, &flags, &rowBuffer, 1, 0, 0, &palette), 1);
        EXPECT_EQ(zxkLive().bitmaps, start.bitmaps + 1);
        EXPECT_EQ(zxkLive().blocks, start.blocks) << "the kernel's own memory is not the module's";
        ASSERT_EQ(zxkSaveRowsGet(src, rowDesc, rowBuffer, 0, 1, flags, 0, 0, palette), 1);
        zxkSaveRowsEnd(src, &rowDesc, &flags, &rowBuffer, &palette);
        EXPECT_EQ(rowDesc, nullptr);
        EXPECT_EQ(rowBuffer, nullptr);
        EXPECT_EQ(palette, nullptr);
        EXPECT_EQ(zxkLive().bitmaps, start.bitmaps);
        zxkSaveRowsEnd(src, &rowDesc, &flags, &rowBuffer, &palette);  // twice is harmless
        EXPECT_EQ(zxkLive().bitmaps, start.bitmaps);
    }
}

TEST_F(RowSource, EmptyImagesStart)
{
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        BitmapDesc* src = make(w, h, 24);
        for (int32_t bpp : {1, 8, 24}) {
            // With width 0 and height 5, deliver still asks for five rows and expects each Get to
            // return 1; with height 0 it goes straight from Begin to End.
            Delivery d = deliver(src, bpp);
            EXPECT_EQ(d.begin, 1);
            EXPECT_EQ(d.desc.width, w);
            EXPECT_EQ(d.desc.height, h);
        }
    }
}

TEST_F(RowSource, InjectedFaultsFailAsArmed)
{
    // Fault numbers count calls since the start of the test, not since the fault was armed: the
    // second Begin is armed as 2 after one call. Adding a call to this test therefore shifts the
    // numbers that follow it.
    BitmapDesc* src = make(4, 6, 24);
    BitmapDesc* rowDesc = nullptr;
    uint8_t* rowBuffer = nullptr;
    SavePalette* palette = nullptr;
    uint32_t flags = 0;

    // A code: everything is handed out all the same, for End to give back.
    zxkFault(ZXK_SAVE_ROWS_BEGIN, 1, ZXK_FAULT_CODE, -5);
    EXPECT_EQ(zxkSaveRowsBegin(src, &rowDesc, 8, &flags, &rowBuffer, 1, 0, 0, &palette), -5);
    EXPECT_NE(rowDesc, nullptr);
    // Two above the fixture's starting count: src and the row descriptor, which exists although
    // Begin returned -5. A caller that skipped End after such a code would leak it.
    EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps + 2);
    zxkSaveRowsEnd(src, &rowDesc, &flags, &rowBuffer, &palette);
    EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps + 1);
    EXPECT_TRUE(zxkFaultFired());

    // A failure: nothing handed out.
    zxkFault(ZXK_SAVE_ROWS_BEGIN, 2, ZXK_FAULT_FAIL, 0);
    EXPECT_EQ(zxkSaveRowsBegin(src, &rowDesc, 8, &flags, &rowBuffer, 1, 0, 0, &palette),
              FLT_ERR_NOMEM);
    EXPECT_EQ(rowDesc, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(palette, nullptr);
    // End runs after the failed Begin as well, which makes it the second of the three counted at
    // the bottom.
    zxkSaveRowsEnd(src, &rowDesc, &flags, &rowBuffer, &palette);

    // Get stops at the third row with the code armed.
    zxkFault(ZXK_SAVE_ROWS_GET, 3, ZXK_FAULT_CODE, -7);
    ASSERT_EQ(zxkSaveRowsBegin(src, &rowDesc, 8, &flags, &rowBuffer, 1, 0, 0, &palette), 1);
    // Index 2 is the third call and gets -7. The rows after it succeed, so the fault hits one call
    // and leaves the save usable.
    for (int32_t y = 0; y < 6; ++y)
        EXPECT_EQ(zxkSaveRowsGet(src, rowDesc, rowBuffer, y, 1, flags, 0, 0, palette),
                  y == 2 ? -7 : 1)
            << y;
    // Six Gets have been made, the failed one included, so the next is the seventh.
    zxkFault(ZXK_SAVE_ROWS_GET, 7, ZXK_FAULT_FAIL, 0);
    EXPECT_EQ(zxkSaveRowsGet(src, rowDesc, rowBuffer, 0, 1, flags, 0, 0, palette), FLT_FAILURE);
    zxkSaveRowsEnd(src, &rowDesc, &flags, &rowBuffer, &palette);

    // Failed calls are in these totals: three Begins, six Gets in the loop plus the last one, and
    // an End for each Begin.
    EXPECT_EQ(zxkCalls(ZXK_SAVE_ROWS_BEGIN), 3u);
    EXPECT_EQ(zxkCalls(ZXK_SAVE_ROWS_GET), 7u);
    EXPECT_EQ(zxkCalls(ZXK_SAVE_ROWS_END), 3u);
}

// A host that makes the rows of a bitmap without storage from a stored twin,
// noting each row asked for; from the nth request on it fails.
struct TwinRows {
    // Not owned. Rows are handed out as pointers into its storage, so it must outlive the bitmap's
    // use of the provider.
    BitmapDesc* twin;
    std::vector<int32_t> asked;
    // Counted from 1 and compared after the request is noted: with 3, two requests succeed, and
    // the third fails but still appears in asked. The default is never reached.
    size_t failFrom = SIZE_MAX;
    int32_t failCode = FLT_ERR_READ;
};

const uint8_t* ZXAPI twinRow(void* context, int32_t storedRow, int32_t* rc)
{
    // The context must be the address of a TwinRows, as set in the provider; the cast can't check
    // that.
    TwinRows* rows = (TwinRows*)context;
    rows->asked.push_back(storedRow);
    if (rows->asked.size() >= rows->failFrom) {
        *rc = rows->failCode;
        // Null is the failure signal, with the reason in *rc. A test may set failCode to
        // FLT_SUCCESS to produce a null without a reason.
        return nullptr;
    }
    *rc = FLT_SUCCESS;
    return zxkBitmapRow(rows->twin, storedRow);
}

TEST_F(RowSource, ProvidedRowsDeliverWhatStoredRowsDo)
{
    struct Case {
        const char* name;
        int32_t sourceBpp, targetBpp;
        // True where the target is indexed and shallower than the source: choosing its palette
        // means seeing all the pixels before the first row goes out.
        bool readsAheadForThePalette;
    };
    const Case cases[] = {
        {"same depth", 8, 8, false},
        {"deeper", 4, 24, false},
        {"24 to 16", 24, 16, false},
        {"16 to 32", 16, 32, false},
        {"24 to 8, quantised", 24, 8, true},
        {"24 to 4, quantised", 24, 4, true},
        {"8 to 4, quantised", 8, 4, true},
        {"8 to 1", 8, 1, true},
        {"32 with alpha to 24", 32, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t w = 19, h = 7;
        BitmapDesc* stored = make(w, h, c.sourceBpp);
        if (c.sourceBpp <= 8) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    setIndex(zxkBitmapRow(stored, y), c.sourceBpp, x,
                             (uint32_t)(x * 5 + y * 3) % (1u << c.sourceBpp));
        } else {
            paintDeep(stored, [](int32_t x, int32_t y) {
                return Rgb{(uint8_t)(x * 13), (uint8_t)(y * 40), (uint8_t)(x * y * 3)};
            });
        }
        zxkBitmapSetHasAlpha(stored, c.sourceBpp == 32);
        stored->viewPerspective = VIEW_TOP_LEFT;
        stored->xResolution = 300;

        // Placed in made_ directly, since make would give it storage. TearDown drops it with the
        // others, and the deque keeps stored valid.
        BitmapDesc* provided = &made_.emplace_back();
        ASSERT_EQ(krnBitmapInit(provided, BITMAP_DESC_SIZE, w, h, c.sourceBpp), FLT_SUCCESS);
        // Both bitmaps need the same palette, or the indexed cases would differ for a reason
        // unrelated to the provider.
        krnBitmapSetPalette(provided, zxkBitmapPalette(stored), 256);
        zxkBitmapSetHasAlpha(provided, c.sourceBpp == 32);
        provided->viewPerspective = VIEW_TOP_LEFT;
        provided->xResolution = 300;
        TwinRows rows{stored};
        ZxkRowProvider provider{twinRow, &rows};
        zxkBitmapSetRowProvider(provided, &provider);

        // The stored twin is delivered straight from its own storage and never calls twinRow, so
        // rows.asked records only the second delivery.
        Delivery want = deliver(stored, c.targetBpp);
        Delivery got = deliver(provided, c.targetBpp);
        ASSERT_EQ(want.begin, 1);
        ASSERT_EQ(got.begin, 1);
        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(got.palette.size(), want.palette.size());
        EXPECT_TRUE(std::equal(got.palette.begin(), got.palette.end(), want.palette.begin(),
                               [](const PaletteEntry& a, const PaletteEntry& b) {
                                   return std::memcmp(&a, &b, sizeof a) == 0;
                               }));
        // Compares everything from width to the end of the descriptor at once, so fields the test
        // doesn't name are covered too; whatever lies before width is left out.
        EXPECT_EQ(std::memcmp(&got.desc.width, &want.desc.width,
                              sizeof(BitmapDesc) - offsetof(BitmapDesc, width)),
                  0)
            << "the row descriptor";
        // Rows are asked in the save's order, after one pass from row 0 up when
        // the palette needs every colour; never a row twice in a pass.
        std::vector<int32_t> order;
        // Starting at pass 0 lists the rows 0 to 6 twice, starting at 1 lists them once. The exact
        // comparison also catches a row that is skipped, repeated or fetched early.
        for (int32_t pass = c.readsAheadForThePalette ? 0 : 1; pass < 2; ++pass)
            for (int32_t y = 0; y < h; ++y)
                order.push_back(y);
        EXPECT_EQ(rows.asked, order);
    }
}

TEST_F(RowSource, AProvidersFailureEndsBeginOrGetWithItsCode)
{
    BitmapDesc* stored = make(8, 5, 24);
    paintDeep(stored, [](int32_t x, int32_t y) {
        return Rgb{(uint8_t)(x * 30), (uint8_t)(y * 50), 7};
    });
    for (int32_t bpp : {8, 24}) {
        for (int32_t code : {FLT_ERR_READ, FLT_ERR_SEEK, FLT_SUCCESS}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, code " << code);
            // A local rather than an entry of made_, so this loop has to drop it itself at the end
            // of each round.
            BitmapDesc provided{};
            ASSERT_EQ(krnBitmapInit(&provided, BITMAP_DESC_SIZE, 8, 5, 24), FLT_SUCCESS);
            // The third request fails with the code under test, that is, row 2 when rows are asked
            // from 0 up.
            TwinRows rows{stored, {}, 3, code};
            ZxkRowProvider provider{twinRow, &rows};
            zxkBitmapSetRowProvider(&provided, &provider);
            // A provider that returns null yet reports success must still end in an error,
            // FLT_ERR_PARAM, so the save can't take the missing row for a good one.
            int32_t want = code == FLT_SUCCESS ? FLT_ERR_PARAM : code;  // null needs a reason
            BitmapDesc* rowDesc = nullptr;
            uint8_t* rowBuffer = nullptr;
            SavePalette* palette = nullptr;
            uint32_t flags = 0;
            int32_t begin =
                zxkSaveRowsBegin(&provided, &rowDesc, bpp, &flags, &rowBuffer, 1, 0, 0, &palette);
            if (bpp == 8) {
                // The palette pass meets the failure at its third row.
                EXPECT_EQ(begin, want);
                EXPECT_EQ(rowDesc, nullptr);
            } else {
                // At 24 to 24 bits Begin needs no palette and asks for no rows, so the same
                // failure surfaces only in the Get for row 2.
                ASSERT_EQ(begin, 1);
                for (int32_t y = 0; y < 2; ++y)
                    EXPECT_EQ(zxkSaveRowsGet(&provided, rowDesc, rowBuffer, y, 1, flags, 0, 0,
                                             palette),
                              1);
                EXPECT_EQ(
                    zxkSaveRowsGet(&provided, rowDesc, rowBuffer, 2, 1, flags, 0, 0, palette),
                    want);
            }
            zxkSaveRowsEnd(&provided, &rowDesc, &flags, &rowBuffer, &palette);
            // Rows outside the bitmap never reach the provider.
            rows.failFrom = SIZE_MAX;
            // Emptied because twinRow compares the length of this list with failFrom, and so that
            // the check below sees only requests made from here on.
            rows.asked.clear();
            // Reuses the bitmap after a failure, so an error must not stick to it. The 24-bit
            // target matters: an 8-bit one would read rows in Begin and fill asked.
            ASSERT_EQ(zxkSaveRowsBegin(&provided, &rowDesc, 24, &flags, &rowBuffer, 1, 0, 0,
                                       &palette),
                      1);
            EXPECT_EQ(zxkSaveRowsGet(&provided, rowDesc, rowBuffer, 5, 1, flags, 0, 0, palette),
                      FLT_ERR_PARAM);
            EXPECT_EQ(zxkSaveRowsGet(&provided, rowDesc, rowBuffer, -1, 1, flags, 0, 0, palette),
                      FLT_ERR_PARAM);
            EXPECT_TRUE(rows.asked.empty());
            zxkSaveRowsEnd(&provided, &rowDesc, &flags, &rowBuffer, &palette);
            zxkBitmapDrop(&provided);
        }
    }
}

}  // namespace
