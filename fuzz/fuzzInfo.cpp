// fltInfo on any file: the kernel opens it and hands over the handle, which
// the query must leave open.
#include "fuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* name = fuzzFileName("info");
    writeWholeFile(name, data, size);
    int32_t file = krnFileOpen(name, KRN_OPEN_READ, KRN_PERM_READ);
    if (file == -1)
        fuzzFail("cannot open the input file");
    ZxkLive before = zxkLive();

    FltFileInfo fileInfo{};
    FltLoadOptions loadOptions{};
    // The page asked for comes from the last byte: pages past the count and
    // below 1 are clamped by the query.
    loadOptions.pageNumber = size > 0 ? (int8_t)data[size - 1] : 0;
    FltInfoParams params{};
    params.fileHandle = file;
    params.fileInfo = &fileInfo;
    params.loadOptions = &loadOptions;
    int32_t rc = fltInfo(&params);
    if (rc != FLT_SUCCESS && rc != FLT_FAILURE && rc != FLT_ERR_READ && rc != FLT_ERR_FORMAT)
        fuzzFail("fltInfo returned a code it never gives", rc);

    checkNothingLive(before, "fltInfo");
    if (krnFileClose(file) != 0)
        fuzzFail("fltInfo closed the kernel's handle");
    return 0;
}
