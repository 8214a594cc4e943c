// The save driver: which depths each format takes, the layout chosen, the
// rows fetched and in what order, and what is given back on every way out.
#include <unistd.h>

#include "icon/iconfile.h"
#include "support/kernelTest.h"
#include "write/saveHarness.h"

namespace {

// Runs whole saves through SaveCall, whose row source records its callbacks, and compares the
// answer, the callback counts and the bytes on disk with worked values. A test builds a call for a
// path, format, depth and sides, changes its fields, runs save() and reads the file back. Together
// the tests fix one order: service table, depth, sides, the row source's begin, icon mask, file
// open, headers and palette, rows, close, and last the row source's end. Kernel faults and call
// counters outlive a single save, so the tests that loop over faults clear and reset them for each
// case.
class SaveDriver : public KernelTest {};

// F_OK asks for existence alone, so a file that is there but unreadable still counts. The tests
// that expect no file unlink the path first; otherwise an earlier case's output would answer for
// this one.
bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Joins whole stored rows, padding bytes included, in the order given, so the result can be
// compared with a stretch of the file. The numbers index source.rows directly and must be existing
// rows.
Bytes rowsOf(const SaveCall& call, std::initializer_list<int32_t> order)
{
    Bytes out;
    for (int32_t r : order)
        out.insert(out.end(), call.source.rows[(size_t)r].begin(), call.source.rows[(size_t)r].end());
    return out;
}

// Tries each format with each depth. Depths 1, 4, 8 and 24 pass for all the formats, the unknown
// id 999 too, while 16 and 32 pass for FMT_BMP alone.
TEST_F(SaveDriver, DepthsAcceptedPerFormat)
{
    const int32_t formats[] = {FMT_BMP, FMT_OS2_BMP, FMT_OS2_2_BMP, FMT_BMP_RLE, FMT_ICO, FMT_CUR, 999};
    // The odd values sit next to accepted ones or share their pattern: 15 and 33 catch a range
    // test, 2 a test for powers of two, and 0 and -8 a test for multiples of 8.
    const int32_t depths[] = {0, 1, 2, 4, 8, 15, 16, 24, 32, 33, -8};
    std::string path = testFilePath(".out");
    for (int32_t format : formats) {
        for (int32_t bpp : depths) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << bpp << " bits");
            bool common = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24;
            bool wanted = common || (format == FMT_BMP && (bpp == 16 || bpp == 32));
            ::unlink(path.c_str());
            // A 4 by 3 image is within the side limits of all formats, so the depth alone decides
            // the answer.
            SaveCall call(path, format, bpp, 4, 3);
            int32_t rc = call.save();
            if (wanted) {
                EXPECT_EQ(rc, FLT_SUCCESS);
                // An accepted depth must also reach the row source unchanged, since the source has
                // to deliver its rows in that depth.
                EXPECT_EQ(call.source.bppSeenByBegin, bpp);
            } else {
                EXPECT_EQ(rc, FLT_ERR_BPP);
                // A refusal comes before the row source is started, so no end is owed to it
                // either. This differs from a start that fails, which still gets its end.
                EXPECT_EQ(call.source.beginCalls, 0);
                EXPECT_EQ(call.source.endCalls, 0);
                // The format id is an output as well: a run-length save may rewrite it. A refused
                // save must leave the caller's value alone.
                EXPECT_EQ(call.params.formatId, format);
                EXPECT_FALSE(fileExists(path));
            }
        }
    }
}

// Each limit is tried with a side just past it, and the icon and core limits also with the largest
// side that fits. Width and height are tested apart, with the other side at 1, so that neither
// check can hide the other.
TEST_F(SaveDriver, SidesAreLimitedBeforeAnyCallback)
{
    struct SideCase {
        const char* name;
        int32_t format;
        int32_t bpp;
        int32_t width;
        int32_t height;
        int32_t want;
    };
    // The case of 16 bits at 256x256 breaks both the depth rule and the icon side rule. Its answer
    // is FLT_ERR_BPP, which fixes the order of the two checks.
    const SideCase cases[] = {
        {"icon 255x255", FMT_ICO, 8, 255, 255, FLT_SUCCESS},
        {"icon 256 wide", FMT_ICO, 8, 256, 1, FLT_ERR_SIZE},
        {"icon 256 high", FMT_ICO, 8, 1, 256, FLT_ERR_SIZE},
        {"cursor 256 wide", FMT_CUR, 1, 256, 1, FLT_ERR_SIZE},
        {"depth is tested first", FMT_ICO, 16, 256, 256, FLT_ERR_BPP},
        {"bitmap 256 wide", FMT_BMP, 8, 256, 2, FLT_SUCCESS},
        // The core header holds 16-bit sides.
        {"core 65535 wide", FMT_OS2_BMP, 1, 65535, 1, FLT_SUCCESS},
        {"core 65536 wide", FMT_OS2_BMP, 1, 65536, 1, FLT_ERR_SIZE},
        {"core 65536 high", FMT_OS2_BMP, 1, 1, 65536, FLT_ERR_SIZE},
        {"64-byte header 65536 wide", FMT_OS2_2_BMP, 1, 65536, 1, FLT_SUCCESS},
    };
    std::string path = testFilePath(".out");
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        SaveCall call(path, c.format, c.bpp, c.width, c.height);
        EXPECT_EQ(call.save(), c.want);
        // A refused side must leave no trace: no begin, no end and no file. An accepted one must
        // show its single end.
        if (c.want != FLT_SUCCESS) {
            EXPECT_EQ(call.source.beginCalls, 0);
            EXPECT_EQ(call.source.endCalls, 0);
            EXPECT_FALSE(fileExists(path));
        } else {
            EXPECT_EQ(call.source.endCalls, 1);
        }
    }
}

