// The command's PNG road on its own: the layout chosen for a picture, the
// zlib stream made on several threads, PNG files written a row at a time
// and read back by libspng, stb_image, Pillow and pngcheck, and the reader's
// bounds against hostile files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "interface/codes.h"
#include "png/deflate.h"
#include "png/pngread.h"
#include "png/pngwrite.h"
#include "support/command.h"
#include "support/scratch.h"

extern "C" {
// Declared by hand, so this must match the definition in stb_image in both signature and C
// linkage. A `desired` of 4 asks for four channels per pixel whatever the file holds.
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y,
                                     int* channels, int desired);
// The buffer from stbi_load_from_memory belongs to the caller and goes back through this call.
void stbi_image_free(void* data);
}

namespace {

using Bytes = std::vector<uint8_t>;

// A ByteSink callback that cannot fail. `context` must point to a Bytes; calls append in order, so
// the vector ends up as the exact file.
bool appendBytes(void* context, const uint8_t* bytes, size_t count)
{
    Bytes* out = (Bytes*)context;
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

// Takes `room` bytes, then refuses, as a full disk does.
struct ShortSink {
    // What was accepted before and during the refusal.
    Bytes bytes;
    // The total over the sink's life, not a limit for each call.
    size_t room = 0;
};

// Stores the part that still fits and reports failure if anything was left over. With room 5, a
// first write of 8 bytes keeps 5 and returns false. Since `bytes` never grows past `room`, the
// subtraction cannot wrap.
bool shortWrite(void* context, const uint8_t* bytes, size_t count)
{
    ShortSink* sink = (ShortSink*)context;
    size_t take = count < sink->room - sink->bytes.size() ? count : sink->room - sink->bytes.size();
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + take);
    return take == count;
}

// Borrows the file: the vector must outlive each reader that pulls from this source.
struct MemorySource {
    const Bytes* bytes;
    size_t at = 0;
};

// Gives fewer bytes than asked for at the end of the file and 0 once it is used up, which is how a
// cut file shows itself to the reader.
int64_t readMemory(void* context, uint8_t* to, size_t count)
{
    MemorySource* source = (MemorySource*)context;
    size_t left = source->bytes->size() - source->at;
    size_t take = count < left ? count : left;
    std::memcpy(to, source->bytes->data() + source->at, take);
    source->at += take;
    return (int64_t)take;
}

// Shared by all callers of nextRandom; makeRows sets it anew each time.
uint32_t gSeed = 1;
uint32_t nextRandom()
{
    gSeed = gSeed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, so the lowest eight are
    // dropped.
    return gSeed >> 8;
}

// Rows that filters and matches both have something to find in: gradients,
// repeats and noise.
Bytes makeRows(uint64_t rowBytes, uint32_t height, uint32_t seed)
{
    // Starting from the given seed makes the rows depend on the arguments alone, so a failing case
    // comes out the same when run by itself or in another order.
    gSeed = seed;
    Bytes rows(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint64_t i = 0; i < rowBytes; ++i) {
            // The gradient wraps at 256: byte 100 of row 10 is 350, stored as 94. Neighbours
            // differ by 3 and rows by 5, before about one byte in four is replaced by noise.
            uint8_t value = (uint8_t)(i * 3 + y * 5);
            if (nextRandom() % 4 == 0)
                value = (uint8_t)nextRandom();
            rows[y * rowBytes + i] = value;
        }
    return rows;
}

// Checks nothing, so tests can also build pictures that PNG does not allow. The palette is filled
// for the palette type only.
PngImage imageOf(uint8_t colourType, uint8_t bitDepth, uint32_t width, uint32_t height)
{
    PngImage image{};
    image.width = width;
    image.height = height;
    image.colourType = colourType;
    image.bitDepth = bitDepth;
    if (colourType == PNG_PALETTE) {
        // A full palette for the depth makes each index that random rows can hold a valid one.
        image.paletteCount = 1u << bitDepth;
        // Every third entry is half transparent, so alpha is tested too. Entry 3 is red 111, green
        // 252, blue 33, alpha 128.
        for (uint32_t i = 0; i < image.paletteCount; ++i)
            image.palette[i] = PngColour{(uint8_t)(i * 37), (uint8_t)(255 - i), (uint8_t)(i * 11),
                                         (uint8_t)(i % 3 == 0 ? 128 : 255)};
    }
    return image;
}

// Takes a picture through begin, one call per row from the top, and finish. The first failure
// stops the run and its code is returned; the writer is dropped on every path, also when begin
// failed.
int32_t writePng(const PngImage& image, const Bytes& rows, const PngWriteOptions& options,
                 ByteSink sink, std::string* problem)
{
    PngWriter* writer = nullptr;
    int32_t rc = pngWriteBegin(image, options, sink, &writer, problem);
    // Rows lie one after another without padding, so row y starts at y * rowBytes.
    uint64_t rowBytes = pngRowBytes(image);
    for (uint32_t y = 0; y < image.height && rc == FLT_SUCCESS; ++y)
        rc = pngWriteRow(writer, rows.data() + y * rowBytes, problem);
    if (rc == FLT_SUCCESS)
        rc = pngWriteFinish(writer, problem);
    pngWriteDrop(writer);
    return rc;
}

// A failed write is recorded against the test but does not end it: the caller gets the bytes
// written up to then.
Bytes writeToMemory(const PngImage& image, const Bytes& rows, const PngWriteOptions& options)
{
    Bytes file;
    std::string problem;
    int32_t rc = writePng(image, rows, options, ByteSink{&file, appendBytes}, &problem);
    EXPECT_EQ(rc, FLT_SUCCESS) << problem;
    return file;
}

// The picture as RGBA, from the rows the writer was given.
Bytes expectedRgba(const PngImage& image, const Bytes& rows)
{
    uint64_t rowBytes = pngRowBytes(image);
    Bytes out;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = rows.data() + y * rowBytes;
        for (uint32_t x = 0; x < image.width; ++x) {
            uint8_t rgba[4] = {0, 0, 0, 255};
            if (image.colourType == PNG_RGB || image.colourType == PNG_RGBA) {
                // An RGB pixel overwrites three bytes only, which leaves the alpha of 255 set
                // above.
                uint32_t channels = image.colourType == PNG_RGB ? 3 : 4;
                std::memcpy(rgba, row + x * channels, channels);
            } else {
                // Pixels are packed from the high bit of each byte down. At 2 bits, pixel 5 starts
                // at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then masked with 3.
                uint32_t bit = x * image.bitDepth;
                uint32_t value = (uint32_t)(row[bit / 8] >> (8 - image.bitDepth - bit % 8)) &
                                 ((1u << image.bitDepth) - 1);
                if (image.colourType == PNG_GREY) {
                    // Scales the level to 0..255. The largest levels 1, 3, 15 and 255 all divide
                    // 255, so nothing is rounded: 7 at 4 bits becomes 119.
                    uint8_t grey = (uint8_t)(value * 255 / ((1u << image.bitDepth) - 1));
                    rgba[0] = rgba[1] = rgba[2] = grey;
                } else {
                    const PngColour& c = image.palette[value];
                    rgba[0] = c.red;
                    rgba[1] = c.green;
                    rgba[2] = c.blue;
                    rgba[3] = c.alpha;
                }
            }
            out.insert(out.end(), rgba, rgba + 4);
        }
    }
    return out;
}

