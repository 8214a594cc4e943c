// The load driver: headerless data goes to the raw loader; a file with
// headers is read as far as its pixel data here, then its rows are read.
#include "icon/iconfile.h"
#include "icon/page.h"
#include "interface/bytes.h"
#include "interface/entry.h"
#include "kernel/services.h"
#include "read/bmpfile.h"
#include "read/image.h"
#include "read/raw.h"
#include "read/rows.h"

// What the headers say about the image of one request.
struct LoadImage {
    uint16_t signature;
    BmpHeader header;
    ImagePlace place;
    ImageLayout layout;
    bool convert565;
    uint8_t headerMasks[BMP_MASKS_BYTES];  // bytes 40 to 51 of a header longer than 40
    PaletteEntry palette[256];
};

// The load's answer where an icon page cannot be read: no image.
constexpr IconPageCodes LOAD_PAGE_CODES = {
    .entryMayBeShort = false,
    .entryShort = FLT_ERR_FORMAT,
    .offsetUnreached = FLT_ERR_FORMAT,
    .headerShort = FLT_ERR_FORMAT,
    .notInfoHeader = FLT_ERR_FORMAT,
};

static bool isRawFormat(int32_t formatId)
{
    return formatId == FMT_RAW || formatId == FMT_RAW_RLE4 || formatId == FMT_RAW_RLE8 ||
           formatId == FMT_RAW_BITFIELDS;
}

static bool readFully(int32_t file, void* out, uint32_t bytes)
{
    return krnFileRead(file, out, bytes) == (int32_t)bytes;
}

// The page's directory entry and its 40-byte image header; the file is left
// right after that header.
static int32_t readIconHeader(FltLoadParams* load, int32_t file, LoadImage* image)
{
    uint8_t dirBytes[ICON_DIR_HEADER_BYTES];
    if (!readFully(file, dirBytes, sizeof dirBytes))
        return FLT_ERR_FORMAT;
    IconDirHeader dir = iconDecodeDirHeader(dirBytes);
    if (!iconDirectoryValid(dir))
        return FLT_ERR_FORMAT;
    // Clamped here, left as it is in the request.
    int32_t page = iconClampPage(load->loadOptions->pageNumber, dir.imageCount);
    uint8_t raw[BMP_INFO_HEADER_BYTES];
    uint32_t imageOffset = 0;
    int32_t rc = iconReadPageHeader(file, page, LOAD_PAGE_CODES, raw, &imageOffset);
    if (rc != FLT_SUCCESS)
        return rc;
    bmpDecodeIconPage(dir, raw, imageOffset, &image->header, &image->place);
    return FLT_SUCCESS;
}

// A header of a size other than 12 and 40: its first 64 bytes (or all of it),
// the rest skipped.
static int32_t readOtherHeader(int32_t file, const uint8_t* fileHeader, uint32_t headerSize,
                               LoadImage* image)
{
    if (!bmpHeaderHoldsDepth(headerSize))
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
    bmpDecodeBitmapFile(fileHeader, raw, &image->header, &image->place);
    for (uint32_t i = 0; i < BMP_MASKS_BYTES; ++i)
        image->headerMasks[i] = raw[BMP_INFO_MASKS + i];
    return FLT_SUCCESS;
}

// A bitmap file or the first element of an array; the file is left right
// after the image header.
static int32_t readBitmapHeader(int32_t file, LoadImage* image)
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

    uint8_t core[BMP_CORE_HEADER_BYTES];
    if (!readFully(file, core, sizeof core))
        return FLT_ERR_FORMAT;
    uint32_t headerSize = bmpHeaderSize(core);
    if (headerSize == BMP_CORE_HEADER_BYTES) {
        bmpDecodeBitmapFile(fileHeader, core, &image->header, &image->place);
        return FLT_SUCCESS;
    }

    // Back to the start of the header, to read it whole.
    const int32_t headerAt = isArray ? (int32_t)(BMP_ARRAY_HEADER_BYTES + BMP_FILE_HEADER_BYTES)
                                     : (int32_t)BMP_FILE_HEADER_BYTES;
    if (isArray) {
        if (krnFileSeek(file, headerAt, KRN_SEEK_SET) != headerAt)
            return FLT_ERR_SEEK;
    } else {
        // Two seeks where one would do: the calls of a load are a fixed
        // sequence, counted by kernels and held by the fault sweep, and a
        // bitmap file's is this one. Only the second answer is checked: a
        // seek 14 on lands on 14 only where the first reached byte 0.
        seekUnchecked(file, 0, KRN_SEEK_SET);
        if (krnFileSeek(file, headerAt, KRN_SEEK_CUR) != headerAt)
            return FLT_ERR_SEEK;
    }
    if (headerSize != BMP_INFO_HEADER_BYTES)
        return readOtherHeader(file, fileHeader, headerSize, image);
    uint8_t raw[BMP_INFO_HEADER_BYTES];
    if (!readFully(file, raw, sizeof raw))
        return FLT_ERR_FORMAT;
    bmpDecodeBitmapFile(fileHeader, raw, &image->header, &image->place);
    return FLT_SUCCESS;
}