// Asks for run-length coding at four depths. At 1 and 24 bits the save still succeeds but writes a
// plain bitmap, and it reports that through the caller's format id.
TEST_F(SaveDriver, RunLengthFormatKeepsOnlyFourAndEightBits)
{
    struct RleCase {
        int32_t bpp;
        // The id found in params.formatId after the save: the format that was really written, not
        // the one asked for.
        int32_t formatAfter;
        // The header's compression field: 0 is uncompressed, 1 is 8-bit run-length and 2 is 4-bit
        // run-length.
        uint32_t compression;
        uint32_t dataOffset;
    };
    // Offsets are the 14-byte file header, the 40-byte info header and 4 bytes per palette colour:
    // 54 + 2 * 4 = 62, 54 + 16 * 4 = 118, 54 + 256 * 4 = 1078, and 54 with no palette.
    const RleCase cases[] = {
        {1, FMT_BMP, 0, 62},
        {4, FMT_BMP_RLE, 2, 118},
        {8, FMT_BMP_RLE, 1, 1078},
        {24, FMT_BMP, 0, 54},
    };
    std::string path = testFilePath(".bmp");
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.bpp);
        SaveCall call(path, FMT_BMP_RLE, c.bpp, 5, 2);
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(call.params.formatId, c.formatAfter);
        Bytes f = readFileBytes(path);
        // Offset 14 holds the size of the info header. It stays 40 for plain and run-length output
        // alike.
        EXPECT_EQ(u32At(f, 14), 40u);
        EXPECT_EQ(u32At(f, 30), c.compression);
        EXPECT_EQ(u32At(f, 10), c.dataOffset);
        // Plain rows have a length known beforehand. At 24 bits, 5 pixels take 15 bytes, padded to
        // 16, so the file is 54 + 2 * 16 = 86 bytes. Coded rows depend on the pixels and have
        // tests of their own.
        if (c.compression == 0) {
            EXPECT_EQ(f.size(), c.dataOffset + 2 * (size_t)rowBytesOf(5, c.bpp));
            EXPECT_EQ(slice(f, c.dataOffset, f.size()), rowsOf(call, {0, 1}));
        }
    }
}

// Checks each part of the layout by position: total size, data offset, rows and, where the header
// has them, image size and resolution.
TEST_F(SaveDriver, UncompressedFileIsHeadersPaletteAndRows)
{
    struct LayoutCase {
        int32_t format;
        int32_t bpp;
        // Header sizes and palette entry sizes both differ by format. The core format has 14 + 12
        // = 26 header bytes and 3-byte colours, so 8 bits gives 26 + 768 = 794. The 64-byte header
        // gives 78, and with 4-byte colours 78 + 1024 = 1102. The unknown id 12345 gets that same
        // layout: 78 + 16 * 4 = 142.
        uint32_t dataOffset;
    };
    // clang-format off
    const LayoutCase cases[] = {
        {FMT_BMP, 1, 62},        {FMT_BMP, 4, 118},      {FMT_BMP, 8, 1078},
        {FMT_BMP, 16, 54},       {FMT_BMP, 24, 54},      {FMT_BMP, 32, 54},
        {FMT_OS2_BMP, 1, 32},    {FMT_OS2_BMP, 4, 74},   {FMT_OS2_BMP, 8, 794},
        {FMT_OS2_BMP, 24, 26},   {FMT_OS2_2_BMP, 1, 86}, {FMT_OS2_2_BMP, 8, 1102},
        {FMT_OS2_2_BMP, 24, 78}, {12345, 4, 142},
    };
    // clang-format on
    std::string path = testFilePath(".bmp");
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.bpp << " bits");
        // Seven pixels leave padding at most depths, for example 21 bytes padded to 24 at 24 bits,
        // so a row written without its padding changes the file size.
        SaveCall call(path, c.format, c.bpp, 7, 3);
        // The two resolutions differ so that a swap would show. They are given per inch and stored
        // per metre, rounded to the nearest: 72 / 0.0254 = 2834.6 becomes 2835, and 96 / 0.0254 =
        // 3779.5 becomes 3780.
        call.source.rowDesc.xResolution = 72;
        call.source.rowDesc.yResolution = 96;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        Bytes f = readFileBytes(path);
        uint32_t imageBytes = 3 * (uint32_t)rowBytesOf(7, c.bpp);
        // An assertion rather than an expectation: with a wrong size the fixed offsets below would
        // point at other data and bury the real cause.
        ASSERT_EQ(f.size(), c.dataOffset + imageBytes);
        EXPECT_EQ(u32At(f, 2), (uint32_t)f.size());
        EXPECT_EQ(u32At(f, 10), c.dataOffset);
        EXPECT_EQ(slice(f, c.dataOffset, imageBytes), rowsOf(call, {0, 1, 2}));
        // The 12-byte core header has no image size or resolution fields, so these offsets would
        // fall into its palette or rows.
        if (c.format != FMT_OS2_BMP) {
            EXPECT_EQ(u32At(f, 34), imageBytes);
            EXPECT_EQ(u32At(f, 38), 2835u);
            EXPECT_EQ(u32At(f, 42), 3780u);
        }
        // Three rows mean three fetches: no row is asked for twice, and none is fetched just to be
        // measured.
        EXPECT_EQ(call.source.getCalls, 3);
        EXPECT_EQ(call.source.endCalls, 1);
    }
}