// Empty when stb_image refuses the file, and then the width and height are left as they were.
Bytes decodeWithStb(const Bytes& file, uint32_t* width, uint32_t* height)
{
    int w = 0, h = 0, channels = 0;
    uint8_t* pixels = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &channels, 4);
    if (pixels == nullptr)
        return {};
    // Copied because the decoder's buffer is freed on the next line.
    Bytes out(pixels, pixels + (size_t)w * h * 4);
    stbi_image_free(pixels);
    *width = (uint32_t)w;
    *height = (uint32_t)h;
    return out;
}

// Through our reader as RGBA (RGB rows get alpha 255).
int32_t decodeWithReader(const Bytes& file, const PngReadOptions& options, Bytes* rgba,
                         PngInfo* info, std::string* problem)
{
    // Lives on this stack frame, as the reader does: the reader is dropped before the function
    // returns.
    MemorySource source{&file};
    PngReader* reader = nullptr;
    int32_t rc = pngReadBegin(ByteSource{&source, readMemory}, options, &reader, info, problem);
    // `info` is read only after a successful begin; otherwise the row stays empty and the loop
    // below never runs.
    Bytes row(rc == FLT_SUCCESS ? info->rowBytes : 0);
    for (uint32_t y = 0; rc == FLT_SUCCESS && y < info->height; ++y) {
        rc = pngReadRow(reader, row.data(), problem);
        for (uint32_t x = 0; rc == FLT_SUCCESS && x < info->width; ++x) {
            if (info->kind == PNG_READ_RGBA) {
                // Pixels are added to the end of `rgba`, so a caller that decodes twice into one
                // vector must clear it in between.
                rgba->insert(rgba->end(), row.begin() + 4 * x, row.begin() + 4 * x + 4);
            } else if (info->kind == PNG_READ_RGB) {
                rgba->insert(rgba->end(), row.begin() + 3 * x, row.begin() + 3 * x + 3);
                rgba->push_back(255);
            } else {
                uint32_t bit = x * info->bitDepth;
                // The same high-bit-first unpacking as in expectedRgba, here giving a palette
                // index.
                uint32_t index = (uint32_t)(row[bit / 8] >> (8 - info->bitDepth - bit % 8)) &
                                 ((1u << info->bitDepth) - 1);
                const PngColour& c = info->palette[index];
                // Alpha is set to 255 and the palette's own is not used, so this branch suits
                // opaque palettes. Callers that compare transparency ask for expanded pixels
                // instead.
                uint8_t px[4] = {c.red, c.green, c.blue, 255};
                rgba->insert(rgba->end(), px, px + 4);
            }
        }
    }
    // Checked after failed reads as well: a refused file must keep to the memory bound too.
    if (reader != nullptr) {
        EXPECT_LE(pngReadPeakMemory(reader), options.maxMemory);
    }
    pngReadDrop(reader);
    return rc;
}

