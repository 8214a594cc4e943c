// fltSave of an icon or cursor page into any existing file (insert or
// replace), with the row source of ZXKRN. The front of the input sets the
// request; the rest is the file.
//  +0 u8 bit 0 insert, bit 1 replace, bit 2 add-page flag, bit 3 cursor
//  +1 s8 page   +2 u8 depth index   +3 u8 width   +4 u8 height (0 means 256)
//  +5 u8 fault, bits 0-2: 1 the row source refuses to start, 2 no mask
//        bitmap, 3 the disk is full from write n on, 4 the update open fails,
//        5 write n fails; bits 3-7: n - 1
//  +6 the file
// A request refused before the file is edited (a depth or size the format
// cannot hold, a file that is no icon directory, a row source or mask that
// cannot be had, a file that holds bytes but cannot be opened for update)
// leaves it byte for byte as it was. A write that lost bytes is never a
// success.
#include "fuzzCommon.h"

constexpr size_t PARAM_BYTES = 6;

enum SaveFault {
    FAULT_NONE,
    FAULT_ROWS,
    FAULT_MASK,
    FAULT_DISK_FULL,
    FAULT_OPEN,
    FAULT_WRITE
};
const int32_t kDepths[8] = {1, 4, 8, 24, 1, 4, 8, 32};

static uint32_t u32At(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A page put into a file leaves everything else in it: the old entries (their
// image offsets 16 higher after an insert), the old images where they were
// (16 bytes on after an insert), and the new image appended at the end.
static void checkEdit(const uint8_t* file, size_t fileBytes, const std::vector<uint8_t>& after)
{
    if (fileBytes < 6 || after.size() < 6)
        fuzzFail("a page was put into a file without a directory");
    uint32_t count = (uint32_t)(file[4] | (file[5] << 8));
    uint32_t newCount = (uint32_t)(after[4] | (after[5] << 8));
    bool insert = newCount == count + 1;
    if ((!insert && newCount != count) || std::memcmp(after.data(), file, 4) != 0)
        fuzzFail("a page save changed the directory header beyond the count");
    size_t oldDirectory = 6 + 16 * (size_t)count;
    size_t newDirectory = 6 + 16 * (size_t)newCount;
    size_t body = fileBytes - oldDirectory;
    if (fileBytes < oldDirectory || after.size() < newDirectory + body ||
        std::memcmp(after.data() + newDirectory, file + oldDirectory, body) != 0)
        fuzzFail("a page save moved or changed the images already in the file");
    // The entries: one new, the others as they were.
    uint32_t shift = insert ? 16 : 0;
    uint32_t changed = 0;
    uint32_t newEntry = 0;
    for (uint32_t entry = 1, old = 1; entry <= newCount; ++entry) {
        const uint8_t* e = after.data() + 16 * entry - 10;
        const uint8_t* o = old <= count ? file + 16 * old - 10 : nullptr;
        bool same = o != nullptr && std::memcmp(e, o, 12) == 0 && u32At(e + 12) == u32At(o + 12) + shift;
        if (same) {
            ++old;
            continue;
        }
        ++changed;
        newEntry = entry;
        if (!insert)
            ++old;
    }
    if (changed != 1)
        fuzzFail("a page save changed other directory entries");
    const uint8_t* e = after.data() + 16 * newEntry - 10;
    uint32_t offset = u32At(e + 12);
    if (offset != fileBytes + shift || u32At(e + 8) != after.size() - offset)
        fuzzFail("the new page's entry does not name the image appended at the end");
}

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
    uint8_t control = takeU8(&in);
    uint32_t fault = control & 7;
    uint32_t nth = (uint32_t)(control >> 3) + 1;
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
    if (fault == FAULT_ROWS)
        zxkFault(ZXK_SAVE_ROWS_BEGIN, 1, ZXK_FAULT_CODE, 0);
    else if (fault == FAULT_MASK)
        zxkFault(ZXK_MAKE_MASK, 1, ZXK_FAULT_CODE, FLT_ERR_NOMEM);
    else if (fault == FAULT_DISK_FULL)
        zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_FULL, 0);
    else if (fault == FAULT_OPEN)
        zxkFault(ZXK_FILE_OPEN, 1, ZXK_FAULT_FAIL, 0);
    else if (fault == FAULT_WRITE)
        zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_FAIL, 0);
    else
        fault = FAULT_NONE;
    bool fired = false;
    int32_t rc = saveChecked(&params, "fltSave (icon page)", &fired);
    zxkBitmapDrop(&source);

    std::vector<uint8_t> after = readWholeFile(name);
    bool unchanged = sameBytes(after, file, fileBytes);
    bool edits = (options.saveOptionFlags & (SAVE_OPT_INSERT | SAVE_OPT_REPLACE)) != 0 || page > 1;
    if (fired && (fault == FAULT_DISK_FULL || fault == FAULT_WRITE)) {
        if (rc != FLT_ERR_WRITE)
            fuzzFail("a save that lost written bytes did not answer FLT_ERR_WRITE", rc);
        return 0;
    }
    if (fired && fault == FAULT_OPEN) {
        // Only an edit of a file that holds nothing goes on to a new file.
        bool newFile = edits && fileBytes == 0;
        if (newFile ? rc != FLT_SUCCESS : rc != FLT_ERR_OPEN || !unchanged)
            fuzzFail("a file that could not be opened for update was not refused as it was", rc);
        return 0;
    }
    if (!fired && fault >= FAULT_DISK_FULL)
        fault = FAULT_NONE;  // the request ended before the fault's call
    uint32_t refusal = fault;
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
    if (rc == FLT_SUCCESS && edits && fileBytes > 0)
        checkEdit(file, fileBytes, after);
    return 0;
}