// Follows two 6-pixel rows into their codes. A run is a count and a value, 00 00 ends a line, and
// 00 01 ends the bitmap after the last line.
TEST_F(SaveDriver, RunLengthFileHasCodesEndCodeAndTrueSizes)
{
    std::string path = testFilePath(".bmp");
    SaveCall call(path, FMT_BMP_RLE, 8, 6, 2);
    // The last two bytes are padding beyond the width of 6. The value 0xEE occurs nowhere in the
    // pixels, so coding the padding by mistake would show at once.
    call.source.rows[0] = {0x02, 0x01, 0x01, 0x01, 0x01, 0x03, 0xEE, 0xEE};
    call.source.rows[1] = {0x01, 0x02, 0x05, 0x05, 0x05, 0x05, 0xEE, 0xEE};
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    Bytes f = readFileBytes(path);
    // The first row gives one 2, four 1s and one 3: 01 02, 04 01, 01 03, then 00 00. With the
    // second row and the end code that makes 8 + 10 = 18 bytes.
    Bytes codes = {0x01, 0x02, 0x04, 0x01, 0x01, 0x03, 0x00, 0x00,
                   0x01, 0x01, 0x01, 0x02, 0x04, 0x05, 0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(f.size(), 1078 + codes.size());
    EXPECT_EQ(slice(f, 1078, codes.size()), codes);
    EXPECT_EQ(u32At(f, 2), (uint32_t)f.size());
    EXPECT_EQ(u32At(f, 10), 1078u);
    EXPECT_EQ(u32At(f, 30), 1u);
    // The image size counts the code bytes, 18 here, and not the 16 bytes that the two unpacked
    // rows would take.
    EXPECT_EQ(u32At(f, 34), (uint32_t)codes.size());
}

// Nine 4-bit pixels fill four bytes and half of a fifth. That fifth byte is coded whole, as 02 20,
// and the coding stops before the padding.
TEST_F(SaveDriver, RunLengthFourBitsCodesRowDescriptorWidth)
{
    std::string path = testFilePath(".bmp");
    SaveCall call(path, FMT_BMP_RLE, 4, 9, 1);
    call.source.rows[0] = {0x11, 0x11, 0x11, 0x11, 0x20, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    Bytes f = readFileBytes(path);
    Bytes codes = {0x08, 0x11, 0x02, 0x20, 0x00, 0x00, 0x00, 0x01};
    // Asks for 100 bytes although 8 are expected. Anything written after the end-of-bitmap code
    // would come back too and fail the comparison.
    EXPECT_EQ(slice(f, 118, 100), codes);
    EXPECT_EQ(u32At(f, 2), 118u + 8);
    EXPECT_EQ(u32At(f, 34), 8u);
}

// The flags word passes through three hands: the save may add 0x1000, the row source's begin may
// replace the word, and what begin leaves is what the row fetches and the caller see.
TEST_F(SaveDriver, FlagsWordGoesThroughTheRowSource)
{
    struct FlagCase {
        const char* name;
        int32_t bpp;
        uint32_t flagsIn;
        // Whether the row source's begin overwrites the word. Where it does not, the value after
        // the save equals the value begin saw.
        bool sourceChanges;
        uint32_t seenByBegin;
        uint32_t after;
    };
    // 0x1000 is added with OR, so other bits survive (0x5 becomes 0x1005) and a bit already set
    // stays set. At 8 bits the word goes through untouched, whether the bit is clear or set.
    const FlagCase cases[] = {
        {"24 bits sets 0x1000", 24, 0x5, false, 0x1005, 0x1005},
        {"32 bits sets 0x1000", 32, 0, false, 0x1000, 0x1000},
        {"16 bits sets 0x1000", 16, 0x1000, false, 0x1000, 0x1000},
        {"8 bits leaves it", 8, 0x5, false, 0x5, 0x5},
        {"what the source leaves stays", 24, 0x4, true, 0x1004, 0xABC},
        {"also when it clears it", 8, 0x1234, true, 0x1234, 0},
    };
    std::string path = testFilePath(".bmp");
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        SaveCall call(path, FMT_BMP, c.bpp, 2, 2);
        call.params.saveFlags = c.flagsIn;
        call.source.setFlags = c.sourceChanges;
        call.source.flagsToLeave = c.after;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(call.source.flagsSeenByBegin, c.seenByBegin);
        EXPECT_EQ(call.params.saveFlags, c.after);
        // The fetches must see the word as begin left it, not as it was handed to begin, so it has
        // to be taken over before the first row.
        for (uint32_t seen : call.source.flagsSeenByGet)
            EXPECT_EQ(seen, c.after);
    }
}

// A begin that answers 0 or less is a failure, and its value is returned unchanged as the save's
// answer. The row source still gets its end, so a source may free in its end what a failed begin
// had set up.
TEST_F(SaveDriver, FailedRowSourceStartStillGetsItsEnd)
{
    // 0 marks the border between failure and start. INT32_MIN shows that the code is handed on as
    // it is, not negated or mapped.
    const int32_t results[] = {0, -1, -7, INT32_MIN};
    std::string path = testFilePath(".bmp");
    for (int32_t result : results) {
        SCOPED_TRACE(result);
        ::unlink(path.c_str());
        SaveCall call(path, FMT_BMP, 24, 2, 2);
        call.source.beginResult = result;
        call.source.setFlags = true;
        call.source.flagsToLeave = 0x77;
        EXPECT_EQ(call.save(), result);
        EXPECT_EQ(call.source.endCalls, 1);
        EXPECT_EQ(call.source.getCalls, 0);
        // The changed flags word reaches the caller even when begin fails, so the copy back does
        // not depend on success.
        EXPECT_EQ(call.params.saveFlags, 0x77u);
        // No file appears because the open comes after begin. An existing file would thus survive
        // a row source that cannot start.
        EXPECT_FALSE(fileExists(path));
    }
    SaveCall call(path, FMT_BMP, 24, 2, 2);
    call.source.beginResult = 5;  // 1 or more is a start
    EXPECT_EQ(call.save(), FLT_SUCCESS);
}

// Bitmap files store the bottom row first. A bottom-left source already has that row as stored row
// 0; any other view is read backwards, from row 3 down to row 0 here.
TEST_F(SaveDriver, BottomImageRowGoesFirstIntoTheFile)
{
    struct OrderCase {
        const char* name;
        int32_t view;
        // The stored row numbers in the order they are fetched, which is also their order in the
        // file.
        std::vector<int32_t> asked;
    };
    const OrderCase cases[] = {
        {"bottom-left source", VIEW_BOTTOM_LEFT, {0, 1, 2, 3}},
        {"top-left source", VIEW_TOP_LEFT, {3, 2, 1, 0}},
        {"any other view counts as top first", 0, {3, 2, 1, 0}},
    };
    const int32_t formats[] = {FMT_BMP, FMT_OS2_BMP, FMT_ICO};
    std::string path = testFilePath(".out");
    for (const OrderCase& c : cases) {
        for (int32_t format : formats) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << format);
            SaveCall call(path, format, 8, 4, 4);
            call.image.viewPerspective = c.view;
            EXPECT_EQ(call.save(), FLT_SUCCESS);
            EXPECT_EQ(call.source.rowsAsked, c.asked);
            Bytes f = readFileBytes(path);
            // In an icon file offset 10 lies inside the directory entry, so the data offset is
            // worked out instead: 22 directory bytes, a 40-byte header and 256 * 4 palette bytes.
            uint32_t dataOffset = format == FMT_ICO ? 62 + 1024 : u32At(f, 10);
            // Joined by hand because rowsOf takes an initializer list, which cannot be made from
            // the vector in the case.
            Bytes want;
            for (int32_t r : c.asked)
                want.insert(want.end(), call.source.rows[(size_t)r].begin(),
                            call.source.rows[(size_t)r].end());
            // Four rows of 4 bytes. The length matters for the icon, where the mask follows
            // directly after the rows.
            EXPECT_EQ(slice(f, dataOffset, 16), want);
        }
    }
}

