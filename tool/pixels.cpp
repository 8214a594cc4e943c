/*
 * Writes bitmaps out as PNG or PAM files and brings picture files in as bitmaps through stb_image.
 * On the way out, writeImageRows makes its checks, opens the output, has writePam or writePng walk
 * the image rows from the top, and commits only once the buffered bytes are flushed. Image rows
 * count from the top while storage may run from the bottom, so storedRowOf translates between the
 * two in both directions of travel. The two writers share one row conversion and one mask rule,
 * which keeps a page's transparency the same in either format. Write errors collect in the
 * OutputWriter and are turned into words near the end.
 */
#include "pixels.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <stb_image.h>

#include "input.h"
#include "png/pngwrite.h"
#include "output.h"
#include "report.h"
#include "rows.h"
#include "stb.h"

ImageKind imageKindOf(const std::string& path)
{
    // The comparison runs on a lower-cased copy, so "A.PNG" counts as a PNG. The name must be
    // longer than the ending: a path that is just ".png" gives IMAGE_NONE.
    std::string lower = path;
    // tolower is defined only for unsigned char values and EOF, so a byte above 127 must not reach
    // it as a negative char.
    for (char& c : lower)
        c = (char)std::tolower((unsigned char)c);
    auto endsWith = [&](const char* tail) {
        size_t n = std::strlen(tail);
        return lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    if (endsWith(".png"))
        return IMAGE_PNG;
    if (endsWith(".pam"))
        return IMAGE_PAM;
    return IMAGE_NONE;
}

// Transparency of icon and cursor pages, decided in one place: a 32-bit
// page's fourth byte is its alpha (after iconPageAlpha) and its mask is not
// looked at; at other depths the mask kept with the bitmap clears alpha where
// its bit is 1.
static bool hasTransparency(BitmapDesc* bitmap, bool alphaByte)
{
    // Decides only whether the file needs an alpha channel. A mask without a single set bit is
    // enough for that, since the mask's bits are not read here.
    return alphaByte || zxkBitmapMask(bitmap) != nullptr;
}

static bool maskApplies(BitmapDesc* bitmap, bool alphaByte)
{
    // The mask steps aside only when both hold: the caller vouches for the alpha byte and the
    // pixels have one. A 32-bit bitmap with alphaByte false still has its mask applied.
    return zxkBitmapMask(bitmap) != nullptr && !(alphaByte && bitmap->bitsPerPixel == 32);
}

static void applyMask(BitmapDesc* bitmap, int32_t storedRow, uint8_t* rgba)
{
    // The mask is read at the same stored row as the pixels, so both must be stored in the same
    // direction. The output must have four channels, because what gets cleared is alpha.
    BitmapDesc* mask = zxkBitmapMask(bitmap);
    if (mask != nullptr)
        clearMasked(zxkBitmapRow(mask, storedRow), (uint32_t)bitmap->width, rgba);
}

static bool conversionFor(BitmapDesc* bitmap, uint32_t channels, bool alphaByte,
                          RowConversion* conversion, std::string* problem)
{
    if (rowConversionInit(conversion, bitmap->bitsPerPixel, zxkBitmapPalette(bitmap), channels,
                          alphaByte))
        return true;
    *problem = "cannot convert pixels of " + std::to_string(bitmap->bitsPerPixel) + " bits";
    return false;
}

// One stored row as `conversion.channels` bytes a pixel, into out with
// ROW_SLACK bytes to spare.
static void storedRowToImage(BitmapDesc* bitmap, const RowConversion& conversion, bool masked,
                             int32_t storedRow, uint8_t* out)
{
    // Conversion comes first because it fills the output row; the mask then edits the alpha in
    // that result.
    convertRow(conversion, zxkBitmapRow(bitmap, storedRow), (uint32_t)bitmap->width, out);
    if (masked)
        applyMask(bitmap, storedRow, out);
}

static int32_t storedRowOf(const BitmapDesc* bitmap, int32_t imageRow)
{
    // With height 10 and a bottom-left view, image row 0 is stored row 9 and image row 9 is stored
    // row 0. The formula is its own inverse.
    return bitmap->viewPerspective == VIEW_BOTTOM_LEFT ? bitmap->height - 1 - imageRow : imageRow;
}

void iconPageAlpha(BitmapDesc* bitmap, int32_t topRow, int32_t rowCount)
{
    if (bitmap->bitsPerPixel != 32)
        return;
    // One nonzero alpha byte anywhere in the range shows that the page carries its own alpha, and
    // it is left untouched. Nothing is changed until the whole range has been searched, so a page
    // is never half rewritten.
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        const uint8_t* row = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        for (int32_t x = 0; x < bitmap->width; ++x)
            if (row[4 * x + 3] != 0)
                return;
    }
    BitmapDesc* mask = zxkBitmapMask(bitmap);
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        int32_t stored = storedRowOf(bitmap, y);
        uint8_t* row = zxkBitmapRow(bitmap, stored);
        const uint8_t* maskRow = mask != nullptr ? zxkBitmapRow(mask, stored) : nullptr;
        for (int32_t x = 0; x < bitmap->width; ++x) {
            // Mask bits run from the high bit down: for x = 10 the byte is 1 and the bit is 0x80
            // >> 2, or 0x20. Without a mask no pixel is hidden and the whole range becomes opaque.
            bool hidden = maskRow != nullptr && (maskRow[x / 8] & (0x80 >> (x % 8))) != 0;
            row[4 * x + 3] = hidden ? 0 : 255;
        }
    }
}

