// Adding a page to, or replacing a page of, an existing icon or cursor file.
#include <unistd.h>

#include "support/bmpBuilder.h"
#include "icon/iconfile.h"
#include "support/kernelTest.h"
#include "write/saveHarness.h"

namespace {

// Fixture for saves that edit a file already holding pages. Each test writes a file, describes the
// image and options in a SaveCall and compares the result with expectedFile, which builds the
// whole file independently. The row source inside SaveCall records how often it was begun and
// ended and which handles and bitmaps were live at its end.
class IconSavePage : public KernelTest {};

// Fills an image block that the save must carry along unread. The seed shifts the values by 71 a
// page, so blocks of neighbouring pages differ from their first byte.
Bytes patternedBlock(size_t count, uint32_t seed)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = (uint8_t)((i * 29 + seed * 71) & 0xFF);
    return b;
}

// An icon file of pages with raw image blocks of the given sizes.
Bytes existingIcon(std::initializer_list<size_t> blockBytes, uint16_t imageType = 1)
{
    IconFixture icon{.imageType = imageType};
    uint32_t seed = 1;
    for (size_t n : blockBytes) {
        IconPageFixture page{};
        // Width, height and the planes word all depend on the page number, so an entry that was
        // overwritten, repeated or put in the wrong slot differs from its neighbours.
        page.entryWidth = (uint8_t)(10 + seed);
        page.entryHeight = (uint8_t)(20 + seed);
        page.colorCount = 16;
        page.planesOrHotX = (uint16_t)seed;
        page.bitCountOrHotY = 4;
        // Advances the seed only after the fields above have used it.
        page.rawBlock = patternedBlock(n, seed++);
        icon.pages.push_back(page);
    }
    return makeIcon(icon);
}

// The image data block and entry a save of `call` appends.
Bytes expectedBlock(const SaveCall& call)
{
    int32_t w = call.image.width, h = call.image.height, bpp = call.params.bitsPerPixel;
    // The row length is taken from the source's descriptor, so any padding the source declares is
    // part of the stored row.
    uint32_t rowBytes = (uint32_t)call.source.rowDesc.bytesPerLine;
    // The mask has one bit a pixel, with rows padded to 4 bytes: a width of 12 gives 4 bytes, 33
    // gives 8.
    uint32_t maskBytes = ((uint32_t)w + 31) / 32 * 4;
    Bytes out;
    appendLe32(out, 40);
    appendLe32(out, (uint32_t)w);
    // An icon's bitmap header counts the colour rows and the mask rows together, so 3 image rows
    // are recorded as 6.
    appendLe32(out, 2 * (uint32_t)h);
    appendLe16(out, 1);
    appendLe16(out, (uint32_t)bpp);
    appendLe32(out, 0);
    // The size covers colour and mask rows but neither header nor palette.
    appendLe32(out, (uint32_t)h * (rowBytes + maskBytes));
    // The four remaining 32-bit fields of the 40-byte header are zero.
    out.resize(out.size() + 16, 0);
    // Up to 8 bits a pixel, a full palette of 4-byte entries follows: 64 bytes at 4 bits, 1024 at
    // 8. Deeper images have none.
    if (bpp <= 8) {
        const uint8_t* p = (const uint8_t*)call.source.palette.entries;
        out.insert(out.end(), p, p + (4u << bpp));
    }
    // Rows are stored bottom first. A source whose view starts at the bottom left already counts
    // that way; for the other view the index is turned round, so with 3 rows they are taken as 2,
    // 1, 0.
    bool bottomFirst = call.image.viewPerspective == VIEW_BOTTOM_LEFT;
    for (int32_t i = 0; i < h; ++i) {
        const Bytes& row = call.source.rows[(size_t)(bottomFirst ? i : h - 1 - i)];
        out.insert(out.end(), row.begin(), row.begin() + rowBytes);
    }
    // A zero mask bit lets the colour pixel through, so an image without transparency has a mask
    // of zeros.
    out.resize(out.size() + (size_t)h * maskBytes, 0);  // every pixel shown
    return out;
}

// The 16-byte directory entry for the saved image: two size bytes, the colour count, a reserved
// byte, two zero words, then the block's length and its offset.
Bytes expectedEntry(const SaveCall& call, uint32_t imageOffset, uint32_t blockBytes)
{
    int32_t bpp = call.params.bitsPerPixel;
    // The colour count is one byte: 1 bit gives 2, 4 bits give 16. At 8 bits the 256 would not fit
    // and 0 is stored, as for deeper images.
    Bytes e = {(uint8_t)call.image.width, (uint8_t)call.image.height,
               (uint8_t)(bpp < 8 ? 1u << bpp : 0), 0, 0, 0, 0, 0};
    appendLe32(e, blockBytes);
    appendLe32(e, imageOffset);
    return e;
}

