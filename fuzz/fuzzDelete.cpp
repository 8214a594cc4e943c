// fltDeletePage on any existing file. The first byte is the page; the rest is
// the file. A refusal must leave the file byte for byte as it was.
#include "fuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* name = fuzzFileName("delete");
    const uint8_t* file = data + 1;
    size_t fileBytes = size - 1;
    writeWholeFile(name, file, fileBytes);

    FltDeletePageParams params{};
    params.fileName = name;
    params.pageNumber = (int8_t)data[0];
    ZxkLive before = zxkLive();
    int32_t rc = fltDeletePage(&params);
    checkNothingLive(before, "fltDeletePage");

    std::vector<uint8_t> after = readWholeFile(name);
    bool unchanged = sameBytes(after, file, fileBytes);
    if ((rc == FLT_ERR_PAGE_RANGE || rc == FLT_ERR_LAST_PAGE) && !unchanged)
        fuzzFail("a refused page deletion changed the file", rc);
    if (rc != FLT_SUCCESS && rc != FLT_ERR_PAGE_RANGE && rc != FLT_ERR_LAST_PAGE &&
        rc != FLT_ERR_FORMAT && rc != FLT_ERR_READ && rc != FLT_ERR_SEEK)
        fuzzFail("fltDeletePage returned a code no fault-free run gives", rc);
    if (rc != FLT_SUCCESS && rc != FLT_ERR_PAGE_RANGE && rc != FLT_ERR_LAST_PAGE && !unchanged)
        fuzzFail("a page deletion that failed without a fault changed the file", rc);
    // A deletion cuts exactly one directory entry out of a file that holds
    // its whole directory.
    uint32_t count = fileBytes >= 6 ? (uint32_t)(file[4] | (file[5] << 8)) : 0;
    if (rc == FLT_SUCCESS && fileBytes >= 6 + 16 * (size_t)count && after.size() != fileBytes - 16)
        fuzzFail("a page deletion did not make the file 16 bytes shorter", rc);
    return 0;
}
