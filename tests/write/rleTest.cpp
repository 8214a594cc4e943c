// Run-length coding of rows: the codes of each row, short writes, and the
// size patches after the last row.
#include "support/kernelTest.h"
#include "write/rle.h"
#include "write/saveHarness.h"

namespace {

class RleEncoder : public KernelTest {};

// Width counts pixels while row holds stored bytes: in RLE4 a byte is two pixels, so a width of 5
// takes three bytes. The codes include the 00 00 that closes the row.
struct RleCase {
    const char* name;
    bool rle4;
    int32_t width;
    Bytes row;
    Bytes codes;
};

Bytes repeated(size_t count, uint8_t value)
{
    // The parentheses ask for count copies of value; braces would ask for a list made of the two
    // numbers.
    return Bytes(count, value);
}

// Neighbours differ throughout, so the encoder finds no run and the codes follow from the limits
// on absolute runs alone. Of 257 such units, 254 go into one absolute run and the last 3 into
// another; of 256, the 2 left over are too few for that and become encoded runs of 1.
Bytes ascending(size_t count)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = (uint8_t)i;
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A code is a count and a value. A count of 0 is an escape whose second byte is an absolute length
// from 3 up, since 0, 1 and 2 mean end of line, end of bitmap and a jump. So two lone RLE8 pixels
// become two encoded runs of 1, while two RLE4 bytes, being 4 pixels, may form an absolute run.
// Long runs are split at the largest count: 300 equal pixels give 0xFF and 0x2D (255 + 45), 400
// RLE4 pixels give 0xFE and 0x92 (254 + 146).
std::vector<RleCase> rleCases()
{
    // clang-format off
    return {
        {"RLE8 run then 3-pixel absolute run with pad", false, 8,
         {0x05, 0x05, 0x05, 0x05, 0x05, 0x01, 0x02, 0x03},
         {0x05, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00}},
        {"RLE8 three equal pixels are no run", false, 4, {0x01, 0x01, 0x01, 0x02},
         {0x00, 0x04, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00}},
        {"RLE8 single, run, single", false, 6, {0x02, 0x01, 0x01, 0x01, 0x01, 0x03},
         {0x01, 0x02, 0x04, 0x01, 0x01, 0x03, 0x00, 0x00}},
        {"RLE8 two-pixel literal becomes two encoded runs", false, 6,
         {0x01, 0x02, 0x05, 0x05, 0x05, 0x05}, {0x01, 0x01, 0x01, 0x02, 0x04, 0x05, 0x00, 0x00}},
        {"RLE8 two runs", false, 8, {0x03, 0x03, 0x03, 0x03, 0x04, 0x04, 0x04, 0x04},
         {0x04, 0x03, 0x04, 0x04, 0x00, 0x00}},
        {"RLE8 width 2", false, 2, {0x01, 0x02}, {0x01, 0x01, 0x01, 0x02, 0x00, 0x00}},
        {"RLE8 width 1", false, 1, {0x07}, {0x01, 0x07, 0x00, 0x00}},
        {"RLE8 width 0", false, 0, {}, {0x00, 0x00}},
        {"RLE8 run of 300 split at 255", false, 300, repeated(300, 0x09),
         {0xFF, 0x09, 0x2D, 0x09, 0x00, 0x00}},
        {"RLE8 run of 256 leaves a run of 1", false, 256, repeated(256, 0x42),
         {0xFF, 0x42, 0x01, 0x42, 0x00, 0x00}},
        {"RLE8 256 distinct: longest absolute run 254, no pad", false, 256, ascending(256),
         concat({{0x00, 0xFE}, ascending(254), {0x01, 0xFE, 0x01, 0xFF, 0x00, 0x00}})},
        {"RLE8 255 distinct: 254 absolute then one encoded", false, 255, ascending(255),
         concat({{0x00, 0xFE}, ascending(254), {0x01, 0xFE, 0x00, 0x00}})},
        {"RLE8 257 distinct: second absolute run of 3 with pad", false, 257,
         concat({ascending(256), {0x07}}),
         concat({{0x00, 0xFE}, ascending(254), {0x00, 0x03, 0xFE, 0xFF, 0x07, 0x00, 0x00, 0x00}})},
        {"RLE8 run at the end after a literal", false, 7, {0x01, 0x02, 0x03, 0x09, 0x09, 0x09, 0x09},
         {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x04, 0x09, 0x00, 0x00}},
        {"RLE8 only the first width bytes are coded", false, 3, {0x01, 0x02, 0x03, 0x09, 0x09},
         {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00}},
        {"RLE4 run then single pair", true, 6, {0x12, 0x12, 0x34},
         {0x04, 0x12, 0x02, 0x34, 0x00, 0x00}},
        {"RLE4 three pairs absolute with pad", true, 6, {0x12, 0x34, 0x56},
         {0x00, 0x06, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00}},
        {"RLE4 two-byte absolute run then run", true, 8, {0x12, 0x34, 0x56, 0x56},
         {0x00, 0x04, 0x12, 0x34, 0x04, 0x56, 0x00, 0x00}},
        {"RLE4 odd width codes one pixel more", true, 9, {0x11, 0x11, 0x11, 0x11, 0x20},
         {0x08, 0x11, 0x02, 0x20, 0x00, 0x00}},
        {"RLE4 width 5", true, 5, {0x12, 0x12, 0x12}, {0x06, 0x12, 0x00, 0x00}},
        {"RLE4 width 1", true, 1, {0xAB}, {0x02, 0xAB, 0x00, 0x00}},
        {"RLE4 width 0", true, 0, {}, {0x00, 0x00}},
        {"RLE4 400 pixels split at 254", true, 400, repeated(200, 0x77),
         {0xFE, 0x77, 0x92, 0x77, 0x00, 0x00}},
        {"RLE4 256 pixels distinct: 127 bytes absolute with pad", true, 256, ascending(128),
         concat({{0x00, 0xFE}, ascending(127), {0x00, 0x02, 0x7F, 0x00, 0x00}})},
        {"RLE4 two bytes absolute, even: no pad", true, 4, {0x12, 0x34},
         {0x00, 0x04, 0x12, 0x34, 0x00, 0x00}},
    };
    // clang-format on
}

// Encodes with the widest compares this processor has, into a file made anew on each call, so the
// bytes returned are what this one row stored, also when a write fails midway and rc holds the
// error.
Bytes encodeRow(const std::string& path, const Bytes& row, int32_t width, bool rle4,
                int32_t* rc)
{
    Bytes padded = row;
    // Eight equal bytes are enough for a run in either mode, so a search that went past the width
    // could change the codes.
    padded.resize(row.size() + 8, 0xEE);  // bytes past the coded ones must not be read
    return rleRowCodes(path, padded, width, rle4, rleWidestSteps(), rc);
}

TEST_F(RleEncoder, RowsGiveTheFormatsCodes)
{
    std::string path = testFilePath(".rle");
    for (const RleCase& c : rleCases()) {
        SCOPED_TRACE(c.name);
        int32_t rc = 0;
        Bytes got = encodeRow(path, c.row, c.width, c.rle4, &rc);
        EXPECT_EQ(rc, FLT_SUCCESS);
        EXPECT_EQ(got, c.codes);
    }
}

// Each code, block of absolute bytes and pad byte is a write of its own, so
// a short write can stop the row anywhere.
TEST_F(RleEncoder, ShortWriteStopsTheRowAtOnce)
{
    std::string path = testFilePath(".rle");
    // Writes: run (05 05), absolute code (00 03), its bytes, its pad, end of line.
    Bytes row = {0x05, 0x05, 0x05, 0x05, 0x05, 0x01, 0x02, 0x03};
    // nth counts writes from 1, and bytesBefore adds up the sizes of the writes before it: 2 for
    // the run, 2 for the absolute code, 3 for its bytes and 1 for the pad give 2, 4, 7 and 8.
    struct Step {
        const char* name;
        uint32_t nth;
        size_t bytesBefore;
    };
    const Step steps[] = {
        {"encoded run", 1, 0},
        {"absolute code", 2, 2},
        {"absolute bytes", 3, 4},
        {"pad byte", 4, 7},
        {"end of line", 5, 8},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        zxkClearFaults();
        // The call count starts again at zero for each step, so that it can be compared with nth
        // below.
        zxkResetCalls();
        zxkFault(ZXK_FILE_WRITE, s.nth, ZXK_FAULT_FAIL, 0);
        int32_t rc = 0;
        Bytes got = encodeRow(path, row, 8, false, &rc);
        EXPECT_EQ(rc, FLT_ERR_WRITE);
        // The failed write counts as a call too, so equality with nth shows that the encoder tried
        // nothing after it.
        EXPECT_EQ(zxkCalls(ZXK_FILE_WRITE), s.nth);
        EXPECT_EQ(got.size(), s.bytesBefore);
    }
    zxkClearFaults();
    zxkResetCalls();
    int32_t rc = 0;
    // With no fault the same row takes five writes and ten bytes, so the steps above cover each
    // write the row makes.
    EXPECT_EQ(encodeRow(path, row, 8, false, &rc).size(), 10u);
    EXPECT_EQ(zxkCalls(ZXK_FILE_WRITE), 5u);
}

// The second write, the four absolute bytes after the code 00 04, stores three of them. The
// encoder has to compare the count written with the count asked for, as a check for an outright
// error would miss this. The end-of-line code must not follow.
TEST_F(RleEncoder, ShortWriteOfOneByteIsAlsoAFailure)
{
    std::string path = testFilePath(".rle");
    zxkFault(ZXK_FILE_WRITE, 2, ZXK_FAULT_SHORT, 1);
    int32_t rc = 0;
    encodeRow(path, {0x01, 0x02, 0x03, 0x04}, 4, false, &rc);
    EXPECT_EQ(rc, FLT_ERR_WRITE);
    EXPECT_EQ(zxkCalls(ZXK_FILE_WRITE), 2u);
}

// The sizes of the writes that make a row's codes: two bytes a code, then an
// absolute run's bytes and its pad byte, each a write of its own.
std::vector<size_t> writeSizes(const Bytes& codes, bool rle4)
{
    std::vector<size_t> sizes;
    // The walk depends on well-formed codes: one pad byte missed would put it out of step, and
    // pixel data would be read as counts.
    for (size_t at = 0; at + 2 <= codes.size();) {
        uint8_t count = codes[at];
        uint8_t second = codes[at + 1];
        sizes.push_back(2);
        at += 2;
        // With a second byte of 0 to 2 the escape is two bytes and no block of pixels follows.
        // From 3 up that byte is a length in pixels, halved for RLE4: there 00 06 is followed by 3
        // bytes and a pad, which gives the sizes 2, 3 and 1.
        if (count == 0 && second >= 3) {
            size_t bytes = rle4 ? second / 2u : second;
            sizes.push_back(bytes);
            at += bytes;
            if (bytes % 2 != 0) {
                sizes.push_back(1);
                at += 1;
            }
        }
    }
    return sizes;
}

// A row of runs and literal stretches in turn, mostly short as in a
// dithered picture, now and then one longer than one code (128 to 300).
Bytes mixedRow(uint32_t seed, size_t units)
{
    Bytes row;
    // A generator of its own gives the same row for the same seed, so a failure can be repeated.
    // The low 8 bits are dropped because in this kind of generator they repeat after a short
    // cycle.
    uint32_t state = seed;
    auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    uint8_t value = 0;
    for (bool run = true; row.size() < units; run = !run) {
        // About one stretch in 150 has 128 to 300 units, past the RLE4 limit of 127 and, at the
        // long end, past those of RLE8. Otherwise runs have 2 to 5 units and literal stretches 0
        // to 3. In RLE8 a run of 2 or 3 is too short to be coded as one and counts as literal.
        size_t length = next(150) == 0 ? 128 + next(173) : run ? 2 + next(4)
                                                               : next(4);
        for (size_t i = 0; i < length && row.size() < units; ++i) {
            // A run takes a new value at its first unit, a literal stretch at each unit. The step
            // is 1 to 200, which modulo 256 cannot lead back to the old value, so a run does not
            // merge with what precedes it.
            if (!run || i == 0)
                value = (uint8_t)(value + 1 + next(200));  // never the unit before
            row.push_back(value);
        }
    }
    return row;
}

// However the encoder gathers a row's writes, it makes them in the codes'
// order and stops at the first that fails: at every write of long rows of
// both modes, the calls made and the bytes stored are those before it.
TEST_F(RleEncoder, FailedWriteAnywhereInALongRowStopsIt)
{
    std::string path = testFilePath(".rle");
    for (bool rle4 : {true, false}) {
        Bytes row = mixedRow(rle4 ? 7u : 8u, 4000);
        int32_t width = rle4 ? 8000 : 4000;
        int32_t rc = 0;
        zxkResetCalls();
        Bytes whole = encodeRow(path, row, width, rle4, &rc);
        ASSERT_EQ(rc, FLT_SUCCESS);
        std::vector<size_t> sizes = writeSizes(whole, rle4);
        // The sizes are worked out from the codes, so they must first agree with the writes
        // counted; otherwise the byte totals below would belong to other writes.
        ASSERT_EQ(zxkCalls(ZXK_FILE_WRITE), sizes.size());
        ASSERT_GT(sizes.size(), 600u) << "enough writes for several lists";
        size_t before = 0;
        for (uint32_t nth = 1; nth <= sizes.size(); ++nth) {
            SCOPED_TRACE(testing::Message() << (rle4 ? "RLE4" : "RLE8") << ", write " << nth);
            zxkClearFaults();
            zxkResetCalls();
            // A short write in every third place, a failed one elsewhere.
            if (nth % 3 == 0)
                zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_SHORT, 1);
            else
                zxkFault(ZXK_FILE_WRITE, nth, ZXK_FAULT_FAIL, 0);
            Bytes got = encodeRow(path, row, width, rle4, &rc);
            ASSERT_EQ(rc, FLT_ERR_WRITE);
            ASSERT_EQ(zxkCalls(ZXK_FILE_WRITE), nth);
            // A failed write stores nothing and a short one all but its last byte, so a short pad
            // write stores nothing either. With sizes 2, 3 and 1, a short third write leaves 5
            // bytes.
            size_t stored = before + (nth % 3 == 0 ? sizes[nth - 1] - 1 : 0);
            ASSERT_EQ(got, slice(whole, 0, stored));
            before += sizes[nth - 1];
        }
    }
    zxkClearFaults();
}