// The file that a save of `call` into `before` should leave.
Bytes expectedFile(const Bytes& before, const SaveCall& call, uint32_t page, bool insert)
{
    // The count and the directory's end are those of the old file; newCount below is for the
    // result.
    uint32_t count = u16At(before, 4);
    uint32_t dirEnd = 6 + 16 * count;
    Bytes block = expectedBlock(call);
    Bytes out = slice(before, 0, 6);
    uint32_t newCount = insert ? count + 1 : count;
    out[4] = (uint8_t)newCount;
    out[5] = (uint8_t)(newCount >> 8);
    // The new block goes behind everything else. An insert first makes the directory 16 bytes
    // longer, so for an old file of 1000 bytes the block starts at 1016, but at 1000 for a
    // replace.
    uint32_t newAt = (uint32_t)before.size() + (insert ? 16 : 0);
    // Walks the old entries while i walks the new ones; the two part at the saved page.
    uint32_t old = 1;
    for (uint32_t i = 1; i <= newCount; ++i) {
        // A replace also steps over the old entry whose place is taken. An insert does not, so
        // that entry follows in the next slot.
        if (i == page) {
            Bytes e = expectedEntry(call, newAt, (uint32_t)block.size());
            out.insert(out.end(), e.begin(), e.end());
            if (!insert)
                ++old;
            continue;
        }
        Bytes e = slice(before, 16 * old - 10, 16);
        // All old images move on by the one added entry, whether their page stands before or after
        // the new one.
        if (insert)
            putU32le(e.data(), 12, getU32le(e.data(), 12) + 16);
        out.insert(out.end(), e.begin(), e.end());
        ++old;
    }
    // Old image data is kept in full, even the block of a replaced page, which no entry points to
    // any longer. The edit only appends.
    Bytes data = slice(before, dirEnd, before.size());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// A request, made of option bits, flag bits and page number, with the page and mode it should come
// to in a file of three pages.
struct PageCase {
    const char* name;
    uint32_t optionFlags;
    uint32_t saveFlags;
    // The page as requested, which may be zero, negative or past the end.
    int32_t pageNumber;
    uint32_t page;  // where the image lands
    bool insert;
};

// The rules the table fixes: inserting wins over replacing, and the add-page flag makes any
// request an insert. With neither option nor flag the page number is ignored and the image goes
// last. -1 and numbers past the end mean the last page for a replace, and the place behind it for
// an insert.
const PageCase kPageCases[] = {
    {"insert at 1", SAVE_OPT_INSERT, 0, 1, 1, true},
    {"insert at 2", SAVE_OPT_INSERT, 0, 2, 2, true},
    {"insert at 3", SAVE_OPT_INSERT, 0, 3, 3, true},
    {"insert at 0 is at 1", SAVE_OPT_INSERT, 0, 0, 1, true},
    {"insert at -1 is after the last", SAVE_OPT_INSERT, 0, -1, 4, true},
    {"insert at 9 is after the last", SAVE_OPT_INSERT, 0, 9, 4, true},
    {"replace 1", SAVE_OPT_REPLACE, 0, 1, 1, false},
    {"replace 2", SAVE_OPT_REPLACE, 0, 2, 2, false},
    {"replace 3", SAVE_OPT_REPLACE, 0, 3, 3, false},
    {"replace 0 is page 1", SAVE_OPT_REPLACE, 0, 0, 1, false},
    {"replace -1 is the last page", SAVE_OPT_REPLACE, 0, -1, 3, false},
    {"replace 9 is the last page", SAVE_OPT_REPLACE, 0, 9, 3, false},
    {"both options insert", SAVE_OPT_INSERT | SAVE_OPT_REPLACE, 0, 2, 2, true},
    {"no option, page 5: after the last", 0, 0, 5, 4, true},
    {"no option, page 2: after the last", 0, 0, 2, 4, true},
    {"add-page flag with replace inserts", SAVE_OPT_REPLACE, SAVE_FLAG_ADD_PAGE, 2, 2, true},
    {"add-page flag, page 2, no option", 0, SAVE_FLAG_ADD_PAGE, 2, 2, true},
    {"add-page flag, replace -1", SAVE_OPT_REPLACE, SAVE_FLAG_ADD_PAGE, -1, 4, true},
    // Below -1 no page is named: taken as page 1, as a load takes it.
    {"replace -2 is page 1", SAVE_OPT_REPLACE, 0, -2, 1, false},
    {"insert at -5 is at 1", SAVE_OPT_INSERT, 0, -5, 1, true},
    {"insert at INT32_MIN is at 1", SAVE_OPT_INSERT, 0, INT32_MIN, 1, true},
};

// Every case starts from the same three pages, so the only thing that varies is how the request is
// read.
TEST_F(IconSavePage, PageAndModeFollowTheRequest)
{
    std::string path = testFilePath(".ico");
    Bytes before = existingIcon({300, 1100, 700});
    for (const PageCase& c : kPageCases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, before);
        SaveCall call(path, FMT_ICO, 4, 12, 3);
        call.options.saveOptionFlags = c.optionFlags;
        call.options.pageNumber = c.pageNumber;
        call.params.saveFlags = c.saveFlags;
        // Taken before the save, so that handles and bitmaps opened by it stand out in the counts
        // the row source records when it is ended.
        ZxkLive live = zxkLive();
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(call.source.beginCalls, 1);
        EXPECT_EQ(call.source.endCalls, 1);
        EXPECT_EQ(call.source.liveAtEnd.handles, live.handles) << "file closed before the end";
        EXPECT_EQ(call.source.liveAtEnd.bitmaps, live.bitmaps) << "mask dropped before the end";
        // Comparing the whole file also proves that the pages not named came through with only
        // their offsets changed.
        EXPECT_EQ(readFileBytes(path), expectedFile(before, call, c.page, c.insert));
    }
}

