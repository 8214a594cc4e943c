// Every layout the module writes, opened by independent decoders (Pillow
// and ImageMagick), gives the pixels that the module itself reads back.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "support/command.h"
#include "support/kernelTest.h"
#include "write/pixelsHarness.h"
#include "write/saveHarness.h"

namespace {

// Builds pictures, has the module or ImageMagick write them to files, and checks that the module
// and the outside decoders agree on the pixels. Two tests save a bitmap with saveImage and hand
// the file to Pillow and ImageMagick, which run as separate processes through runCommand; the
// third goes the other way and loads files that ImageMagick wrote. Both decoders end in the same
// Decoded form, so a comparison is one of flat vectors, which works only while both sides list
// pixels in the same order. Each test skips itself when the decoders are not installed.
class SaveInterop : public KernelTest {};

const char* const kPython = "/usr/bin/python3";
const char* const kConvert = "/usr/bin/convert";  // not a stand-in on the PATH

// The two vectors run in parallel, one entry per pixel. A decoder sets ok only when the pixel
// count equals width times height; otherwise error says why, so ok must be tested before the
// pixels are used.
struct Decoded {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, top row first
    std::vector<uint8_t> alpha;
    std::string error;
};

// Appends four bytes at a time as one colour and one alpha: 12 34 56 FF in hex becomes 0x123456
// and 255. An incomplete group at the end is dropped, so 10 bytes give two pixels, and the
// shortfall shows up in the caller's count.
void takeRgba(const uint8_t* bytes, size_t count, Decoded* out)
{
    for (size_t i = 0; i + 3 < count; i += 4) {
        out->rgb.push_back((uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2]);
        out->alpha.push_back(bytes[i + 3]);
    }
}

Decoded decodeWithPillow(const std::string& path)
{
    Decoded out;
    std::string script = std::string(ZX_SOURCE_DIR) + "/tests/interop/decode_pillow.py";
    std::string text;
    // The script's stderr is merged into the text so that a failing run leaves its message in
    // error. The path stands in single quotes, so it must not contain one itself.
    int status = runCommand(std::string(kPython) + " " + script + " '" + path + "' 2>&1", &text);
    if (status != 0) {
        out.error = text;
        return out;
    }
    // The script's output is read as width, height and one unbroken run of hex digits, separated
    // by white space.
    std::istringstream in(text);
    std::string hex;
    in >> out.width >> out.height >> hex;
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
    takeRgba(bytes.data(), bytes.size(), &out);
    // Eight hex digits make a pixel, so a 13 by 7 picture needs 728 digits to reach its 91 pixels.
    out.ok = out.rgb.size() == (size_t)out.width * (size_t)out.height;
    if (!out.ok)
        out.error = "pillow: " + std::to_string(out.rgb.size()) + " pixels";
    return out;
}

// The coder prefix makes ImageMagick read the file as that format instead of choosing one itself,
// and [0] takes the first image. Here stderr is thrown away, since stdout carries raw pixel bytes.
Decoded decodeWithImageMagick(const std::string& path, const char* coder, int32_t width,
                              int32_t height)
{
    Decoded out;
    std::string text;
    std::string command = std::string(kConvert) + " '" + coder + ":" + path +
                          "[0]' -depth 8 rgba:- 2>/dev/null";
    int status = runCommand(command, &text);
    if (status != 0) {
        out.error = "convert exit status " + std::to_string(status);
        return out;
    }
    // Raw RGBA output carries no dimensions, so these are the caller's own figures; what the
    // decoder really produced is checked through the pixel count alone.
    out.width = width;
    out.height = height;
    takeRgba((const uint8_t*)text.data(), text.size(), &out);
    out.ok = out.rgb.size() == (size_t)width * (size_t)height;
    if (!out.ok)
        out.error = "convert: " + std::to_string(text.size()) + " bytes";
    return out;
}

bool decodersPresent()
{
    std::string text;
    // The import proves that Pillow is installed for this interpreter, which the presence of the
    // interpreter does not. It runs last, after both programs are known to be executable.
    return ::access(kConvert, X_OK) == 0 && ::access(kPython, X_OK) == 0 &&
           runCommand(std::string(kPython) + " -c 'import PIL' 2>&1", &text) == 0;
}

struct InteropCase {
    int32_t format;
    int32_t bpp;
    const char* coder;  // ImageMagick's name of the format
    const char* suffix;
};

// clang-format off
const InteropCase kInteropCases[] = {
    {FMT_BMP, 1, "BMP", ".bmp"},        {FMT_BMP, 4, "BMP", ".bmp"},
    {FMT_BMP, 8, "BMP", ".bmp"},        {FMT_BMP, 16, "BMP", ".bmp"},
    {FMT_BMP, 24, "BMP", ".bmp"},       {FMT_BMP, 32, "BMP", ".bmp"},
    {FMT_OS2_BMP, 1, "BMP", ".bmp"},    {FMT_OS2_BMP, 4, "BMP", ".bmp"},
    {FMT_OS2_BMP, 8, "BMP", ".bmp"},    {FMT_OS2_BMP, 24, "BMP", ".bmp"},
    {FMT_OS2_2_BMP, 1, "BMP", ".bmp"},  {FMT_OS2_2_BMP, 4, "BMP", ".bmp"},
    {FMT_OS2_2_BMP, 8, "BMP", ".bmp"},  {FMT_OS2_2_BMP, 24, "BMP", ".bmp"},
    {FMT_BMP_RLE, 4, "BMP", ".bmp"},    {FMT_BMP_RLE, 8, "BMP", ".bmp"},
    {FMT_ICO, 1, "ICO", ".ico"},        {FMT_ICO, 4, "ICO", ".ico"},
    {FMT_ICO, 8, "ICO", ".ico"},        {FMT_ICO, 24, "ICO", ".ico"},
    {FMT_CUR, 1, "CUR", ".cur"},        {FMT_CUR, 4, "CUR", ".cur"},
    {FMT_CUR, 8, "CUR", ".cur"},        {FMT_CUR, 24, "CUR", ".cur"},
};
// clang-format on

std::vector<uint32_t> slice32(const std::vector<uint32_t>& v, size_t at, size_t count)
{
    // The range from at to at + count must lie within v; nothing here checks it.
    return std::vector<uint32_t>(v.begin() + (long)at, v.begin() + (long)(at + count));
}

// The colours of a file with a 64-byte header if its palette were read as
// 3-byte entries (blue, green, red) from offset 78.
std::vector<uint32_t> threeByteReading(const std::string& path, BitmapDesc* loaded)
{
    Bytes file = readFileBytes(path);
    std::vector<uint32_t> out;
    for (uint32_t index : pixelIndices(loaded)) {
        // 78 is the 14-byte file header plus the 64-byte one. Index 2 reads bytes 84 to 86, which
        // in a palette of four-byte entries are the last two bytes of entry 1 and the first of
        // entry 2.
        size_t at = 78 + 3 * (size_t)index;
        out.push_back((uint32_t)file[at + 2] << 16 | (uint32_t)file[at + 1] << 8 | file[at]);
    }
    return out;
}

uint32_t coloursFor(int32_t bpp)
{
    // Gives 2, 16 and 200 colours for 1, 4 and 8 bits, so the 8-bit palette is not full, and 0 for
    // the deeper formats, which have no palette.
    return bpp <= 8 ? (bpp == 8 ? 200u : 1u << bpp) : 0u;
}

TEST_F(SaveInterop, DecodersSeeWhatTheModuleReadsBack)
{
    if (!decodersPresent())
        GTEST_SKIP() << "Pillow or ImageMagick is missing (scripts/packages/interop.txt)";
    struct Scene {
        int32_t width;
        int32_t height;
        int32_t view;
    };
    // The widths make rows that need padding to four bytes: 13 pixels at 24 bits take 39 bytes,
    // stored as 40. Only 14 is even, so it is the scene in which Pillow's RLE4 result is compared
    // in full.
    const Scene scenes[] = {{13, 7, VIEW_BOTTOM_LEFT}, {37, 6, VIEW_TOP_LEFT}, {14, 5, VIEW_BOTTOM_LEFT}};
    for (const InteropCase& c : kInteropCases) {
        for (const Scene& s : scenes) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.bpp << " bits, "
                                            << s.width << "x" << s.height);
            // Format, depth and width together keep the file names apart, so a new scene should
            // have a width of its own.
            std::string path = testFilePath(("-" + std::to_string(c.format) + "-" +
                                             std::to_string(c.bpp) + "-" + std::to_string(s.width) +
                                             c.suffix)
                                                .c_str());
            OwnedBitmap source;
            ASSERT_TRUE(makeScene(&source, s.width, s.height, coloursFor(c.bpp), s.view));
            ASSERT_EQ(saveImage(path, c.format, c.bpp, &source.desc), FLT_SUCCESS);
            OwnedBitmap loaded;
            FltFileInfo info{};
            ASSERT_EQ(loadImage(path, &loaded, &info), FLT_SUCCESS);
            std::vector<uint32_t> module = rgbPixels(&loaded.desc);
            // Five bits per channel cannot hold the source colours, so for 16 bits the expected
            // pixels are the source's after the same reduction.
            std::vector<uint32_t> want = c.bpp == 16 ? kernel555(rgbPixels(&source.desc))
                                                     : rgbPixels(&source.desc);
            // The module is checked against the source first, so a decoder that differs afterwards
            // points at the file's layout or the decoder.
            EXPECT_EQ(module, want);
            const Decoded decoded[] = {
                decodeWithPillow(path),
                decodeWithImageMagick(path, c.coder, s.width, s.height),
            };
            const char* names[] = {"Pillow", "ImageMagick"};
            for (int d = 0; d < 2; ++d) {
                SCOPED_TRACE(names[d]);
                ASSERT_TRUE(decoded[d].ok) << decoded[d].error;
                EXPECT_EQ(decoded[d].width, s.width);
                EXPECT_EQ(decoded[d].height, s.height);
                // Pillow's RLE4 decoder lets the pixel past an odd row end, which
                // the codes of such a row cover, push the following rows down:
                // only the first row it decodes, the bottom one, can match.
                if (d == 0 && c.format == FMT_BMP_RLE && c.bpp == 4 && s.width % 2 != 0) {
                    // Decoded rows run from the top, so the bottom one is the last: at 13 by 7 it
                    // starts at entry 78.
                    size_t bottom = (size_t)(s.height - 1) * (size_t)s.width;
                    EXPECT_EQ(slice32(decoded[d].rgb, bottom, (size_t)s.width),
                              slice32(module, bottom, (size_t)s.width));
                    continue;
                }
                // ImageMagick takes 3-byte palette entries after a 64-byte
                // header: it must see our indices through that reading.
                if (d == 1 && c.format == FMT_OS2_2_BMP && c.bpp <= 8) {
                    EXPECT_EQ(decoded[d].rgb, threeByteReading(path, &loaded.desc));
                    continue;
                }
                // 5-5-5 widens differently per decoder: compare the five bits.
                if (c.bpp == 16)
                    EXPECT_EQ(fiveBits(decoded[d].rgb), fiveBits(module));
                else
                    EXPECT_EQ(decoded[d].rgb, module);
                if (c.format == FMT_ICO || c.format == FMT_CUR)
                    EXPECT_EQ(decoded[d].alpha, std::vector<uint8_t>(module.size(), 255))
                        << "an all-zero AND mask shows every pixel";
            }
        }
    }
}