#ifndef _WIN32

// Puts the bytes in the scratch directory for programs that open a path. A second file of the same
// name replaces the first.
std::string saveFile(const std::string& name, const Bytes& bytes)
{
    std::string path = scratchPath(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// pngcheck's verdict: empty when the file is valid.
std::string pngcheckProblem(const std::string& path)
{
    std::string text;
    // Error output is joined to the normal output, so the complaint shows up in the failing test's
    // message.
    int status = runCommand("/usr/bin/pngcheck -q '" + path + "' 2>&1", &text);
    return status == 0 ? std::string() : text;
}

// Runs the script and turns its hexadecimal output into bytes. A script that fails gives an empty
// picture, which equals none of the pictures it is compared with.
Bytes decodeWithPillow(const std::string& path)
{
    std::string text;
    std::string script = std::string(ZX_SOURCE_DIR) + "/tests/interop/decode_pillow.py";
    if (runCommand("/usr/bin/python3 " + script + " '" + path + "'", &text) != 0)
        return {};
    // The pixels begin on the script's second line; the first is skipped.
    size_t line = text.find('\n');
    Bytes out;
    // Two digits make one byte, up to the end of that line: "ff00" gives 255 and 0.
    for (size_t i = line + 1; i + 1 < text.size() && text[i] != '\n'; i += 2)
        out.push_back((uint8_t)std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}
#endif

// --- the layout of a picture ---

struct LayoutCase {
    // The fields up to `hasAlpha` describe the source picture; the last three are the layout
    // expected for it.
    const char* name;
    uint32_t bitsPerPixel;
    int palette;  // 0 none, 1 colours, 2 the grey levels of the depth, 3 other greys
    bool hasAlpha;
    uint8_t colourType;
    uint8_t bitDepth;
    PngRowForm form;
};

// The greys show the trade: 16 uneven greys stay a 4-bit palette, as grey would need 8 bits per
// pixel, while 256 uneven greys become 8-bit grey through a lookup. A mask makes even an 8-bit
// palette picture RGBA.
const LayoutCase kLayoutCases[] = {
    {"24-bit", 24, 0, false, PNG_RGB, 8, PNG_ROWS_RGB},
    {"32-bit without alpha", 32, 0, false, PNG_RGB, 8, PNG_ROWS_RGB},
    {"32-bit with alpha", 32, 0, true, PNG_RGBA, 8, PNG_ROWS_RGBA},
    {"16-bit", 16, 0, false, PNG_RGB, 8, PNG_ROWS_RGB},
    {"8-bit colours", 8, 1, false, PNG_PALETTE, 8, PNG_ROWS_AS_STORED},
    {"4-bit colours", 4, 1, false, PNG_PALETTE, 4, PNG_ROWS_AS_STORED},
    {"2-bit colours", 2, 1, false, PNG_PALETTE, 2, PNG_ROWS_AS_STORED},
    {"1-bit colours", 1, 1, false, PNG_PALETTE, 1, PNG_ROWS_AS_STORED},
    {"1-bit black and white", 1, 2, false, PNG_GREY, 1, PNG_ROWS_AS_STORED},
    {"4-bit grey levels", 4, 2, false, PNG_GREY, 4, PNG_ROWS_AS_STORED},
    {"8-bit grey levels", 8, 2, false, PNG_GREY, 8, PNG_ROWS_AS_STORED},
    {"8-bit other greys", 8, 3, false, PNG_GREY, 8, PNG_ROWS_GREY_LOOKUP},
    {"4-bit other greys keep their palette", 4, 3, false, PNG_PALETTE, 4, PNG_ROWS_AS_STORED},
    {"8-bit colours with a mask", 8, 1, true, PNG_RGBA, 8, PNG_ROWS_RGBA},
    {"8-bit without a palette", 8, 0, false, PNG_RGB, 8, PNG_ROWS_RGB},
};

TEST(PngLayout, SmallestLayoutThatHoldsThePicture)
{
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        PngColour palette[256];
        // Deeper pictures have no palette; with 0 entries the loop is skipped, and so is the
        // division by `entries - 1`.
        uint32_t entries = c.bitsPerPixel <= 8 ? 1u << c.bitsPerPixel : 0;
        for (uint32_t i = 0; i < entries; ++i) {
            // Spreads the entries evenly from 0 to 255, which are the levels PNG itself gives a
            // grey depth: entry 5 of 16 is 85. The halved levels of the last branch stop at 127
            // and so never match that scale.
            uint8_t level = (uint8_t)(i * 255 / (entries - 1));
            if (c.palette == 1)
                palette[i] = PngColour{level, (uint8_t)(255 - level), 7};
            else if (c.palette == 2)
                palette[i] = PngColour{level, level, level};
            else
                palette[i] = PngColour{(uint8_t)(level / 2), (uint8_t)(level / 2), (uint8_t)(level / 2)};
        }
        PngSource source{};
        source.bitsPerPixel = c.bitsPerPixel;
        source.paletteCount = c.palette != 0 ? entries : 0;
        source.palette = c.palette != 0 ? palette : nullptr;
        source.hasAlpha = c.hasAlpha;
        PngLayout layout = pngChooseLayout(source);
        EXPECT_EQ(layout.colourType, c.colourType);
        EXPECT_EQ(layout.bitDepth, c.bitDepth);
        EXPECT_EQ(layout.form, c.form);
    }
}

// --- the zlib stream ---

struct StreamCase {
    // `noise` keeps the random bytes in the input; without it the test writes a smooth pattern
    // that compresses well.
    const char* name;
    size_t bytes;
    uint32_t threads;
    uint32_t pieceBytes;
    bool noise;
};

// Sizes sit on and around the borders of a 32768-byte piece. 32767 * 9 is 294903 bytes: eight full
// pieces and a last one nine bytes short.
const StreamCase kStreamCases[] = {
    {"empty", 0, 4, 32768, false},
    {"one byte", 1, 1, 0, false},
    {"one thread", 300000, 1, 0, false},
    {"a piece less one byte, many times", 32767 * 9, 4, 32768, false},
    {"exactly four pieces", 4 * 32768, 3, 32768, true},
    {"four pieces and one byte", 4 * 32768 + 1, 3, 32768, false},
    {"more pieces than the ring", 40 * 32768 + 777, 2, 32768, true},
    {"noise on many threads", 2000000, 8, 65536, true},
};

// The zlib stream of `input`, told to expect `expectedBytes`, put in uneven
// pieces so that pieces end inside them; empty when the writer failed.
static Bytes deflated(const DeflateOptions& options, const Bytes& input, uint64_t expectedBytes)
{
    // Grows through the sink, so it must outlive the writer.
    Bytes stream;
    ZlibWriter* writer = nullptr;
    std::string problem;
    int32_t rc = zlibBegin(options, expectedBytes, ByteSink{&stream, appendBytes}, &writer, &problem);
    // Chunks run 1, 4, 13, 40 bytes and on, each three times the last plus one. `at` moves by the
    // old step before the step grows. For 20 bytes of input the chunks are 1, 4, 13 and the 2 that
    // remain.
    for (size_t at = 0, step = 1; rc == FLT_SUCCESS && at < input.size(); at += step, step = step * 3 + 1) {
        size_t take = std::min(step, input.size() - at);
        rc = zlibPut(writer, input.data() + at, take, &problem);
        step = take;
    }
    if (rc == FLT_SUCCESS)
        rc = zlibFinish(writer, &problem);
    EXPECT_EQ(rc, FLT_SUCCESS) << problem;
    if (writer != nullptr) {
        // The writer's own count must agree with what reached the sink. It is asked before the
        // drop, while the writer still exists.
        EXPECT_EQ(zlibBytesOut(writer), stream.size());
    }
    zlibDrop(writer);
    return rc == FLT_SUCCESS ? stream : Bytes{};
}

// Returns nothing because the ASSERT macros need a void function. A failed one leaves this helper,
// not the test that called it.
static void expectInflatesTo(const Bytes& stream, const Bytes& input)
{
    ASSERT_GE(stream.size(), 2u);
    // The zlib format makes its first two bytes, read as one big-endian number, a multiple of 31:
    // 0x78 0x9C is 30876, or 31 * 996.
    EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
    // One byte more than expected, so a stream that yields slightly too much shows as a wrong
    // length. It also gives empty input a real buffer.
    Bytes back(input.size() + 1);
    uLongf backBytes = (uLongf)back.size();
    ASSERT_EQ(uncompress(back.data(), &backBytes, stream.data(), (uLong)stream.size()), Z_OK);
    ASSERT_EQ(backBytes, input.size());
    back.resize(backBytes);
    EXPECT_TRUE(back == input);
}

TEST(ZlibStream, PiecesOnThreadsInflateToTheInput)
{
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        // With a height of 1 the rows are just one run of `bytes` bytes.
        Bytes input = makeRows(c.bytes, 1, 7);
        if (!c.noise)
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = (uint8_t)(i / 1000 + (i % 7));
        DeflateOptions options{};
        options.threads = c.threads;
        options.pieceBytes = c.pieceBytes;
        expectInflatesTo(deflated(options, input, input.size()), input);
    }
}

// A file's bytes must not depend on the machine's cores or on a batch
// beside it: one thread once made one plain stream where several made
// pieces, so a PNG written in a batch (-j) differed from the same one
// written alone.
TEST(ZlibStream, AnyNumberOfThreadsMakesTheSameBytes)
{
    // When `sizeKnown` is false the writer is told to expect 0 bytes, though data follows.
    struct Case {
        const char* name;
        size_t bytes;
        bool sizeKnown;
        int flatLevel;
    };
    const Case cases[] = {
        {"too small for pieces", 50000, true, 0},
        {"an icon page's rows", 255 * 255 * 4, true, 0},
        {"many pieces, flat ones at their own level", 3000000, true, 9},
        {"a length not known ahead", 700000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The noisy first half and flat second half give pieces of both kinds, which matters when
        // flat ones have a level of their own.
        Bytes input = makeRows(c.bytes, 1, 7);
        for (size_t i = input.size() / 2; i < input.size(); ++i)
            input[i] = (uint8_t)(i / 5000);  // flat art after noise
        DeflateOptions options{};
        options.flatLevel = c.flatLevel;
        options.threads = 1;
        Bytes one = deflated(options, input, c.sizeKnown ? input.size() : 0);
        // Equal streams could all be wrong in the same way, so the one they are compared with must
        // first inflate to the input.
        expectInflatesTo(one, input);
        for (uint32_t threads : {2u, 3u, 8u}) {
            options.threads = threads;
            EXPECT_TRUE(deflated(options, input, c.sizeKnown ? input.size() : 0) == one)
                << threads << " threads";
        }
    }
}

TEST(ZlibStream, ThreadsFollowTheSizeAndTheSetting)
{
    DeflateOptions options{};
    options.threads = 6;
    EXPECT_EQ(deflateThreads(options, 1000), 1u);  // small: one thread
    // 100 MiB is plenty of work for all six threads asked for.
    EXPECT_EQ(deflateThreads(options, 100u << 20), 6u);
    // An icon page's 260 KB is cut into eight pieces of a window each, so it
    // takes every thread; a 128 x 128 page's 64 KiB is one plain stream.
    EXPECT_EQ(deflateThreads(options, 255 * 255 * 4), 6u);
    EXPECT_FALSE(deflateInPieces(options, 128 * 128 * 4));
    EXPECT_EQ(deflateThreads(options, 128 * 128 * 4), 1u);
    options.pieceBytes = 256 * 1024;
    EXPECT_EQ(deflateThreads(options, 5 * 256 * 1024), 5u);  // no more threads than pieces
    options.pieceBytes = 0;
    options.threads = 100;
    // A setting of 100 is held to sixteen threads at most, however large the input.
    EXPECT_LE(deflateThreads(options, 100u << 20), 16u);
}

// --- written PNG files ---

struct RoundTripCase {
    uint8_t colourType;
    uint8_t bitDepth;
};

const RoundTripCase kRoundTripLayouts[] = {
    {PNG_GREY, 1},
    {PNG_GREY, 2},
    {PNG_GREY, 4},
    {PNG_GREY, 8},
    {PNG_PALETTE, 1},
    {PNG_PALETTE, 2},
    {PNG_PALETTE, 4},
    {PNG_PALETTE, 8},
    {PNG_RGB, 8},
    {PNG_RGBA, 8},
};
// Widths that leave rows ending inside a byte at low depths: at 1 bit, 7 pixels leave one bit
// spare, 9 spill into a second byte and 33 into a fifth.
const uint32_t kWidths[] = {1, 7, 9, 33};
// A single row has no row above it for the filters to use.
const uint32_t kHeights[] = {1, 2, 13};

TEST(PngWrite, EveryLayoutAndOddSizeDecodesToItsPixels)
{
    [[maybe_unused]] int fileNumber = 0;  // names the files the external decoders open
    for (const RoundTripCase& layout : kRoundTripLayouts)
        for (uint32_t width : kWidths)
            for (uint32_t height : kHeights) {
                std::string name = "type " + std::to_string(layout.colourType) + " at " +
                                   std::to_string(layout.bitDepth) + " bits, " +
                                   std::to_string(width) + " x " + std::to_string(height);
                SCOPED_TRACE(name);
                PngImage image = imageOf(layout.colourType, layout.bitDepth, width, height);
                // The seed differs for each size, so no two sizes share the same noise.
                Bytes rows = makeRows(pngRowBytes(image), height, width * 31 + height);
                Bytes file = writeToMemory(image, rows, PngWriteOptions{});
                Bytes want = expectedRgba(image, rows);
                uint32_t w = 0, h = 0;
                EXPECT_TRUE(decodeWithStb(file, &w, &h) == want);
                EXPECT_EQ(w, width);
                EXPECT_EQ(h, height);
                if (pngReadAvailable()) {
                    PngReadOptions options{};
                    // Asks for pixels, not indices: the test palettes hold half-transparent
                    // entries, and decodeWithReader gives indexed pixels an alpha of 255.
                    options.keepPalette = false;
                    PngInfo info{};
                    Bytes rgba;
                    std::string problem;
                    ASSERT_EQ(decodeWithReader(file, options, &rgba, &info, &problem), FLT_SUCCESS)
                        << problem;
                    EXPECT_TRUE(rgba == want);
                }
#ifndef _WIN32
                // The external decoders on a share of the cases: each is a process.
                if (width == 9 || (width == 33 && height == 13)) {
                    // Four of the twelve sizes come here for each of the ten layouts, so forty
                    // files, each under its own number.
                    std::string path = saveFile("layout-" + std::to_string(fileNumber++) + ".png", file);
                    EXPECT_EQ(pngcheckProblem(path), "");
                    EXPECT_TRUE(decodeWithPillow(path) == want);
                }
#endif
            }
}

TEST(PngWrite, ManyPiecesDecodeAsOneThreadDoes)
{
    const RoundTripCase layouts[] = {{PNG_RGB, 8}, {PNG_RGBA, 8}, {PNG_PALETTE, 8}, {PNG_GREY, 1}};
    for (const RoundTripCase& layout : layouts) {
        SCOPED_TRACE("type " + std::to_string(layout.colourType));
        // Wide enough at every depth for pieces on several threads.
        uint32_t width = 2664 / (layout.colourType == PNG_RGBA ? 8u : layout.colourType == PNG_RGB ? 6u
                                                                                                   : layout.bitDepth);
        // The widths give rows of 1332 bytes for RGB and RGBA and 333 bytes for the other two: 444
        // RGB pixels or 2664 grey ones at 1 bit.
        PngImage image = imageOf(layout.colourType, layout.bitDepth, width, 2001);
        Bytes rows = makeRows(pngRowBytes(image), image.height, 99);
        PngWriteOptions one{};
        one.deflate.threads = 1;
        PngWriteOptions many{};
        many.deflate.threads = 7;
        many.deflate.pieceBytes = 32768;
        // Makes sure the picture really takes the threaded road. The 1 is the filter byte before
        // each row: the smallest case is 334 * 2001 = 668334 bytes, or 21 pieces.
        ASSERT_GT(deflateThreads(many.deflate, (pngRowBytes(image) + 1) * image.height), 1u);
        Bytes fileOne = writeToMemory(image, rows, one);
        Bytes fileMany = writeToMemory(image, rows, many);
        uint32_t w = 0, h = 0;
        Bytes pixelsOne = decodeWithStb(fileOne, &w, &h);
        Bytes pixelsMany = decodeWithStb(fileMany, &w, &h);
        // Two failed decodes would both be empty and so compare equal.
        EXPECT_FALSE(pixelsOne.empty());
        EXPECT_TRUE(pixelsOne == pixelsMany);
        EXPECT_TRUE(pixelsMany == expectedRgba(image, rows));
#ifndef _WIN32
        std::string path = saveFile("pieces-" + std::to_string(layout.colourType) + ".png", fileMany);
        EXPECT_EQ(pngcheckProblem(path), "");
        EXPECT_TRUE(decodeWithPillow(path) == pixelsMany);
#endif
    }
}

TEST(PngWrite, FilterStepsWriteTheSameBytesAsPlainOnes)
{
    // One, three and four bytes per pixel, with rows of 1 to 400 bytes. All but the 400-byte row
    // are no multiple of 16, so wide steps are left with a remainder to handle.
    for (uint8_t colourType : {PNG_GREY, PNG_RGB, PNG_RGBA})
        for (uint32_t width : {1u, 5u, 6u, 17u, 100u}) {
            SCOPED_TRACE("type " + std::to_string(colourType) + ", width " + std::to_string(width));
            PngImage image = imageOf(colourType, 8, width, 40);
            Bytes rows = makeRows(pngRowBytes(image), image.height, width);
            // Extremes, where a wrong sign or rounding in the steps shows.
            for (size_t i = 0; i < rows.size(); i += 3)
                rows[i] = (uint8_t)(i % 2 ? 255 : 0);
            PngWriteOptions plain{};
            plain.plainSteps = true;
            // Whole files are compared, not pixels: a different choice of filter would decode to
            // the same picture but still fail here.
            EXPECT_TRUE(writeToMemory(image, rows, plain) == writeToMemory(image, rows, PngWriteOptions{}));
        }
}

TEST(PngWrite, RefusesWhatPngCannotHold)
{
    struct Case {
        const char* name;
        PngImage image;
    } cases[] = {
        {"no width", imageOf(PNG_RGB, 8, 0, 5)},
        {"no height", imageOf(PNG_RGB, 8, 5, 0)},
        {"RGB at 4 bits", imageOf(PNG_RGB, 4, 5, 5)},
        {"grey at 3 bits", imageOf(PNG_GREY, 3, 5, 5)},
        {"palette of 17 at 4 bits", [] {
             PngImage image = imageOf(PNG_PALETTE, 4, 5, 5);
             // One more than the 16 colours a 4-bit index can reach.
             image.paletteCount = 17;
             return image;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        PngWriter* writer = nullptr;
        std::string problem;
        EXPECT_EQ(pngWriteBegin(c.image, PngWriteOptions{}, ByteSink{&file, appendBytes}, &writer,
                                &problem),
                  FLT_ERR_PARAM);
        EXPECT_FALSE(problem.empty());
        // The refusal must come before the first byte is written, so not even the PNG signature
        // may be there.
        EXPECT_TRUE(file.empty());
        pngWriteDrop(writer);
    }
}

TEST(PngWrite, ShortWritesAreReportedWherever)
{
    // 300 RGB pixels and a filter byte are 901 bytes a row, 630700 in all: 20 pieces, enough for
    // the run with four threads.
    PngImage image = imageOf(PNG_RGB, 8, 300, 700);
    Bytes rows = makeRows(pngRowBytes(image), image.height, 5);
    for (uint32_t threads : {1u, 4u}) {
        PngWriteOptions options{};
        options.deflate.threads = threads;
        options.deflate.pieceBytes = 32768;
        // The room is measured on the file these very options write.
        Bytes whole = writeToMemory(image, rows, options);
        // Chosen by PNG's structure: 5 cuts the signature and 8 ends it, 20 cuts IHDR and 33 ends
        // it, 40 stops in the next chunk's head. IEND takes the last 12 bytes, so size - 13 loses
        // the end of the chunk before it and size - 1 only the last CRC byte.
        const size_t rooms[] = {0, 5, 8, 20, 33, 40, 1000, whole.size() / 2, whole.size() - 13,
                                whole.size() - 1};
        for (size_t room : rooms) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", room " + std::to_string(room));
            ShortSink sink;
            sink.room = room;
            std::string problem;
            // The failure may surface in begin, in any row or in finish; writePng passes on
            // whichever comes first.
            EXPECT_EQ(writePng(image, rows, options, ByteSink{&sink, shortWrite}, &problem),
                      FLT_ERR_WRITE);
            EXPECT_NE(problem.find("could not be written"), std::string::npos) << problem;
        }
    }
}

// --- reading ---

// Rewrites one chunk's CRC after its bytes were changed.
void fixCrc(Bytes* file, size_t chunkAt)
{
    // `chunkAt` is the offset of the chunk's length field, which must be true since it locates the
    // CRC. For IHDR at 8 the length is 13, so 17 bytes of type and data from offset 12 are summed
    // and the result goes to offset 29.
    uint32_t length = (uint32_t)(*file)[chunkAt] << 24 | (*file)[chunkAt + 1] << 16 |
                      (*file)[chunkAt + 2] << 8 | (*file)[chunkAt + 3];
    uint32_t crc = (uint32_t)crc32(0, file->data() + chunkAt + 4, length + 4);
    for (int i = 0; i < 4; ++i)
        (*file)[chunkAt + 8 + length + (size_t)i] = (uint8_t)(crc >> (24 - 8 * i));
}

// Most significant byte first, as PNG stores its numbers: 16 << 20 becomes 1, 0, 0, 0.
void putU32(Bytes* file, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*file)[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
}

// A chunk inserted after IHDR.
void insertChunk(Bytes* file, const char* type, uint32_t length, uint32_t claimed)
{
    // The 12 are length field, type and CRC. `length` is the data really present and must be at
    // least 5 for the four-letter keyword and its zero; `claimed` is what the length field says
    // and may differ.
    Bytes chunk(12 + length, 'a');
    putU32(&chunk, 0, claimed);
    std::memcpy(chunk.data() + 4, type, 4);
    chunk[8 + 4] = 0;  // keyword ends
    // Summed over the bytes really there, so with a true length the chunk is valid and only its
    // size can get it refused.
    uint32_t crc = (uint32_t)crc32(0, chunk.data() + 4, length + 4);
    putU32(&chunk, 8 + length, crc);
    // Offset 33 is the 8-byte signature plus the 25 bytes of IHDR. Each further chunk goes in
    // front of those inserted earlier.
    file->insert(file->begin() + 33, chunk.begin(), chunk.end());
}

struct HostileCase {
    const char* name;
    // Changes a copy of a good file in place. A plain function pointer is enough because the
    // lambdas in the table capture nothing.
    void (*damage)(Bytes* file);
    int32_t want;
    const char* words;
};

// Offsets 16 and 20 are IHDR's width and height. Their CRC is mended so that the size is refused
// and not the checksum. A width of 16 << 20 RGB pixels makes 48 MiB a row against a bound of 8
// MiB; forty text chunks of 1 MiB each are valid alone but too much together.
const HostileCase kHostileCases[] = {
    {"huge dimensions", [](Bytes* f) { putU32(f, 16, 1u << 30); putU32(f, 20, 1u << 30); fixCrc(f, 8); },
     FLT_ERR_NOMEM, "limits"},
    {"wide rows past the memory bound", [](Bytes* f) { putU32(f, 16, 16u << 20); fixCrc(f, 8); },
     FLT_ERR_NOMEM, "memory"},
    {"cut in the image data", [](Bytes* f) { f->resize(f->size() / 2); }, FLT_ERR_READ, "ends"},
    {"cut in the header", [](Bytes* f) { f->resize(20); }, FLT_ERR_READ, "ends"},
    {"bad CRC of IHDR", [](Bytes* f) { (*f)[29] ^= 1; }, FLT_ERR_FORMAT, "not a readable PNG"},
    {"not a PNG", [](Bytes* f) { (*f)[1] = 'Q'; }, FLT_ERR_FORMAT, "not a readable PNG"},
    {"a chunk that claims 1 GiB", [](Bytes* f) { insertChunk(f, "tEXt", 16, 1u << 30); },
     FLT_ERR_NOMEM, "limits"},
    {"many text chunks", [](Bytes* f) {
         for (int i = 0; i < 40; ++i)
             insertChunk(f, "tEXt", 1u << 20, 1u << 20);
     },
     FLT_ERR_NOMEM, "limits"},
    {"damaged image data", [](Bytes* f) { for (size_t i = 60; i < 90; ++i) (*f)[i] = 0xFF; }, FLT_ERR_FORMAT, "not a readable PNG"},
};

TEST(PngRead, HostileFilesAreRefusedInWordsWithinTheBound)
{
    if (!pngReadAvailable())
        GTEST_SKIP() << "no libspng in this build";
    // Only 12288 bytes of pixels, far below the 8 MiB bound, so a refusal for memory comes from
    // the damage and not from the picture.
    PngImage image = imageOf(PNG_RGB, 8, 64, 64);
    Bytes rows = makeRows(pngRowBytes(image), image.height, 3);
    const Bytes good = writeToMemory(image, rows, PngWriteOptions{});
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        c.damage(&file);
        PngReadOptions options{};
        options.maxMemory = 8u << 20;
        Bytes rgba;
        PngInfo info{};
        std::string problem;
        EXPECT_EQ(decodeWithReader(file, options, &rgba, &info, &problem), c.want) << problem;
        EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
    }
}

TEST(PngRead, PaletteImagesKeepTheirIndices)
{
    if (!pngReadAvailable())
        GTEST_SKIP() << "no libspng in this build";
    for (uint8_t depth : {1, 4, 8}) {
        SCOPED_TRACE(depth);
        // 21 pixels leave spare bits in the last byte: 3 of them at 1 bit and 4 at 4 bits.
        PngImage image = imageOf(PNG_PALETTE, depth, 21, 5);
        // imageOf makes every third entry half transparent; here the palette is made opaque before
        // indices are expected back.
        for (uint32_t i = 0; i < image.paletteCount; ++i)
            image.palette[i].alpha = 255;
        Bytes rows = makeRows(pngRowBytes(image), image.height, depth);
        Bytes file = writeToMemory(image, rows, PngWriteOptions{});
        MemorySource source{&file};
        PngReader* reader = nullptr;
        PngInfo info{};
        std::string problem;
        // The default read options keep the palette, unlike the round-trip test, which turns that
        // off.
        ASSERT_EQ(pngReadBegin(ByteSource{&source, readMemory}, PngReadOptions{}, &reader, &info,
                               &problem),
                  FLT_SUCCESS)
            << problem;
        EXPECT_EQ(info.kind, PNG_READ_INDICES);
        EXPECT_EQ(info.bitDepth, depth);
        EXPECT_EQ(info.paletteCount, image.paletteCount);
        EXPECT_EQ(info.palette[3].red, image.palette[3].red);
        Bytes back(rows.size());
        for (uint32_t y = 0; y < info.height; ++y)
            ASSERT_EQ(pngReadRow(reader, back.data() + y * info.rowBytes, &problem), FLT_SUCCESS)
                << problem;
        pngReadDrop(reader);
        // Bits past the last pixel of a row are the writer's to choose.
        for (uint32_t y = 0; y < info.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                uint32_t bit = x * depth, at = y * (uint32_t)info.rowBytes + bit / 8;
                uint32_t shift = 8 - depth - bit % 8;
                // The shift binds tighter than the mask, so only the pixel's own bits are
                // compared. At 4 bits, pixel 3 starts at bit 12: byte 1, shift 0, the low half.
                ASSERT_EQ(back[at] >> shift & ((1 << depth) - 1), rows[at] >> shift & ((1 << depth) - 1));
            }
    }
}

#ifndef _WIN32
TEST(PngRead, InterlacedFilesAreHeldOnceAndReadTheSame)
{
    if (!pngReadAvailable())
        GTEST_SKIP() << "no libspng in this build";
    PngImage image = imageOf(PNG_RGBA, 8, 37, 29);
    Bytes rows = makeRows(pngRowBytes(image), image.height, 11);
    std::string plain = saveFile("plain.png", writeToMemory(image, rows, PngWriteOptions{}));
    std::string interlaced = scratchPath("interlaced.png");
    std::string text;
    // The PNG32 prefix makes ImageMagick write 8-bit RGBA, whatever smaller form the picture might
    // fit.
    ASSERT_EQ(runCommand("/usr/bin/convert '" + plain + "' -interlace PNG 'PNG32:" + interlaced + "' 2>&1", &text), 0) << text;
    FILE* f = std::fopen(interlaced.c_str(), "rb");
    Bytes file;
    // `ch` is an int so that a byte of 255 is not taken for the end of the file.
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        file.push_back((uint8_t)ch);
    std::fclose(f);
    Bytes rgba;
    PngInfo info{};
    std::string problem;
    ASSERT_EQ(decodeWithReader(file, PngReadOptions{}, &rgba, &info, &problem), FLT_SUCCESS) << problem;
    // Without this, a converter that ignored the interlace option would let the test pass on a
    // plain file.
    EXPECT_TRUE(info.interlaced);
    EXPECT_TRUE(rgba == expectedRgba(image, rows));
    // The whole image must fit the bound too.
    PngReadOptions small{};
    // The picture is 37 * 29 * 4 = 4292 bytes, just over this bound, while one row is only 148. A
    // reader that counted rows alone would wrongly accept it.
    small.maxMemory = 4096;
    rgba.clear();
    EXPECT_EQ(decodeWithReader(file, small, &rgba, &info, &problem), FLT_ERR_NOMEM);
}
#endif

}  // namespace