// With no pages there is nothing at any number, so each request lands on page 1 and counts as an
// insert, even one for a replace.
TEST_F(IconSavePage, SmallFilesTakeTheNewPage)
{
    struct SmallCase {
        const char* name;
        Bytes before;
        uint32_t optionFlags;
        int32_t pageNumber;
        uint32_t page;
        bool insert;
    };
    const SmallCase cases[] = {
        {"insert at 1 of one page", existingIcon({80}), SAVE_OPT_INSERT, 1, 1, true},
        {"replace the only page", existingIcon({80}), SAVE_OPT_REPLACE, 1, 1, false},
        {"insert into no pages", existingIcon({}), SAVE_OPT_INSERT, 1, 1, true},
        {"insert at -1 into no pages", existingIcon({}), SAVE_OPT_INSERT, -1, 1, true},
        // Nothing to replace: the image becomes the only page.
        {"replace in no pages", existingIcon({}), SAVE_OPT_REPLACE, 1, 1, true},
        {"replace -1 in no pages", existingIcon({}), SAVE_OPT_REPLACE, -1, 1, true},
        {"page 3 of no pages", existingIcon({}), 0, 3, 1, true},
    };
    std::string path = testFilePath(".ico");
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.before);
        SaveCall call(path, FMT_ICO, 8, 5, 2);
        call.options.saveOptionFlags = c.optionFlags;
        call.options.pageNumber = c.pageNumber;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(readFileBytes(path), expectedFile(c.before, call, c.page, c.insert));
    }
}

// Both row orders are used, and depths with and without a palette, each behind two old pages.
TEST_F(IconSavePage, EachDepthAndViewIsAppendedWithItsMask)
{
    struct DepthCase {
        int32_t bpp;
        int32_t view;
    };
    const DepthCase cases[] = {
        {1, VIEW_BOTTOM_LEFT},
        {4, VIEW_TOP_LEFT},
        {8, VIEW_BOTTOM_LEFT},
        {24, VIEW_TOP_LEFT},
    };
    std::string path = testFilePath(".ico");
    Bytes before = existingIcon({64, 64});
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bits, view " << c.view);
        writeFileBytes(path, before);
        // A width of 33 needs one bit more than a 4-byte mask row holds, so the mask rows here are
        // 8 bytes long.
        SaveCall call(path, FMT_ICO, c.bpp, 33, 4);
        call.image.viewPerspective = c.view;
        call.options.saveOptionFlags = SAVE_OPT_INSERT;
        call.options.pageNumber = 2;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(readFileBytes(path), expectedFile(before, call, 2, true));
        // The save asks for rows in the order it stores them, lowest first, so it needs no buffer
        // for the whole image: rows 0 to 3 in a bottom-left view, 3 to 0 in a top-left one.
        std::vector<int32_t> want = c.view == VIEW_BOTTOM_LEFT ? std::vector<int32_t>{0, 1, 2, 3}
                                                               : std::vector<int32_t>{3, 2, 1, 0};
        EXPECT_EQ(call.source.rowsAsked, want);
    }
}

