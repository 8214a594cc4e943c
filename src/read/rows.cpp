#include "read/rows.h"

#include <cstring>

#include "kernel/services.h"
#include "read/bmpfile.h"
#include "read/iconmask.h"
#include "read/readbuffer.h"
#include "read/rle.h"

// What one pass needs besides its two buffers.
struct RowPass {
    FltLoadParams* load;
    int32_t file;
    int32_t width;
    int32_t height;
    uint32_t stride;
    uint32_t dataOffset;
    RowDecoder decoder;
    bool convert565;
    bool readIconMask;
};

// 5-6-5 to 5-5-5: red and the upper five green bits move down one bit, the
// lowest green bit goes, blue stays.
static void convertRow565(uint8_t* row, uint32_t bytes)
{
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t v = (uint32_t)row[i] | ((uint32_t)row[i + 1] << 8);
        v = ((v >> 1) & 0x7FE0) | (v & 0x001F);
        row[i] = (uint8_t)v;
        row[i + 1] = (uint8_t)(v >> 8);
    }
}

static int32_t runPass(const RowPass& pass, uint8_t* row, ReadBuffer* rb)
{
    FltLoadParams* load = pass.load;
    bool isRle = pass.decoder == DECODE_RLE8 || pass.decoder == DECODE_RLE4;
    int64_t first = 0;
    int64_t end = pass.height;
    if (!isRle && load->bandEnabled != 0) {
        first = load->bitmap->viewPerspective == VIEW_BOTTOM_LEFT
                    ? (int64_t)pass.height - load->bandRowCount - load->bandTopRow
                    : (int64_t)load->bandFirstRow;
        end = first + load->bandRowCount;
        // Only rows of the image: a band reaching past either end would
        // hand over header bytes, or loop on rows of no bytes for as long as
        // the kernel's count says.
        if (first < 0)
            first = 0;
        if (end > pass.height)
            end = pass.height;
        if (first != 0 && first < end) {
            // Handing over the rows the file stands at as the band's would
            // be a picture of other rows: the skip must land.
            int64_t skip = first * (int64_t)pass.stride;
            int64_t landing = (int64_t)pass.dataOffset + skip;
            if (landing > INT32_MAX)
                return FLT_ERR_SEEK;  // no 32-bit file holds the band
            if (krnFileSeek(pass.file, (int32_t)skip, KRN_SEEK_CUR) != (int32_t)landing)
                return FLT_ERR_SEEK;
        }
    }
    RleRowState rle{};
    for (int64_t r = first; r < end; ++r) {
        bool lastOfPass = r == end - 1;
        if (pass.decoder == DECODE_PLAIN) {
            uint32_t got = readBuffered(pass.file, rb, row, pass.stride);
            if (got < pass.stride && !lastOfPass)
                return FLT_ERR_READ;
            // What a short last row does not hold is 0, as in cut run-length
            // data, never the row before; then each byte is converted once.
            if (got < pass.stride)
                std::memset(row + got, 0, pass.stride - got);
            if (pass.convert565)
                convertRow565(row, pass.stride);
        } else if (pass.decoder == DECODE_RLE8) {
            decodeRle8Row(row, pass.stride, pass.file, rb, &rle);
        } else {
            decodeRle4Row(row, pass.stride, pass.file, rb, &rle);
        }
        if (r == (int64_t)pass.height - 1 && pass.readIconMask) {
            int32_t rc = iconReadMask(pass.file, load->bitmap, pass.width, pass.height, rb);
            if (rc != FLT_SUCCESS)
                return rc;
        }
        uint32_t flags = ROW_FLAGS_BASE;
        if (r == 0)
            flags |= ROW_FIRST;
        if (lastOfPass)
            flags |= ROW_LAST;
        if (!isRle)
            flags |= ROW_NOT_RLE;
        int32_t rc = load->rowCallback(load->fileInfo, load->bitmap, row, flags,
                                       (int32_t)(r - first), 1, load->rowCallbackData);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    return FLT_SUCCESS;
}

static int32_t passWithRow(const RowPass& pass, uint8_t* row)
{
    int32_t blockBytes = pass.load->readBufferSize;
    if (blockBytes <= 0)
        return FLT_ERR_NOMEM;  // no read block of that size can be had
    uint8_t* block = (uint8_t*)krnMemAlloc((uint32_t)blockBytes);
    if (block == nullptr)
        return FLT_ERR_NOMEM;
    ReadBuffer rb = readBufferOver(block, blockBytes);
    int32_t rc = runPass(pass, row, &rb);
    krnMemFree(block);
    return rc;
}

int32_t readPixelRows(FltLoadParams* load, int32_t file, const RowRequest& request)
{
    // The raw loader's widths and depths come unchecked from the kernel.
    if (!bmpRowsFit(request.width, request.bitsPerPixel, request.bufferWidth))
        return FLT_ERR_FORMAT;
    RowPass pass{};
    pass.load = load;
    pass.file = file;
    pass.width = request.width;
    pass.height = request.height;
    pass.dataOffset = request.dataOffset;
    pass.stride = (uint32_t)bmpStrideBytes((uint32_t)request.width, request.bitsPerPixel);
    pass.decoder = request.decoder;
    pass.convert565 = request.convert565;
    pass.readIconMask = request.readIconMask;

    // 4 bytes a pixel covers the stride of every depth; never ask for nothing.
    uint32_t rowBytes = (uint32_t)request.bufferWidth * 4;
    if (rowBytes < 4)
        rowBytes = 4;
    uint8_t* row = (uint8_t*)krnMemAlloc(rowBytes);
    if (row == nullptr)
        return FLT_ERR_NOMEM;
    std::memset(row, 0, rowBytes);
    int32_t rc = passWithRow(pass, row);
    krnMemFree(row);
    return rc;
}