// An image without rows is still a valid save. A plain file ends after its palette, while a
// run-length file needs its end-of-bitmap code even then, and the image size counts those 2 bytes.
TEST_F(SaveDriver, HeightZeroGetsHeadersOnly)
{
    struct ZeroCase {
        int32_t format;
        int32_t bpp;
        Bytes tail;  // what follows the palette
        uint32_t imageSize;
    };
    const ZeroCase cases[] = {
        {FMT_BMP, 8, {}, 0},
        {FMT_BMP_RLE, 8, {0x00, 0x01}, 2},
        {FMT_BMP_RLE, 4, {0x00, 0x01}, 2},
    };
    std::string path = testFilePath(".bmp");
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.bpp << " bits");
        SaveCall call(path, c.format, c.bpp, 5, 0);
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(call.source.getCalls, 0);
        Bytes f = readFileBytes(path);
        // The palette has 4 bytes for each of 2^bpp colours: 4 << 8 = 1024 gives 1078, and 4 << 4
        // = 64 gives 118.
        uint32_t dataOffset = 54 + (4u << c.bpp);
        ASSERT_EQ(f.size(), dataOffset + c.tail.size());
        EXPECT_EQ(slice(f, dataOffset, 8), c.tail);
        EXPECT_EQ(u32At(f, 2), (uint32_t)f.size());
        EXPECT_EQ(u32At(f, 34), c.imageSize);
    }
}

// A negative height would otherwise send the row loop past every row.
TEST_F(SaveDriver, NegativeSourceHeightFetchesNoRows)
{
    std::string path = testFilePath(".bmp");
    // Both views are run because they walk the rows in opposite directions, so a guard that holds
    // for one need not hold for the other.
    for (int32_t view : {VIEW_BOTTOM_LEFT, VIEW_TOP_LEFT}) {
        SCOPED_TRACE(view);
        SaveCall call(path, FMT_BMP, 8, 5, 2);
        // Set after construction, so the row source still has two real rows that could be fetched.
        // A count of 0 then means that the loop did not run.
        call.image.height = -2;
        call.image.viewPerspective = view;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(call.source.getCalls, 0);
    }
}