// The type word belongs to the file as a whole, so the format asked for by the save must not
// change it when the other kind is already there.
TEST_F(IconSavePage, FileKeepsItsKindAndCursorPagesHaveHotSpotZero)
{
    std::string path = testFilePath(".ico");
    struct KindCase {
        const char* name;
        int32_t format;
        uint16_t fileType;
    };
    const KindCase cases[] = {
        {"cursor into an icon file", FMT_CUR, 1},
        {"icon into a cursor file", FMT_ICO, 2},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes before = existingIcon({50}, c.fileType);
        writeFileBytes(path, before);
        SaveCall call(path, c.format, 4, 8, 8);
        call.options.saveOptionFlags = SAVE_OPT_INSERT;
        call.options.pageNumber = -1;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        Bytes after = readFileBytes(path);
        EXPECT_EQ(u16At(after, 2), c.fileType);
        // The new page is the second, with its entry at 22. Bytes 4 to 7 of an entry are planes
        // and bit count in an icon but the hot spot in a cursor; zeros are valid in either.
        EXPECT_EQ(u32At(after, 22 + 4), 0u) << "planes or hot spot, bit count or hot spot";
        EXPECT_EQ(after, expectedFile(before, call, 2, true));
    }
}

// The save makes its mask in a bitmap of its own, so it has to work where the mask service is not
// available.
TEST_F(IconSavePage, OwnMaskShowsEveryPixel)
{
    // Takes the service away altogether, where the other faults hit one numbered call.
    zxkFault(ZXK_MAKE_MASK, 0, ZXK_FAULT_ABSENT, 0);
    std::string path = testFilePath(".ico");
    Bytes before = existingIcon({50});
    writeFileBytes(path, before);
    SaveCall call(path, FMT_ICO, 24, 40, 2);
    call.options.saveOptionFlags = SAVE_OPT_REPLACE;
    call.options.pageNumber = 1;
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    EXPECT_EQ(zxkCalls(ZXK_MAKE_MASK), 0u);
    // The one bitmap created is the mask.
    EXPECT_EQ(zxkCalls(ZXK_BITMAP_CREATE), 1u);
    EXPECT_EQ(readFileBytes(path), expectedFile(before, call, 1, false));
}

// The flags word goes both ways: the save passes it to the row source, which may write another
// value into it when it begins, and that value must survive.
TEST_F(IconSavePage, FlagsWordComesBackFromTheRowSource)
{
    std::string path = testFilePath(".ico");
    writeFileBytes(path, existingIcon({50}));
    SaveCall call(path, FMT_ICO, 24, 4, 4);
    call.options.saveOptionFlags = SAVE_OPT_INSERT;
    call.params.saveFlags = SAVE_FLAG_ADD_PAGE;
    call.source.setFlags = true;
    call.source.flagsToLeave = 0x99;
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    // The save has added the deep flag for this 24-bit image before the source begins, keeping the
    // flag the caller set.
    EXPECT_EQ(call.source.flagsSeenByBegin, SAVE_FLAG_ADD_PAGE | SAVE_FLAG_DEEP);
    EXPECT_EQ(call.params.saveFlags, 0x99u);
    // Rows are asked for with the value the source left, not with the one saved from before the
    // begin.
    for (uint32_t seen : call.source.flagsSeenByGet)
        EXPECT_EQ(seen, 0x99u);
}

// Builds a directory of many pages without image data. At 65535 pages, the most a 16-bit count
// holds, it is 1048566 bytes long.
Bytes iconWithPages(uint32_t count)
{
    uint32_t dirEnd = 6 + 16 * count;
    Bytes out;
    appendLe16(out, 0);
    appendLe16(out, 1);
    appendLe16(out, count);
    for (uint32_t i = 0; i < count; ++i) {
        appendBytes(out, Bytes{1, 1, 0, 0, 0, 0, 0, 0});
        appendLe32(out, 0);
        // Each offset is the directory's end, which is also the file's end: the lowest value that
        // does not point into the directory.
        appendLe32(out, dirEnd);
    }
    return out;
}

