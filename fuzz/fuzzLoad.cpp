// fltLoad of a file with headers, as the kernel does it: fltInfo first, and
// when it succeeds a target bitmap of the size it reports, then the load. The front of the
// input sets the request: read block size, page, band and caller's order.
//  +0 u16 block size - 1   +2 s8 page   +3 u8 band on (bit 0), order (bits 1-2)
//  +4 s16 band first row   +6 s16 band top row   +8 s16 band row count
//  +10 the file
#include "fuzzCommon.h"

constexpr size_t PARAM_BYTES = 10;

static void loadWith(const char* name, FltFileInfo* fileInfo, FltLoadOptions* loadOptions,
                     FuzzInput* in, int32_t width, int32_t height, int32_t bitsPerPixel,
                     int64_t imageRows)
{
    FuzzTarget target;
    if (!makeTarget(&target, width, height, bitsPerPixel))
        return;
    in->at = 0;
    FltLoadParams params{};
    params.fileName = name;
    params.bitmap = &target.desc;
    params.readBufferSize = (int32_t)takeU16(in) + 1;
    loadOptions->pageNumber = (int8_t)takeU8(in);
    uint8_t mode = takeU8(in);
    params.bandEnabled = mode & 1;
    params.bandFirstRow = (int16_t)takeU16(in);
    params.bandTopRow = (int16_t)takeU16(in);
    params.bandRowCount = (int16_t)takeU16(in);
    target.desc.order = (mode >> 1) & 3;
    params.fileInfo = fileInfo;
    params.loadOptions = loadOptions;
    FuzzRows rows{&target.sink, 0, 0, false, imageRows};
    params.rowCallback = fuzzRowCallback;
    params.rowCallbackData = (uint32_t)(uintptr_t)&rows;

    ZxkLive before = zxkLive();
    int32_t rc = fltLoad(&params);
    checkNothingLive(before, "fltLoad");
    checkStopped(rows, rc);
    if (rc == FLT_SUCCESS && target.desc.viewPerspective != VIEW_TOP_LEFT &&
        target.desc.viewPerspective != VIEW_BOTTOM_LEFT)
        fuzzFail("a load succeeded without setting the view", rc);
    dropTarget(&target);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PARAM_BYTES)
        return 0;
    FuzzInput in{data, size, 0};
    const char* name = fuzzFileName("load");
    writeWholeFile(name, data + PARAM_BYTES, size - PARAM_BYTES);

    FltFileInfo fileInfo{};
    FltLoadOptions loadOptions{};
    in.at = 2;
    loadOptions.pageNumber = (int8_t)takeU8(&in);
    int32_t infoRc = queryFile(name, &fileInfo, &loadOptions);

    if (infoRc == FLT_SUCCESS && fileInfo.formatId != FMT_RAW && fileInfo.formatId != FMT_RAW_RLE4 &&
        fileInfo.formatId != FMT_RAW_RLE8 && fileInfo.formatId != FMT_RAW_BITFIELDS) {
        int64_t height = fileInfo.height < 0 ? -(int64_t)fileInfo.height : fileInfo.height;
        // One stored row past the rows' budget is work the file asks for (a
        // 1440-byte file may claim a row of 167 MB), not a hang: not loaded.
        uint64_t rowBits = (uint64_t)(uint32_t)fileInfo.width * (uint32_t)fileInfo.bitsPerPixel;
        uint64_t rowBytes = (rowBits + 31) / 32 * 4;
        if (height <= INT32_MAX && rowBytes <= FUZZ_ROW_BYTES_BUDGET)
            loadWith(name, &fileInfo, &loadOptions, &in, fileInfo.width, (int32_t)height,
                     fileInfo.bitsPerPixel, height);
    }
    // After a refusal the kernel does not load: a load of a file the query
    // refused may do work in proportion to sizes no target could hold.
    return 0;
}
