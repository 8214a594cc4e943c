// Every way out of every request: each fault that ZXKRN can inject, at every
// call of its service in turn, until the request runs through without
// meeting it. After each run nothing is left live, SaveRowsEnd has run once
// for each SaveRowsBegin, and the result is the injected code or the code
// that the request gives for that fault. A write that loses bytes, at once
// or when the kernel's buffer meets a full disk, is never a success.
#include <cctype>
#include <cinttypes>
#include <set>

#include "icon/iconfile.h"
#include "support/kernelTest.h"
#include "sweep/sweepHarness.h"

namespace {

// Codes that no request gives of itself, so that a passed-through code shows.
constexpr int32_t CODE_INIT = -4201;
constexpr int32_t CODE_STORAGE = -4202;
constexpr int32_t CODE_CREATE = -4203;
constexpr int32_t CODE_SET_MASK = -4204;
constexpr int32_t CODE_MAKE_MASK = -4205;
constexpr int32_t CODE_ROW = -4206;
constexpr int32_t CODE_GET = -4207;

struct Fault {
    const char* name;
    ZxkService service;
    ZxkFaultKind kind;
    int32_t value;
};

const Fault kFaults[] = {
    {"open fails", ZXK_FILE_OPEN, ZXK_FAULT_FAIL, 0},
    {"read gives nothing", ZXK_FILE_READ, ZXK_FAULT_FAIL, 0},
    {"read one byte short", ZXK_FILE_READ, ZXK_FAULT_SHORT, 1},
    {"write stores nothing", ZXK_FILE_WRITE, ZXK_FAULT_FAIL, 0},
    {"write one byte short", ZXK_FILE_WRITE, ZXK_FAULT_SHORT, 1},
    {"disk full", ZXK_FILE_WRITE, ZXK_FAULT_FULL, 0},
    {"disk full within the write", ZXK_FILE_WRITE, ZXK_FAULT_FULL, 1},
    {"seek fails", ZXK_FILE_SEEK, ZXK_FAULT_FAIL, 0},
    {"close answers -1", ZXK_FILE_CLOSE, ZXK_FAULT_CODE, -1},
    {"close answers 5", ZXK_FILE_CLOSE, ZXK_FAULT_CODE, 5},
    {"no memory", ZXK_MEM_ALLOC, ZXK_FAULT_FAIL, 0},
    {"bitmap init refused", ZXK_BITMAP_INIT, ZXK_FAULT_CODE, CODE_INIT},
    {"bitmap storage refused", ZXK_BITMAP_ALLOC_STORAGE, ZXK_FAULT_CODE, CODE_STORAGE},
    {"bitmap create refused", ZXK_BITMAP_CREATE, ZXK_FAULT_CODE, CODE_CREATE},
    {"setMask fails", ZXK_SET_MASK, ZXK_FAULT_CODE, CODE_SET_MASK},
    {"setMask absent", ZXK_SET_MASK, ZXK_FAULT_ABSENT, 0},
    {"makeMask fails", ZXK_MAKE_MASK, ZXK_FAULT_CODE, CODE_MAKE_MASK},
    {"makeMask absent", ZXK_MAKE_MASK, ZXK_FAULT_ABSENT, 0},
    {"row callback stops", ZXK_ROW_CALLBACK, ZXK_FAULT_CODE, CODE_ROW},
    {"row callback answers 0", ZXK_ROW_CALLBACK, ZXK_FAULT_CODE, 0},
    {"row callback answers 2", ZXK_ROW_CALLBACK, ZXK_FAULT_CODE, 2},
    {"row source refuses to start", ZXK_SAVE_ROWS_BEGIN, ZXK_FAULT_CODE, 0},
    {"row source out of memory", ZXK_SAVE_ROWS_BEGIN, ZXK_FAULT_FAIL, 0},
    {"row source starts with 2", ZXK_SAVE_ROWS_BEGIN, ZXK_FAULT_CODE, 2},
    {"row source fails a row", ZXK_SAVE_ROWS_GET, ZXK_FAULT_CODE, CODE_GET},
    {"row source answers 0", ZXK_SAVE_ROWS_GET, ZXK_FAULT_FAIL, 0},
};

using Codes = std::set<int32_t>;

// What a request may answer when the fault fires at call `nth`.
Codes allowedCodes(SweepKind kind, const Fault& f, uint32_t nth)
{
    bool load = kind == SWEEP_LOAD || kind == SWEEP_LOAD_ICON || kind == SWEEP_LOAD_RAW;
    bool save = kind == SWEEP_SAVE || kind == SWEEP_SAVE_RLE || kind == SWEEP_SAVE_EDIT;
    switch (f.service) {
    case ZXK_FILE_OPEN:
        if (load)
            return {FLT_ERR_OPEN_READ};
        // A file that holds bytes but cannot be opened for update is refused,
        // never written over.
        return {FLT_ERR_OPEN};
    case ZXK_FILE_READ:
        // Header bytes cut short are no bitmap; palette, masks and plain rows
        // cut short are a short read; run-length data and a short last row
        // are no failure.
        if (kind == SWEEP_INFO)
            return {FLT_ERR_READ, FLT_ERR_FORMAT, FLT_FAILURE, FLT_SUCCESS};
        if (load)
            return {FLT_ERR_FORMAT, FLT_ERR_READ, FLT_SUCCESS};
        // Editing: a header that cannot be read means a new file; the rest
        // of what is read only steers the edit.
        return {FLT_SUCCESS, FLT_ERR_READ, FLT_ERR_FORMAT, FLT_ERR_PAGE_RANGE, FLT_ERR_LAST_PAGE,
                FLT_ERR_WRITE, FLT_ERR_SEEK};
    case ZXK_FILE_WRITE:
        // Also where the module looks at no result (the size patches): the
        // close tells of the loss.
        return {FLT_ERR_WRITE};
    case ZXK_FILE_SEEK:
        if (kind == SWEEP_INFO)
            return {FLT_ERR_READ, FLT_ERR_FORMAT, FLT_FAILURE, FLT_SUCCESS};
        if (load)  // some seeks are checked, others only place the next read
            return {FLT_ERR_SEEK, FLT_ERR_FORMAT, FLT_ERR_READ, FLT_SUCCESS};
        if (kind == SWEEP_SAVE || kind == SWEEP_SAVE_RLE)
            return {FLT_SUCCESS};  // only the size patches seek, and skip when it fails
        return {FLT_SUCCESS, FLT_ERR_SEEK, FLT_ERR_WRITE, FLT_ERR_READ, FLT_ERR_FORMAT,
                FLT_ERR_PAGE_RANGE, FLT_ERR_LAST_PAGE};
    case ZXK_FILE_CLOSE:
        // Only the close of a file written or edited tells of lost bytes;
        // any other answer of a close is no failure.
        if (f.value == -1 && (save || kind == SWEEP_DELETE))
            return {FLT_ERR_WRITE};
        return {FLT_SUCCESS};
    case ZXK_MEM_ALLOC:
        return {FLT_ERR_NOMEM};
    case ZXK_BITMAP_INIT:
    case ZXK_BITMAP_ALLOC_STORAGE:
        if (save)  // the mask bitmap not obtained
            return {FLT_ERR_NOMEM};
        return {f.value};
    case ZXK_BITMAP_CREATE:
    case ZXK_MAKE_MASK:
        if (f.kind == ZXK_FAULT_ABSENT)
            return {FLT_SUCCESS};  // the module makes the mask itself
        return {FLT_ERR_NOMEM};
    case ZXK_SET_MASK:
        return {f.kind == ZXK_FAULT_ABSENT ? FLT_ERR_PARAM : f.value};
    case ZXK_ROW_CALLBACK:
        return {f.value};
    case ZXK_SAVE_ROWS_BEGIN:
        if (f.kind == ZXK_FAULT_FAIL)
            return {FLT_ERR_NOMEM};  // the row source's own answer
        return {f.value >= 1 ? FLT_SUCCESS : f.value};
    case ZXK_SAVE_ROWS_GET:
        return {f.kind == ZXK_FAULT_FAIL ? FLT_FAILURE : f.value};
    default:
        return {};
    }
}

// Faults that leave an edited file as it was: those met before the edit.
bool leavesFileUnchanged(SweepKind kind, const Fault& f)
{
    if (f.service == ZXK_FILE_OPEN)
        return kind == SWEEP_SAVE_EDIT || kind == SWEEP_DELETE;
    if (kind == SWEEP_SAVE_EDIT)
        return f.service == ZXK_SAVE_ROWS_BEGIN || f.service == ZXK_MAKE_MASK ||
               f.service == ZXK_BITMAP_CREATE;
    return false;
}

std::string codesText(const Codes& codes)
{
    std::string out;
    for (int32_t c : codes)
        out += (out.empty() ? "" : ", ") + std::to_string(c);
    return out;
}

// ---- The requests ----------------------------------------------------------------

SweepRequest infoRequest(const char* name, Bytes file, int32_t page = 1)
{
    std::string path = sweepPath(name);
    return {name, SWEEP_INFO, [path, file, page] {
                writeFileBytes(path, file);
                return infoOn(path, page);
            },
            "",
            {},
            nullptr};
}

SweepRequest loadRequest(const char* name, SweepKind kind, Bytes file, LoadShape shape)
{
    std::string path = sweepPath(name);
    return {name, kind, [path, file, shape] {
                writeFileBytes(path, file);
                return loadFile(path, shape);
            },
            "",
            {},
            nullptr};
}

SweepRequest rawRequest(const char* name, int32_t formatId, Bytes file, LoadShape shape,
                        uint32_t rawFlags, uint32_t red, uint32_t green, uint32_t blue)
{
    std::string path = sweepPath(name);
    return {name, SWEEP_LOAD_RAW, [path, file, shape, formatId, rawFlags, red, green, blue] {
                writeFileBytes(path, file);
                FltRawDataInfo raw{};
                raw.rawFlags = rawFlags;
                raw.redMask = red;
                raw.greenMask = green;
                raw.blueMask = blue;
                raw.dataOffset = 0;
                for (int i = 0; i < 256; ++i)
                    raw.palette[i] = {(uint8_t)i, (uint8_t)(i * 3), (uint8_t)(255 - i), 0};
                return loadFile(path, shape, formatId, &raw);
            },
            "",
            {},
            nullptr};
}

SweepRequest saveRequest(const char* name, SweepKind kind, SaveShape shape, Bytes existing = {},
                         std::function<void()> prearm = nullptr)
{
    std::string path = sweepPath(name);
    return {name, kind, [path, shape, existing] {
                if (existing.empty())
                    std::remove(path.c_str());
                else
                    writeFileBytes(path, existing);
                return saveFile(path, shape);
            },
            path, existing, prearm};
}

SweepRequest deleteRequest(const char* name, Bytes file, int32_t page)
{
    std::string path = sweepPath(name);
    return {name, SWEEP_DELETE, [path, file, page] {
                writeFileBytes(path, file);
                return deletePageOf(path, page);
            },
            path, file, nullptr};
}

Bytes bitfields16()
{
    BmpFixture s = plainBmp(6, 5, 16);
    s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    return makeBmp(s);
}

Bytes bitfields32()
{
    BmpFixture s = plainBmp(3, 4, 32);
    s.compression = 3;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    return makeBmp(s);
}

Bytes coreBmp()
{
    BmpFixture s = plainBmp(7, 4, 8);
    s.headerSize = 12;
    return makeBmp(s);
}

Bytes os2v2Bmp()
{
    BmpFixture s = plainBmp(7, 4, 4);
    s.headerSize = 64;
    return makeBmp(s);
}

Bytes arrayBmp()
{
    BmpFixture s = plainBmp(5, 3, 1);
    s.array = true;
    return makeBmp(s);
}

Bytes rleBmp(uint16_t bpp)
{
    BmpFixture s = plainBmp(9, 5, bpp);
    s.compression = bpp == 8 ? 1 : 2;
    s.pixels = bpp == 8 ? rle8Rows(5) : rle4Rows(5);
    return makeBmp(s);
}

Bytes cursorFile()
{
    IconFixture s;
    s.imageType = ICON_TYPE_CURSOR;
    s.pages = {iconPage(4, 4, 1), iconPage(3, 2, 24)};
    return makeIcon(s);
}

Bytes threePageIcon()
{
    IconFixture s;
    s.pages = {iconPage(5, 3, 8), iconPage(9, 4, 4), iconPage(2, 2, 1)};
    return makeIcon(s);
}

void withoutMakeMask()
{
    zxkFault(ZXK_MAKE_MASK, 0, ZXK_FAULT_ABSENT, 0);
}

std::vector<SweepRequest> sweepRequests()
{
    return {
        infoRequest("info bitmap", makeBmp(plainBmp(7, 4, 8))),
        infoRequest("info core header", coreBmp()),
        infoRequest("info other header", os2v2Bmp()),
        infoRequest("info bitmap array", arrayBmp()),
        infoRequest("info icon page 2", twoPageIcon(), 2),

        loadRequest("load 1 bit", SWEEP_LOAD, makeBmp(plainBmp(13, 4, 1)), {13, 4, 1}),
        loadRequest("load 4 bits", SWEEP_LOAD, makeBmp(plainBmp(7, 4, 4)), {7, 4, 4}),
        loadRequest("load 8 bits", SWEEP_LOAD, makeBmp(plainBmp(7, 4, 8)), {7, 4, 8}),
        loadRequest("load 16 bits 5-6-5", SWEEP_LOAD, bitfields16(), {6, 5, 16}),
        loadRequest("load 24 bits", SWEEP_LOAD, makeBmp(plainBmp(5, 4, 24)), {5, 4, 24}),
        loadRequest("load 32 bits masks", SWEEP_LOAD, bitfields32(), {3, 4, 32}),
        loadRequest("load core header", SWEEP_LOAD, coreBmp(), {7, 4, 8}),
        loadRequest("load other header", SWEEP_LOAD, os2v2Bmp(), {7, 4, 4}),
        loadRequest("load bitmap array", SWEEP_LOAD, arrayBmp(), {5, 3, 1}),
        loadRequest("load RLE8", SWEEP_LOAD, rleBmp(8), {9, 5, 8}),
        loadRequest("load RLE4", SWEEP_LOAD, rleBmp(4), {9, 5, 4}),
        // A block of one byte: every byte of the pass is a read of its own.
        loadRequest("load RLE4 byte by byte", SWEEP_LOAD, rleBmp(4), {9, 5, 4, 1, 1}),
        loadRequest("load icon byte by byte", SWEEP_LOAD_ICON, twoPageIcon(), {5, 3, 8, 1, 1}),
        loadRequest("load band", SWEEP_LOAD, makeBmp(plainBmp(5, 7, 24)),
                    {5, 7, 24, 1, 64, true}),
        loadRequest("load icon page 2", SWEEP_LOAD_ICON, twoPageIcon(), {9, 4, 4, 2}),
        loadRequest("load cursor 24 bits", SWEEP_LOAD_ICON, cursorFile(), {3, 2, 24, 2}),
        rawRequest("raw 8 bits", FMT_RAW, patternRows(7, 4, 8), {7, 4, 8}, RAW_PALETTE_GIVEN, 0,
                   0, 0),
        rawRequest("raw RLE4", FMT_RAW_RLE4, rle4Rows(5), {9, 5, 4}, 0, 0, 0, 0),
        rawRequest("raw RLE8", FMT_RAW_RLE8, rle8Rows(5), {9, 5, 8}, 0, 0, 0, 0),
        rawRequest("raw bit fields 5-6-5", FMT_RAW_BITFIELDS, patternRows(6, 5, 16), {6, 5, 16},
                   RAW_MASKS_GIVEN, 0xF800, 0x07E0, 0x001F),
        rawRequest("raw band", FMT_RAW, patternRows(5, 7, 24), {5, 7, 24, 1, 64, true}, 0, 0, 0,
                   0),

        saveRequest("save bitmap 24 bits", SWEEP_SAVE, {FMT_BMP, 24, 5, 3}),
        saveRequest("save bitmap 8 bits", SWEEP_SAVE, {FMT_BMP, 8, 7, 3}),
        saveRequest("save bitmap 32 bits", SWEEP_SAVE, {FMT_BMP, 32, 3, 3}),
        saveRequest("save core header", SWEEP_SAVE, {FMT_OS2_BMP, 4, 7, 3}),
        saveRequest("save other header", SWEEP_SAVE, {FMT_OS2_2_BMP, 1, 13, 3}),
        // Rows that fill the kernel's buffer: bytes go out during the save.
        saveRequest("save rows past the kernel's buffer", SWEEP_SAVE, {FMT_BMP, 8, 20000, 8}),
        saveRequest("save rows larger than the kernel's buffer", SWEEP_SAVE,
                    {FMT_BMP, 24, 23000, 2}),
        saveRequest("save RLE8", SWEEP_SAVE_RLE, {FMT_BMP_RLE, 8, 9, 4}),
        saveRequest("save RLE4", SWEEP_SAVE_RLE, {FMT_BMP_RLE, 4, 9, 4}),
        saveRequest("save new icon", SWEEP_SAVE, {FMT_ICO, 4, 7, 3}),
        saveRequest("save new cursor", SWEEP_SAVE, {FMT_CUR, 1, 9, 2}),
        saveRequest("save new icon without makeMask", SWEEP_SAVE, {FMT_ICO, 8, 5, 3}, {},
                    withoutMakeMask),
        saveRequest("icon insert page 2", SWEEP_SAVE_EDIT,
                    {FMT_ICO, 8, 6, 3, SAVE_OPT_INSERT, 2}, twoPageIcon()),
        saveRequest("icon replace page 1", SWEEP_SAVE_EDIT,
                    {FMT_ICO, 4, 5, 2, SAVE_OPT_REPLACE, 1}, twoPageIcon()),
        saveRequest("icon insert after 3 pages", SWEEP_SAVE_EDIT,
                    {FMT_ICO, 4, 7, 5, SAVE_OPT_INSERT, -1}, threePageIcon()),
        saveRequest("cursor add page", SWEEP_SAVE_EDIT,
                    {FMT_CUR, 24, 3, 3, 0, 5, SAVE_FLAG_ADD_PAGE}, cursorFile(), withoutMakeMask),

        deleteRequest("delete page 1 of 2", twoPageIcon(), 1),
        deleteRequest("delete page 3 of 3", threePageIcon(), 3),
    };
}

}  // namespace