// A file with a 4-bit palette whose written length, end-of-bitmap code
// included, is `length`.
Bytes finishFile(const std::string& path, uint32_t bytesBefore, int32_t bpp, int32_t* rc)
{
    int32_t file = krnFileOpen(path.c_str(), KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE, KRN_PERM_WRITE);
    // The filling makes a patch show: a field left alone reads 0x11111111. Writing the body is
    // itself the first write, which makes the end-of-bitmap code the second.
    Bytes body(bytesBefore, 0x11);
    EXPECT_EQ(krnFileWrite(file, body.data(), bytesBefore), (int32_t)bytesBefore);
    *rc = rleFinish(file, bpp);
    krnFileClose(file);
    return readFileBytes(path);
}

// The end-of-bitmap code 00 01 is appended, then the file length goes to offset 2 and the image
// size to offset 34. The image size is the length less 54 bytes of headers and 4 bytes per palette
// entry: 150 - 54 - 64 = 32 for 16 colours, 1200 - 54 - 1024 = 122 for 256.
TEST_F(RleEncoder, FinishPatchesFileSizeAndImageSize)
{
    std::string path = testFilePath(".bmp");
    struct FinishCase {
        const char* name;
        int32_t bpp;
        uint32_t bytesBefore;
        uint32_t imageSize;
    };
    const FinishCase cases[] = {
        {"4 bits, 150 bytes", 4, 148, 150 - 54 - 64},
        {"8 bits, 1200 bytes", 8, 1198, 1200 - 54 - 1024},
    };
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t rc = 0;
        Bytes got = finishFile(path, c.bytesBefore, c.bpp, &rc);
        EXPECT_EQ(rc, FLT_SUCCESS);
        ASSERT_EQ(got.size(), c.bytesBefore + 2);
        EXPECT_EQ(got[c.bytesBefore], 0x00);
        EXPECT_EQ(got[c.bytesBefore + 1], 0x01);
        EXPECT_EQ(u32At(got, 2), c.bytesBefore + 2);
        EXPECT_EQ(u32At(got, 34), c.imageSize);
        // The bytes on either side of both fields keep their filling, so the patches cover exactly
        // bytes 2 to 5 and 34 to 37.
        EXPECT_EQ(got[1], 0x11);
        EXPECT_EQ(got[6], 0x11);
        EXPECT_EQ(got[33], 0x11);
        EXPECT_EQ(got[38], 0x11);
    }
}