// Core palettes store 3 bytes an entry, other headers 4; both are read
// whole into a buffer and copied, so the reserved bytes stay 0.
static int32_t readPackedPalette(int32_t file, LoadImage* image)
{
    const ImageLayout& l = image->layout;
    uint32_t bytes = l.paletteEntryBytes * l.paletteCount;
    uint8_t* packed = (uint8_t*)krnMemAlloc(bytes);
    if (packed == nullptr)
        return FLT_ERR_NOMEM;
    int32_t rc = FLT_ERR_READ;
    if (readFully(file, packed, bytes)) {
        for (uint32_t i = 0; i < l.paletteCount; ++i) {
            image->palette[i].blue = packed[l.paletteEntryBytes * i];
            image->palette[i].green = packed[l.paletteEntryBytes * i + 1];
            image->palette[i].red = packed[l.paletteEntryBytes * i + 2];
        }
        rc = FLT_SUCCESS;
    }
    krnMemFree(packed);
    return rc;
}

// An information header's entries go straight into the table.
static int32_t readPalette(int32_t file, LoadImage* image)
{
    const ImageLayout& l = image->layout;
    if (image->header.kind != BMP_HEADER_INFO)
        return readPackedPalette(file, image);
    if (!readFully(file, image->palette, 4 * l.paletteStored))
        return FLT_ERR_READ;
    for (uint32_t i = 0; i < l.paletteCount; ++i)
        image->palette[i].reserved = 0;
    return FLT_SUCCESS;
}

static int32_t readMasks(int32_t file, LoadImage* image)
{
    const uint8_t* masks = image->headerMasks;
    uint8_t raw[BMP_MASKS_BYTES];
    if (image->layout.masks == MASKS_NONE)
        return FLT_SUCCESS;
    if (image->layout.masks == MASKS_AFTER_HEADER) {
        if (!readFully(file, raw, sizeof raw))
            return FLT_ERR_READ;
        masks = raw;
    }
    return bitFieldMasks(image->layout.bitsPerPixel, getU32le(masks, BMP_MASK_RED),
                         getU32le(masks, BMP_MASK_GREEN), getU32le(masks, BMP_MASK_BLUE),
                         &image->convert565);
}

static int32_t seekPixelData(int32_t file, uint64_t dataOffset)
{
    int32_t here = krnFileSeek(file, 0, KRN_SEEK_CUR);
    if (here >= 0 && (uint64_t)here == dataOffset)
        return FLT_SUCCESS;
    if (dataOffset > INT32_MAX ||
        krnFileSeek(file, (int32_t)dataOffset, KRN_SEEK_SET) != (int32_t)dataOffset)
        return FLT_ERR_SEEK;
    return FLT_SUCCESS;
}

static void describeTarget(BitmapDesc* bitmap, int32_t callerOrder, const LoadImage& image)
{
    const ImageLayout& l = image.layout;
    bitmap->colors = (int32_t)l.paletteCount;
    if (l.paletteCount > 0)
        setPaletteUnchecked(bitmap, image.palette, (int32_t)l.paletteCount);
    if (l.xResolutionSet)
        bitmap->xResolution = l.xResolution;
    if (l.yResolutionSet)
        bitmap->yResolution = l.yResolution;
    bitmap->viewPerspective = l.viewPerspective;
    bitmap->order = callerOrder == 0 || callerOrder == 1 ? callerOrder : l.order;
}

static int32_t loadOpenFile(FltLoadParams* load, int32_t file, int32_t targetWidth,
                            int32_t callerOrder)
{
    uint8_t first[2];
    if (!readFully(file, first, sizeof first))
        return FLT_ERR_FORMAT;
    LoadImage image{};
    image.signature = getU16le(first, BMP_FILE_TYPE);
    if (image.signature != BMP_SIGNATURE && image.signature != BMP_ARRAY_SIGNATURE &&
        image.signature != BMP_ICON_SIGNATURE)
        return FLT_ERR_FORMAT;
    seekUnchecked(file, 0, KRN_SEEK_SET);
    int32_t rc = image.signature == BMP_ICON_SIGNATURE ? readIconHeader(load, file, &image)
                                                       : readBitmapHeader(file, &image);
    if (rc != FLT_SUCCESS)
        return rc;

    const ImageLayout& l = image.layout;
    // Codes past bit fields (JPEG, PNG, RLE24, ...) have no decoder here:
    // refused rather than handed over as blank rows.
    if (describeImage(image.header, image.place, &image.layout) != FLT_SUCCESS || !l.hasDecoder)
        return FLT_ERR_FORMAT;
    // A wider target gets rows of its own width, read at the file's stride.
    int32_t bufferWidth = targetWidth > l.width ? targetWidth : l.width;
    if (!bmpRowsFit(l.width, l.bitsPerPixel, bufferWidth))
        return FLT_ERR_FORMAT;
    // Past a 32-bit offset the pixel data of a page cannot be reached.
    if (l.readIconMask && l.pixelOffset > INT32_MAX)
        return FLT_ERR_SEEK;

    rc = l.bitsPerPixel <= 8 ? readPalette(file, &image) : readMasks(file, &image);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = seekPixelData(file, l.pixelOffset);
    if (rc != FLT_SUCCESS)
        return rc;
    describeTarget(load->bitmap, callerOrder, image);
    RowRequest rows{
        .width = l.width,
        .height = l.height,
        .bitsPerPixel = l.bitsPerPixel,
        .decoder = l.decoder,
        .convert565 = image.convert565,
        .bufferWidth = bufferWidth,
        .dataOffset = (uint32_t)l.pixelOffset,
        .readIconMask = l.readIconMask,
    };
    return readPixelRows(load, file, rows);
}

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
    closeUnwritten(file);
    return rc;
}
