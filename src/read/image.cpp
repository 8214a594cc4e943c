/*
 * Turns a decoded header and the place it was found into the layout that the query and the load
 * both work from. describeImage fills a local layout in stages and copies it out at each return,
 * so an early refusal still hands over what was settled by then. It asks formatOf and
 * rowDecoderFor along the way; bitFieldMasks is left to the load, which has the mask values only
 * after reading them.
 */
#include "read/image.h"

#include "format/bitmap.h"
#include "icon/iconfile.h"
#include "interface/codes.h"

// The directory's type is tested first, so a page is named icon or cursor whatever its own header
// says.
static int32_t formatOf(const BmpHeader& h, uint16_t iconType)
{
    if (iconType != 0)
        return iconType == ICON_TYPE_ICON ? FMT_ICO : FMT_CUR;
    if (h.kind == BMP_HEADER_CORE)
        return FMT_OS2_BMP;
    if (h.kind == BMP_HEADER_OTHER)
        return FMT_OS2_2_BMP;
    return h.compression == BMP_COMPRESSION_NONE || h.compression == BMP_COMPRESSION_BITFIELDS
               ? FMT_BMP
               : FMT_BMP_RLE;
}

bool rowDecoderFor(uint32_t compression, uint32_t bitsPerPixel, RowDecoder* out)
{
    // This test must come before the depths, or uncompressed 8-bit and 4-bit rows would go to a
    // run-length decoder.
    if (compression == BMP_COMPRESSION_NONE)
        *out = DECODE_PLAIN;
    else if (bitsPerPixel == 8)
        *out = DECODE_RLE8;
    else if (bitsPerPixel == 4)
        *out = DECODE_RLE4;
    else if (compression == BMP_COMPRESSION_RLE8)
        *out = DECODE_RLE8;
    else if (compression == BMP_COMPRESSION_RLE4)
        *out = DECODE_RLE4;
    else if (compression == BMP_COMPRESSION_BITFIELDS)
        *out = DECODE_PLAIN;
    else
        return false;
    return true;
}

int32_t bitFieldMasks(uint32_t bitsPerPixel, uint32_t red, uint32_t green, uint32_t blue,
                      bool* convert565)
{
    *convert565 = false;
    if (bitsPerPixel == 16 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F)
        return FLT_SUCCESS;
    // Of the accepted sets only this one raises the flag, which the load passes on to the row
    // reader.
    if (bitsPerPixel == 16 && red == 0xF800 && green == 0x07E0 && blue == 0x001F) {
        *convert565 = true;
        return FLT_SUCCESS;
    }
    if (bitsPerPixel == 32 && red == 0x00FF0000 && green == 0x0000FF00 && blue == 0x000000FF)
        return FLT_SUCCESS;
    // Bit fields at 24 bits per pixel end here too, whatever their masks.
    return FLT_ERR_FORMAT;
}

int32_t describeImage(const BmpHeader& h, const ImagePlace& place, ImageLayout* out)
{
    ImageLayout l{};
    bool inIconPage = place.iconType != 0;
    l.formatId = formatOf(h, place.iconType);
    l.width = h.width;
    // A 32-row icon stores 64; the division keeps the sign, so -64 gives -32.
    l.storedHeight = inIconPage ? h.height / 2 : h.height;  // colour rows and mask rows together
    l.bitsPerPixel = h.bitsPerPixel;
    l.readIconMask = inIconPage;
    if (!bmpHeaderHoldsDepth(h.headerSize)) {
        *out = l;
        return FLT_FAILURE;
    }
    // Information headers set a resolution only where it is not 0; other
    // headers of 32 bytes or more set both, 0 included; core headers none.
    if (h.resolutionGiven) {
        l.xResolutionSet = h.xPixelsPerMetre != 0 || h.zeroResolutionCounts;
        l.yResolutionSet = h.yPixelsPerMetre != 0 || h.zeroResolutionCounts;
        l.xResolution = dotsPerInch(h.xPixelsPerMetre);
        l.yResolution = dotsPerInch(h.yPixelsPerMetre);
    }
    l.hasDecoder = rowDecoderFor(h.compression, h.bitsPerPixel, &l.decoder);
    l.runLengthName =
        h.compression != BMP_COMPRESSION_NONE && h.compression != BMP_COMPRESSION_BITFIELDS;
    l.paletteCount = bmpPaletteCount(h.bitsPerPixel);
    l.paletteStored = bmpPaletteEntriesStored(h.kind, h.bitsPerPixel, h.colorsUsed);
    l.paletteEntryBytes = h.kind == BMP_HEADER_CORE ? 3 : 4;
    // The longer Windows headers hold their masks; a 40-byte header (also
    // in an icon page), a 64-byte one and any other size have them after.
    if (h.bitsPerPixel > 8 && h.compression == BMP_COMPRESSION_BITFIELDS)
        l.masks = h.kind == BMP_HEADER_OTHER && bmpHeaderHoldsMasks(h.headerSize)
                      ? MASKS_IN_HEADER
                      : MASKS_AFTER_HEADER;
    if (inIconPage) {
        // Summed in 64 bits so a large offset cannot wrap. A page at 22 with 16 stored entries has
        // its pixels at 22 + 40 + 64 = 126.
        l.pixelOffset =
            (uint64_t)place.offset + BMP_INFO_HEADER_BYTES + 4 * (uint64_t)l.paletteStored;
        if (l.masks == MASKS_AFTER_HEADER)
            l.pixelOffset += BMP_MASKS_BYTES;
    } else {
        l.pixelOffset = place.offset;
    }
    // INT32_MIN has no positive counterpart, so it must be refused before the negation below;
    // bmpRowsFit likewise makes the stride's narrowing lossless.
    if (!bmpDepthRead(h.bitsPerPixel) || l.storedHeight == INT32_MIN ||
        !bmpRowsFit(h.width, h.bitsPerPixel, h.width)) {
        *out = l;
        return FLT_ERR_FORMAT;
    }
    bool topDown = l.storedHeight < 0;
    l.height = topDown ? -l.storedHeight : l.storedHeight;
    l.viewPerspective = topDown ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
    l.order = h.bitsPerPixel > 8 ? 1 : 0;
    l.stride = (uint32_t)bmpStrideBytes((uint32_t)h.width, h.bitsPerPixel);
    uint64_t imageBytes = (uint64_t)l.stride * (uint32_t)l.height;
    // At 32 bits, 30000 x 30000 pixels need 3,600,000,000 bytes, so the size is given as 0.
    l.imageSize = imageBytes <= INT32_MAX ? (int32_t)imageBytes : 0;
    *out = l;
    return FLT_SUCCESS;
}
