// fltDeletePage on any existing file. The first byte is the page, the second
// a fault to inject; the rest is the file.
//  +1 u8 bits 0-2: 1 the disk is full from write n on, 2 the update open
//        fails, 3 write n fails, 4 the close answers -1; bits 3-7: n - 1
// A refusal must leave the file byte for byte as it was; a write that lost
// bytes is never a success.
#include "fuzzCommon.h"

constexpr size_t PARAM_BYTES = 2;

enum DeleteFault {
    FAULT_NONE,
    FAULT_DISK_FULL,
    FAULT_OPEN,
    FAULT_WRITE,
    FAULT_CLOSE
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < PARAM_BYTES)
        return 0;
    const char* name = fuzzFileName("delete");
    const uint8_t* file = data + PARAM_BYTES;
    size_t fileBytes = size - PARAM_BYTES;
    writeWholeFile(name, file, fileBytes);

    FltDeletePageParams params{};
    params.fileName = name;
    params.pageNumber = (int8_t)data[0];
    uint32_t fault = data[1] & 7;
    uint32_t nth = (uint32_t)(data[1] >> 3) + 1;
    zxkClearFaults();
    if (fault == FAULT_DISK_FULL)
        zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_FULL, 0);
    else if (fault == FAULT_OPEN)
        zxkFault(ZXK_FILE_OPEN, 1, ZXK_FAULT_FAIL, 0);
    else if (fault == FAULT_WRITE)
        zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_FAIL, 0);
    else if (fault == FAULT_CLOSE)
        zxkFault(ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, -1);
    else
        fault = FAULT_NONE;
    ZxkLive before = zxkLive();
    int32_t rc = fltDeletePage(&params);
    bool fired = zxkFaultFired() != 0;
    zxkClearFaults();
    checkNothingLive(before, "fltDeletePage");

    std::vector<uint8_t> after = readWholeFile(name);
    bool unchanged = sameBytes(after, file, fileBytes);
    if ((rc == FLT_ERR_PAGE_RANGE || rc == FLT_ERR_LAST_PAGE) && !unchanged)
        fuzzFail("a refused page deletion changed the file", rc);
    if (fired) {
        if (fault == FAULT_OPEN && (rc != FLT_ERR_OPEN || !unchanged))
            fuzzFail("a file that could not be opened was not refused as it was", rc);
        if ((fault == FAULT_DISK_FULL || fault == FAULT_WRITE) && rc != FLT_ERR_WRITE)
            fuzzFail("a page deletion that lost written bytes did not answer FLT_ERR_WRITE", rc);
        if (fault == FAULT_CLOSE && rc == FLT_SUCCESS)
            fuzzFail("a page deletion whose close failed answered success", rc);
        return 0;
    }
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