// The fifth fetch fails, so four rows are already written. The save returns the source's own code,
// closes the file and leaves it on disk, incomplete.
TEST_F(SaveDriver, RowSourceFailureKeepsWhatWasWritten)
{
    std::string path = testFilePath(".bmp");
    SaveCall call(path, FMT_BMP, 8, 4, 8);
    call.source.failGetAt = 5;
    call.source.getFailure = -1234;
    EXPECT_EQ(call.save(), -1234);
    EXPECT_EQ(call.source.getCalls, 5);
    EXPECT_EQ(call.source.endCalls, 1);
    Bytes f = readFileBytes(path);
    // Four 4-byte rows follow the 1078 bytes of headers and palette, 1094 in all, while the size
    // field still says 1110, the size for eight rows.
    EXPECT_EQ(f.size(), 1078u + 4 * 4);
    EXPECT_EQ(slice(f, 1078, 16), rowsOf(call, {0, 1, 2, 3}));
    EXPECT_EQ(u32At(f, 2), 1078u + 8 * 4) << "sizes as planned, not shortened";
}

// Every way out after the row source started: its end comes once, after
// the file is closed and the mask dropped.
TEST_F(SaveDriver, EveryFailureReleasesFileMaskAndRowSourceInOrder)
{
    struct ExitCase {
        const char* name;
        int32_t format;
        int32_t bpp;
        ZxkService service;
        // Which call of the service the fault strikes, counted from 1.
        uint32_t nth;
        ZxkFaultKind kind;
        int32_t value;
        int32_t want;
        // False where the failure comes at the open or earlier. The mask cases belong here, since
        // the mask is made before the file is opened.
        bool fileWritten;
    };
    // The larger write numbers are sums. 3 + 4 * 3 + 1 is three writes for headers and palette,
    // three for each of four coded rows, then the end code. 3 + 4 + 2 is three header writes of a
    // 24-bit cursor, four pixel rows and the second mask row. A change in how the writes are split
    // shifts these numbers.
    const ExitCase cases[] = {
        {"open fails", FMT_BMP, 8, ZXK_FILE_OPEN, 1, ZXK_FAULT_FAIL, 0, FLT_ERR_OPEN, false},
        {"icon open fails", FMT_ICO, 8, ZXK_FILE_OPEN, 1, ZXK_FAULT_FAIL, 0, FLT_ERR_OPEN, false},
        {"file header short", FMT_BMP, 8, ZXK_FILE_WRITE, 1, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true},
        {"palette short", FMT_OS2_BMP, 4, ZXK_FILE_WRITE, 5, ZXK_FAULT_FAIL, 0, FLT_ERR_WRITE, true},
        {"icon entry short", FMT_ICO, 4, ZXK_FILE_WRITE, 2, ZXK_FAULT_SHORT, 3, FLT_ERR_WRITE, true},
        {"row short", FMT_BMP, 24, ZXK_FILE_WRITE, 4, ZXK_FAULT_SHORT, 1, FLT_ERR_WRITE, true},
        {"run-length code short", FMT_BMP_RLE, 8, ZXK_FILE_WRITE, 5, ZXK_FAULT_FAIL, 0,
         FLT_ERR_WRITE, true},
        {"end-of-bitmap code short", FMT_BMP_RLE, 8, ZXK_FILE_WRITE, 3 + 4 * 3 + 1, ZXK_FAULT_FAIL, 0,
         FLT_ERR_WRITE, true},
        {"icon row short", FMT_ICO, 24, ZXK_FILE_WRITE, 5, ZXK_FAULT_FAIL, 0, FLT_ERR_WRITE, true},
        {"icon mask row short", FMT_CUR, 24, ZXK_FILE_WRITE, 3 + 4 + 2, ZXK_FAULT_SHORT, 1,
         FLT_ERR_WRITE, true},
        {"mask service fails", FMT_ICO, 8, ZXK_MAKE_MASK, 1, ZXK_FAULT_CODE, -9, FLT_ERR_NOMEM, false},
        {"mask memory", FMT_ICO, 8, ZXK_MEM_ALLOC, 1, ZXK_FAULT_FAIL, 0, FLT_ERR_NOMEM, false},
        {"mask bitmap not made", FMT_CUR, 8, ZXK_BITMAP_CREATE, 1, ZXK_FAULT_CODE, -1, FLT_ERR_NOMEM,
         false},
    };
    std::string path = testFilePath(".out");
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        zxkClearFaults();
        zxkResetCalls();
        // With the kernel's mask service absent, the save builds the mask itself. That is the path
        // on which this case's bitmap creation is reached.
        if (c.service == ZXK_BITMAP_CREATE)
            zxkFault(ZXK_MAKE_MASK, 0, ZXK_FAULT_ABSENT, 0);
        SaveCall call(path, c.format, c.bpp, 4, 4);
        // Each RLE row of this image is one absolute run: code, bytes, end of line.
        for (Bytes& row : call.source.rows)
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = (uint8_t)(i + 1);
        // Reset again now that the call is built, so that nth counts from the save's first use of
        // the service. The live counts are taken here too, so that what SaveCall holds itself is
        // not mistaken for a leak.
        zxkResetCalls();
        ZxkLive before = zxkLive();
        zxkFault(c.service, c.nth, c.kind, c.value);
        EXPECT_EQ(call.save(), c.want);
        // Without this a fault that was never reached, for example through a wrong nth, could pass
        // unnoticed.
        EXPECT_TRUE(zxkFaultFired());
        EXPECT_EQ(call.source.beginCalls, 1);
        EXPECT_EQ(call.source.endCalls, 1);
        // These counts were taken inside the row source's end callback. Equality there proves the
        // order of release, which a count after the save could not.
        EXPECT_EQ(call.source.liveAtEnd.handles, before.handles) << "file closed before the end";
        EXPECT_EQ(call.source.liveAtEnd.bitmaps, before.bitmaps) << "mask dropped before the end";
        EXPECT_EQ(call.source.liveAtEnd.blocks, before.blocks);
        // A failed open gives no handle and so needs no close: one open less one gives 0 closes.
        // In the mask cases both counts are 0, and in the rest both are 1.
        EXPECT_EQ(zxkCalls(ZXK_FILE_CLOSE), zxkCalls(ZXK_FILE_OPEN) - (c.service == ZXK_FILE_OPEN));
        EXPECT_EQ(fileExists(path), c.fileWritten);
    }
}

