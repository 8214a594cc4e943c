// The information query: what a file of the family holds, from its headers
// alone. The kernel opened the file; the query only seeks and reads.
#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "interface/entry.h"
#include "interface/sizes.h"
#include "kernel/services.h"
#include "read/bmpfile.h"

namespace {

constexpr uint32_t INFO_BLOCK_BYTES = 64;

// "Run Length", with its terminating zero.
constexpr uint16_t RUN_LENGTH_NAME[] = {'R', 'u', 'n', ' ', 'L', 'e', 'n', 'g', 't', 'h', 0};
static_assert(sizeof RUN_LENGTH_NAME <= sizeof(FltFileInfo::compressionName));

void clearBlock(uint8_t* raw, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        raw[i] = 0;
}

void putResolution(const BmpHeader& h, FltFileInfo* info)
{
    if (!h.resolutionGiven)
        return;
    if (h.xPixelsPerMetre != 0 || h.zeroResolutionCounts)
        info->xResolution = dotsPerInch(h.xPixelsPerMetre);
    if (h.yPixelsPerMetre != 0 || h.zeroResolutionCounts)
        info->yResolution = dotsPerInch(h.yPixelsPerMetre);
}

// The fields every layout that gets through shares. Dimensions no load could
// take (a negative width, a height that cannot be made positive, pixel data
// whose size does not fit the signed 32-bit field) are refused like a depth
// the module does not read.
int32_t finishInfo(const BmpHeader& h, int32_t height, FltFileInfo* info)
{
    if (!bmpDepthRead(h.bitsPerPixel))
        return FLT_ERR_FORMAT;
    if (h.width < 0 || height == INT32_MIN)
        return FLT_ERR_FORMAT;
    bool topDown = height < 0;
    uint32_t rows = (uint32_t)(topDown ? -height : height);
    uint64_t rowBytes = (((uint64_t)h.bitsPerPixel * (uint32_t)h.width + 31) >> 3) & ~(uint64_t)3;
    uint64_t imageBytes = rowBytes * rows;
    if (imageBytes > INT32_MAX)
        return FLT_ERR_FORMAT;
    info->height = (int32_t)rows;
    info->viewPerspective = topDown ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
    info->order = h.bitsPerPixel > 8 ? 1 : 0;
    info->imageSize = (int32_t)imageBytes;
    if (h.compression != BMP_COMPRESSION_NONE && h.compression != BMP_COMPRESSION_BITFIELDS) {
        for (uint32_t i = 0; i < sizeof RUN_LENGTH_NAME / sizeof RUN_LENGTH_NAME[0]; ++i)
            info->compressionName[i] = RUN_LENGTH_NAME[i];
    }
    return FLT_SUCCESS;
}

// A bitmap file or the first element of an array; header holds the bytes
// from the information header on, up to the end of the 64-byte block.
int32_t bitmapInfo(const uint8_t* header, FltFileInfo* info)
{
    uint32_t headerSize = getU32le(header, BMP_HEADER_SIZE);
    if (headerSize < BMP_CORE_HEADER_BYTES)
        return FLT_ERR_FORMAT;
    BmpHeader h = bmpDecodeHeader(header, headerSize);
    if (h.kind == BMP_HEADER_INFO)
        info->formatId = h.compression == BMP_COMPRESSION_NONE ||
                                 h.compression == BMP_COMPRESSION_BITFIELDS
                             ? FMT_BMP
                             : FMT_BMP_RLE;
    else
        info->formatId = h.kind == BMP_HEADER_CORE ? FMT_OS2_BMP : FMT_OS2_2_BMP;
    info->width = h.width;
    info->height = h.height;
    if (h.kind == BMP_HEADER_OTHER && headerSize < BMP_OTHER_HEADER_MIN)
        return FLT_FAILURE;
    info->bitsPerPixel = (int32_t)h.bitsPerPixel;
    putResolution(h, info);
    return finishInfo(h, h.height, info);
}

int32_t iconInfo(int32_t file, const uint8_t* dirHeader, FltInfoParams* params)
{
    FltFileInfo* info = params->fileInfo;
    uint16_t imageType = getU16le(dirHeader, ICON_DIR_TYPE);
    uint16_t imageCount = getU16le(dirHeader, ICON_DIR_COUNT);
    info->pageCount = imageCount;
    int32_t page = params->loadOptions->pageNumber;
    if (page > imageCount || page < 1) {
        page = page < 1 ? 1 : imageCount;
        params->loadOptions->pageNumber = page;
    }
    info->pageNumber = page;

    uint8_t entry[ICON_DIR_ENTRY_BYTES];
    clearBlock(entry, sizeof entry);
    krnFileSeek(file, (int32_t)iconEntryOffset((uint32_t)page), KRN_SEEK_SET);
    if (krnFileRead(file, entry, sizeof entry) <= 0)
        return FLT_ERR_READ;
    uint32_t imageOffset = getU32le(entry, ICON_ENTRY_IMAGE_OFFSET);
    // An offset past what a 32-bit seek reaches holds no header to read.
    if (imageOffset > INT32_MAX)
        return FLT_ERR_READ;
    krnFileSeek(file, (int32_t)imageOffset, KRN_SEEK_SET);
    uint8_t raw[BMP_INFO_HEADER_BYTES];
    if (krnFileRead(file, raw, sizeof raw) != (int32_t)sizeof raw)
        return FLT_ERR_READ;
    if (getU32le(raw, BMP_HEADER_SIZE) != BMP_INFO_HEADER_BYTES)
        return FLT_FAILURE;

    BmpHeader h = bmpDecodeHeader(raw, BMP_INFO_HEADER_BYTES);
    info->formatId = imageType == ICON_TYPE_ICON ? FMT_ICO : FMT_CUR;
    info->width = h.width;
    int32_t height = h.height / 2;  // colour rows and mask rows together
    info->height = height;
    info->bitsPerPixel = (int32_t)h.bitsPerPixel;
    putResolution(h, info);
    return finishInfo(h, height, info);
}

}  // namespace

int32_t infoQuery(FltInfoParams* params)
{
    int32_t file = params->fileHandle;
    uint8_t block[INFO_BLOCK_BYTES];
    clearBlock(block, sizeof block);
    krnFileSeek(file, 0, KRN_SEEK_SET);
    if (krnFileRead(file, block, sizeof block) <= 0)
        return FLT_ERR_READ;  // a shorter block is fine: the rest stays 0

    uint16_t first = getU16le(block, 0);
    uint16_t imageType = getU16le(block, ICON_DIR_TYPE);
    if (first == BMP_ICON_SIGNATURE && (imageType == ICON_TYPE_ICON || imageType == ICON_TYPE_CURSOR) &&
        getU16le(block, ICON_DIR_COUNT) != 0)
        return iconInfo(file, block, params);
    if (first == BMP_SIGNATURE)
        return bitmapInfo(block + BMP_FILE_HEADER_BYTES, params->fileInfo);
    if (first == BMP_ARRAY_SIGNATURE && getU16le(block, BMP_ARRAY_HEADER_BYTES) == BMP_SIGNATURE)
        return bitmapInfo(block + BMP_ARRAY_HEADER_BYTES + BMP_FILE_HEADER_BYTES, params->fileInfo);
    return FLT_ERR_FORMAT;
}
