/*
 * Turns the raw header bytes of a bitmap file or an icon page into one BmpHeader and the place of
 * its image. Both public functions share decodeImageHeader, which picks the field layout by header
 * size. Values are only decoded here, not judged.
 */
#include "read/bmpfile.h"

#include "interface/bytes.h"

static BmpHeader decodeImageHeader(const uint8_t* raw, uint32_t headerSize)
{
    // Fields that the chosen layout does not supply keep the value they get here.
    BmpHeader h{};
    h.headerSize = headerSize;
    // Sizes are unsigned 16-bit fields in this layout, so a height cannot come out negative as it
    // can from the signed fields below.
    if (headerSize == BMP_CORE_HEADER_BYTES) {
        h.kind = BMP_HEADER_CORE;
        h.width = getU16le(raw, BMP_CORE_WIDTH);
        h.height = getU16le(raw, BMP_CORE_HEIGHT);
        h.bitsPerPixel = getU16le(raw, BMP_CORE_BPP);
        return h;
    }
    h.kind = headerSize == BMP_INFO_HEADER_BYTES ? BMP_HEADER_INFO : BMP_HEADER_OTHER;
    h.width = getS32le(raw, BMP_INFO_WIDTH);
    h.height = getS32le(raw, BMP_INFO_HEIGHT);
    h.bitsPerPixel = getU16le(raw, BMP_INFO_BPP);
    if (h.kind == BMP_HEADER_INFO) {
        h.compression = getU32le(raw, BMP_INFO_COMPRESSION);
        h.colorsUsed = getU32le(raw, BMP_INFO_COLORS_USED);
        h.xPixelsPerMetre = getS32le(raw, BMP_INFO_X_PPM);
        h.yPixelsPerMetre = getS32le(raw, BMP_INFO_Y_PPM);
        h.resolutionGiven = true;
        return h;
    }
    // A header of another size may end before these fields, so each group is read only if the size
    // reaches it.
    if (headerSize >= BMP_OTHER_HAS_COMPRESSION)
        h.compression = getU32le(raw, BMP_INFO_COMPRESSION);
    if (headerSize >= BMP_OTHER_HAS_RESOLUTION) {
        h.xPixelsPerMetre = getS32le(raw, BMP_INFO_X_PPM);
        h.yPixelsPerMetre = getS32le(raw, BMP_INFO_Y_PPM);
        h.resolutionGiven = true;
        h.zeroResolutionCounts = true;
    }
    return h;
}

// An iconType of 0 marks a plain bitmap, as a typed icon directory has 1 or 2.
void bmpDecodeBitmapFile(const uint8_t* fileHeader, const uint8_t* header, BmpHeader* out,
                         ImagePlace* place)
{
    *out = decodeImageHeader(header, bmpHeaderSize(header));
    *place = {.iconType = 0, .offset = getU32le(fileHeader, BMP_FILE_DATA_OFFSET)};
}

// The header size is taken as given without a look at the bytes; iconReadPageHeader makes that
// check when it reads the header.
void bmpDecodeIconPage(const IconDirHeader& dir, const uint8_t* header, uint32_t imageOffset,
                       BmpHeader* out, ImagePlace* place)
{
    *out = decodeImageHeader(header, BMP_INFO_HEADER_BYTES);
    *place = {.iconType = dir.imageType, .offset = imageOffset};
}