// Rows are converted a chunk at a time, so a PAM costs a chunk of memory and
// the file is written in large pieces. An image that cannot be transparent
// is written as RGB, which netpbm's PNM programs also read.
constexpr size_t PAM_CHUNK_BYTES = 256 * 1024;

static int32_t writePam(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow,
                        int32_t rowCount, bool alphaByte, std::string* problem)
{
    bool alpha = hasTransparency(bitmap, alphaByte);
    RowConversion conversion;
    if (!conversionFor(bitmap, alpha ? 4 : 3, alphaByte, &conversion, problem))
        return FLT_ERR_FORMAT;
    // A mask that applies also made alpha true above, so masked rows have the four channels
    // applyMask needs.
    bool masked = maskApplies(bitmap, alphaByte);
    // Loads refuse a width whose RGBA row passes INT32_MAX, so this fits.
    size_t rowBytes = (size_t)bitmap->width * conversion.channels;
    // An RGBA row of 100 pixels takes 400 bytes, so a chunk holds 262144 / 400 = 655 rows; a row
    // as large as the chunk or larger goes alone. The width must not be 0, which would divide by
    // zero here; writeImageRows refuses it beforehand.
    size_t chunkRows = rowBytes < PAM_CHUNK_BYTES ? PAM_CHUNK_BYTES / rowBytes : 1;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(chunkRows * rowBytes + ROW_SLACK);
    } catch (const std::bad_alloc&) {
        *problem = noMemoryWords() + " (for a row of the PAM file)";
        return FLT_ERR_NOMEM;
    }
    char header[160];
    // The height is the number of rows written, not the bitmap's own. Even with two ten-digit
    // sizes the text stays under 90 characters, so nothing is cut off and the returned count is
    // the true length.
    int headerBytes = std::snprintf(header, sizeof header,
                                    "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %u\nMAXVAL 255\n"
                                    "TUPLTYPE %s\nENDHDR\n",
                                    (int)bitmap->width, (int)rowCount,
                                    (unsigned)conversion.channels, alpha ? "RGB_ALPHA" : "RGB");
    writerPut(writer, header, (size_t)headerBytes);
    for (int32_t y = topRow; y < topRow + rowCount && writer->error == 0;) {
        // The last chunk may be shorter: 1500 rows at 655 a chunk go out as 655, 655 and 190. The
        // inner loop advances y.
        size_t rows = std::min(chunkRows, (size_t)(topRow + rowCount - y));
        // Rows must be converted in ascending order: the slack past one row is the start of the
        // next, which is filled afterwards. Only the last row needs the spare bytes at the end of
        // the chunk.
        for (size_t i = 0; i < rows; ++i, ++y)
            storedRowToImage(bitmap, conversion, masked, storedRowOf(bitmap, y),
                             chunk.data() + i * rowBytes);
        writerPut(writer, chunk.data(), rows * rowBytes);
    }
    // A failed write merely ends the loop, so success here does not vouch for the bytes;
    // writeImageRows checks that with writerFlush.
    return FLT_SUCCESS;
}