// Alpha below 128 in the source hides a pixel: the decoders must see it
// transparent, in the right place, and every other pixel opaque.
TEST_F(SaveInterop, IconTransparencyIsWhereTheSourceHidPixels)
{
    if (!decodersPresent())
        GTEST_SKIP() << "Pillow or ImageMagick is missing (scripts/packages/interop.txt)";
    // A mask row has one bit per pixel, padded to 32 bits, so 35 pixels spill into a second group
    // of four bytes.
    const int32_t width = 35, height = 9;
    for (int32_t format : {FMT_ICO, FMT_CUR}) {
        for (int32_t view : {VIEW_BOTTOM_LEFT, VIEW_TOP_LEFT}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", view " << view);
            std::string path = testFilePath(("-" + std::to_string(format) + "-" +
                                             std::to_string(view) + (format == FMT_ICO ? ".ico" : ".cur"))
                                                .c_str());
            OwnedBitmap source;
            ASSERT_TRUE(source.make(width, height, 32));
            source.desc.viewPerspective = view;
            zxkBitmapSetHasAlpha(&source.desc, 1);
            std::vector<uint8_t> wantAlpha;
            std::vector<uint32_t> wantRgb;
            for (int32_t y = 0; y < height; ++y) {
                uint8_t* row = zxkBitmapRow(&source.desc, storedRowOf(&source.desc, y));
                for (int32_t x = 0; x < width; ++x) {
                    uint32_t c = sceneColour(x, y, 0);
                    // The pattern shifts from row to row: row 0 hides x = 0, 5, 10, row 1 hides 3,
                    // 8, 13. A mask that is flipped or displaced therefore does not match. The
                    // formula misses x = 34 in row 0, so the last column is added by hand.
                    bool hidden = (x + 2 * y) % 5 == 0 || (x == width - 1 && y == 0);
                    row[4 * x] = (uint8_t)c;
                    row[4 * x + 1] = (uint8_t)(c >> 8);
                    row[4 * x + 2] = (uint8_t)(c >> 16);
                    // 40 and 200 lie on either side of the threshold of 128. The file is saved at
                    // 24 bits, so the decoders can get back only 0 or 255 from the mask.
                    row[4 * x + 3] = hidden ? 40 : 200;
                    wantAlpha.push_back(hidden ? 0 : 255);
                    wantRgb.push_back(c);
                }
            }
            ASSERT_EQ(saveImage(path, format, 24, &source.desc), FLT_SUCCESS);
            const Decoded decoded[] = {
                decodeWithPillow(path),
                decodeWithImageMagick(path, format == FMT_ICO ? "ICO" : "CUR", width, height),
            };
            const char* names[] = {"Pillow", "ImageMagick"};
            for (int d = 0; d < 2; ++d) {
                SCOPED_TRACE(names[d]);
                ASSERT_TRUE(decoded[d].ok) << decoded[d].error;
                // Pillow's cursor reader takes no mask at all.
                if (d == 0 && format == FMT_CUR)
                    EXPECT_EQ(decoded[d].alpha, std::vector<uint8_t>(wantAlpha.size(), 255));
                else
                    EXPECT_EQ(decoded[d].alpha, wantAlpha);
                // Colours are compared only where the source is visible; what a decoder reports
                // beneath a hidden pixel is left open.
                for (size_t i = 0; i < wantRgb.size(); ++i)
                    if (wantAlpha[i] == 255)
                        EXPECT_EQ(decoded[d].rgb[i], wantRgb[i]) << "pixel " << i;
            }
        }
    }
}

