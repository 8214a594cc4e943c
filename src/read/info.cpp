// The information query: what a file of the family holds, from its headers
// alone. The kernel opened the file; the query only seeks and reads.
#include "icon/iconfile.h"
#include "icon/page.h"
#include "interface/bytes.h"
#include "interface/entry.h"
#include "kernel/services.h"
#include "read/bmpfile.h"
#include "read/image.h"

constexpr uint32_t INFO_BLOCK_BYTES = 64;

// "Run Length", with its terminating zero.
constexpr uint16_t RUN_LENGTH_NAME[] = {'R', 'u', 'n', ' ', 'L', 'e', 'n', 'g', 't', 'h', 0};
static_assert(sizeof RUN_LENGTH_NAME <= sizeof(FltFileInfo::compressionName));

// The query's answers where an icon page cannot be read.
constexpr IconPageCodes INFO_PAGE_CODES = {
    .entryMayBeShort = true,
    .entryShort = FLT_ERR_READ,
    .offsetUnreached = FLT_ERR_READ,
    .headerShort = FLT_ERR_READ,
    .notInfoHeader = FLT_FAILURE,
};

// The fields in the order the layout's verdict allows: format and size
// always, depth and resolution unless the header is too short to hold them,
// the rest only for an image a load can take.
static int32_t fillInfo(const BmpHeader& header, const ImagePlace& place, FltFileInfo* info)
{
    ImageLayout l{};
    int32_t rc = describeImage(header, place, &l);
    info->formatId = l.formatId;
    info->width = l.width;
    info->height = l.storedHeight;
    if (rc == FLT_FAILURE)
        return FLT_FAILURE;
    info->bitsPerPixel = (int32_t)l.bitsPerPixel;
    if (l.xResolutionSet)
        info->xResolution = l.xResolution;
    if (l.yResolutionSet)
        info->yResolution = l.yResolution;
    if (rc != FLT_SUCCESS)
        return FLT_ERR_FORMAT;
    info->height = l.height;
    info->viewPerspective = l.viewPerspective;
    info->order = l.order;
    info->imageSize = l.imageSize;
    if (l.runLengthName) {
        for (uint32_t i = 0; i < sizeof RUN_LENGTH_NAME / sizeof RUN_LENGTH_NAME[0]; ++i)
            info->compressionName[i] = RUN_LENGTH_NAME[i];
    }
    return FLT_SUCCESS;
}

// A bitmap file or the first element of an array; block holds the bytes
// from its file header on, up to the end of the 64-byte block.
static int32_t bitmapInfo(const uint8_t* block, FltFileInfo* info)
{
    const uint8_t* header = block + BMP_FILE_HEADER_BYTES;
    if (bmpHeaderSize(header) < BMP_CORE_HEADER_BYTES)
        return FLT_ERR_FORMAT;
    BmpHeader decoded{};
    ImagePlace place{};
    bmpDecodeBitmapFile(block, header, &decoded, &place);
    return fillInfo(decoded, place, info);
}

static int32_t iconInfo(int32_t file, const IconDirHeader& dir, FltInfoParams* params)
{
    FltFileInfo* info = params->fileInfo;
    info->pageCount = dir.imageCount;
    int32_t asked = params->loadOptions->pageNumber;
    int32_t page = iconClampPage(asked, dir.imageCount);
    if (page != asked)
        params->loadOptions->pageNumber = page;
    info->pageNumber = page;

    uint8_t raw[BMP_INFO_HEADER_BYTES];
    uint32_t imageOffset = 0;
    int32_t rc = iconReadPageHeader(file, page, INFO_PAGE_CODES, raw, &imageOffset);
    if (rc != FLT_SUCCESS)
        return rc;
    BmpHeader decoded{};
    ImagePlace place{};
    bmpDecodeIconPage(dir, raw, imageOffset, &decoded, &place);
    return fillInfo(decoded, place, info);
}

int32_t infoQuery(FltInfoParams* params)
{
    int32_t file = params->fileHandle;
    uint8_t block[INFO_BLOCK_BYTES] = {};
    seekUnchecked(file, 0, KRN_SEEK_SET);
    if (krnFileRead(file, block, sizeof block) <= 0)
        return FLT_ERR_READ;  // a shorter block is fine: the rest stays 0

    uint16_t first = getU16le(block, BMP_FILE_TYPE);
    IconDirHeader dir = iconDecodeDirHeader(block);
    if (iconDirectoryValid(dir))
        return iconInfo(file, dir, params);
    if (first == BMP_SIGNATURE)
        return bitmapInfo(block, params->fileInfo);
    if (first == BMP_ARRAY_SIGNATURE && getU16le(block, BMP_ARRAY_HEADER_BYTES) == BMP_SIGNATURE)
        return bitmapInfo(block + BMP_ARRAY_HEADER_BYTES, params->fileInfo);
    return FLT_ERR_FORMAT;
}
