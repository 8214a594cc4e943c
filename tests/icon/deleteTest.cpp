// Cutting a page's entry out of an icon or cursor file in place, and the
// region move beneath it.
#include "icon/edit.h"
#include "support/bmpBuilder.h"
#include "support/kernelTest.h"
#include "write/saveHarness.h"

namespace {

// Fixture for the tests of moving the end of a file to another offset. They write a generated
// file, run the move through moveTail and compare the bytes left with ones worked out from the
// original. Counts of service calls show how the move splits its work, and a fault on the nth call
// of a service shows which error a failing step reports.
class FileMoveTail : public KernelTest {};
// Fixture for the tests of fltDeletePage on whole files. A deletion checks the directory, moves
// everything behind the entry 16 bytes down, cuts the file, then rewrites the header and each
// entry left. The call numbers in the fault tables follow that order, so a change of order in the
// deletion means renumbering them.
class DeletePage : public KernelTest {};

// Bytes that show up a misplaced move. i * 131 alone repeats after 256 bytes, so i >> 8 is added:
// byte 0 and byte 1024 differ by 4, and a chunk written to the place of another cannot compare
// equal by chance.
Bytes patterned(size_t count, uint32_t seed)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = (uint8_t)((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return b;
}

// Runs one move on a handle of its own and closes it before returning, so the caller reads the
// file back with the move finished. The handle needs both reading and writing, as the move copies
// within one file.
int32_t moveTail(const std::string& path, uint32_t from, uint32_t to)
{
    int32_t file = krnFileOpen(path.c_str(), KRN_OPEN_READ_WRITE, KRN_PERM_READ);
    EXPECT_NE(file, -1);
    int32_t rc = fileMoveTail(file, from, to);
    krnFileClose(file);
    return rc;
}

// One move, used for both directions: to lies below from when the file shortens and above it when
// the file grows.
struct MoveCase {
    const char* name;
    uint32_t from;
    uint32_t to;
    uint32_t tail;   // bytes from `from` to the end
    uint32_t reads;  // reads the move makes
};

// Shortening reads until a chunk comes back less than full, so the count is tail / 1024 + 1: 1023
// bytes take one read, 1024 take two, and 3572 take four. An empty tail still costs the one read
// that finds the end.
const MoveCase kShortenCases[] = {
    {"nothing behind from", 100, 84, 0, 1},
    {"one byte", 22, 6, 1, 1},
    {"less than a chunk", 22, 6, 1023, 1},
    {"exactly a chunk: one further read gives nothing", 22, 6, 1024, 2},
    {"a chunk and a byte", 22, 6, 1025, 2},
    {"several chunks", 38, 22, 3 * 1024 + 500, 4},
    {"distance longer than a chunk", 3000, 6, 2500, 3},
    {"to the start", 16, 0, 2048, 3},
};

TEST_F(FileMoveTail, ShorteningMovesTheTailDownAndCutsTheFile)
{
    std::string path = testFilePath(".bin");
    for (const MoveCase& c : kShortenCases) {
        SCOPED_TRACE(c.name);
        // The tail length doubles as the seed, so the cases do not share their contents.
        Bytes before = patterned(c.from + c.tail, c.tail);
        writeFileBytes(path, before);
        zxkResetCalls();
        EXPECT_EQ(moveTail(path, c.from, c.to), FLT_SUCCESS);
        EXPECT_EQ(zxkCalls(ZXK_FILE_READ), c.reads);
        // What should remain is the bytes before the target offset followed at once by the tail.
        // The bytes between to and from are gone, and comparing whole files also proves the length
        // was cut.
        Bytes want(before.begin(), before.begin() + c.to);
        want.insert(want.end(), before.begin() + c.from, before.end());
        EXPECT_EQ(readFileBytes(path), want);
    }
}

// Growing knows the tail length beforehand and reads only what is there, so the count is the tail
// divided by 1024, rounded up: 0 bytes take no read, 1024 take one and 1500 take two.
const MoveCase kGrowCases[] = {
    {"nothing behind from", 100, 116, 0, 0},
    {"one byte", 6, 22, 1, 1},
    {"a chunk", 6, 22, 1024, 1},
    {"two chunks and 952 bytes", 22, 38, 2 * 1024 + 952, 3},
    {"distance longer than a chunk", 6, 3006, 2500, 3},
    {"from the start", 0, 16, 1500, 2},
};

// The tail must be moved from its end backwards here. With a distance of 16, writing the first
// chunk first would overwrite the start of the second before it was read.
TEST_F(FileMoveTail, GrowingMovesTheTailUpFromTheBack)
{
    std::string path = testFilePath(".bin");
    for (const MoveCase& c : kGrowCases) {
        SCOPED_TRACE(c.name);
        Bytes before = patterned(c.from + c.tail, c.tail + 1);
        writeFileBytes(path, before);
        zxkResetCalls();
        EXPECT_EQ(moveTail(path, c.from, c.to), FLT_SUCCESS);
        EXPECT_EQ(zxkCalls(ZXK_FILE_READ), c.reads) << "one read a chunk";
        Bytes after = readFileBytes(path);
        // The file grows by exactly the distance. The size is asserted, not just expected, since
        // the slices below are taken at offsets that need the longer file.
        uint32_t distance = c.to - c.from;
        ASSERT_EQ(after.size(), before.size() + distance);
        // Only the bytes before from and the moved tail are compared; what the gap between from
        // and to holds is left open.
        EXPECT_EQ(slice(after, 0, c.from), slice(before, 0, c.from));
        EXPECT_EQ(slice(after, c.to, c.tail), slice(before, c.from, c.tail));
    }
}

// Stopped after its first chunk, a growing move shows which chunk went
// first: the 1024 bytes that end the file, now 16 bytes further on.
TEST_F(FileMoveTail, GrowingMovesTheLastChunkFirst)
{
    std::string path = testFilePath(".bin");
    // The file is 3022 bytes long. Its last chunk, bytes 1998 to 3021, should land at 2014 to
    // 3037.
    const uint32_t from = 22, tail = 2 * 1024 + 952, length = from + tail;
    Bytes before = patterned(length, 5);
    writeFileBytes(path, before);
    // The second read fails, so exactly one chunk has been moved when the call returns.
    zxkFault(ZXK_FILE_READ, 2, ZXK_FAULT_FAIL, 0);
    EXPECT_EQ(moveTail(path, from, from + 16), FLT_ERR_READ);
    Bytes after = readFileBytes(path);
    ASSERT_EQ(after.size(), length + 16);
    EXPECT_EQ(slice(after, length + 16 - 1024, 1024), slice(before, length - 1024, 1024));
    // Everything below 2014 must still be the original, which rules out that the first chunk went
    // first.
    EXPECT_EQ(slice(after, 0, length - 1024 + 16), slice(before, 0, length - 1024 + 16));
}

// A distance of zero must return before any transfer, so neither reads nor writes are counted.
TEST_F(FileMoveTail, EqualOffsetsTouchNothing)
{
    std::string path = testFilePath(".bin");
    Bytes before = patterned(3000, 3);
    writeFileBytes(path, before);
    zxkResetCalls();
    EXPECT_EQ(moveTail(path, 40, 40), FLT_SUCCESS);
    EXPECT_EQ(zxkCalls(ZXK_FILE_READ), 0u);
    EXPECT_EQ(zxkCalls(ZXK_FILE_WRITE), 0u);
    EXPECT_EQ(readFileBytes(path), before);
}

// Each step of a move has its own error: a short read, a short write and a seek that fails or ends
// at another offset must not be mistaken for one another, nor for success.
TEST_F(FileMoveTail, FailedTransferIsReported)
{
    struct FailCase {
        const char* name;
        uint32_t from;
        uint32_t to;
        ZxkService service;
        // Which call of the service is hit, counted from 1 after the reset.
        uint32_t nth;
        ZxkFaultKind kind;
        int32_t want;
    };
    const FailCase cases[] = {
        {"grow: read short", 6, 22, ZXK_FILE_READ, 2, ZXK_FAULT_SHORT, FLT_ERR_READ},
        {"grow: lengthening write short", 6, 22, ZXK_FILE_WRITE, 1, ZXK_FAULT_SHORT, FLT_ERR_WRITE},
        {"grow: chunk write fails", 6, 22, ZXK_FILE_WRITE, 3, ZXK_FAULT_FAIL, FLT_ERR_WRITE},
        {"grow: seek fails", 6, 22, ZXK_FILE_SEEK, 2, ZXK_FAULT_FAIL, FLT_ERR_SEEK},
        {"shorten: write short", 22, 6, ZXK_FILE_WRITE, 2, ZXK_FAULT_SHORT, FLT_ERR_WRITE},
        {"shorten: seek lands elsewhere", 22, 6, ZXK_FILE_SEEK, 2, ZXK_FAULT_CODE, FLT_ERR_SEEK},
        {"shorten: chunk read short", 22, 6, ZXK_FILE_READ, 2, ZXK_FAULT_SHORT, FLT_ERR_READ},
        {"shorten: last chunk read short", 22, 6, ZXK_FILE_READ, 3, ZXK_FAULT_SHORT, FLT_ERR_READ},
    };
    std::string path = testFilePath(".bin");
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, since a move that stops halfway leaves the file changed.
        // With 3000 bytes, either direction needs three chunks, so there is a second and a third
        // call to hit.
        writeFileBytes(path, patterned(3000, 9));
        zxkClearFaults();
        zxkResetCalls();
        // The last argument depends on the kind: for a short transfer it is the number of bytes
        // missing, for a code it is the answer given, here an offset of 7 that no seek of these
        // moves asks for.
        zxkFault(c.service, c.nth, c.kind, c.kind == ZXK_FAULT_SHORT ? 1000 : 7);
        EXPECT_EQ(moveTail(path, c.from, c.to), c.want);
        EXPECT_TRUE(zxkFaultFired());
    }
}

// An icon file whose page i has an image block of blockBytes[i] bytes.
Bytes iconFile(std::initializer_list<size_t> blockBytes, uint16_t imageType = 1)
{
    IconFixture icon{.imageType = imageType};
    uint32_t seed = 1;
    for (size_t n : blockBytes) {
        IconPageFixture page{};
        // Sizes differ from page to page (3 by 5, then 6 by 10), so an entry left in the wrong
        // slot is noticed.
        page.entryWidth = (uint8_t)(seed * 3);
        page.entryHeight = (uint8_t)(seed * 5);
        page.colorCount = 16;
        // The seed advances here, after the entry fields have used it, so page n carries pattern
        // n.
        page.rawBlock = patterned(n, seed++);
        icon.pages.push_back(page);
    }
    return makeIcon(icon);
}

// The file that deleting `page` from `before` should leave.
Bytes withoutEntry(const Bytes& before, uint32_t page)
{
    // The page count is the third 16-bit word of the 6-byte header.
    uint32_t count = u16At(before, 4);
    Bytes out = slice(before, 0, 6);
    out[4] = (uint8_t)(count - 1);
    out[5] = (uint8_t)((count - 1) >> 8);
    for (uint32_t i = 1; i <= count; ++i) {
        if (i == page)
            continue;
        // Entry i starts at 6 + 16 * (i - 1), which is 16 * i - 10: page 1 at 6, page 2 at 22.
        Bytes entry = slice(before, 16 * i - 10, 16);
        // The image offset is the last 4 bytes of an entry. The directory is one entry shorter, so
        // every image starts 16 bytes earlier, including those of pages before the deleted one.
        putU32le(entry.data(), 12, getU32le(entry.data(), 12) - 16);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    // The image data is kept whole, the deleted page's block included: only its entry goes. The
    // length asked for runs past the end, so slice has to stop there.
    Bytes data = slice(before, 6 + 16 * count, before.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Goes through the public entry point, so the page checks, the edit and the closing of the file
// are all covered by the one result.
int32_t deletePageOf(const std::string& path, int32_t page)
{
    FltDeletePageParams params{};
    params.fileName = path.c_str();
    params.pageNumber = page;
    return fltDeletePage(&params);
}

// First, middle and last pages are cut, since the entries before the cut stay in place while those
// behind it move, yet the offsets of both must drop by 16.
TEST_F(DeletePage, EntryIsCutAndEveryOtherOffsetLowered)
{
    struct DeleteCase {
        const char* name;
        Bytes file;
        int32_t page;
    };
    const DeleteCase cases[] = {
        {"page 1 of 2", iconFile({100, 200}), 1},
        {"page 2 of 2", iconFile({100, 200}), 2},
        {"last of 3", iconFile({40, 50, 60}), 3},
        {"middle of 3", iconFile({40, 50, 60}), 2},
        {"first of 5, cursor", iconFile({10, 20, 30, 40, 50}, 2), 1},
        {"image data over several chunks", iconFile({1500, 2100, 900}), 2},
        {"exactly one chunk behind the entry", iconFile({1024 - 16 - 6, 0}), 1},
    };
    std::string path = testFilePath(".ico");
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.file);
        EXPECT_EQ(deletePageOf(path, c.page), FLT_SUCCESS);
        Bytes after = readFileBytes(path);
        EXPECT_EQ(after.size(), c.file.size() - 16);
        EXPECT_EQ(after, withoutEntry(c.file, (uint32_t)c.page));
    }
}

// Pages count from 1, and a deletion does not give zero or negative numbers a meaning of their
// own. The only page of a file has its own error, and only when it is the page named: page 2 of 1
// is simply out of range.
TEST_F(DeletePage, PageOutsideTheFileLeavesItUntouched)
{
    struct RangeCase {
        const char* name;
        Bytes file;
        int32_t page;
        int32_t want;
    };
    Bytes noPages = iconFile({});
    const RangeCase cases[] = {
        {"only page", iconFile({30}), 1, FLT_ERR_LAST_PAGE},
        {"page 2 of 1", iconFile({30}), 2, FLT_ERR_PAGE_RANGE},
        {"page 0", iconFile({30}), 0, FLT_ERR_PAGE_RANGE},
        {"page -1", iconFile({30}), -1, FLT_ERR_PAGE_RANGE},
        {"page 0 of 3", iconFile({30, 30, 30}), 0, FLT_ERR_PAGE_RANGE},
        {"page 4 of 3", iconFile({30, 30, 30}), 4, FLT_ERR_PAGE_RANGE},
        {"no pages, page 1", noPages, 1, FLT_ERR_PAGE_RANGE},
        {"no pages, page 0", noPages, 0, FLT_ERR_PAGE_RANGE},
        {"no pages, page -1", noPages, -1, FLT_ERR_PAGE_RANGE},
        {"no pages, page 2", noPages, 2, FLT_ERR_PAGE_RANGE},
        {"page INT32_MIN", iconFile({30, 30}), INT32_MIN, FLT_ERR_PAGE_RANGE},
    };
    std::string path = testFilePath(".ico");
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.file);
        EXPECT_EQ(deletePageOf(path, c.page), c.want);
        EXPECT_EQ(readFileBytes(path), c.file);
    }
}