// In the file a mask bit of 0 shows the pixel. The kernel's mask has 1 for a shown pixel, so the
// bits are inverted on the way.
TEST_F(SaveDriver, IconMaskIsTheComplementOfTheShownPixels)
{
    std::string path = testFilePath(".ico");
    struct MaskCase {
        const char* name;
        bool slotAbsent;
    };
    // Both ways of getting the mask must give the same bytes, so the same expectations run for
    // each.
    for (MaskCase c : {MaskCase{"kernel's mask service", false}, MaskCase{"own mask", true}}) {
        SCOPED_TRACE(c.name);
        zxkClearFaults();
        if (c.slotAbsent)
            zxkFault(ZXK_MAKE_MASK, 0, ZXK_FAULT_ABSENT, 0);
        // 40 pixels need 5 mask bytes, padded to 8. The 3 padding bytes must be 0 as well, so
        // inverting the whole row, padding included, would fail here.
        SaveCall call(path, FMT_ICO, 4, 40, 3);
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        Bytes f = readFileBytes(path);
        // 62 header bytes, 16 * 4 palette bytes and three rows of 20 bytes put the mask at 186.
        // Its 24 bytes end the file at 210.
        uint32_t maskAt = 62 + 64 + 3 * 20;
        ASSERT_EQ(f.size(), maskAt + 3 * 8);
        EXPECT_EQ(slice(f, maskAt, 24), Bytes(24, 0x00)) << "every pixel shown";
        // The directory entry's size covers all that follows the 22 directory bytes, mask
        // included: 210 - 22 = 188.
        EXPECT_EQ(u32At(f, 14), f.size() - 22);
    }
}

// Alpha below 128 hides a pixel in the kernel's mask; the file marks it 1.
TEST_F(SaveDriver, IconMaskFollowsTheSourceRowOrder)
{
    std::string path = testFilePath(".ico");
    for (int32_t view : {VIEW_BOTTOM_LEFT, VIEW_TOP_LEFT}) {
        SCOPED_TRACE(view);
        SaveCall call(path, FMT_ICO, 24, 9, 2);
        // A separate 32-bit bitmap carries the alpha and is passed as params.bitmap, while the
        // 24-bit pixel rows still come from the row source.
        BitmapDesc alpha{};
        ASSERT_EQ(zxkBitmapNew(&alpha, 9, 2, 32), FLT_SUCCESS);
        alpha.viewPerspective = view;
        zxkBitmapSetHasAlpha(&alpha, 1);
        // Starts with all pixels opaque, so the two set below are the only hidden ones.
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 9; ++x)
                zxkBitmapRow(&alpha, y)[4 * x + 3] = 0xFF;
        zxkBitmapRow(&alpha, 0)[4 * 0 + 3] = 0;    // stored row 0, pixel 0
        // 127 is the highest alpha that still hides a pixel. Pixel 8 is the first one in the
        // second mask byte, so a row cut to a single byte would lose it.
        zxkBitmapRow(&alpha, 1)[4 * 8 + 3] = 127;  // stored row 1, pixel 8
        call.params.bitmap = &alpha;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        Bytes f = readFileBytes(path);
        uint32_t maskAt = 62 + 2 * 28;
        ASSERT_EQ(f.size(), maskAt + 8);
        // The leftmost pixel is the highest bit: pixel 0 gives 0x80 in byte 0, and pixel 8 gives
        // 0x80 in byte 1. Nine bits take 2 bytes, padded to 4.
        Bytes storedRow0 = {0x80, 0x00, 0x00, 0x00};
        Bytes storedRow1 = {0x00, 0x80, 0x00, 0x00};
        // The mask obeys the same bottom-row-first rule as the pixels. If it did not, it would lie
        // upside down over the image.
        Bytes firstInFile = view == VIEW_BOTTOM_LEFT ? storedRow0 : storedRow1;
        Bytes secondInFile = view == VIEW_BOTTOM_LEFT ? storedRow1 : storedRow0;
        EXPECT_EQ(slice(f, maskAt, 4), firstInFile);
        EXPECT_EQ(slice(f, maskAt + 4, 4), secondInFile);
        zxkBitmapDrop(&alpha);
    }
}