// A file that is not a sound icon or cursor directory is never edited, and
// no new file is written over it.
TEST_F(IconSavePage, FileThatCannotBeEditedIsLeftAlone)
{
    Bytes reserved = existingIcon({30, 30});
    reserved[1] = 1;
    // 30 bytes hold the header, entry 1 and only half of entry 2.
    Bytes cut = slice(existingIcon({30, 30}), 0, 30);
    Bytes intoDirectory = existingIcon({30, 30});
    // The offset of page 1 is pointed at its own entry, at 6, while the directory runs to 38.
    putU32le(intoDirectory.data(), 6 + 12, 6);
    struct RefuseCase {
        const char* name;
        Bytes file;
        uint32_t optionFlags;
        int32_t want;
    };
    const RefuseCase cases[] = {
        {"a bitmap file", makeBmp({.width = 2, .height = 2, .bpp = 24, .pixels = Bytes(16, 7)}),
         SAVE_OPT_INSERT, FLT_ERR_FORMAT},
        {"reserved word set", reserved, SAVE_OPT_INSERT, FLT_ERR_FORMAT},
        {"type 3", existingIcon({30}, 3), SAVE_OPT_REPLACE, FLT_ERR_FORMAT},
        {"type 0", existingIcon({30}, 0), SAVE_OPT_INSERT, FLT_ERR_FORMAT},
        {"directory cut short", cut, SAVE_OPT_INSERT, FLT_ERR_FORMAT},
        {"entry pointing into the directory", intoDirectory, SAVE_OPT_REPLACE, FLT_ERR_FORMAT},
        {"three bytes", {0, 0, 1}, SAVE_OPT_INSERT, FLT_ERR_FORMAT},
        {"no room for one more page", iconWithPages(65535), SAVE_OPT_INSERT, FLT_ERR_PAGE_RANGE},
    };
    std::string path = testFilePath(".ico");
    for (const RefuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.file);
        SaveCall call(path, FMT_ICO, 8, 4, 4);
        call.options.saveOptionFlags = c.optionFlags;
        call.options.pageNumber = 1;
        EXPECT_EQ(call.save(), c.want);
        // The refusal comes before the row source is begun, so there is nothing to end either.
        EXPECT_EQ(call.source.beginCalls, 0);
        EXPECT_EQ(call.source.endCalls, 0);
        EXPECT_EQ(readFileBytes(path), c.file);
    }
}

// The limit is on adding a page. A replace leaves the count at 65535, and the last entry, found
// through -1, can still be rewritten.
TEST_F(IconSavePage, FullDirectoryCanStillReplace)
{
    std::string path = testFilePath(".ico");
    Bytes before = iconWithPages(65535);
    writeFileBytes(path, before);
    SaveCall call(path, FMT_ICO, 1, 4, 4);
    call.options.saveOptionFlags = SAVE_OPT_REPLACE;
    call.options.pageNumber = -1;
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    EXPECT_EQ(readFileBytes(path), expectedFile(before, call, 65535, false));
}