// A file that is not an icon or cursor directory, or whose directory does
// not fit it, is never edited.
TEST_F(DeletePage, FileThatIsNoIconDirectoryIsLeftAlone)
{
    Bytes reserved = iconFile({30, 30});
    reserved[0] = 1;
    Bytes type0 = iconFile({30, 30}, 0);
    Bytes type3 = iconFile({30, 30}, 3);
    // 32 bytes: the header, entry 1 and 10 of the 16 bytes of entry 2.
    Bytes cut = slice(iconFile({30, 30}), 0, 6 + 16 + 10);
    Bytes countTooHigh = iconFile({0, 0});
    countTooHigh[4] = 3;  // three entries, but the file ends after two
    Bytes intoDirectory = iconFile({30, 30});
    // The offset field of page 2, at 34, is set to 20, which lies below the directory's end at 38.
    putU32le(intoDirectory.data(), 6 + 16 + 12, 20);
    // A bitmap begins with the letters BM, so its first word is not the zero an icon directory
    // needs.
    Bytes bitmap = makeBmp({.width = 2, .height = 2, .bpp = 24, .pixels = Bytes(16, 7)});
    struct NotIconCase {
        const char* name;
        Bytes file;
    };
    const NotIconCase cases[] = {
        {"reserved word 1", reserved},
        {"type 0", type0},
        {"type 3", type3},
        {"directory cut short", cut},
        {"count past the end", countTooHigh},
        {"entry pointing into the directory", intoDirectory},
        {"a bitmap file", bitmap},
        {"four bytes", {0, 0, 1, 0}},
        {"empty", {}},
    };
    std::string path = testFilePath(".ico");
    for (const NotIconCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.file);
        // The format is judged before the page number, so both pages give the same error.
        for (int32_t page : {1, 2}) {
            EXPECT_EQ(deletePageOf(path, page), FLT_ERR_FORMAT);
            EXPECT_EQ(readFileBytes(path), c.file);
        }
    }
}

