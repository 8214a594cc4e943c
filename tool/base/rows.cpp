#include "rows.h"

#include <bit>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>
#define ROWS_BYTE_SHUFFLE 1
#endif

// Words are built with red in the low byte and stored as they lie in memory.
static_assert(std::endian::native == std::endian::little);

constexpr uint32_t OPAQUE = 0xFF000000u;

static uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Stores all four bytes and steps by the pixel's size: an RGB pixel's fourth
// byte is overwritten by the next pixel, or lands in the row's slack.
template <uint32_t C>
static uint8_t* put(uint8_t* out, uint32_t word)
{
    std::memcpy(out, &word, sizeof word);
    return out + C;
}

static uint32_t rgbWord(uint32_t red, uint32_t green, uint32_t blue)
{
    return red | green << 8 | blue << 16 | OPAQUE;
}

// 5 bits to 8, so that 31 gives 255 and 0 gives 0.
static uint32_t expand5(uint32_t v)
{
    return v << 3 | v >> 2;
}

// Pixels of a byte from its high bits down, each through the palette.
template <uint32_t BPP, uint32_t C>
static void convertIndexed(const RowConversion& conversion, const uint8_t* row, uint32_t width,
                           uint8_t* out)
{
    constexpr uint32_t perByte = 8 / BPP;
    constexpr uint32_t indexMask = (1u << BPP) - 1;
    const uint32_t* palette = conversion.words;
    uint32_t wholeBytes = width / perByte;
#pragma GCC unroll 4
    for (uint32_t i = 0; i < wholeBytes; ++i) {
        uint32_t b = row[i];
#pragma GCC unroll 8
        for (uint32_t k = 1; k <= perByte; ++k)
            out = put<C>(out, palette[b >> (8 - BPP * k) & indexMask]);
    }
    uint32_t rest = width % perByte;
    if (rest == 0)
        return;  // the row may end here
    uint32_t b = row[wholeBytes];
    for (uint32_t k = 1; k <= rest; ++k)
        out = put<C>(out, palette[b >> (8 - BPP * k) & indexMask]);
}

// Each byte of a 5-5-5 pixel looks up its share of the word; the shares
// touch different bits, so OR joins them (see rowConversionInit).
template <uint32_t C>
static void convert16(const RowConversion& conversion, const uint8_t* row, uint32_t width,
                      uint8_t* out)
{
    const uint32_t* low = conversion.words;
    const uint32_t* high = conversion.words + 256;
#pragma GCC unroll 4
    for (uint32_t x = 0; x < width; ++x, row += 2)
        out = put<C>(out, low[row[0]] | high[row[1]]);
}

// Blue, green, red: a word load takes one byte of the next pixel, which the
// byte swap moves out, so the last pixel is read byte by byte.
template <uint32_t C>
static void convert24(const RowConversion&, const uint8_t* row, uint32_t width, uint8_t* out)
{
    if (width == 0)
        return;
    constexpr uint32_t alpha = C == 4 ? OPAQUE : 0;
#pragma GCC unroll 4
    for (uint32_t x = 1; x < width; ++x, row += 3)
        out = put<C>(out, __builtin_bswap32(load32(row)) >> 8 | alpha);
    put<C>(out, rgbWord(row[2], row[1], row[0]));
}

#ifdef ROWS_BYTE_SHUFFLE
// The same with one byte shuffle for five RGB pixels or four RGBA ones,
// where the processor has SSSE3 (checked when the conversion is chosen).
// Each step reads 16 bytes and stores 16: it runs while six pixels remain,
// so that neither goes past the row or its slack; the rest as above.
template <uint32_t C>
__attribute__((target("ssse3"))) static void convert24Shuffled(const RowConversion& conversion,
                                                               const uint8_t* row,
                                                               uint32_t width, uint8_t* out)
{
    constexpr uint32_t step = C == 3 ? 5 : 4;
    const __m128i order = C == 3 ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1)
                                 : _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = C == 3 ? _mm_setzero_si128() : _mm_set1_epi32((int)OPAQUE);
    uint32_t x = 0;
    for (; x + 6 <= width; x += step, row += 3 * step, out += C * step) {
        __m128i pixels;
        std::memcpy(&pixels, row, 16);
        pixels = _mm_or_si128(_mm_shuffle_epi8(pixels, order), alpha);
        std::memcpy(out, &pixels, 16);
    }
    convert24<C>(conversion, row, width - x, out);
}