// Before the edit starts nothing is changed; a failure inside it leaves the
// file as far as it got. The row source ends once on every way out, with
// the file already closed and the mask dropped, as on the new-file path.
TEST_F(IconSavePage, EveryFailureIsReportedAndReleased)
{
    struct FailCase {
        const char* name;
        ZxkService service;
        uint32_t nth;
        ZxkFaultKind kind;
        // For a short transfer the bytes missing, for a code the answer given.
        int32_t value;
        int32_t want;
        // Whether the row source had been asked to begin. A begin that fails counts as well: the
        // source is still ended once.
        bool begun;
        // Set for failures before the first write. The row source is begun and the mask made ahead
        // of the edit, so a failure of either leaves the file whole.
        bool untouched;
    };
    // A file of 2 pages, insert at page 1. Reads: header, 2 entries (checks);
    // the move (1 chunk); entries 2 and 3 (shifts); header. Writes: the
    // lengthening, the moved chunk, 2 shifted entries, header, new entry,
    // image header, palette, 3 rows, 3 mask rows.
    const FailCase cases[] = {
        {"header read short", ZXK_FILE_READ, 1, ZXK_FAULT_SHORT, 2, FLT_ERR_READ, false, true},
        {"header read gives nothing", ZXK_FILE_READ, 1, ZXK_FAULT_FAIL, 0, FLT_ERR_READ, false, true},
        {"entry read short while checking", ZXK_FILE_READ, 3, ZXK_FAULT_SHORT, 1, FLT_ERR_READ, false,
         true},
        {"seek to the entry misses", ZXK_FILE_SEEK, 3, ZXK_FAULT_CODE, 7, FLT_ERR_SEEK, false, true},
        {"row source does not start", ZXK_SAVE_ROWS_BEGIN, 0, ZXK_FAULT_NONE, 0, -77, true, true},
        {"mask not made", ZXK_MAKE_MASK, 1, ZXK_FAULT_CODE, -9, FLT_ERR_NOMEM, true, true},
        {"move read short", ZXK_FILE_READ, 4, ZXK_FAULT_SHORT, 2000, FLT_ERR_READ, true, false},
        {"move write short", ZXK_FILE_WRITE, 2, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"shifted entry read short", ZXK_FILE_READ, 5, ZXK_FAULT_SHORT, 1, FLT_ERR_READ, true, false},
        {"shifted entry write short", ZXK_FILE_WRITE, 3, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"header reread short", ZXK_FILE_READ, 7, ZXK_FAULT_SHORT, 1, FLT_ERR_READ, true, false},
        {"header write short", ZXK_FILE_WRITE, 5, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"new entry write short", ZXK_FILE_WRITE, 6, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"image header write short", ZXK_FILE_WRITE, 7, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"palette write short", ZXK_FILE_WRITE, 8, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"row write short", ZXK_FILE_WRITE, 10, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"mask row write short", ZXK_FILE_WRITE, 13, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true, false},
        {"row source fails", ZXK_SAVE_ROWS_GET, 0, ZXK_FAULT_NONE, 0, -55, true, false},
    };
    std::string path = testFilePath(".ico");
    // Two blocks of 100 bytes keep the moved part, 232 bytes from offset 6, within one chunk,
    // which the call numbers above depend on.
    Bytes before = existingIcon({100, 100});
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, before);
        zxkClearFaults();
        SaveCall call(path, FMT_ICO, 4, 6, 3);
        call.options.saveOptionFlags = SAVE_OPT_INSERT;
        call.options.pageNumber = 1;
        // The row source belongs to the test, so its failures are set in the source itself and
        // those rows carry no fault. Their codes must reach the caller unchanged.
        if (c.service == ZXK_SAVE_ROWS_BEGIN)
            call.source.beginResult = c.want;
        if (c.service == ZXK_SAVE_ROWS_GET) {
            // Fails while rows are being fetched, when the directory has already been edited.
            call.source.failGetAt = 2;
            call.source.getFailure = c.want;
        }
        // Comes after the SaveCall is set up, so that the nth call is counted from the start of
        // the save.
        zxkResetCalls();
        ZxkLive live = zxkLive();
        if (c.kind != ZXK_FAULT_NONE)
            zxkFault(c.service, c.nth, c.kind, c.value);
        EXPECT_EQ(call.save(), c.want);
        if (c.kind != ZXK_FAULT_NONE)
            EXPECT_TRUE(zxkFaultFired());
        EXPECT_EQ(call.source.beginCalls, c.begun ? 1 : 0);
        EXPECT_EQ(call.source.endCalls, c.begun ? 1 : 0);
        if (c.begun) {
            EXPECT_EQ(call.source.liveAtEnd.handles, live.handles) << "file closed before the end";
            EXPECT_EQ(call.source.liveAtEnd.bitmaps, live.bitmaps) << "mask dropped before the end";
        }
        // Checked in every case: where the row source was never begun, this is the only proof that
        // the file was closed.
        EXPECT_EQ(zxkLive().handles, live.handles);
        if (c.untouched)
            EXPECT_EQ(readFileBytes(path), before);
    }
}

// Only a missing or empty file makes a new one: the same code from the row
// source must not have the multi-page file written over.
TEST_F(IconSavePage, RowSourceAnsweringOpenFailureKeepsTheFile)
{
    std::string path = testFilePath(".ico");
    Bytes before = existingIcon({100, 100});
    // The code is returned once before the edit and once in the middle of it; in both places it
    // has to be passed on like any other failure.
    for (bool inBegin : {true, false}) {
        SCOPED_TRACE(inBegin ? "SaveRowsBegin" : "SaveRowsGet");
        writeFileBytes(path, before);
        SaveCall call(path, FMT_ICO, 4, 6, 3);
        call.options.saveOptionFlags = SAVE_OPT_REPLACE;
        call.options.pageNumber = 1;
        if (inBegin) {
            call.source.beginResult = FLT_ERR_OPEN;
        } else {
            call.source.failGetAt = 1;
            call.source.getFailure = FLT_ERR_OPEN;
        }
        EXPECT_EQ(call.save(), FLT_ERR_OPEN);
        EXPECT_EQ(call.source.beginCalls, 1);
        EXPECT_EQ(call.source.endCalls, 1);
        Bytes after = readFileBytes(path);
        // A failing begin comes before the first write. A failing row may leave part of the new
        // block behind, so there the checks below have to do.
        if (inBegin)
            EXPECT_EQ(after, before);
        // A new file would hold one page. A replace keeps the count of 2 from beginning to end.
        EXPECT_EQ(u16At(after, 4), 2u);
        EXPECT_GE(after.size(), before.size()) << "not written over from offset 0";
    }
}

