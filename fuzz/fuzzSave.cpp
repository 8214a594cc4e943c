// fltSave of a bitmap as a new file in each layout the module writes
// uncompressed or run-length coded, with ZXKRN's row source; the front of
// the input sets the request, the rest gives the pixels.
//  +0 u8 layout (bits 0-1: BMP, OS/2, OS/2 2.x, run-length BMP), depth
//        (bits 2-3: 1, 4, 8, 24), pixels as runs (bit 4)
//  +1 u16 width - 1 (11 bits)   +3 u8 height - 1 (6 bits)
//  +4 u8 fault, bits 0-2: 1 the disk is full from write n on, 2 write n
//        fails, 3 write n stores a byte less, 4 the close answers -1;
//        bits 3-7: n - 1
//  +5 the pixels: the rows' bytes in turn, or with the runs bit each byte a
//     run (low nibble: a value of 16, high nibble: length - 1), over again
//     until the rows are full
// Without a fault the save succeeds and the file loads back with the same
// pixels; a save that lost bytes answers FLT_ERR_WRITE; either way nothing
// is left live.
#include "fuzzCommon.h"

constexpr size_t PARAM_BYTES = 5;

enum SaveFault {
    FAULT_NONE,
    FAULT_DISK_FULL,
    FAULT_WRITE,
    FAULT_SHORT,
    FAULT_CLOSE
};
const int32_t kFormats[4] = {FMT_BMP, FMT_OS2_BMP, FMT_OS2_2_BMP, FMT_BMP_RLE};
const int32_t kDepths[4] = {1, 4, 8, 24};

// The source's stored rows from the pixel bytes; a palette of as many
// distinct colours as the depth holds, so that every index keeps its own.
static void fillSource(BitmapDesc* source, const uint8_t* pixels, size_t pixelBytes, bool runs)
{
    size_t next = 0;
    uint32_t left = 0;
    uint8_t value = 0;
    for (int32_t y = 0; y < source->height; ++y) {
        uint8_t* row = zxkBitmapRow(source, y);
        for (int32_t x = 0; x < source->bytesPerLine; ++x) {
            if (pixelBytes == 0) {
                row[x] = (uint8_t)(x * 7 + y * 13);
            } else if (!runs) {
                row[x] = pixels[next++ % pixelBytes];
            } else {
                if (left == 0) {
                    uint8_t b = pixels[next++ % pixelBytes];
                    value = (uint8_t)((b & 15) * 0x11);
                    left = (uint32_t)(b >> 4) + 1;
                }
                row[x] = value;
                --left;
            }
        }
    }
    if (source->bitsPerPixel <= 8) {
        PaletteEntry palette[256] = {};
        int32_t colours = 1 << source->bitsPerPixel;
        for (int32_t i = 0; i < colours; ++i)
            palette[i] = PaletteEntry{(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 37), 0};
        krnBitmapSetPalette(source, palette, colours);
    }
}

// The saved file, loaded through the module, holds the source's pixels:
// every stored row the same up to the last bit of its width (the bits past
// it are padding, and RLE4 codes an odd row's last byte whole).
static void checkLoadsBack(const char* name, BitmapDesc* source)
{
    FltFileInfo fileInfo{};
    FltLoadOptions loadOptions{};
    int32_t rc = queryFile(name, &fileInfo, &loadOptions);
    if (rc != FLT_SUCCESS)
        fuzzFail("a saved file is no bitmap to the information query", rc);
    if (fileInfo.width != source->width || fileInfo.height != source->height ||
        fileInfo.bitsPerPixel != source->bitsPerPixel)
        fuzzFail("a saved file reports another size or depth");
    FuzzTarget target;
    if (!makeTarget(&target, source->width, source->height, source->bitsPerPixel))
        fuzzFail("no target bitmap for the saved file");
    FltLoadParams params{};
    params.fileName = name;
    params.bitmap = &target.desc;
    params.readBufferSize = 4096;
    params.fileInfo = &fileInfo;
    params.loadOptions = &loadOptions;
    FuzzRows rows{&target.sink, 0, 0, false, source->height};
    params.rowCallback = fuzzRowCallback;
    params.rowCallbackData = (uint32_t)(uintptr_t)&rows;
    rc = fltLoad(&params);
    if (rc != FLT_SUCCESS || target.desc.viewPerspective != VIEW_BOTTOM_LEFT)
        fuzzFail("a saved file does not load back bottom row first", rc);
    uint64_t bits = (uint64_t)(uint32_t)source->width * (uint32_t)source->bitsPerPixel;
    size_t whole = (size_t)(bits / 8);
    uint8_t lastMask = (uint8_t)(0xFF00u >> (bits % 8));
    for (int32_t y = 0; y < source->height; ++y) {
        const uint8_t* want = zxkBitmapRow(source, y);
        const uint8_t* got = zxkBitmapRow(&target.desc, y);
        if (std::memcmp(want, got, whole) != 0 || (bits % 8 != 0 && ((want[whole] ^ got[whole]) & lastMask) != 0))
            fuzzFail("a saved file loads back with other pixels", y);
    }
    dropTarget(&target);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PARAM_BYTES)
        return 0;
    FuzzInput in{data, size, 0};
    const char* name = fuzzFileName("save");
    uint8_t how = takeU8(&in);
    int32_t format = kFormats[how & 3];
    int32_t bitsPerPixel = kDepths[(how >> 2) & 3];
    bool runs = (how & 16) != 0;
    int32_t width = (int32_t)(takeU16(&in) & 2047) + 1;
    int32_t height = (int32_t)(takeU8(&in) & 63) + 1;
    uint8_t control = takeU8(&in);
    uint32_t fault = control & 7;
    uint32_t nth = (uint32_t)(control >> 3) + 1;

    BitmapDesc source{};
    if (zxkBitmapNew(&source, width, height, bitsPerPixel) != FLT_SUCCESS)
        return 0;
    fillSource(&source, data + PARAM_BYTES, size - PARAM_BYTES, runs);

    FltSaveOptions options{};
    FltSaveParams params{};
    params.fileName = name;
    params.bitmap = &source;
    params.bitsPerPixel = bitsPerPixel;
    params.formatId = format;
    params.SaveRowsBegin = zxkSaveRowsBegin;
    params.SaveRowsGet = zxkSaveRowsGet;
    params.SaveRowsEnd = zxkSaveRowsEnd;
    params.saveOptions = &options;

    std::remove(name);
    zxkClearFaults();
    if (fault == FAULT_DISK_FULL)
        zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_FULL, 0);
    else if (fault == FAULT_WRITE)
        zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_FAIL, 0);
    else if (fault == FAULT_SHORT)
        zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_SHORT, 1);
    else if (fault == FAULT_CLOSE)
        zxkFault(ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, -1);
    else
        fault = FAULT_NONE;
    bool fired = false;
    int32_t rc = saveChecked(&params, "fltSave", &fired);

    if (fired) {
        if (rc != FLT_ERR_WRITE)
            fuzzFail("a save that lost written bytes did not answer FLT_ERR_WRITE", rc);
    } else if (rc != FLT_SUCCESS) {
        fuzzFail("a save of a bitmap of a depth its layout holds failed without a fault", rc);
    } else {
        checkLoadsBack(name, &source);
    }
    zxkBitmapDrop(&source);
    std::remove(name);
    return 0;
}
