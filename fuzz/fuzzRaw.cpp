// fltLoad of headerless data: the kernel describes the data in the target
// bitmap and FltRawDataInfo, all of it taken here from the front of the input.
//  +0 u8 format (156 + low 2 bits)   +1 u8 depth index   +2 u16 width   +4 u16 height
//  +6 u8 raw flags (bit 0 palette given, bit 1 masks given)   +7 u8 masks: 0 from
//  the input, 1 5-5-5, 2 5-6-5   +8 u32 red   +12 u32 green   +16 u32 blue mask
//  +20 s32 data offset   +24 u8 use data offset (bit 0), view (bit 1)
//  +25 s16 colours of the bitmap   +27 u16 block size - 1   +29 u8 band on
//  +30 s16 band first row   +32 s16 band top row   +34 s16 band row count
//  +36 the file; the palette given is its first 1024 bytes, as far as they go
#include "fuzzCommon.h"

constexpr size_t PARAM_BYTES = 36;
const int32_t kDepths[8] = {1, 2, 4, 8, 16, 24, 32, 8};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PARAM_BYTES)
        return 0;
    FuzzInput in{data, size, 0};
    const char* name = fuzzFileName("raw");
    writeWholeFile(name, data + PARAM_BYTES, size - PARAM_BYTES);

    FltFileInfo fileInfo{};
    fileInfo.formatId = FMT_RAW + (takeU8(&in) & 3);
    int32_t bitsPerPixel = kDepths[takeU8(&in) & 7];
    int32_t width = takeU16(&in) & 0x0FFF;
    int32_t height = takeU16(&in) & 0x0FFF;
    FltRawDataInfo raw{};
    uint8_t flags = takeU8(&in);
    raw.rawFlags = ((flags & 1) ? RAW_PALETTE_GIVEN : 0) | ((flags & 2) ? RAW_MASKS_GIVEN : 0);
    uint8_t masks = takeU8(&in);
    raw.redMask = takeU32(&in);
    raw.greenMask = takeU32(&in);
    raw.blueMask = takeU32(&in);
    if (masks == 1) {
        raw.redMask = 0x7C00, raw.greenMask = 0x03E0, raw.blueMask = 0x001F;
    } else if (masks == 2) {
        raw.redMask = 0xF800, raw.greenMask = 0x07E0, raw.blueMask = 0x001F;
    }
    raw.dataOffset = (int32_t)takeU32(&in);
    uint8_t placing = takeU8(&in);
    int16_t colors = (int16_t)takeU16(&in);
    size_t fileBytes = size - PARAM_BYTES;
    std::memcpy(raw.palette, data + PARAM_BYTES, fileBytes < sizeof raw.palette ? fileBytes : sizeof raw.palette);

    FuzzTarget target;
    if (!makeTarget(&target, width, height, bitsPerPixel))
        return 0;
    target.desc.colors = colors;
    target.desc.viewPerspective = (placing & 2) ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;

    FltLoadParams params{};
    params.fileName = name;
    params.bitmap = &target.desc;
    params.useDataOffset = placing & 1;
    params.readBufferSize = (int32_t)takeU16(&in) + 1;
    params.bandEnabled = takeU8(&in) & 1;
    params.bandFirstRow = (int16_t)takeU16(&in);
    params.bandTopRow = (int16_t)takeU16(&in);
    params.bandRowCount = (int16_t)takeU16(&in);
    params.fileInfo = &fileInfo;
    params.rawDataInfo = &raw;
    FuzzRows rows{&target.sink, 0, 0, false, height};
    params.rowCallback = fuzzRowCallback;
    params.rowCallbackData = (uint32_t)(uintptr_t)&rows;

    ZxkLive before = zxkLive();
    int32_t rc = fltLoad(&params);
    checkNothingLive(before, "fltLoad (headerless)");
    checkStopped(rows, rc);
    // A data offset before the file's start is the one seek that can fail here.
    bool seekFails = params.useDataOffset != 0 && raw.dataOffset < 0;
    if (rc == FLT_ERR_SEEK && !seekFails)
        fuzzFail("a headerless load failed a seek that lands in the file", rc);
    if (rc != FLT_SUCCESS && rc != FLT_ERR_READ && rc != FLT_ERR_FORMAT && rc != FLT_ERR_NOMEM &&
        rc != FLT_ERR_SEEK && rc != FUZZ_STOP)
        fuzzFail("a headerless load returned a code it never gives", rc);
    dropTarget(&target);
    return 0;
}