// Without a file the page number and the replace option have nothing to refer to, and the save
// turns into a plain new file with one page.
TEST_F(IconSavePage, MissingFileGetsANewOne)
{
    std::string path = testFilePath(".ico");
    ::unlink(path.c_str());
    SaveCall call(path, FMT_CUR, 4, 3, 3);
    call.options.saveOptionFlags = SAVE_OPT_REPLACE;
    call.options.pageNumber = 2;
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    Bytes f = readFileBytes(path);
    EXPECT_EQ(u16At(f, 2), ICON_TYPE_CURSOR);
    EXPECT_EQ(u16At(f, 4), 1u);
    // Offset 18 is the image offset of the first entry, 6 + 12. The image follows the one-entry
    // directory at 22.
    EXPECT_EQ(u32At(f, 18), 22u);
    EXPECT_EQ(call.source.beginCalls, 1);
    EXPECT_EQ(call.source.endCalls, 1);
}

// When the file cannot be opened for update, a read-only open tells a file
// that holds bytes (refused, left byte for byte) from a missing or empty one
// (a new one-page file).
TEST_F(IconSavePage, FileThatCannotBeOpenedForUpdateIsNeverWrittenOver)
{
    // One state of the file behind a failed open for update, with the answer expected.
    struct OpenCase {
        const char* name;
        Bytes file;
        bool lengthFails;  // the read-only handle's seek to the end fails
        int32_t want;
        // The opens made: the failed one for update, the read-only one, and a third only when a
        // new file is made.
        uint32_t opens;
    };
    const OpenCase cases[] = {
        {"three pages", existingIcon({40, 50, 60}), false, FLT_ERR_OPEN, 2},
        {"one byte", {0}, false, FLT_ERR_OPEN, 2},
        {"length unknown", existingIcon({40}), true, FLT_ERR_OPEN, 2},
        {"empty", {}, false, FLT_SUCCESS, 3},
    };
    std::string path = testFilePath(".ico");
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.file);
        zxkClearFaults();
        zxkResetCalls();
        SaveCall call(path, FMT_ICO, 8, 4, 4);
        call.options.saveOptionFlags = SAVE_OPT_INSERT;
        call.options.pageNumber = -1;
        // Only the first open fails, so the read-only one that follows succeeds.
        zxkFault(ZXK_FILE_OPEN, 1, ZXK_FAULT_FAIL, 0);
        // With the length unknown, the file has to be treated as holding bytes: taking it for
        // empty would destroy its pages.
        if (c.lengthFails)
            zxkFault(ZXK_FILE_SEEK, 1, ZXK_FAULT_FAIL, 0);
        EXPECT_EQ(call.save(), c.want);
        EXPECT_EQ(zxkCalls(ZXK_FILE_OPEN), c.opens);
        // The failed open gave no handle to close, hence one close fewer.
        EXPECT_EQ(zxkCalls(ZXK_FILE_CLOSE), c.opens - 1);
        Bytes after = readFileBytes(path);
        if (c.want == FLT_SUCCESS) {
            EXPECT_EQ(u16At(after, 4), 1u) << "a new one-page file";
            EXPECT_EQ(call.source.endCalls, 1);
        } else {
            EXPECT_EQ(after, c.file);
            EXPECT_EQ(call.source.beginCalls, 0);
        }
    }
}

// An insert moves every image 16 bytes on; an image offset that would pass
// 32 bits is refused before anything is written. A replace moves nothing.
TEST_F(IconSavePage, InsertWhoseOffsetsWouldPass32BitsIsRefused)
{
    struct OffsetCase {
        const char* name;
        uint32_t highOffset;  // of page 2
        uint32_t optionFlags;
        int32_t want;
    };
    // The limit is exact: 0xFFFFFFEF + 16 is 0xFFFFFFFF and still fits, while 0xFFFFFFF0 + 16
    // would wrap to 0. These offsets lie far beyond the end of the small file, which by itself is
    // no reason to refuse it.
    const OffsetCase cases[] = {
        {"insert, room for the shift", 0xFFFFFFEF, SAVE_OPT_INSERT, FLT_SUCCESS},
        {"insert, shift passes 32 bits", 0xFFFFFFF0, SAVE_OPT_INSERT, FLT_ERR_FORMAT},
        {"insert, highest offset", 0xFFFFFFFF, SAVE_OPT_INSERT, FLT_ERR_FORMAT},
        {"replace, nothing shifts", 0xFFFFFFFF, SAVE_OPT_REPLACE, FLT_SUCCESS},
    };
    std::string path = testFilePath(".ico");
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes before = existingIcon({40, 50});
        // Entry 2 starts at 16 * 2 - 10 = 22 and its offset field at 34. The new image goes to
        // page 1, so a replace leaves this entry alone.
        putU32le(before.data(), 16 * 2 - 10 + 12, c.highOffset);
        writeFileBytes(path, before);
        SaveCall call(path, FMT_ICO, 4, 4, 4);
        call.options.saveOptionFlags = c.optionFlags;
        call.options.pageNumber = 1;
        EXPECT_EQ(call.save(), c.want);
        Bytes after = readFileBytes(path);
        if (c.want != FLT_SUCCESS) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(call.source.beginCalls, 0);
        } else {
            bool insert = c.optionFlags == SAVE_OPT_INSERT;
            EXPECT_EQ(after, expectedFile(before, call, 1, insert));
        }
    }
}

