// The bmpsuite corpus: every file through fltInfo and fltLoad, each accepted
// image compared with the picture the suite names as its correct display.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "read/readHarness.h"
#include "support/files.h"
#include "support/kernelTest.h"

// Adds nothing to KernelTest; it gives the tests below a suite name of their own.
class Corpus : public KernelTest {};

namespace {

// The root is set by the build. Table names such as g/pal1.bmp are appended to it after a slash,
// and reference pictures are found in its reference folder.
const std::string kCorpus = ZX_CORPUS_DIR;

// Tells differingPixels how to treat each pixel before comparing, and tells runCase which outcome
// to expect. Values that differingPixels does not name, DIFFERS among them, get the exact
// comparison.
enum Compare : int32_t {
    SAME,       // every pixel equal to the reference
    SAME_5BIT,  // equal in the top five bits of each channel (16-bit files)
    SAME_SHOWN, // equal where the reference shows a pixel: its alpha-0 pixels have no colour
    // Both relaxations together: pixels with alpha 0 are skipped and the others are compared in
    // their top five bits.
    SAME_5BIT_SHOWN,
    SWAPPED_RG, // equal with red and green exchanged: the file relies on a colour profile
    NO_PICTURE, // nothing to compare: the file has no correct display, or is refused
    DIFFERS,    // loaded, but as the module reads it the picture is another one
};

// One file with the results expected of it. The load is run even when the info call is expected to
// fail, so loadRc counts in every row of the table.
struct CorpusCase {
    const char* file;
    int32_t infoRc;
    int32_t formatId;  // for an info result of success
    int32_t loadRc;
    // A name in the reference folder, or null, which leaves out the pixel comparison even when the
    // load succeeds.
    const char* reference;
    Compare compare;
    // Printed only when a DIFFERS case fails; in the other rows it explains the expectation to the
    // reader of the table.
    const char* why;
};

const int32_t S = FLT_SUCCESS;
const int32_t F = FLT_ERR_FORMAT;

// Expected results per file. Refusals follow the module's rules: depths
// other than 1, 4, 8, 16, 24, 32; bit-field masks other than 5-5-5, 5-6-5
// and 8-8-8, read from inside the Windows headers of 52, 56, 108 and 124
// bytes and from the 12 bytes after any other header; compression codes
// without a decoder; impossible dimensions.
const CorpusCase kCases[] = {
    {"g/pal1.bmp", S, FMT_BMP, S, "pal1.png", SAME, ""},
    {"g/pal1bg.bmp", S, FMT_BMP, S, "pal1bg.png", SAME, ""},
    {"g/pal1wb.bmp", S, FMT_BMP, S, "pal1.png", SAME, ""},
    {"g/pal4.bmp", S, FMT_BMP, S, "pal4.png", SAME, ""},
    {"g/pal4gs.bmp", S, FMT_BMP, S, "pal4gs.png", SAME, ""},
    {"g/pal4rle.bmp", S, FMT_BMP_RLE, S, "pal4.png", SAME, ""},
    {"g/pal8-0.bmp", S, FMT_BMP, S, "pal8.png", SAME, ""},
    {"g/pal8.bmp", S, FMT_BMP, S, "pal8.png", SAME, ""},
    {"g/pal8gs.bmp", S, FMT_BMP, S, "pal8gs.png", SAME, ""},
    {"g/pal8nonsquare.bmp", S, FMT_BMP, S, "pal8nonsquare-e.png", SAME, ""},
    {"g/pal8os2.bmp", S, FMT_OS2_BMP, S, "pal8.png", SAME, ""},
    {"g/pal8rle.bmp", S, FMT_BMP_RLE, S, "pal8.png", SAME, ""},
    {"g/pal8topdown.bmp", S, FMT_BMP, S, "pal8.png", SAME, ""},
    {"g/pal8v4.bmp", S, FMT_OS2_2_BMP, S, "pal8.png", SAME, ""},
    {"g/pal8v5.bmp", S, FMT_OS2_2_BMP, S, "pal8.png", SAME, ""},
    {"g/pal8w124.bmp", S, FMT_BMP, S, "pal8w124.png", SAME, ""},
    {"g/pal8w125.bmp", S, FMT_BMP, S, "pal8w125.png", SAME, ""},
    {"g/pal8w126.bmp", S, FMT_BMP, S, "pal8w126.png", SAME, ""},
    {"g/rgb16-565.bmp", S, FMT_BMP, S, "rgb16-565.png", SAME_5BIT, ""},
    {"g/rgb16-565pal.bmp", S, FMT_BMP, S, "rgb16-565.png", SAME_5BIT, ""},
    {"g/rgb16.bmp", S, FMT_BMP, S, "rgb16.png", SAME_5BIT, ""},
    {"g/rgb16bfdef.bmp", S, FMT_BMP, S, "rgb16.png", SAME_5BIT, ""},
    {"g/rgb24.bmp", S, FMT_BMP, S, "rgb24.png", SAME, ""},
    {"g/rgb24pal.bmp", S, FMT_BMP, S, "rgb24.png", SAME, ""},
    {"g/rgb32.bmp", S, FMT_BMP, S, "rgb24.png", SAME, ""},
    {"g/rgb32bf.bmp", S, FMT_BMP, F, nullptr, NO_PICTURE, "32-bit masks in another order"},
    {"g/rgb32bfdef.bmp", S, FMT_BMP, S, "rgb24.png", SAME, ""},

    {"q/pal1huffmsb.bmp", S, FMT_OS2_2_BMP, S, "pal1.png", DIFFERS,
     "code 3 at 1 bit reads as plain rows: the Huffman data is not decoded"},
    {"q/pal1p1.bmp", S, FMT_BMP, S, "pal1p1.png", SAME, ""},
    {"q/pal2.bmp", F, 0, F, nullptr, NO_PICTURE, "2 bits per pixel"},
    {"q/pal2color.bmp", F, 0, F, nullptr, NO_PICTURE, "2 bits per pixel"},
    {"q/pal4rlecut.bmp", S, FMT_BMP_RLE, S, "pal4rlecut-0.png", SAME, ""},
    {"q/pal4rletrns.bmp", S, FMT_BMP_RLE, S, "pal4rletrns-0.png", SAME, ""},
    {"q/pal8offs.bmp", S, FMT_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8os2-hs.bmp", S, FMT_OS2_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8os2-sz.bmp", S, FMT_OS2_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8os2sp.bmp", S, FMT_OS2_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8os2v2-16.bmp", S, FMT_OS2_2_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8os2v2-40sz.bmp", S, FMT_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8os2v2-sz.bmp", S, FMT_OS2_2_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8os2v2.bmp", S, FMT_OS2_2_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8oversizepal.bmp", S, FMT_BMP, S, "pal8.png", SAME, ""},
    {"q/pal8rlecut.bmp", S, FMT_BMP_RLE, S, "pal8rlecut-0.png", SAME, ""},
    {"q/pal8rletrns.bmp", S, FMT_BMP_RLE, S, "pal8rletrns-0.png", SAME, ""},
    {"q/rgb16-231.bmp", S, FMT_BMP, F, nullptr, NO_PICTURE, "2-3-1 masks"},
    {"q/rgb16-3103.bmp", S, FMT_BMP, F, nullptr, NO_PICTURE, "3-10-3 masks"},
    {"q/rgb16faketrns.bmp", S, FMT_BMP, S, "rgb16.png", SAME_5BIT, ""},
    {"q/rgb24jpeg.bmp", F, 0, F, nullptr, NO_PICTURE, "depth 0 (embedded JPEG)"},
    {"q/rgb24largepal.bmp", S, FMT_BMP, S, "rgb24.png", SAME, ""},
    {"q/rgb24lprof.bmp", S, FMT_OS2_2_BMP, S, "rgb24.png", SAME, ""},
    {"q/rgb24png.bmp", F, 0, F, nullptr, NO_PICTURE, "depth 0 (embedded PNG)"},
    {"q/rgb24prof.bmp", S, FMT_OS2_2_BMP, S, "rgb24.png", SAME, ""},
    {"q/rgb24prof2.bmp", S, FMT_OS2_2_BMP, S, "rgb24.png", SWAPPED_RG,
     "the embedded profile that swaps red and green back is not applied"},
    {"q/rgb24rle24.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "RLE24 has no decoder"},
    {"q/rgb32-111110.bmp", S, FMT_BMP, F, nullptr, NO_PICTURE, "11-11-10 masks"},
    {"q/rgb32-7187.bmp", S, FMT_BMP, F, nullptr, NO_PICTURE, "7-18-7 masks"},
    {"q/rgb32-xbgr.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "32-bit masks in another order"},
    {"q/rgb32fakealpha.bmp", S, FMT_BMP, S, "rgb24.png", SAME, ""},
    {"q/rgb32h52.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "32-bit masks in another order"},
    {"q/rgba16-1924.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "1-9-2-4 masks"},
    {"q/rgba16-4444.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "4-4-4 masks"},
    {"q/rgba16-5551.bmp", S, FMT_OS2_2_BMP, S, "rgba16-5551.png", SAME_5BIT_SHOWN, ""},
    {"q/rgba32-1.bmp", S, FMT_OS2_2_BMP, S, "rgba32.png", SAME_SHOWN, ""},
    {"q/rgba32-1010102.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "10-10-10-2 masks"},
    {"q/rgba32-2.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "32-bit masks in another order"},
    {"q/rgba32-61754.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "6-17-5-4 masks"},
    {"q/rgba32-81284.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "8-12-8-4 masks"},
    {"q/rgba32abf.bmp", S, FMT_BMP_RLE, F, nullptr, NO_PICTURE, "compression 6 has no decoder"},
    {"q/rgba32h56.bmp", S, FMT_OS2_2_BMP, F, nullptr, NO_PICTURE, "32-bit masks in another order"},
    {"q/rgba64.bmp", F, 0, F, nullptr, NO_PICTURE, "64 bits per pixel"},

    {"b/badbitcount.bmp", F, 0, F, nullptr, NO_PICTURE, "30000 bits per pixel"},
    {"b/badbitssize.bmp", S, FMT_BMP, S, nullptr, NO_PICTURE, "image size field not read"},
    {"b/baddens1.bmp", S, FMT_BMP, S, nullptr, NO_PICTURE, ""},
    {"b/baddens2.bmp", S, FMT_BMP, S, nullptr, NO_PICTURE, ""},
    {"b/badfilesize.bmp", S, FMT_BMP, S, nullptr, NO_PICTURE, "file size field not read"},
    {"b/badheadersize.bmp", S, FMT_OS2_2_BMP, S, nullptr, NO_PICTURE, "66 bytes: another size"},
    {"b/badpalettesize.bmp", S, FMT_BMP, S, nullptr, NO_PICTURE, "full palette read"},
    {"b/badplanes.bmp", S, FMT_BMP, S, nullptr, NO_PICTURE, "planes not read"},
    {"b/badrle.bmp", S, FMT_BMP_RLE, S, nullptr, NO_PICTURE, "runs cut at the row"},
    {"b/badrle4.bmp", S, FMT_BMP_RLE, S, nullptr, NO_PICTURE, "runs cut at the row"},
    {"b/badrle4bis.bmp", S, FMT_BMP_RLE, S, nullptr, NO_PICTURE, "runs cut at the row"},
    {"b/badrle4ter.bmp", S, FMT_BMP_RLE, S, nullptr, NO_PICTURE, "runs cut at the row"},
    {"b/badrlebis.bmp", S, FMT_BMP_RLE, S, nullptr, NO_PICTURE, "runs cut at the row"},
    {"b/badrleter.bmp", S, FMT_BMP_RLE, S, nullptr, NO_PICTURE, "runs cut at the row"},
    {"b/badwidth.bmp", F, 0, F, nullptr, NO_PICTURE, "negative width"},
    {"b/pal8badindex.bmp", S, FMT_BMP, S, nullptr, NO_PICTURE, "indices past the palette are black"},
    {"b/reallybig.bmp", S, FMT_BMP, FLT_ERR_READ, nullptr, NO_PICTURE,
     "pixel data past 2^31 bytes, reported with size 0; the load fails on its first missing row"},
    {"b/rgb16-880.bmp", S, FMT_BMP, F, nullptr, NO_PICTURE, "8-8-0 masks"},
    {"b/rletopdown.bmp", S, FMT_BMP_RLE, S, nullptr, NO_PICTURE, "read top row first"},
    {"b/shortfile.bmp", S, FMT_BMP, FLT_ERR_READ, nullptr, NO_PICTURE, "rows missing"},

    {"x/ba-bm.bmp", S, FMT_OS2_BMP, S, "pal8.png", SAME, ""},
};

// Files that once took readers past their buffers; they must fail cleanly
// (or load) with no crash and nothing left live, whatever the read block.
const char* const kHostile[] = {
    "b/badrle.bmp",   "b/badrle4.bmp",       "b/badrle4bis.bmp", "b/badrle4ter.bmp",
    "b/badrlebis.bmp", "b/badrleter.bmp",    "b/reallybig.bmp",  "b/badwidth.bmp",
    "b/badbitcount.bmp", "b/badpalettesize.bmp", "b/shortfile.bmp", "b/rletopdown.bmp",
    "b/pal8badindex.bmp", "q/pal8rlecut.bmp", "q/pal4rlecut.bmp", "b/badheadersize.bmp",
};


struct Rgb {
    uint8_t r, g, b;
};

// The loaded bitmap as RGB, top row first.
std::vector<Rgb> toRgb(BitmapDesc* bitmap)
{
    // Pixels are appended row by row without padding, so pixel x of row y is at y * width + x, the
    // same order as in the reference picture.
    std::vector<Rgb> out;
    const PaletteEntry* pal = zxkBitmapPalette(bitmap);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        // With bottom-left storage and a height of 64, the top row, y = 0, is stored row 63.
        // Otherwise the stored order is already top first.
        int32_t stored = bitmap->viewPerspective == VIEW_BOTTOM_LEFT ? bitmap->height - 1 - y : y;
        const uint8_t* row = zxkBitmapRow(bitmap, stored);
        for (int32_t x = 0; x < bitmap->width; ++x) {
            // Starts as black, which is what a depth without a case below would give.
            Rgb c{};
            switch (bitmap->bitsPerPixel) {
            case 1:
            case 4:
            case 8: {
                uint32_t bpp = (uint32_t)bitmap->bitsPerPixel;
                uint32_t bit = (uint32_t)x * bpp;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 starts
                // at bit 12, so it is the low half of byte 1, with a shift of 0 and a mask of 15.
                // At 1 bit, x = 10 is in byte 1 with a shift of 5.
                uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                c = {pal[index].red, pal[index].green, pal[index].blue};
                break;
            }
            case 16: {
                // Put together low byte first, so the result does not depend on the byte order of
                // the machine.
                uint32_t v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
                // Widens five bits to eight by repeating the top bits at the bottom, so that 31
                // becomes 248 | 7 = 255 and 0 stays 0. A plain shift would leave full white at
                // 248.
                auto five = [](uint32_t f) { return (uint8_t)(f << 3 | f >> 2); };
                // The loaded bitmap is read as 5-5-5 whatever masks the file had, with red in bits
                // 10 to 14; the top bit is ignored.
                c = {five(v >> 10 & 31), five(v >> 5 & 31), five(v & 31)};
                break;
            }
            case 24:
                // Stored as blue, green, red, so the indices run backwards.
                c = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
                break;
            case 32:
                // As at 24 bits, with a fourth byte that is not compared.
                c = {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
                break;
            }
            out.push_back(c);
        }
    }
    return out;
}

// Pixels that differ from the reference; -1 when the sizes differ or it
// cannot be read.
int64_t differingPixels(BitmapDesc* bitmap, const std::string& reference, Compare compare)
{
    int w = 0, h = 0, channels = 0;
    // Asking for four channels gives RGBA whatever the file holds, so the alpha byte is at 4 * i +
    // 3 in every reference; a picture without alpha reads as 255 there.
    uint8_t* ref = stbi_load(reference.c_str(), &w, &h, &channels, 4);
    if (ref == nullptr)
        return -1;
    // Stays -1 when the sizes differ. That keeps a mismatch apart from 0, which means that no
    // pixel differs.
    int64_t differing = -1;
    if (w == bitmap->width && h == bitmap->height) {
        std::vector<Rgb> ours = toRgb(bitmap);
        differing = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            Rgb want{ref[4 * i], ref[4 * i + 1], ref[4 * i + 2]};
            // The skipped pixels are not counted as differing, whatever the load put there.
            if ((compare == SAME_SHOWN || compare == SAME_5BIT_SHOWN) && ref[4 * i + 3] == 0)
                continue;
            // The exchange is made on the reference, so the loaded picture is compared as it came.
            if (compare == SWAPPED_RG)
                std::swap(want.r, want.g);
            Rgb got = ours[i];
            if (compare == SAME_5BIT || compare == SAME_5BIT_SHOWN) {
                // The low three bits go from both sides. A channel of 20 is widened by toRgb to
                // 165, and any reference value from 160 to 167 also shifts down to 20 and counts
                // as equal.
                want = {(uint8_t)(want.r >> 3), (uint8_t)(want.g >> 3), (uint8_t)(want.b >> 3)};
                got = {(uint8_t)(got.r >> 3), (uint8_t)(got.g >> 3), (uint8_t)(got.b >> 3)};
            }
            if (want.r != got.r || want.g != got.g || want.b != got.b)
                ++differing;
        }
    }
    stbi_image_free(ref);
    return differing;
}

// Counts rows; a file of millions of blank run-length rows is stopped at
// a limit, which the callback reports as 0.
constexpr int32_t kRowLimit = 100000;

// Keeps no pixels: it adds one to the counter whose address arrives in data. That address travels
// as a 32-bit value, so the scheme rests on pointers that fit in 32 bits.
int32_t ZXAPI countRow(FltFileInfo*, BitmapDesc*, uint8_t*, uint32_t, int32_t, int32_t, uint32_t data)
{
    int32_t* rows = (int32_t*)(uintptr_t)data;
    // The count is raised before the test, so call 99999 still succeeds and call 100000 reports
    // failure.
    return ++*rows < kRowLimit ? FLT_SUCCESS : FLT_FAILURE;
}

// A load without kernel storage: the rows are only counted.
int32_t loadCounting(const std::string& path, int32_t readBlock, int32_t* rows)
{
    // The file info is made up here and not taken from fltInfo, so that a file refused by fltInfo
    // can be given to fltLoad too.
    FltLoadParams params{};
    FltFileInfo info{};
    FltLoadOptions options{};
    FltRawDataInfo raw{};
    BitmapDesc bitmap{};
    // The same description serves every file, whatever its real size or depth. No storage stands
    // behind it, so the row callback must not write pixels to it.
    bitmap.width = 127;
    bitmap.height = 64;
    bitmap.bitsPerPixel = 24;
    info.formatId = FMT_BMP;
    params.fileName = path.c_str();
    params.bitmap = &bitmap;
    params.rowCallback = countRow;
    // The counter belongs to the caller, who must set it to 0 before each load, since countRow
    // only adds to it.
    params.rowCallbackData = (uint32_t)(uintptr_t)rows;
    params.readBufferSize = readBlock;
    params.fileInfo = &info;
    params.loadOptions = &options;
    params.rawDataInfo = &raw;
    return fltLoad(&params);
}

// Runs one table row: fltInfo on the file's bytes, then fltLoad on its path, then the pixel
// comparison. The bitmap is created from what fltInfo reported, so the two calls are also tested
// against each other.
void runCase(const CorpusCase& c)
{
    std::string path = kCorpus + "/" + c.file;
    auto info = runInfo(readFileBytes(path));
    EXPECT_EQ(info->rc, c.infoRc);
    if (info->rc == FLT_SUCCESS)
        EXPECT_EQ(info->info.formatId, c.formatId);
    // A picture larger than memory holds is loaded only to count its rows.
    uint64_t pictureBytes =
        (uint64_t)(uint32_t)info->info.width * (uint32_t)info->info.height * 4;
    // Four bytes a pixel are reckoned whatever the depth, in 64 bits so that huge sides do not
    // wrap. The limit is 2^30 bytes: 16384 by 16384 pixels is exactly that and still gets a
    // bitmap. A failed info call gives no size to create one from, so it goes the counting way as
    // well.
    if (info->rc != FLT_SUCCESS || pictureBytes > ((uint64_t)1 << 30)) {
        int32_t rows = 0;
        // The counting load must give the same result that the table lists; the number of rows is
        // not checked here.
        EXPECT_EQ(loadCounting(path, 4096, &rows), c.loadRc);
        return;
    }

    FltLoadParams params{};
    FltLoadOptions options{};
    FltRawDataInfo raw{};
    BitmapDesc bitmap{};
    // A failed ASSERT leaves only runCase, so the loop over the table goes on with the next file.
    ASSERT_EQ(zxkBitmapNew(&bitmap, info->info.width, info->info.height, info->info.bitsPerPixel),
              FLT_SUCCESS);
    params.fileName = path.c_str();
    params.bitmap = &bitmap;
    params.rowCallback = zxkRowSink;
    params.readBufferSize = 4096;
    // The load gets the very record that fltInfo filled, as a caller would pass it on.
    params.fileInfo = &info->info;
    params.loadOptions = &options;
    params.rawDataInfo = &raw;
    EXPECT_EQ(fltLoad(&params), c.loadRc);
    // Checked for failing loads too. toRgb depends on this field to find the top row, so a wrong
    // value would show up as a flipped picture.
    EXPECT_EQ(bitmap.viewPerspective, info->info.viewPerspective);
    if (c.loadRc == FLT_SUCCESS && c.reference != nullptr) {
        int64_t differing = differingPixels(&bitmap, kCorpus + "/reference/" + c.reference, c.compare);
        // A DIFFERS case fails once the picture becomes equal to the reference, which is the sign
        // that its table row needs another Compare value.
        if (c.compare == DIFFERS)
            EXPECT_NE(differing, 0) << c.why;
        else
            EXPECT_EQ(differing, 0) << "pixels unlike " << c.reference;
    }
    // The EXPECT checks above do not return, so the bitmap is dropped after a failed comparison as
    // well.
    zxkBitmapDrop(&bitmap);
}

}  // namespace

TEST_F(Corpus, EveryFileHasItsExpectedResult)
{
    for (const CorpusCase& c : kCases) {
        // Adds the file name to each failure reported from inside runCase, whose own messages
        // mostly lack it.
        SCOPED_TRACE(c.file);
        runCase(c);
    }
}

namespace {

// Every file in the suite's folders. Files there without the suite's .bmp
// names (inputs a fuzzer run left behind) are not part of the table.
std::set<std::string> filesPresent(bool suiteFiles)
{
    std::set<std::string> present;
    for (const char* dir : {"g", "q", "b", "x"}) {
        // Looks at the files directly in each folder, not in folders below it. A missing folder
        // makes the iterator throw, which fails the test.
        for (const auto& entry : std::filesystem::directory_iterator(kCorpus + "/" + dir)) {
            std::string name = entry.path().filename().string();
            // The comparison is exact, so a name ending in .BMP counts among the other files.
            bool isSuite = entry.path().extension() == ".bmp";
            // One test serves both groups: true selects the .bmp files and false all the rest.
            // Names are built as folder/name to match the table.
            if (isSuite == suiteFiles)
                present.insert(std::string(dir) + "/" + name);
        }
    }
    return present;
}

}  // namespace

TEST_F(Corpus, TableCoversEveryFileOfTheSuite)
{
    std::set<std::string> listed;
    for (const CorpusCase& c : kCases)
        listed.insert(c.file);
    // Equality works in both directions: a file without a table row fails, and so does a row
    // without a file. Sets make the order of the table irrelevant, and a file listed twice goes
    // unnoticed.
    EXPECT_EQ(listed, filesPresent(true));
}

// No particular result is expected of these inputs, as nothing is known of their content. With no
// such files the loop is empty and the test passes.
TEST_F(Corpus, OtherFilesInTheFoldersRunCleanly)
{
    for (const std::string& file : filesPresent(false)) {
        SCOPED_TRACE(file);
        std::string path = kCorpus + "/" + file;
        auto info = runInfo(readFileBytes(path));
        // Any failure code is accepted; only a result above FLT_SUCCESS is wrong.
        EXPECT_LE(info->rc, FLT_SUCCESS);
        int32_t rows = 0;
        EXPECT_LE(loadCounting(path, 64, &rows), FLT_SUCCESS);
    }
}

TEST_F(Corpus, HostileFilesFailCleanlyWhateverTheReadBlock)
{
    for (const char* file : kHostile) {
        // The sizes run from a single byte, smaller than any multi-byte field, through 3, which
        // does not line up with two-byte or four-byte fields, to 65536.
        for (int32_t block : {1, 3, 64, 65536}) {
            SCOPED_TRACE(std::string(file) + ", block " + std::to_string(block));
            // Fresh for each run, so the limit below applies to one load and not to the sum of the
            // four.
            int32_t rows = 0;
            int32_t rc = loadCounting(kCorpus + "/" + file, block, &rows);
            // Either the load succeeds, or it names the format or the reading as the cause; other
            // codes fail the test and are printed.
            EXPECT_TRUE(rc == FLT_SUCCESS || rc == FLT_ERR_FORMAT || rc == FLT_ERR_READ) << rc;
            // 64 is the height of the bitmap that loadCounting describes, so no load may deliver
            // more rows than that bitmap has.
            EXPECT_LE(rows, 64);
        }
    }
}

// The two files expect the same large value on opposite axes and 0 on the other, so a mix-up of x
// and y would show. The second half then checks that a load carries the values into the bitmap.
TEST_F(Corpus, ExtremeDensitiesConvertWithoutOverflow)
{
    auto dens1 = runInfo(readFileBytes(kCorpus + "/b/baddens1.bmp"));
    EXPECT_EQ(dens1->info.xResolution, 762000);
    EXPECT_EQ(dens1->info.yResolution, 0);
    auto dens2 = runInfo(readFileBytes(kCorpus + "/b/baddens2.bmp"));
    EXPECT_EQ(dens2->info.xResolution, 0);
    EXPECT_EQ(dens2->info.yResolution, 762000);

    BitmapDesc bitmap{};
    // The bitmap needs real storage here, because zxkRowSink takes the place of the counting
    // callback.
    ASSERT_EQ(zxkBitmapNew(&bitmap, 127, 64, 1), FLT_SUCCESS);
    FltLoadParams params{};
    FltLoadOptions options{};
    std::string path = kCorpus + "/b/baddens1.bmp";
    params.fileName = path.c_str();
    params.bitmap = &bitmap;
    params.rowCallback = zxkRowSink;
    params.readBufferSize = 512;
    // The info record comes from the fltInfo call above. rawDataInfo stays null, unlike in the
    // other loads of these tests, and the load must still succeed.
    params.fileInfo = &dens1->info;
    params.loadOptions = &options;
    EXPECT_EQ(fltLoad(&params), FLT_SUCCESS);
    EXPECT_EQ(bitmap.xResolution, 762000);
    EXPECT_EQ(bitmap.yResolution, 0);
    zxkBitmapDrop(&bitmap);
}