// A short end-of-bitmap code is an error and stops the patches, while a size patch that fails
// leaves the result at success.
TEST_F(RleEncoder, FinishReportsOnlyAShortEndOfBitmapCode)
{
    std::string path = testFilePath(".bmp");
    zxkFault(ZXK_FILE_WRITE, 2, ZXK_FAULT_SHORT, 1);  // the first write is the body
    int32_t rc = 0;
    Bytes got = finishFile(path, 148, 4, &rc);
    EXPECT_EQ(rc, FLT_ERR_WRITE);
    EXPECT_EQ(u32At(got, 2), 0x11111111u) << "no patch after a short end code";

    zxkClearFaults();
    zxkResetCalls();
    zxkFault(ZXK_FILE_WRITE, 3, ZXK_FAULT_FAIL, 0);  // the file size patch
    got = finishFile(path, 148, 4, &rc);
    EXPECT_EQ(rc, FLT_SUCCESS);
    EXPECT_EQ(u32At(got, 2), 0x11111111u);
    // The image size is still written after the file size patch has failed: neither patch depends
    // on the other.
    EXPECT_EQ(u32At(got, 34), 32u);
}

// A seek that does not land where asked must not patch other bytes.
TEST_F(RleEncoder, FinishSkipsAPatchWhoseSeekMisses)
{
    std::string path = testFilePath(".bmp");
    // In the two expected fields 0x11111111 means that the patch was skipped, 150 and 32 that it
    // was made. Both values come from the length, so the first case skips both patches; a missed
    // seek to one field leaves the other patch to go ahead.
    struct SeekCase {
        const char* name;
        uint32_t nth;  // seek 1 takes the length, 2 goes to offset 2, 3 to offset 34
        ZxkFaultKind kind;
        int32_t value;
        uint32_t fileSize;
        uint32_t imageSize;
    };
    const SeekCase cases[] = {
        {"length unknown", 1, ZXK_FAULT_FAIL, 0, 0x11111111u, 0x11111111u},
        {"offset 2 fails", 2, ZXK_FAULT_FAIL, 0, 0x11111111u, 32u},
        {"offset 2 lands elsewhere", 2, ZXK_FAULT_CODE, 6, 0x11111111u, 32u},
        {"offset 34 fails", 3, ZXK_FAULT_FAIL, 0, 150u, 0x11111111u},
        {"offset 34 lands elsewhere", 3, ZXK_FAULT_CODE, 30, 150u, 0x11111111u},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        zxkClearFaults();
        zxkResetCalls();
        // With ZXK_FAULT_CODE the value is the position the seek answers: 6 where 2 was asked for,
        // 30 where 34 was. Neither looks like an error, so the answer has to be compared with the
        // offset asked for.
        zxkFault(ZXK_FILE_SEEK, c.nth, c.kind, c.value);
        int32_t rc = 0;
        Bytes got = finishFile(path, 148, 4, &rc);
        EXPECT_EQ(rc, FLT_SUCCESS);
        ASSERT_EQ(got.size(), 150u);
        EXPECT_EQ(u32At(got, 2), c.fileSize);
        EXPECT_EQ(u32At(got, 34), c.imageSize);
        // Offsets 6 and 30 are where the misdirected seeks claim to have landed, and they must
        // keep their filling.
        EXPECT_EQ(u32At(got, 6), 0x11111111u);
        EXPECT_EQ(u32At(got, 30), 0x11111111u);
    }
}

}  // namespace