// ImageMagick's own bit-field files (a 124-byte header with the masks inside
// it, at 16 and 32 bits), made here from a picture of the test's: the
// module reads the pixels ImageMagick reads.
TEST_F(SaveInterop, ImageMagickBitFieldFilesLoad)
{
    if (!decodersPresent())
        GTEST_SKIP() << "Pillow or ImageMagick is missing (scripts/packages/interop.txt)";
    const int32_t width = 29, height = 11;
    std::string scene = testFilePath("-scene.ppm");
    Bytes ppm;
    // A binary PPM has a text header and then red, green and blue bytes from the top row down.
    // Exactly one white-space byte may follow the 255, because the pixels start right after it.
    std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    ppm.assign(head.begin(), head.end());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t c = sceneColour(x, y, 0);
            ppm.push_back((uint8_t)(c >> 16));
            ppm.push_back((uint8_t)(c >> 8));
            ppm.push_back((uint8_t)c);
        }
    writeFileBytes(scene, ppm);
    struct MagickCase {
        const char* name;
        const char* options;
        int32_t bpp;
    };
    const MagickCase cases[] = {
        {"rgb565", "-define bmp:subtype=RGB565", 16},
        {"rgb555", "-define bmp:subtype=RGB555", 16},
        {"rgba", "-alpha set", 32},
    };
    for (const MagickCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = testFilePath((std::string("-") + c.name + ".bmp").c_str());
        std::string text;
        // The options stay unquoted so that the shell splits them into separate arguments, while
        // both paths are quoted.
        ASSERT_EQ(runCommand(std::string(kConvert) + " '" + scene + "' " + c.options + " '" + path +
                                 "' 2>&1",
                             &text),
                  0)
            << text;
        Bytes file = readFileBytes(path);
        ASSERT_GE(file.size(), 70u);
        // The header size sits at offset 14 and the compression at 30, where 3 means bit fields.
        // Without these checks, an ImageMagick that wrote another layout would let the case pass
        // without testing the masks.
        EXPECT_EQ(u32At(file, 14), 124u) << "not the header this case is about";
        EXPECT_EQ(u32At(file, 30), 3u);
        OwnedBitmap loaded;
        FltFileInfo info{};
        ASSERT_EQ(loadImage(path, &loaded, &info), FLT_SUCCESS);
        EXPECT_EQ(info.bitsPerPixel, c.bpp);
        // The reference is ImageMagick's reading of its own file, not the PPM, because the 16-bit
        // cases have already lost colour bits in the conversion.
        Decoded magick = decodeWithImageMagick(path, "BMP", width, height);
        ASSERT_TRUE(magick.ok) << magick.error;
        if (c.bpp == 16)
            EXPECT_EQ(fiveBits(rgbPixels(&loaded.desc)), fiveBits(magick.rgb));
        else
            EXPECT_EQ(rgbPixels(&loaded.desc), magick.rgb);
    }
}

}  // namespace
