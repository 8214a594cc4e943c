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
    if (rc != FLT_SUCCESS)
        return 0;
    // A deletion cuts exactly the page's directory entry out: the count one
    // lower, every other entry's image offset 16 lower, all else as it was.
    if (fileBytes < 6)
        fuzzFail("a page deletion succeeded on a file without a directory", rc);
    uint32_t count = (uint32_t)(file[4] | (file[5] << 8));
    uint32_t page = (uint32_t)params.pageNumber;
    if (fileBytes < 6 + 16 * (size_t)count || page < 1 || page > count)
        fuzzFail("a page deletion succeeded on a page or directory that is not there", rc);
    std::vector<uint8_t> expected(file, file + 6);
    expected[4] = (uint8_t)(count - 1);
    expected[5] = (uint8_t)((count - 1) >> 8);
    for (uint32_t entry = 1; entry <= count; ++entry) {
        if (entry == page)
            continue;
        const uint8_t* e = file + 16 * entry - 10;
        uint32_t offset = (uint32_t)e[12] | (uint32_t)e[13] << 8 | (uint32_t)e[14] << 16 |
                          (uint32_t)e[15] << 24;
        offset -= 16;
        expected.insert(expected.end(), e, e + 12);
        for (int i = 0; i < 4; ++i)
            expected.push_back((uint8_t)(offset >> (8 * i)));
    }
    expected.insert(expected.end(), file + 6 + 16 * (size_t)count, file + fileBytes);
    if (after != expected)
        fuzzFail("a page deletion changed more than the directory", rc);
    return 0;
}
