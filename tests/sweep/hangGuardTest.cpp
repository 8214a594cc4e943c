// No request runs longer than its input justifies: every row a pass hands
// over is a row of the image, so that a band or a delta cannot keep a loop
// going without input. The callback ends a runaway pass, so a fault shows as
// a failure here, not as a hang.
#include "support/kernelTest.h"
#include "sweep/sweepHarness.h"

namespace {

constexpr int32_t STOPPED = 0x7A7A;

struct RowCount {
    int32_t rows = 0;
    int32_t limit = 0;  // rows the image has; one more ends the pass
};

int32_t ZXAPI countRows(FltFileInfo*, BitmapDesc*, uint8_t*, uint32_t, int32_t, int32_t,
                        uint32_t data)
{
    RowCount* count = (RowCount*)(uintptr_t)data;
    return ++count->rows > count->limit ? STOPPED : FLT_SUCCESS;
}

struct BandCase {
    const char* name;
    int32_t width;   // 0: rows of no bytes, which no read can come up short on
    int32_t height;  // negative: stored top row first
    int32_t bandFirstRow;
    int32_t bandTopRow;
    int32_t bandRowCount;
};

const BandCase kBandCases[] = {
    {"band far longer than the image", 2, 3, 0, 0, 1 << 30},
    {"band far longer than an image of zero width", 0, 3, 0, 0, 1 << 30},
    {"band below the image, top-down", 0, -3, 5, 0, 1 << 20},
    {"band above the image", 0, 3, 0, 1 << 20, 4},
    {"band of an empty image", 2, 0, 0, 1, 2},
};

class HangGuard : public KernelTest {};

TEST_F(HangGuard, BandHandsOverNoRowOutsideTheImage)
{
    for (const BandCase& c : kBandCases) {
        SCOPED_TRACE(c.name);
        BmpFixture s = plainBmp(c.width, c.height < 0 ? -c.height : c.height, 24);
        s.height = c.height;
        std::string path = sweepPath(std::string("band ") + c.name);
        writeFileBytes(path, makeBmp(s));

        int32_t rows = c.height < 0 ? -c.height : c.height;
        BitmapDesc target{};
        ASSERT_EQ(zxkBitmapNew(&target, c.width, rows, 24), FLT_SUCCESS);
        FltFileInfo info{};
        info.formatId = FMT_BMP;
        FltLoadOptions options{};
        RowCount count{0, rows};
        FltLoadParams params{};
        params.fileName = path.c_str();
        params.bitmap = &target;
        params.rowCallback = countRows;
        params.rowCallbackData = (uint32_t)(uintptr_t)&count;
        params.readBufferSize = 4096;
        params.fileInfo = &info;
        params.loadOptions = &options;
        params.bandEnabled = 1;
        params.bandFirstRow = c.bandFirstRow;
        params.bandTopRow = c.bandTopRow;
        params.bandRowCount = c.bandRowCount;
        int32_t rc = fltLoad(&params);
        EXPECT_NE(rc, STOPPED) << "the pass handed over more rows than the image has";
        EXPECT_LE(count.rows, rows);
        zxkBitmapDrop(&target);
        std::remove(path.c_str());
    }
}

}  // namespace
