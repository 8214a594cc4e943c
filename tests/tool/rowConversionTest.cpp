// The command's row conversion against the rules written a pixel at a time:
// every depth, both channel counts, odd widths, palettes, alpha and masks.
// Rows and outputs are sized exactly, so the sanitizer build catches a read
// past a row or a write past its slack.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t expand5(uint32_t v)
{
    return v << 3 | v >> 2;
}

// Pixel x of a row, as R, G, B, A, by the plain reading of each layout.
void plainPixel(const Bytes& row, int32_t bpp, uint32_t x, const PaletteEntry* palette,
                bool alphaByte, uint8_t rgba[4])
{
    rgba[3] = 255;
    if (bpp <= 8) {
        uint32_t bit = x * (uint32_t)bpp;
        uint32_t shift = 8 - (uint32_t)bpp - bit % 8;
        uint32_t index = (uint32_t)(row[bit / 8] >> shift) & ((1u << bpp) - 1);
        rgba[0] = palette[index].red;
        rgba[1] = palette[index].green;
        rgba[2] = palette[index].blue;
    } else if (bpp == 16) {
        uint32_t v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
        rgba[0] = (uint8_t)expand5(v >> 10 & 31);
        rgba[1] = (uint8_t)expand5(v >> 5 & 31);
        rgba[2] = (uint8_t)expand5(v & 31);
    } else {
        const uint8_t* p = row.data() + x * (uint32_t)(bpp / 8);
        rgba[0] = p[2];
        rgba[1] = p[1];
        rgba[2] = p[0];
        if (bpp == 32 && alphaByte)
            rgba[3] = p[3];
    }
}

Bytes plainRow(const Bytes& row, int32_t bpp, uint32_t width, const PaletteEntry* palette,
               uint32_t channels, bool alphaByte)
{
    Bytes out;
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t rgba[4];
        plainPixel(row, bpp, x, palette, alphaByte, rgba);
        out.insert(out.end(), rgba, rgba + channels);
    }
    return out;
}

Bytes randomBytes(std::mt19937* random, size_t n)
{
    Bytes bytes(n);
    for (uint8_t& b : bytes)
        b = (uint8_t)(*random)();
    return bytes;
}

// Reserved bytes are not zero, so that one leaking into alpha shows.
std::vector<PaletteEntry> randomPalette(std::mt19937* random)
{
    std::vector<PaletteEntry> palette(256);
    for (PaletteEntry& e : palette)
        e = {(uint8_t)(*random)(), (uint8_t)(*random)(), (uint8_t)(*random)(),
             (uint8_t)((*random)() | 1)};
    return palette;
}

uint32_t storedRowBytes(uint32_t width, int32_t bpp)
{
    return (width * (uint32_t)bpp + 31) / 32 * 4;
}

// Converts into an output of exactly width * channels + ROW_SLACK bytes and
// returns the pixels, the slack left out.
Bytes convert(const RowConversion& conversion, const Bytes& row, uint32_t width)
{
    Bytes out(width * conversion.channels + ROW_SLACK, 0xEE);
    convertRow(conversion, row.data(), width, out.data());
    out.resize(width * conversion.channels);
    return out;
}

struct DepthCase {
    const char* name;
    int32_t bpp;
    bool alphaByte;
};
const DepthCase kDepthCases[] = {
    {"1 bit", 1, false},
    {"2 bits", 2, false},
    {"4 bits", 4, false},
    {"8 bits", 8, false},
    {"16 bits, 5-5-5, top bit set at random", 16, false},
    {"24 bits", 24, false},
    {"32 bits, fourth byte unused", 32, false},
    {"32 bits, fourth byte is alpha", 32, true},
    // Only 32-bit pixels carry alpha; the flag changes nothing elsewhere.
    {"8 bits, alpha flag set", 8, true},
    {"24 bits, alpha flag set", 24, true},
};

const uint32_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 100, 257};

TEST(RowConversion, EveryDepthMatchesThePlainRules)
{
    std::mt19937 random(14);
    for (const DepthCase& c : kDepthCases) {
        std::vector<PaletteEntry> palette = randomPalette(&random);
        for (uint32_t channels : {3u, 4u}) {
            RowConversion conversion;
            ASSERT_TRUE(rowConversionInit(&conversion, c.bpp, palette.data(), channels,
                                          c.alphaByte));
            for (uint32_t width : kWidths) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) +
                             " channels, width " + std::to_string(width));
                // Exactly the stored row, padding bytes random too.
                Bytes row = randomBytes(&random, storedRowBytes(width, c.bpp));
                EXPECT_EQ(convert(conversion, row, width),
                          plainRow(row, c.bpp, width, palette.data(), channels, c.alphaByte));
            }
        }
    }
}

// Every palette index and every 16-bit value, each at every place in a
// byte or a word.
TEST(RowConversion, EveryIndexAndEvery16BitValue)
{
    std::mt19937 random(5);
    std::vector<PaletteEntry> palette = randomPalette(&random);
    for (int32_t bpp : {1, 2, 4, 8, 16}) {
        uint32_t values = bpp == 16 ? 65536u : 1u << bpp;
        uint32_t width = values * 8 + 3;
        Bytes row(storedRowBytes(width, bpp));
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = (x + x / values) % values;  // shifts the order each round
            uint32_t bit = x * (uint32_t)bpp;
            if (bpp == 16) {
                row[2 * x] = (uint8_t)v;
                row[2 * x + 1] = (uint8_t)(v >> 8);
            } else {
                row[bit / 8] |= (uint8_t)(v << (8 - (uint32_t)bpp - bit % 8));
            }
        }
        for (uint32_t channels : {3u, 4u}) {
            SCOPED_TRACE(std::to_string(bpp) + " bits, " + std::to_string(channels) + " channels");
            RowConversion conversion;
            ASSERT_TRUE(rowConversionInit(&conversion, bpp, palette.data(), channels, false));
            EXPECT_EQ(convert(conversion, row, width),
                      plainRow(row, bpp, width, palette.data(), channels, false));
        }
    }
}

TEST(RowConversion, UnknownDepthsAndChannelsAreRefused)
{
    std::vector<PaletteEntry> palette(256);
    RowConversion conversion;
    for (int32_t bpp : {0, 3, 5, 12, 15, 48, 64})
        EXPECT_FALSE(rowConversionInit(&conversion, bpp, palette.data(), 4, false)) << bpp;
    for (uint32_t channels : {0u, 1u, 2u, 5u})
        EXPECT_FALSE(rowConversionInit(&conversion, 24, palette.data(), channels, false))
            << channels;
}

TEST(RowConversion, MaskBitsClearAlphaOnly)
{
    std::mt19937 random(11);
    for (uint32_t width : kWidths) {
        SCOPED_TRACE("width " + std::to_string(width));
        Bytes mask = randomBytes(&random, storedRowBytes(width, 1));
        Bytes rgba = randomBytes(&random, width * 4);
        Bytes want = rgba;
        for (uint32_t x = 0; x < width; ++x)
            if ((mask[x / 8] & (0x80 >> (x % 8))) != 0)
                want[4 * x + 3] = 0;
        clearMasked(mask.data(), width, rgba.data());
        EXPECT_EQ(rgba, want);
    }
}

}  // namespace
