// The load driver: headerless data goes to the raw loader; a file with
// headers is read as far as its pixel data here, then its rows are read.
#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "interface/entry.h"
#include "interface/sizes.h"
#include "kernel/services.h"
#include "read/bmpfile.h"
#include "read/raw.h"
#include "read/rows.h"

namespace {

// What the headers say about the image of one request.
struct LoadImage {
    uint16_t signature;
    BmpHeader header;
    uint32_t dataOffset;
    bool convert565;
    uint32_t paletteCount;
    PaletteEntry palette[256];
};

bool isRawFormat(int32_t formatId)
{
    return formatId == FMT_RAW || formatId == FMT_RAW_RLE4 || formatId == FMT_RAW_RLE8 ||
           formatId == FMT_RAW_BITFIELDS;
}

bool readFully(int32_t file, void* out, uint32_t bytes)
{
    return krnFileRead(file, out, bytes) == (int32_t)bytes;
}

// The page's directory entry and its 40-byte image header; the file is left
// right after that header.
int32_t readIconHeader(FltLoadParams* load, int32_t file, LoadImage* image)
{
    uint8_t dir[ICON_DIR_HEADER_BYTES];
    if (!readFully(file, dir, sizeof dir))
        return FLT_ERR_FORMAT;
    uint16_t imageType = getU16le(dir, ICON_DIR_TYPE);
    uint16_t imageCount = getU16le(dir, ICON_DIR_COUNT);
    if (getU16le(dir, ICON_DIR_RESERVED) != 0 ||
        (imageType != ICON_TYPE_ICON && imageType != ICON_TYPE_CURSOR) || imageCount == 0)
        return FLT_ERR_FORMAT;
    int32_t page = load->loadOptions->pageNumber;  // clamped here, left as it is there
    if (page < 1)
        page = 1;
    if (page > imageCount)
        page = imageCount;

    uint8_t entry[ICON_DIR_ENTRY_BYTES];
    krnFileSeek(file, (int32_t)iconEntryOffset((uint32_t)page), KRN_SEEK_SET);
    if (!readFully(file, entry, sizeof entry))
        return FLT_ERR_FORMAT;
    uint32_t imageOffset = getU32le(entry, ICON_ENTRY_IMAGE_OFFSET);
    // A 32-bit seek cannot reach it; reading on from here would take the
    // bytes after the entry for the image.
    if (imageOffset > INT32_MAX)
        return FLT_ERR_FORMAT;
    krnFileSeek(file, (int32_t)imageOffset, KRN_SEEK_SET);
    uint8_t raw[BMP_INFO_HEADER_BYTES];
    if (!readFully(file, raw, sizeof raw) ||
        getU32le(raw, BMP_HEADER_SIZE) != BMP_INFO_HEADER_BYTES)
        return FLT_ERR_FORMAT;

    image->header = bmpDecodeHeader(raw, BMP_INFO_HEADER_BYTES);
    image->header.height /= 2;  // colour rows and mask rows together
    uint32_t bpp = image->header.bitsPerPixel;
    uint64_t offset = (uint64_t)imageOffset + BMP_INFO_HEADER_BYTES +
                      4 * (uint64_t)bmpPaletteEntriesStored(BMP_HEADER_INFO, bpp,
                                                            image->header.colorsUsed);
    if (bpp > 8 && image->header.compression == BMP_COMPRESSION_BITFIELDS)
        offset += BMP_MASKS_BYTES;
    // Past a 32-bit offset the pixel data cannot be reached.
    if (offset > INT32_MAX)
        return FLT_ERR_SEEK;
    image->dataOffset = (uint32_t)offset;
    return FLT_SUCCESS;
}

// A header of a size other than 12 and 40: its first 64 bytes (or all of it),
// the rest skipped.
int32_t readOtherHeader(int32_t file, uint32_t headerSize, LoadImage* image)
{
    if (headerSize < BMP_OTHER_HEADER_MIN)
        return FLT_ERR_FORMAT;
    uint8_t raw[BMP_OTHER_HEADER_MAX] = {};
    uint32_t taken = headerSize <= BMP_OTHER_HEADER_MAX ? headerSize : BMP_OTHER_HEADER_MAX;
    if (!readFully(file, raw, taken))
        return FLT_ERR_FORMAT;
    if (headerSize > BMP_OTHER_HEADER_MAX) {
        uint32_t rest = headerSize - BMP_OTHER_HEADER_MAX;
        if (rest > INT32_MAX || krnFileSeek(file, (int32_t)rest, KRN_SEEK_CUR) == -1)
            return FLT_ERR_FORMAT;
    }
    image->header = bmpDecodeHeader(raw, headerSize);
    return FLT_SUCCESS;
}

// A bitmap file or the first element of an array; the file is left right
// after the image header.
int32_t readBitmapHeader(int32_t file, LoadImage* image)
{
    bool isArray = image->signature == BMP_ARRAY_SIGNATURE;
    if (isArray) {
        uint8_t array[BMP_ARRAY_HEADER_BYTES];
        if (!readFully(file, array, sizeof array) ||
            getU16le(array, BMP_ARRAY_TYPE) != BMP_ARRAY_SIGNATURE)
            return FLT_ERR_FORMAT;
    }
    uint8_t fileHeader[BMP_FILE_HEADER_BYTES];
    if (!readFully(file, fileHeader, sizeof fileHeader) ||
        getU16le(fileHeader, BMP_FILE_TYPE) != BMP_SIGNATURE)
        return FLT_ERR_FORMAT;
    image->dataOffset = getU32le(fileHeader, BMP_FILE_DATA_OFFSET);

    uint8_t core[BMP_CORE_HEADER_BYTES];
    if (!readFully(file, core, sizeof core))
        return FLT_ERR_FORMAT;
    uint32_t headerSize = getU32le(core, BMP_HEADER_SIZE);
    if (headerSize == BMP_CORE_HEADER_BYTES) {
        image->header = bmpDecodeHeader(core, BMP_CORE_HEADER_BYTES);
        return FLT_SUCCESS;
    }

    // Back to the start of the header, to read it whole.
    const int32_t headerAt = isArray ? (int32_t)(BMP_ARRAY_HEADER_BYTES + BMP_FILE_HEADER_BYTES)
                                     : (int32_t)BMP_FILE_HEADER_BYTES;
    if (isArray) {
        if (krnFileSeek(file, headerAt, KRN_SEEK_SET) != headerAt)
            return FLT_ERR_SEEK;
    } else {
        krnFileSeek(file, 0, KRN_SEEK_SET);
        if (krnFileSeek(file, headerAt, KRN_SEEK_CUR) != headerAt)
            return FLT_ERR_SEEK;
    }
    if (headerSize != BMP_INFO_HEADER_BYTES)
        return readOtherHeader(file, headerSize, image);
    uint8_t raw[BMP_INFO_HEADER_BYTES];
    if (!readFully(file, raw, sizeof raw))
        return FLT_ERR_FORMAT;
    image->header = bmpDecodeHeader(raw, BMP_INFO_HEADER_BYTES);
    return FLT_SUCCESS;
}

// Core palettes store 3 bytes an entry, other headers 4; both are read
// whole into a buffer and copied, so the reserved bytes stay 0.
int32_t readPackedPalette(int32_t file, uint32_t entryBytes, LoadImage* image)
{
    uint32_t bytes = entryBytes * image->paletteCount;
    uint8_t* packed = (uint8_t*)krnMemAlloc(bytes);
    if (packed == nullptr)
        return FLT_ERR_NOMEM;
    int32_t rc = FLT_ERR_READ;
    if (readFully(file, packed, bytes)) {
        for (uint32_t i = 0; i < image->paletteCount; ++i) {
            image->palette[i].blue = packed[entryBytes * i];
            image->palette[i].green = packed[entryBytes * i + 1];
            image->palette[i].red = packed[entryBytes * i + 2];
        }
        rc = FLT_SUCCESS;
    }
    krnMemFree(packed);
    return rc;
}

int32_t readPalette(int32_t file, LoadImage* image)
{
    const BmpHeader& h = image->header;
    image->paletteCount = bmpPaletteCount(h.bitsPerPixel);
    if (h.kind == BMP_HEADER_CORE)
        return readPackedPalette(file, 3, image);
    if (h.kind == BMP_HEADER_OTHER)
        return readPackedPalette(file, 4, image);
    uint32_t stored = bmpPaletteEntriesStored(h.kind, h.bitsPerPixel, h.colorsUsed);
    if (!readFully(file, image->palette, 4 * stored))
        return FLT_ERR_READ;
    for (uint32_t i = 0; i < image->paletteCount; ++i)
        image->palette[i].reserved = 0;
    return FLT_SUCCESS;
}

int32_t readMasks(int32_t file, LoadImage* image)
{
    const BmpHeader& h = image->header;
    if (h.compression != BMP_COMPRESSION_BITFIELDS)
        return FLT_SUCCESS;
    uint8_t raw[BMP_MASKS_BYTES];
    if (!readFully(file, raw, sizeof raw))
        return FLT_ERR_READ;
    uint32_t red = getU32le(raw, 0);
    uint32_t green = getU32le(raw, 4);
    uint32_t blue = getU32le(raw, 8);
    if (h.bitsPerPixel == 16 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F)
        return FLT_SUCCESS;
    if (h.bitsPerPixel == 16 && red == 0xF800 && green == 0x07E0 && blue == 0x001F) {
        image->convert565 = true;
        return FLT_SUCCESS;
    }
    if (h.bitsPerPixel == 32 && red == 0x00FF0000 && green == 0x0000FF00 && blue == 0x000000FF)
        return FLT_SUCCESS;
    return FLT_ERR_FORMAT;
}

int32_t seekPixelData(int32_t file, uint32_t dataOffset)
{
    int32_t here = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (here >= 0 && (uint32_t)here == dataOffset)
        return FLT_SUCCESS;
    if (dataOffset > INT32_MAX || krnFileSeek(file, (int32_t)dataOffset, KRN_SEEK_SET) != (int32_t)dataOffset)
        return FLT_ERR_SEEK;
    return FLT_SUCCESS;
}

void describeTarget(BitmapDesc* bitmap, int32_t callerOrder, const LoadImage& image)
{
    const BmpHeader& h = image.header;
    bitmap->colors = (int32_t)image.paletteCount;
    if (h.bitsPerPixel <= 8 && image.paletteCount > 0)
        krnBitmapSetPalette(bitmap, image.palette, (int32_t)image.paletteCount);
    if (h.resolutionGiven) {
        if (h.xPixelsPerMetre != 0 || h.zeroResolutionCounts)
            bitmap->xResolution = dotsPerInch(h.xPixelsPerMetre);
        if (h.yPixelsPerMetre != 0 || h.zeroResolutionCounts)
            bitmap->yResolution = dotsPerInch(h.yPixelsPerMetre);
    }
    bitmap->viewPerspective = h.height < 0 ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
    bitmap->order = callerOrder == 0 || callerOrder == 1 ? callerOrder
                    : h.bitsPerPixel > 8                 ? 1
                                                         : 0;
}

int32_t loadOpenFile(FltLoadParams* load, int32_t file, int32_t targetWidth, int32_t callerOrder)
{
    uint8_t first[2];
    if (!readFully(file, first, sizeof first))
        return FLT_ERR_FORMAT;
    LoadImage image{};
    image.signature = getU16le(first, 0);
    if (image.signature != BMP_SIGNATURE && image.signature != BMP_ARRAY_SIGNATURE &&
        image.signature != BMP_ICON_SIGNATURE)
        return FLT_ERR_FORMAT;
    krnFileSeek(file, 0, KRN_SEEK_SET);
    int32_t rc = image.signature == BMP_ICON_SIGNATURE ? readIconHeader(load, file, &image)
                                                       : readBitmapHeader(file, &image);
    if (rc != FLT_SUCCESS)
        return rc;

    const BmpHeader& h = image.header;
    if (!bmpDepthRead(h.bitsPerPixel))
        return FLT_ERR_FORMAT;
    // Codes past bit fields (JPEG, PNG, RLE24, ...) have no decoder here:
    // refused rather than handed over as blank rows.
    if (h.compression > BMP_COMPRESSION_BITFIELDS)
        return FLT_ERR_FORMAT;
    // A wider target gets rows of its own width, read at the file's stride.
    int32_t bufferWidth = targetWidth > h.width ? targetWidth : h.width;
    if (h.height == INT32_MIN || !bmpRowsFit(h.width, h.bitsPerPixel, bufferWidth))
        return FLT_ERR_FORMAT;

    rc = h.bitsPerPixel <= 8 ? readPalette(file, &image) : readMasks(file, &image);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = seekPixelData(file, image.dataOffset);
    if (rc != FLT_SUCCESS)
        return rc;
    describeTarget(load->bitmap, callerOrder, image);
    int32_t height = h.height < 0 ? -h.height : h.height;
    return readPixelRows(load, file, h.width, height, (int32_t)h.bitsPerPixel, h.compression,
                         image.convert565, image.signature, bufferWidth);
}

}  // namespace

int32_t loadBitmap(FltLoadParams* params)
{
    BitmapDesc* bitmap = params->bitmap;
    int32_t width = bitmap->width;
    int32_t height = bitmap->height;
    int32_t bitsPerPixel = bitmap->bitsPerPixel;
    int32_t callerOrder = bitmap->order;
    if (isRawFormat(params->fileInfo->formatId))
        return loadRawPixels(params, width, height, bitsPerPixel);

    fillServiceTable();
    if (bitsPerPixel < 0 || !bmpDepthRead((uint32_t)bitsPerPixel))
        return FLT_ERR_BPP;
    int32_t file = krnFileOpen(params->fileName, KRN_OPEN_READ, KRN_PERM_READ);
    if (file == -1)
        return FLT_ERR_OPEN_READ;
    int32_t rc = loadOpenFile(params, file, width, callerOrder);
    krnFileClose(file);
    return rc;
}
