/*
 * Streams bitmap rows into a PNG through an encoder that hands its bytes to an OutputWriter.
 * pngImageOf first picks a layout from the depth, palette and transparency. That layout then
 * decides whether writePngRows converts each row to RGB or RGBA, maps palette indices to grey
 * levels, or passes the stored bytes through. Encoder calls run in the order begin, rows, finish,
 * drop, and a failed write travels back as a false return from the sink while its cause stays in
 * the writer.
 */
#include "sinks/png.h"

#include <new>
#include <vector>

#include "base/threads.h"
#include "png/pngwrite.h"
#include "report/report.h"
#include "sinks/imagerows.h"

int32_t pngFits(int32_t width, int32_t rowCount, uint64_t* bytes, std::string*)
{
    if (bytes != nullptr) {
        // The largest layout: an RGBA row converted, and the writer's own.
        PngImage image{};
        image.width = (uint32_t)width;
        image.height = (uint32_t)rowCount;
        image.colourType = PNG_RGBA;
        *bytes = (uint64_t)(uint32_t)width * 4 + ROW_SLACK +
                 pngWriteMemory(image, jobPngWriteOptions());
    }
    return FLT_SUCCESS;  // the writer streams; the memory limit decides
}

// The layout that holds the bitmap, and the image header that says it.
static PngImage pngImageOf(BitmapDesc* bitmap, int32_t rowCount, bool alphaByte,
                           PngLayout* layout)
{
    PngImage image{};
    PngSource source{};
    source.bitsPerPixel = (uint32_t)bitmap->bitsPerPixel;
    source.hasAlpha = hasTransparency(bitmap, alphaByte);
    const PaletteEntry* entries = zxkBitmapPalette(bitmap);
    if (bitmap->bitsPerPixel <= 8 && entries != nullptr) {
        // The count comes from the depth and not from the bitmap: 4 bits gives 16 entries, so the
        // bitmap's palette must hold that many to be read here.
        source.paletteCount = 1u << bitmap->bitsPerPixel;
        for (uint32_t i = 0; i < source.paletteCount; ++i)
            image.palette[i] = PngColour{entries[i].red, entries[i].green, entries[i].blue, 255};
        // The layout choice looks at the colours through this pointer, so the copy above has to be
        // done before pngChooseLayout is called.
        source.palette = image.palette;
    }
    *layout = pngChooseLayout(source);
    image.width = (uint32_t)bitmap->width;
    image.height = (uint32_t)rowCount;
    image.colourType = layout->colourType;
    image.bitDepth = layout->bitDepth;
    // The entries may have been copied for the layout choice alone; a count of 0 keeps them out of
    // a grey or RGB image.
    image.paletteCount = layout->colourType == PNG_PALETTE ? source.paletteCount : 0;
    return image;
}

static bool pngSinkWrite(void* context, const uint8_t* bytes, size_t count)
{
    OutputWriter* writer = (OutputWriter*)context;
    writerPut(writer, bytes, count);
    return writer->error == 0;
}

static int32_t writePngRows(PngWriter* png, const PngLayout& layout, const ImageRows& rows,
                            int32_t topRow, int32_t rowCount, std::string* problem)
{
    BitmapDesc* bitmap = rows.bitmap;
    bool converted = layout.form == PNG_ROWS_RGB || layout.form == PNG_ROWS_RGBA;
    std::vector<uint8_t> row;
    try {
        // Four bytes a pixel is the widest case, so the same buffer serves RGBA, RGB and one-byte
        // grey rows.
        row.resize((size_t)bitmap->width * 4 + ROW_SLACK);
    } catch (const std::bad_alloc&) {
        *problem = noMemoryWords() + " (for a row of the PNG file)";
        return FLT_ERR_NOMEM;
    }
    const PaletteEntry* palette = zxkBitmapPalette(bitmap);
    for (int32_t y = topRow; y < topRow + rowCount; ++y) {
        int32_t rc = FLT_SUCCESS;
        const uint8_t* pngRow = row.data();
        if (converted) {
            rc = imageRow(rows, y, row.data());
        } else {
            const uint8_t* stored = storedImageRow(rows, y, &rc);
            if (stored != nullptr && layout.form == PNG_ROWS_GREY_LOOKUP) {
                // Red alone serves as the grey level, which holds for entries with equal channels:
                // index 3 with the colour 128, 128, 128 becomes the byte 128. Reading stored[x]
                // needs one byte a pixel.
                for (int32_t x = 0; x < bitmap->width; ++x)
                    row[(size_t)x] = palette[stored[x]].red;
            } else {
                pngRow = stored;  // packed as PNG packs them
            }
        }
        if (rc != FLT_SUCCESS)
            return rc;
        rc = pngWriteRow(png, pngRow, problem);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    // Reached only after rowCount rows, the same number the image header gives as its height.
    return pngWriteFinish(png, problem);
}

int32_t writePng(OutputWriter* writer, BitmapDesc* bitmap, const ZxkRowProvider* rows,
                 int32_t topRow, int32_t rowCount, bool alphaByte, std::string* problem)
{
    PngLayout layout;
    PngImage image = pngImageOf(bitmap, rowCount, alphaByte, &layout);
    bool converted = layout.form == PNG_ROWS_RGB || layout.form == PNG_ROWS_RGBA;
    ImageRows source;
    if (!imageRowsInit(&source, bitmap, rows, layout.form == PNG_ROWS_RGBA ? 4 : 3, alphaByte,
                       problem)) {
        // A failed conversion setup matters only to layouts that convert. The other layouts still
        // need the bitmap pointer in source, which imageRowsInit sets before it tries the
        // conversion.
        if (converted)
            return FLT_ERR_FORMAT;
        problem->clear();  // indices and grey levels go out unconverted
    }
    PngWriter* png = nullptr;
    int32_t rc = pngWriteBegin(image, jobPngWriteOptions(), ByteSink{writer, pngSinkWrite}, &png,
                               problem);
    if (rc == FLT_SUCCESS)
        rc = writePngRows(png, layout, source, topRow, rowCount, problem);
    // Runs after success and failure alike, which is why writePngRows can return early without
    // releasing the encoder.
    pngWriteDrop(png);
    // pngSinkWrite can tell the encoder only that a write failed, so the words are made here from
    // the error the writer kept.
    if (rc == FLT_ERR_WRITE && writer->error != 0)
        *problem = writeErrorWords(writer->error);
    return rc;
}