// Bytes of the edit that never reach the disk fail it, at whatever write
// the disk fills; a close answering anything but -1 is no failure.
TEST_F(IconSavePage, BytesLostOnTheWayToTheDiskFailTheEdit)
{
    // Calls are counted from 1, so 0 is free to stand for the last write, whatever its number is.
    constexpr uint32_t LAST_WRITE = 0;
    struct LossCase {
        const char* name;
        uint32_t optionFlags;
        ZxkService service;
        // With three pages and an insert at 2, write 6 is the header: before it come the
        // lengthening, one moved chunk and three shifted entries. A replace moves nothing and
        // starts with the entry.
        uint32_t nth;
        ZxkFaultKind kind;
        int32_t value;
        int32_t want;
    };
    const LossCase cases[] = {
        {"insert, disk full from the move", SAVE_OPT_INSERT, ZXK_FILE_WRITE, 1, ZXK_FAULT_FULL, 0,
         FLT_ERR_WRITE},
        {"insert, disk full at the count", SAVE_OPT_INSERT, ZXK_FILE_WRITE, 6, ZXK_FAULT_FULL, 0,
         FLT_ERR_WRITE},
        {"insert, disk full at the last mask row", SAVE_OPT_INSERT, ZXK_FILE_WRITE, LAST_WRITE,
         ZXK_FAULT_FULL, 0, FLT_ERR_WRITE},
        {"replace, disk full at the entry", SAVE_OPT_REPLACE, ZXK_FILE_WRITE, 1, ZXK_FAULT_FULL, 0,
         FLT_ERR_WRITE},
        {"replace, disk full at the last mask row", SAVE_OPT_REPLACE, ZXK_FILE_WRITE, LAST_WRITE,
         ZXK_FAULT_FULL, 3, FLT_ERR_WRITE},
        {"insert, close answers -1", SAVE_OPT_INSERT, ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, -1,
         FLT_ERR_WRITE},
        {"replace, close answers 5", SAVE_OPT_REPLACE, ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, 5,
         FLT_SUCCESS},
    };
    std::string path = testFilePath(".ico");
    Bytes before = existingIcon({40, 50, 60});
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        zxkClearFaults();
        zxkResetCalls();
        uint32_t nth = c.nth;
        // The number of the last write is found by running the same save without a fault and
        // counting. By the order listed in EveryFailureIsReportedAndReleased, the insert comes to
        // 15.
        if (nth == LAST_WRITE) {
            writeFileBytes(path, before);
            SaveCall dry(path, FMT_ICO, 8, 5, 3);
            dry.options.saveOptionFlags = c.optionFlags;
            dry.options.pageNumber = 2;
            ASSERT_EQ(dry.save(), FLT_SUCCESS);
            nth = zxkCalls(ZXK_FILE_WRITE);
            // The count starts again, or the fault would be measured from the rehearsal's writes.
            zxkResetCalls();
        }
        // Restores the three pages, since the rehearsal has already edited the file.
        writeFileBytes(path, before);
        SaveCall call(path, FMT_ICO, 8, 5, 3);
        call.options.saveOptionFlags = c.optionFlags;
        call.options.pageNumber = 2;
        zxkFault(c.service, nth, c.kind, c.value);
        EXPECT_EQ(call.save(), c.want);
        EXPECT_TRUE(zxkFaultFired());
        // A second open would mean that the save had fallen back to making a new file after the
        // edit failed.
        EXPECT_EQ(zxkCalls(ZXK_FILE_OPEN), 1u) << "no new file over the old";
        EXPECT_EQ(call.source.endCalls, 1);
        EXPECT_EQ(call.source.liveAtEnd.handles, zxkLive().handles) << "file closed before the end";
    }
}

}  // namespace