// A read that returns less than asked within the file's length is a read error, not a format error
// and not the end of the data. Reads run: header, three entries, one chunk of the move, header
// again, then the entries left.
TEST_F(DeletePage, ShortReadStopsTheEdit)
{
    struct ReadCase {
        const char* name;
        uint32_t nth;
        int32_t bytesFewer;
        // False while only checks have run; the file must then be unchanged. From the move on, its
        // contents are left open.
        bool touched;
    };
    const ReadCase cases[] = {
        {"header", 1, 1, false},
        {"an entry while checking", 3, 1, false},
        {"the move: a short chunk is no end of file", 5, 1000, true},
        {"header again after the move", 6, 1, true},
        {"an entry while lowering offsets", 7, 1, true},
    };
    std::string path = testFilePath(".ico");
    Bytes file = iconFile({50, 60, 70});
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, file);
        zxkClearFaults();
        zxkResetCalls();
        zxkFault(ZXK_FILE_READ, c.nth, ZXK_FAULT_SHORT, c.bytesFewer);
        EXPECT_EQ(deletePageOf(path, 2), FLT_ERR_READ);
        EXPECT_TRUE(zxkFaultFired());
        if (!c.touched)
            EXPECT_EQ(readFileBytes(path), file);
    }
}

// Page 3 of 3 is deleted, so two entries remain to be rewritten and writes 3, 4 and 5 are the
// header and those two.
TEST_F(DeletePage, ShortWriteIsReported)
{
    struct WriteCase {
        const char* name;
        uint32_t nth;  // the move writes one chunk, then cuts
    };
    const WriteCase cases[] = {
        {"header", 3},
        {"first entry", 4},
        {"second entry", 5},
    };
    std::string path = testFilePath(".ico");
    Bytes file = iconFile({50, 60, 70});
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, file);
        zxkClearFaults();
        zxkResetCalls();
        zxkFault(ZXK_FILE_WRITE, c.nth, ZXK_FAULT_SHORT, 2);
        EXPECT_EQ(deletePageOf(path, 3), FLT_ERR_WRITE);
        EXPECT_TRUE(zxkFaultFired());
    }
    // The same deletion without a fault pins the numbering: a chunk, the cut, the header and two
    // entries make five writes.
    zxkClearFaults();
    zxkResetCalls();
    writeFileBytes(path, file);
    EXPECT_EQ(deletePageOf(path, 3), FLT_SUCCESS);
    EXPECT_EQ(zxkCalls(ZXK_FILE_WRITE), 5u);
}