// The PNG of a bitmap: the layout that holds it (pngChooseLayout), rows
// handed to the streaming writer one at a time.
static PngSource pngSourceOf(BitmapDesc* bitmap, bool alphaByte, PngColour* palette)
{
    PngSource source{};
    source.bitsPerPixel = (uint32_t)bitmap->bitsPerPixel;
    source.hasAlpha = hasTransparency(bitmap, alphaByte);
    const PaletteEntry* entries = zxkBitmapPalette(bitmap);
    if (bitmap->bitsPerPixel <= 8 && entries != nullptr) {
        // The count follows from the depth, not from the colours in use: 4 bits give 16 entries.
        // The caller's array must have room for 256.
        source.paletteCount = 1u << bitmap->bitsPerPixel;
        for (uint32_t i = 0; i < source.paletteCount; ++i)
            palette[i] = PngColour{entries[i].red, entries[i].green, entries[i].blue, 255};
        source.palette = palette;
    }
    return source;
}

static PngImage pngImageOf(BitmapDesc* bitmap, int32_t rowCount, bool alphaByte,
                           PngLayout* layout)
{
    PngImage image{};
    // The source's palette pointer leads into this local image, so the source must not be kept
    // beyond this call.
    PngSource source = pngSourceOf(bitmap, alphaByte, image.palette);
    *layout = pngChooseLayout(source);
    image.width = (uint32_t)bitmap->width;
    image.height = (uint32_t)rowCount;
    image.colourType = layout->colourType;
    image.bitDepth = layout->bitDepth;
    // The entries are filled in even when another layout wins; the count of 0 then says that the
    // file has no palette.
    image.paletteCount = layout->colourType == PNG_PALETTE ? source.paletteCount : 0;
    return image;
}

uint64_t imageMemory(ImageKind kind, int32_t width, int32_t rowCount)
{
    if (kind != IMAGE_PNG)
        return 0;
    // The largest layout: an RGBA row converted, and the writer's own.
    PngImage image{};
    image.width = (uint32_t)width;
    image.height = (uint32_t)rowCount;
    image.colourType = PNG_RGBA;
    // Widening to 64 bits before the multiplication keeps a very large width from wrapping.
    return (uint64_t)(uint32_t)width * 4 + ROW_SLACK + pngWriteMemory(image, PngWriteOptions{});
}

int32_t imageFits(ImageKind, int32_t, int32_t, std::string*)
{
    return FLT_SUCCESS;  // the PNG writer streams; the memory limit decides
}

static bool pngSinkWrite(void* context, const uint8_t* bytes, size_t count)
{
    // Returning false is how the compressor learns of a failed write, which it reports as
    // FLT_ERR_WRITE. The system's own error stays in the writer, where writePng picks it up.
    OutputWriter* writer = (OutputWriter*)context;
    writerPut(writer, bytes, count);
    return writer->error == 0;
}

// Stored rows for the PNG writer: the bitmap's own, or a provider's.
struct PngRowSource {
    BitmapDesc* bitmap;
    const ZxkRowProvider* provider;  // null: the bitmap's storage
};

static const uint8_t* storedRowFrom(const PngRowSource& rows, int32_t storedRow, int32_t* rc)
{
    // A provider answers by stored row too, so the caller translates the image row first. Its rc
    // matters when the returned row is null.
    if (rows.provider != nullptr)
        return rows.provider->row(rows.provider->context, storedRow, rc);
    *rc = FLT_SUCCESS;
    return zxkBitmapRow(rows.bitmap, storedRow);
}