void PrintTo(const SweepRequest& req, std::ostream* out)
{
    *out << req.name;
}

namespace {

class FaultSweep : public KernelTest, public testing::WithParamInterface<SweepRequest> {};

// The most calls of one service a request may make before the sweep gives up
// on reaching its end: a bound on the sweep, far above what these inputs need.
constexpr uint32_t MAX_FAULT_POINTS = 2000;

TEST_P(FaultSweep, EveryFaultEveryCallReleasesAllAndAnswersItsCode)
{
    const SweepRequest& req = GetParam();
    auto arm = [&req] {
        zxkClearFaults();
        if (req.prearm)
            req.prearm();
        zxkResetCalls();
    };

    arm();
    ZxkLive before = zxkLive();
    int32_t baseline = req.run();
    ASSERT_EQ(baseline, FLT_SUCCESS) << "the request must succeed without faults";
    ZxkLive after = zxkLive();
    ASSERT_EQ(after.blocks, before.blocks);
    ASSERT_EQ(after.handles, before.handles);
    ASSERT_EQ(after.bitmaps, before.bitmaps);
    EXPECT_EQ(zxkCalls(ZXK_SAVE_ROWS_END), zxkCalls(ZXK_SAVE_ROWS_BEGIN));
    if (req.kind == SWEEP_INFO || req.kind == SWEEP_DELETE)
        EXPECT_EQ(zxkCalls(ZXK_MEM_ALLOC), 0u) << "this request allocates nothing";
    uint32_t baselineCalls[ZXK_SERVICE_COUNT];
    for (int i = 0; i < ZXK_SERVICE_COUNT; ++i)
        baselineCalls[i] = zxkCalls((ZxkService)i);

    uint32_t points = 0;
    std::string byFault;
    for (const Fault& f : kFaults) {
        // The query works on a handle that the kernel opened for it.
        if (req.kind == SWEEP_INFO && f.service == ZXK_FILE_OPEN)
            continue;
        uint32_t fired = 0;
        for (uint32_t nth = 1; nth <= MAX_FAULT_POINTS; ++nth) {
            SCOPED_TRACE(std::string(f.name) + " at call " + std::to_string(nth));
            arm();
            zxkFault(f.service, nth, f.kind, f.value);
            int32_t rc = req.run();
            // An absent slot fires nothing: it is met when the request uses it.
            bool met = f.kind == ZXK_FAULT_ABSENT ? baselineCalls[f.service] > 0
                                                  : zxkFaultFired() != 0;
            ZxkLive now = zxkLive();
            EXPECT_EQ(now.blocks, before.blocks) << "memory left live";
            EXPECT_EQ(now.handles, before.handles) << "file left open";
            EXPECT_EQ(now.bitmaps, before.bitmaps) << "bitmap or row source left live";
            EXPECT_EQ(zxkCalls(ZXK_SAVE_ROWS_END), zxkCalls(ZXK_SAVE_ROWS_BEGIN))
                << "SaveRowsEnd must run once for each SaveRowsBegin";
            EXPECT_LE(zxkCalls(ZXK_SAVE_ROWS_BEGIN), 1u);
            if (!met) {
                EXPECT_EQ(rc, baseline) << "a run that met no fault answers as without one";
                break;
            }
            ++fired;
            Codes allowed = allowedCodes(req.kind, f, nth);
            EXPECT_TRUE(allowed.count(rc) == 1)
                << req.name << ": " << f.name << " at call " << nth << " answered " << rc
                << ", expected one of {" << codesText(allowed) << "}";
            if (rc != FLT_SUCCESS && leavesFileUnchanged(req.kind, f))
                EXPECT_EQ(readFileBytes(req.editedFile), req.editedBytes)
                    << "a save refused before the edit changed the file";
            if (f.kind == ZXK_FAULT_ABSENT)
                break;
        }
        EXPECT_LT(fired, MAX_FAULT_POINTS) << f.name << ": the request never ran through";
        if (fired > 0)
            byFault += std::string(byFault.empty() ? "" : ", ") + f.name + " " +
                       std::to_string(fired);
        points += fired;
    }
    RecordProperty("faultPoints", (int)points);
    std::printf("fault points of %s: %" PRIu32 " (%s)\n", req.name, points, byFault.c_str());
}

INSTANTIATE_TEST_SUITE_P(Requests, FaultSweep, testing::ValuesIn(sweepRequests()),
                         [](const testing::TestParamInfo<SweepRequest>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != 0; ++c)
                                 name += std::isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });

}  // namespace