static bool shuffleAvailable()
{
    return __builtin_cpu_supports("ssse3");
}
#endif

// Blue, green, red, then alpha or an unused byte.
template <uint32_t C, bool ALPHA>
static void convert32(const RowConversion&, const uint8_t* row, uint32_t width, uint8_t* out)
{
#pragma GCC unroll 4
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        uint32_t word = std::rotr(__builtin_bswap32(load32(row)), 8);
        out = put<C>(out, ALPHA ? word : word | OPAQUE);
    }
}

template <uint32_t C>
static bool pickConvert(RowConversion* conversion, int32_t bitsPerPixel, bool alphaByte)
{
    switch (bitsPerPixel) {
    case 1:
        conversion->convert = convertIndexed<1, C>;
        return true;
    case 2:
        conversion->convert = convertIndexed<2, C>;
        return true;
    case 4:
        conversion->convert = convertIndexed<4, C>;
        return true;
    case 8:
        conversion->convert = convertIndexed<8, C>;
        return true;
    case 16:
        conversion->convert = convert16<C>;
        return true;
    case 24:
        conversion->convert = convert24<C>;
#ifdef ROWS_BYTE_SHUFFLE
        if (shuffleAvailable())
            conversion->convert = convert24Shuffled<C>;
#endif
        return true;
    case 32:
        conversion->convert = alphaByte ? convert32<C, true> : convert32<C, false>;
        return true;
    default:
        return false;
    }
}

bool rowConversionInit(RowConversion* conversion, int32_t bitsPerPixel,
                       const PaletteEntry* palette, uint32_t channels, bool alphaByte)
{
    *conversion = RowConversion{};
    conversion->channels = channels;
    bool known = channels == 3   ? pickConvert<3>(conversion, bitsPerPixel, alphaByte)
                 : channels == 4 ? pickConvert<4>(conversion, bitsPerPixel, alphaByte)
                                 : false;
    if (!known)
        return false;
    if (bitsPerPixel <= 8) {
        for (uint32_t i = 0; i < 1u << bitsPerPixel; ++i)
            conversion->words[i] = rgbWord(palette[i].red, palette[i].green, palette[i].blue);
    } else if (bitsPerPixel == 16) {
        // Low byte: blue in bits 0-4, green's low 3 bits in 5-7. High byte:
        // green's high 2 bits in 0-1, red in 2-6, bit 7 unused. For green g =
        // lo | hi << 3, g << 3 | g >> 2 is (lo << 3 | lo >> 2) | (hi << 6 |
        // hi << 1), four disjoint bit fields.
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t greenLow = b >> 5;
            uint32_t greenHigh = b & 3;
            conversion->words[b] = (greenLow << 3 | greenLow >> 2) << 8 | expand5(b & 31) << 16 |
                                   OPAQUE;
            conversion->words[256 + b] = expand5(b >> 2 & 31) | (greenHigh << 6 | greenHigh << 1)
                                                                    << 8;
        }
    }
    return true;
}

void clearMasked(const uint8_t* maskRow, uint32_t width, uint8_t* rgba)
{
    // bit - 1: 0 for a set bit, all ones for a clear one.
    for (uint32_t x = 0; x < width; ++x)
        rgba[4 * x + 3] &= (uint8_t)((maskRow[x / 8] >> (7 - x % 8) & 1) - 1);
}