static int32_t writePngRows(PngWriter* png, const PngLayout& layout, const PngRowSource& rows,
                            int32_t topRow, int32_t rowCount, bool alphaByte, std::string* problem)
{
    BitmapDesc* bitmap = rows.bitmap;
    RowConversion conversion;
    // Only these two forms go through convertRow; for the others the conversion stays unset and
    // must not be used.
    bool converted = layout.form == PNG_ROWS_RGB || layout.form == PNG_ROWS_RGBA;
    if (converted && !conversionFor(bitmap, layout.form == PNG_ROWS_RGB ? 3 : 4, alphaByte,
                                    &conversion, problem))
        return FLT_ERR_FORMAT;
    // Rows from a provider belong to a bitmap without storage, so no mask is applied to them.
    bool masked = converted && rows.provider == nullptr && maskApplies(bitmap, alphaByte);
    std::vector<uint8_t> row;
    try {
        // Sized for RGBA, the widest form, so the same buffer serves the narrower ones.
        row.resize((size_t)bitmap->width * 4 + ROW_SLACK);
    } catch (const std::bad_alloc&) {
        *problem = noMemoryWords() + " (for a row of the PNG file)";
        return FLT_ERR_NOMEM;
    }
    const PaletteEntry* palette = zxkBitmapPalette(bitmap);
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        int32_t stored = storedRowOf(bitmap, y);
        int32_t rc = FLT_SUCCESS;
        const uint8_t* from = storedRowFrom(rows, stored, &rc);
        // A provider may return null without giving a code; that must still end as a failure, not
        // as a short picture reported as success.
        if (from == nullptr)
            return rc != FLT_SUCCESS ? rc : FLT_ERR_PARAM;
        const uint8_t* pngRow = row.data();
        if (converted) {
            convertRow(conversion, from, (uint32_t)bitmap->width, row.data());
            if (masked)
                applyMask(bitmap, stored, row.data());
        } else if (layout.form == PNG_ROWS_GREY_LOOKUP) {
            // Each source byte is one palette index, and red alone serves as the grey level: index
            // 5 with the entry 80, 80, 80 becomes the byte 80.
            for (int32_t x = 0; x < bitmap->width; ++x)
                row[(size_t)x] = palette[from[x]].red;
        } else {
            pngRow = from;  // packed as PNG packs them
        }
        rc = pngWriteRow(png, pngRow, problem);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    return pngWriteFinish(png, problem);
}

static int32_t writePng(OutputWriter* writer, const PngRowSource& rows, int32_t topRow,
                        int32_t rowCount, bool alphaByte, std::string* problem)
{
    PngLayout layout;
    PngImage image = pngImageOf(rows.bitmap, rowCount, alphaByte, &layout);
    PngWriter* png = nullptr;
    int32_t rc = pngWriteBegin(image, PngWriteOptions{}, ByteSink{writer, pngSinkWrite}, &png,
                               problem);
    if (rc == FLT_SUCCESS)
        rc = writePngRows(png, layout, rows, topRow, rowCount, alphaByte, problem);
    // Reached after failure as well as success, a failed begin included, which is why png starts
    // out null.
    pngWriteDrop(png);
    // The compressor's words say only that writing failed; the writer knows the cause, so its
    // words replace them.
    if (rc == FLT_ERR_WRITE && writer->error != 0)
        *problem = writeErrorWords(writer->error);
    return rc;
}

int32_t writeImage(const std::string& path, ImageKind kind, BitmapDesc* bitmap, int32_t topRow,
                   int32_t rowCount, bool alphaByte, std::string* problem)
{
    return writeImageRows(path, kind, bitmap, nullptr, topRow, rowCount, alphaByte, problem);
}