// Adds up a 16x2 cursor of 1 bit: 22 directory bytes, a 40-byte header, two palette colours, two
// pixel rows and two mask rows of 4 bytes each, 86 in all.
TEST_F(SaveDriver, IconFileIsDirectoryHeaderPaletteRowsAndMask)
{
    std::string path = testFilePath(".cur");
    SaveCall call(path, FMT_CUR, 1, 16, 2);
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    Bytes f = readFileBytes(path);
    ASSERT_EQ(f.size(), 22u + 40 + 8 + 2 * 4 + 2 * 4);
    EXPECT_EQ(u16At(f, 2), ICON_TYPE_CURSOR);
    EXPECT_EQ(u16At(f, 4), 1u);
    // Offset 8 is the colour count in the directory entry, 2 for a 1-bit image.
    EXPECT_EQ(f[8], 2);
    EXPECT_EQ(u32At(f, 14), 40u + 8 + 16);
    EXPECT_EQ(u32At(f, 18), 22u);
    // The header's height field is twice the image height, 4 for 2 rows, because the format counts
    // the pixel rows and the mask rows together.
    EXPECT_EQ(u32At(f, 30), 4u);
    EXPECT_EQ(slice(f, 62, 8), Bytes((const uint8_t*)call.source.palette.entries,
                                     (const uint8_t*)call.source.palette.entries + 8));
    EXPECT_EQ(slice(f, 70, 8), rowsOf(call, {0, 1}));
    EXPECT_EQ(slice(f, 78, 8), Bytes(8, 0));
}

// Without an option or a page above 1, an icon save writes a new file from
// offset 0, whatever file was there.
TEST_F(SaveDriver, IconWithoutPageOptionsWritesANewFile)
{
    struct NewFileCase {
        const char* name;
        uint32_t optionFlags;
        int32_t page;
        uint32_t saveFlags;
        bool existing;  // an icon file of one page is there
        uint16_t count;
    };
    // SAVE_FLAG_ADD_PAGE adds nothing at page 0 or 1. The insert option does add a page, but with
    // no file to insert into it falls back to a new one. The last case is the contrast: inserting
    // into an existing icon gives 2 pages.
    const NewFileCase cases[] = {
        {"page 1 over an icon", 0, 1, 0, true, 1},
        {"page 1 with the add-page flag", 0, 1, SAVE_FLAG_ADD_PAGE, true, 1},
        {"page 0 with the add-page flag", 0, 0, SAVE_FLAG_ADD_PAGE, true, 1},
        {"insert into a missing file", SAVE_OPT_INSERT, 1, 0, false, 1},
        {"replace in a missing file", SAVE_OPT_REPLACE, 3, 0, false, 1},
        {"page 5 of a missing file", 0, 5, 0, false, 1},
        {"insert, page 1, into an icon", SAVE_OPT_INSERT, 1, 0, true, 2},
    };
    std::string path = testFilePath(".ico");
    for (const NewFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        if (c.existing) {
            // The older icon differs in depth and sides, and at 62 + 1024 + 12 + 12 = 1110 bytes
            // it is far longer than the new one, so any part left over would show.
            SaveCall first(path, FMT_ICO, 8, 3, 3);
            ASSERT_EQ(first.save(), FLT_SUCCESS);
        }
        SaveCall call(path, FMT_ICO, 4, 5, 2);
        call.options.saveOptionFlags = c.optionFlags;
        call.options.pageNumber = c.page;
        call.params.saveFlags = c.saveFlags;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
        EXPECT_EQ(call.source.beginCalls, 1);
        EXPECT_EQ(call.source.endCalls, 1);
        Bytes f = readFileBytes(path);
        EXPECT_EQ(u16At(f, 4), c.count);
        if (c.count == 1) {
            // The exact size, 142 bytes, proves that the older file's tail is gone, and the width
            // byte at offset 6 proves that the first entry is the new image.
            EXPECT_EQ(f.size(), 62u + 64 + 2 * 4 + 2 * 4);
            EXPECT_EQ(f[6], 5);
        }
    }
}

// A file of 0 bytes exists but has no directory to insert into. The save treats it like a missing
// file and starts the row source once, not a second time for the fallback.
TEST_F(SaveDriver, EmptyFileGetsANewIcon)
{
    std::string path = testFilePath(".ico");
    writeFileBytes(path, {});
    SaveCall call(path, FMT_ICO, 8, 2, 2);
    call.options.saveOptionFlags = SAVE_OPT_INSERT;
    EXPECT_EQ(call.save(), FLT_SUCCESS);
    EXPECT_EQ(call.source.beginCalls, 1);
    EXPECT_EQ(call.source.endCalls, 1);
    Bytes f = readFileBytes(path);
    EXPECT_EQ(f.size(), 62u + 1024 + 2 * 4 + 2 * 4);
    EXPECT_EQ(u16At(f, 4), 1u);
}

// The options record belongs to icon and cursor saves only.
TEST_F(SaveDriver, BitmapSaveReadsNoOptions)
{
    std::string path = testFilePath(".bmp");
    for (int32_t format : {FMT_BMP, FMT_OS2_BMP, FMT_OS2_2_BMP, FMT_BMP_RLE}) {
        SCOPED_TRACE(format);
        SaveCall call(path, format, 8, 3, 3);
        // With no record behind the pointer, any read of the options in these four formats would
        // fault.
        call.params.saveOptions = nullptr;
        EXPECT_EQ(call.save(), FLT_SUCCESS);
    }
}