TEST_F(DeletePage, MissingFileCannotBeOpened)
{
    // A file left by an earlier run would spoil the case, so it is removed first; it need not
    // exist.
    std::string path = testFilePath(".missing");
    ::unlink(path.c_str());
    EXPECT_EQ(deletePageOf(path, 1), FLT_ERR_OPEN);
    EXPECT_EQ(fltDeletePage(nullptr), FLT_ERR_PARAM);
}

// Bytes of the deletion that never reach the disk fail it; a close
// answering anything but -1 is no failure.
TEST_F(DeletePage, BytesLostOnTheWayToTheDiskFailTheDeletion)
{
    struct LossCase {
        const char* name;
        ZxkService service;
        uint32_t nth;  // writes: the move's chunk, the cut, the header, entries 1 and 2
        ZxkFaultKind kind;
        // The answer that a close gives; the full disk and failing cases pass 0.
        int32_t value;
        int32_t want;
    };
    const LossCase cases[] = {
        {"disk full from the move", ZXK_FILE_WRITE, 1, ZXK_FAULT_FULL, 0, FLT_ERR_WRITE},
        {"disk full at the header", ZXK_FILE_WRITE, 3, ZXK_FAULT_FULL, 0, FLT_ERR_WRITE},
        {"disk full at the last entry", ZXK_FILE_WRITE, 5, ZXK_FAULT_FULL, 0, FLT_ERR_WRITE},
        {"the cut fails", ZXK_FILE_WRITE, 2, ZXK_FAULT_FAIL, 0, FLT_ERR_WRITE},
        {"close answers -1", ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, -1, FLT_ERR_WRITE},
        {"close answers 0", ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, 0, FLT_SUCCESS},
    };
    std::string path = testFilePath(".ico");
    Bytes file = iconFile({50, 60, 70});
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, file);
        zxkClearFaults();
        zxkResetCalls();
        zxkFault(c.service, c.nth, c.kind, c.value);
        EXPECT_EQ(deletePageOf(path, 3), c.want);
        EXPECT_TRUE(zxkFaultFired());
        // The handle is closed once on each path, failed writes included.
        EXPECT_EQ(zxkCalls(ZXK_FILE_CLOSE), 1u);
        if (c.want == FLT_SUCCESS)
            EXPECT_EQ(readFileBytes(path), withoutEntry(file, 3));
    }
}

// Here the file exists, so the refusal comes from the injected fault alone, and the contents can
// be checked afterwards.
TEST_F(DeletePage, FileThatCannotBeOpenedIsLeftAlone)
{
    std::string path = testFilePath(".ico");
    Bytes file = iconFile({50, 60, 70});
    writeFileBytes(path, file);
    zxkFault(ZXK_FILE_OPEN, 1, ZXK_FAULT_FAIL, 0);
    EXPECT_EQ(deletePageOf(path, 2), FLT_ERR_OPEN);
    EXPECT_EQ(readFileBytes(path), file);
}

}  // namespace