int32_t writeImageRows(const std::string& path, ImageKind kind, BitmapDesc* bitmap,
                       const ZxkRowProvider* rows, int32_t topRow, int32_t rowCount,
                       bool alphaByte, std::string* problem)
{
    if (rows != nullptr && kind != IMAGE_PNG) {
        *problem = "rows from a provider are written as PNG only";
        return FLT_ERR_PARAM;
    }
    if (bitmap->width <= 0 || rowCount <= 0) {
        *problem = "the image has no pixels (" + std::to_string(bitmap->width) + " x " +
                   std::to_string(rowCount) + "), which a PNG or PAM file cannot hold";
        return FLT_ERR_FORMAT;
    }
    // The refusals up to here come before the output is opened, so a rejected image touches no
    // file.
    int32_t rc = imageFits(kind, bitmap->width, rowCount, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    Output output;
    rc = outputBegin(path, OUTPUT_NEW, &output, problem);
    if (rc == FLT_SUCCESS)
        rc = outputOpenDirect(&output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    OutputWriter writer;
    writer.fd = output.fd;
    if (kind == IMAGE_PAM)
        rc = writePam(&writer, bitmap, topRow, rowCount, alphaByte, problem);
    else
        rc = writePng(&writer, PngRowSource{bitmap, rows}, topRow, rowCount, alphaByte, problem);
    // The tail of the file may still sit in the writer's buffer, so the flush has to succeed
    // before the commit. After an earlier failure it is skipped, and the first problem's words
    // survive.
    if (rc == FLT_SUCCESS && !writerFlush(&writer)) {
        *problem = writeErrorWords(writer.error);
        rc = FLT_ERR_WRITE;
    }
    if (rc != FLT_SUCCESS)
        return rc;  // the output abandons itself: OUT stays as it was
    return outputCommit(&output, problem);
}

bool stbReads(const std::string& path)
{
    int width, height, channels;
    return stbi_info(inputPath(path), &width, &height, &channels) != 0;
}

int32_t stbLoad(const std::string& path, BitmapDesc* bitmap, bool* hasAlpha, std::string* problem)
{
    // stb's own size query first: a small file may claim a huge picture.
    int width, height, channels;
    if (stbi_info(inputPath(path), &width, &height, &channels) == 0) {
        *problem = std::string("stb_image cannot read it: ") + stbi_failure_reason();
        return FLT_ERR_FORMAT;
    }
    bool alpha = channels == 2 || channels == 4;
    uint64_t pixels = (uint64_t)(uint32_t)width * (uint32_t)height;
    uint64_t rowBytes = storedRowBytes(width, alpha ? 32 : 24);
    // The decoded RGBA picture and the new bitmap exist together while rows are copied, so both
    // count. For 1000 x 1000 pixels the decoded part alone is 4,000,000 bytes. The sums are 64-bit
    // so that a huge claimed size cannot wrap below the limit.
    uint64_t needed = pixels * 4 + rowBytes * (uint32_t)height;
    if (needed > zxkMemoryLimit()) {
        *problem = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                   ": " + memoryLimitWords(needed);
        return FLT_ERR_NOMEM;
    }
    // Cleared before decoding, so that the stbMemoryFailed check afterwards speaks of this load.
    stbMemoryReset();
    // The final 4 makes stb deliver RGBA whatever the file holds, while channels still reports the
    // file's own count; that is why hasAlpha can be taken from it.
    uint8_t* rgba = stbi_load(inputPath(path), &width, &height, &channels, 4);
    if (rgba == nullptr && stbMemoryFailed()) {
        *problem = noMemoryWords() + " (to decode the picture)";
        return FLT_ERR_NOMEM;
    }
    if (rgba == nullptr) {
        *problem = std::string("stb_image cannot read it: ") + stbi_failure_reason();
        return FLT_ERR_FORMAT;
    }
    *hasAlpha = channels == 2 || channels == 4;
    int32_t bpp = *hasAlpha ? 32 : 24;
    int32_t rc = zxkBitmapNew(bitmap, width, height, bpp);
    if (rc != FLT_SUCCESS) {
        // The decoded pixels are owned here until freed, so this early return has to release them
        // as well.
        stbi_image_free(rgba);
        *problem = noMemoryWords() + " (for a " + std::to_string(width) + " x " +
                   std::to_string(height) + " image)";
        return rc;
    }
    zxkBitmapSetHasAlpha(bitmap, *hasAlpha);
    size_t pixelBytes = (size_t)bpp / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = rgba + (size_t)y * (size_t)width * 4;
        // The target is fetched anew for each row, which follows the bitmap's direction and skips
        // any padding between rows.
        uint8_t* to = zxkBitmapRow(bitmap, storedRowOf(bitmap, y));
        for (int32_t x = 0; x < width; ++x, from += 4, to += pixelBytes) {
            // stb gives red, green, blue; the bitmap stores blue first, so 10, 20, 30 is stored as
            // 30, 20, 10. At 24 bits the fourth byte is dropped.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            if (bpp == 32)
                to[3] = from[3];
        }
    }
    stbi_image_free(rgba);
    return FLT_SUCCESS;
}