// A depth of 2 is refused, yet the table was fetched once, so the fetch comes before the first
// check of the request.
TEST_F(SaveDriver, ServiceTableIsFilledForEverySave)
{
    std::string path = testFilePath(".bmp");
    SaveCall call(path, FMT_BMP, 2, 2, 2);
    EXPECT_EQ(call.save(), FLT_ERR_BPP);
    EXPECT_EQ(zxkCalls(ZXK_GET_SERVICE_TABLE), 1u);
}

TEST_F(SaveDriver, NullRequestIsRefused)
{
    EXPECT_EQ(fltSave(nullptr), FLT_ERR_PARAM);
}

// The kernel may keep written bytes until the close. Bytes that never reach
// the disk fail the save, also where the module looks at no write's answer
// (the run-length size patches); a close answering anything but -1 is no
// failure.
TEST_F(SaveDriver, BytesLostOnTheWayToTheDiskFailTheSave)
{
    // The calls are counted from 1, so 0 is free to serve as this mark.
    constexpr uint32_t LAST_WRITE = 0;  // the save's last write, counted first
    struct LossCase {
        const char* name;
        int32_t format;
        int32_t bpp;
        ZxkService service;
        uint32_t nth;
        ZxkFaultKind kind;
        int32_t value;
        int32_t want;
    };
    const LossCase cases[] = {
        {"disk full from the file header", FMT_BMP, 24, ZXK_FILE_WRITE, 1, ZXK_FAULT_FULL, 0,
         FLT_ERR_WRITE},
        {"disk full at the last row", FMT_BMP, 8, ZXK_FILE_WRITE, LAST_WRITE, ZXK_FAULT_FULL, 0,
         FLT_ERR_WRITE},
        {"room for part of the last row", FMT_OS2_BMP, 24, ZXK_FILE_WRITE, LAST_WRITE,
         ZXK_FAULT_FULL, 5, FLT_ERR_WRITE},
        {"disk full at a run-length code", FMT_BMP_RLE, 4, ZXK_FILE_WRITE, 6, ZXK_FAULT_FULL, 0,
         FLT_ERR_WRITE},
        {"disk full at the image size patch", FMT_BMP_RLE, 8, ZXK_FILE_WRITE, LAST_WRITE,
         ZXK_FAULT_FULL, 0, FLT_ERR_WRITE},
        {"image size patch not written", FMT_BMP_RLE, 8, ZXK_FILE_WRITE, LAST_WRITE,
         ZXK_FAULT_FAIL, 0, FLT_ERR_WRITE},
        {"disk full at the last mask row", FMT_ICO, 4, ZXK_FILE_WRITE, LAST_WRITE, ZXK_FAULT_FULL,
         0, FLT_ERR_WRITE},
        {"close answers -1", FMT_BMP, 24, ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, -1, FLT_ERR_WRITE},
        {"icon close answers -1", FMT_CUR, 1, ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, -1,
         FLT_ERR_WRITE},
        {"close answers 0", FMT_BMP, 24, ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, 0, FLT_SUCCESS},
        {"close answers 1", FMT_BMP_RLE, 8, ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, 1, FLT_SUCCESS},
        {"close answers -2", FMT_ICO, 8, ZXK_FILE_CLOSE, 1, ZXK_FAULT_CODE, -2, FLT_SUCCESS},
    };
    std::string path = testFilePath(".out");
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        zxkClearFaults();
        zxkResetCalls();
        uint32_t nth = c.nth;
        // The number of the last write depends on format and depth, so a save without a fault
        // counts the writes first. The reset afterwards keeps that run's calls out of nth and out
        // of the close count below.
        if (nth == LAST_WRITE) {
            SaveCall dry(path, c.format, c.bpp, 5, 3);
            ASSERT_EQ(dry.save(), FLT_SUCCESS);
            nth = zxkCalls(ZXK_FILE_WRITE);
            zxkResetCalls();
        }
        SaveCall call(path, c.format, c.bpp, 5, 3);
        ZxkLive before = zxkLive();
        zxkFault(c.service, nth, c.kind, c.value);
        EXPECT_EQ(call.save(), c.want);
        EXPECT_TRUE(zxkFaultFired());
        // The file is closed once on all these paths, also after a failed write, and a close that
        // answers -1 is not tried again.
        EXPECT_EQ(zxkCalls(ZXK_FILE_CLOSE), 1u);
        EXPECT_EQ(call.source.endCalls, 1);
        EXPECT_EQ(call.source.liveAtEnd.handles, before.handles) << "file closed before the end";
        EXPECT_EQ(call.source.liveAtEnd.bitmaps, before.bitmaps) << "mask dropped before the end";
    }
}

#ifndef _WIN32
// No fault armed: the system itself refuses the bytes.
TEST_F(SaveDriver, SaveToAFullDeviceFails)
{
    struct DeviceCase {
        const char* name;
        int32_t format;
        int32_t bpp;
    };
    const DeviceCase cases[] = {
        {"bitmap", FMT_BMP, 24},
        {"run-length bitmap", FMT_BMP_RLE, 8},
        {"icon", FMT_ICO, 4},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The system opens /dev/full normally but refuses the bytes with a disk-full error, so the
        // loss arises without the test kernel's help.
        SaveCall call("/dev/full", c.format, c.bpp, 5, 3);
        EXPECT_EQ(call.save(), FLT_ERR_WRITE);
        EXPECT_EQ(call.source.endCalls, 1);
    }
}
#endif

}  // namespace
