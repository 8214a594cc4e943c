// fltSave of an icon or cursor page into any existing file (insert or
// replace), with the row source of ZXKRN. The front of the input sets the
// request; the rest is the file.
//  +0 u8 bit 0 insert, bit 1 replace, bit 2 add-page flag, bit 3 cursor
//  +1 s8 page   +2 u8 depth index   +3 u8 width   +4 u8 height (0 means 256)
//  +5 u8 refusal: 1 the row source refuses to start, 2 no mask bitmap
//  +6 the file
// A request refused before the file is edited (a depth or size the format
// cannot hold, a file that is no icon directory, a row source or mask that
// cannot be had) leaves it byte for byte as it was.
#include "fuzzCommon.h"

constexpr size_t PARAM_BYTES = 6;
const int32_t kDepths[8] = {1, 4, 8, 24, 1, 4, 8, 32};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PARAM_BYTES)
        return 0;
    FuzzInput in{data, size, 0};
    const char* name = fuzzFileName("iconsave");
    const uint8_t* file = data + PARAM_BYTES;
    size_t fileBytes = size - PARAM_BYTES;
    writeWholeFile(name, file, fileBytes);

    uint8_t how = takeU8(&in);
    int32_t page = (int8_t)takeU8(&in);
    int32_t bitsPerPixel = kDepths[takeU8(&in) & 7];
    int32_t width = takeU8(&in);
    int32_t height = takeU8(&in);
    uint8_t refusal = takeU8(&in) % 3;
    if (width == 0)
        width = 256;
    if (height == 0)
        height = 256;

    BitmapDesc source{};
    if (zxkBitmapNew(&source, width, height, bitsPerPixel) != FLT_SUCCESS)
        return 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = zxkBitmapRow(&source, y);
        for (int32_t x = 0; x < source.bytesPerLine; ++x)
            row[x] = (uint8_t)(x * 7 + y * 13);
    }

    FltSaveOptions options{};
    options.saveOptionFlags = ((how & 1) ? SAVE_OPT_INSERT : 0) | ((how & 2) ? SAVE_OPT_REPLACE : 0);
    options.pageNumber = page;
    FltSaveParams params{};
    params.fileName = name;
    params.bitmap = &source;
    params.bitsPerPixel = bitsPerPixel;
    params.formatId = (how & 8) ? FMT_CUR : FMT_ICO;
    params.saveFlags = (how & 4) ? SAVE_FLAG_ADD_PAGE : 0;
    params.SaveRowsBegin = zxkSaveRowsBegin;
    params.SaveRowsGet = zxkSaveRowsGet;
    params.SaveRowsEnd = zxkSaveRowsEnd;
    params.saveOptions = &options;

    zxkClearFaults();
    if (refusal == 1)
        zxkFault(ZXK_SAVE_ROWS_BEGIN, 1, ZXK_FAULT_CODE, 0);
    else if (refusal == 2)
        zxkFault(ZXK_MAKE_MASK, 1, ZXK_FAULT_CODE, FLT_ERR_NOMEM);
    zxkResetCalls();
    ZxkLive before = zxkLive();
    int32_t rc = fltSave(&params);
    checkNothingLive(before, "fltSave (icon page)");
    if (zxkCalls(ZXK_SAVE_ROWS_END) != zxkCalls(ZXK_SAVE_ROWS_BEGIN))
        fuzzFail("SaveRowsEnd did not run once for each SaveRowsBegin", rc);
    zxkClearFaults();
    zxkBitmapDrop(&source);

    std::vector<uint8_t> after = readWholeFile(name);
    bool unchanged = sameBytes(after, file, fileBytes);
    if (rc != FLT_SUCCESS && refusal != 0 && !unchanged)
        fuzzFail("a save refused before editing changed the file", rc);
    // A file that is no icon directory the edit could bring up to date is
    // refused before its first byte changes.
    if (rc == FLT_ERR_BPP || rc == FLT_ERR_SIZE || rc == FLT_ERR_FORMAT) {
        if (!unchanged)
            fuzzFail("a refused save changed the file", rc);
    } else if (refusal == 0 && rc != FLT_SUCCESS) {
        fuzzFail("an icon page save failed without a fault", rc);
    }
    return 0;
}
