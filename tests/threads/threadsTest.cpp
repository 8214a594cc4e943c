// Eight requests at once, each on its own files: information and loads of
// several layouts (icon pages read the table's setMask slot), headerless
// data, saves (icon saves read makeMask), a page insert and a page deletion.
// KernelServiceTable is filled again by every load and save while the others
// read it. Every thread must answer exactly as one thread alone does.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "interface/entry.h"
#include "support/bmpBuilder.h"
#include "support/files.h"
#include "support/scratch.h"
#include "support/kernelTest.h"
#include "zxkrn.h"

namespace {

// Runs each thread makes of its own request, on top of the one reference run: with 3, every
// request is made four times. main may change it from --rounds= before the tests start; the
// threads only read it.
int gRounds = 3;

// FNV-1a over the bytes, carried on from h, so that several results chain into one digest in a
// fixed order. With count 0 it returns h as it came.
uint64_t fnv(uint64_t h, const void* bytes, size_t count)
{
    const uint8_t* p = (const uint8_t*)bytes;
    for (size_t i = 0; i < count; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

constexpr uint64_t FNV_START = 0xCBF29CE484222325ull;

// The worker number in the name keeps the files of requests that run at the same time apart.
std::string filePath(int worker, const char* what)
{
    return scratchPath("threads-" + std::to_string(worker) + "-" + what);
}



// Depends on nothing but length and seed, so a rerun gets the same input. With seed 1, byte 0 is
// 11 and byte 7 is 203 + 11 + 1 = 215.
Bytes pattern(size_t bytes, uint32_t seed)
{
    Bytes out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = (uint8_t)(i * 29 + seed * 11 + i / 7);
    return out;
}

BmpFixture image(int32_t width, int32_t height, uint16_t bpp, uint32_t seed)
{
    BmpFixture s;
    s.width = width;
    s.height = height;
    s.bpp = bpp;
    // Pixel bytes are arbitrary, so the palette must have an entry for each possible index: 16 at
    // 4 bits, 256 at 8.
    if (bpp <= 8)
        s.palette = greyPalette(1u << bpp);
    s.pixels = pattern(rowBytesOf(width, bpp) * (uint32_t)height, seed);
    return s;
}

IconPageFixture iconPage(int32_t width, int32_t height, uint16_t bpp, uint32_t seed)
{
    IconPageFixture p;
    p.image = image(width, height, bpp, seed);
    // The mask has one bit a pixel and its own row length; another seed gives it other bytes than
    // the pixels have.
    p.image.andMask = pattern(rowBytesOf(width, 1) * (uint32_t)height, seed + 1);
    p.entryWidth = (uint8_t)width;
    p.entryHeight = (uint8_t)height;
    return p;
}

Bytes icon(std::vector<IconPageFixture> pages)
{
    IconFixture s;
    s.pages = std::move(pages);
    return makeIcon(s);
}

Bytes rle8(int32_t height)
{
    Bytes out;
    // Each row is a run of 5 pixels, then a literal run of 3 with a pad byte to keep its length
    // even, then end of line. Row 2 reads 7 five times, then 2, 4, 6. The eight pixels leave the
    // rest of a wider row unset.
    for (int32_t y = 0; y < height; ++y)
        appendBytes(out, bytesOf({5, y * 3 + 1, 0, 3, y, 2 * y, 3 * y, 0, 0, 0}));
    appendBytes(out, bytesOf({0, 1}));
    return out;
}

// Info, then a load into a kernel bitmap of the reported size: the digest of
// both results, the rows, the palette and the mask kept with the bitmap.
uint64_t infoAndLoad(const std::string& path, int32_t page, int32_t formatId,
                     FltRawDataInfo* raw, int32_t width, int32_t height, int32_t bpp)
{
    uint64_t h = FNV_START;
    FltFileInfo info{};
    FltLoadOptions options{};
    options.pageNumber = page;
    // A null raw means that the file describes itself: fltInfo supplies the size and the caller's
    // width, height and bpp are overwritten. Headerless data has nothing to ask, so the caller's
    // figures stand.
    if (raw == nullptr) {
        int32_t file = krnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
        FltInfoParams params{};
        params.fileHandle = file;
        params.fileInfo = &info;
        params.loadOptions = &options;
        int32_t rc = fltInfo(&params);
        krnFileClose(file);
        // Hashed before the early return, so that a failing request still has a digest to compare.
        h = fnv(h, &rc, sizeof rc);
        h = fnv(h, &info, sizeof info);
        if (rc != FLT_SUCCESS)
            return h;
        width = info.width;
        // A negative height marks rows stored top down; the bitmap and the row loop below need the
        // plain count.
        height = info.height < 0 ? -info.height : info.height;
        bpp = info.bitsPerPixel;
    } else {
        info.formatId = formatId;
    }
    BitmapDesc target{};
    // 0 stands for a bitmap that could not be made; the test asserts that no reference digest is
    // 0.
    if (zxkBitmapNew(&target, width, height, bpp) != FLT_SUCCESS)
        return 0;
    FltLoadParams params{};
    params.fileName = path.c_str();
    params.bitmap = &target;
    params.rowCallback = zxkRowSink;
    params.readBufferSize = 256;
    params.fileInfo = &info;
    params.loadOptions = &options;
    params.rawDataInfo = raw;
    int32_t rc = fltLoad(&params);
    h = fnv(h, &rc, sizeof rc);
    // Rows go in whatever fltLoad returned, each at its full stored length, padding included.
    for (int32_t y = 0; y < height; ++y)
        h = fnv(h, zxkBitmapRow(&target, y), (size_t)target.bytesPerLine);
    h = fnv(h, zxkBitmapPalette(&target), 256 * sizeof(PaletteEntry));
    BitmapDesc* mask = zxkBitmapMask(&target);
    if (mask != nullptr)
        for (int32_t y = 0; y < mask->height; ++y)
            h = fnv(h, zxkBitmapRow(mask, y), (size_t)mask->bytesPerLine);
    h = fnv(h, &target.viewPerspective, sizeof target.viewPerspective);
    // Dropped before returning, since main counts the bitmaps still live at the end.
    zxkBitmapDrop(&target);
    return h;
}

// A save from a kernel bitmap through ZXKRN's row source: the result and
// the bytes written.
uint64_t save(const std::string& path, int32_t formatId, int32_t bpp, int32_t width,
              int32_t height, uint32_t optionFlags, int32_t page)
{
    BitmapDesc source{};
    if (zxkBitmapNew(&source, width, height, bpp) != FLT_SUCCESS)
        return 0;
    Bytes pixels = pattern((size_t)source.bytesPerLine * (size_t)height, (uint32_t)bpp);
    // Copied row by row because the place of a row in the bitmap is zxkBitmapRow's to say.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(zxkBitmapRow(&source, y), &pixels[(size_t)(y * source.bytesPerLine)],
                    (size_t)source.bytesPerLine);
    FltSaveOptions options{};
    options.saveOptionFlags = optionFlags;
    options.pageNumber = page;
    FltSaveParams params{};
    params.fileName = path.c_str();
    params.bitmap = &source;
    params.bitsPerPixel = bpp;
    params.formatId = formatId;
    params.SaveRowsBegin = zxkSaveRowsBegin;
    params.SaveRowsGet = zxkSaveRowsGet;
    params.SaveRowsEnd = zxkSaveRowsEnd;
    params.saveOptions = &options;
    int32_t rc = fltSave(&params);
    zxkBitmapDrop(&source);
    // Read back after the save, so that an equal result code with other bytes in the file still
    // changes the digest.
    Bytes written = readFileBytes(path);
    return fnv(fnv(FNV_START, &rc, sizeof rc), written.data(), written.size());
}

uint64_t deletePage(const std::string& path, int32_t page)
{
    FltDeletePageParams params{};
    params.fileName = path.c_str();
    params.pageNumber = page;
    int32_t rc = fltDeletePage(&params);
    Bytes left = readFileBytes(path);
    return fnv(fnv(FNV_START, &rc, sizeof rc), left.data(), left.size());
}

// One worker's request on its own files, written afresh for every run.
uint64_t runWorker(int worker)
{
    // A worker uses one path for all its rounds. Saves, the insert and the deletion change the
    // file, so each case first writes or removes it; otherwise round 2 would start from what round
    // 1 left.
    std::string path = filePath(worker, "file");
    switch (worker) {
    case 0:
        writeFileBytes(path, makeBmp(image(37, 21, 8, 1)));
        return infoAndLoad(path, 1, 0, nullptr, 0, 0, 0);
    case 1: {
        BmpFixture s = image(23, 17, 8, 2);
        s.compression = 1;
        // The stream replaces the plain pixels that image() made; it must cover the same 17 rows.
        s.pixels = rle8(17);
        writeFileBytes(path, makeBmp(s));
        return infoAndLoad(path, 1, 0, nullptr, 0, 0, 0);
    }
    case 2:
        writeFileBytes(path, icon({iconPage(16, 16, 4, 3), iconPage(24, 12, 8, 4)}));
        return infoAndLoad(path, 2, 0, nullptr, 0, 0, 0);
    case 3: {
        writeFileBytes(path, pattern(rowBytesOf(19, 24) * 13, 5));
        // Its address is what sends infoAndLoad down the headerless path, with 19 x 13 at 24 bits
        // taken from the arguments.
        FltRawDataInfo raw{};
        return infoAndLoad(path, 1, FMT_RAW, &raw, 19, 13, 24);
    }
    case 4:
        std::remove(path.c_str());
        return save(path, FMT_BMP, 24, 31, 9, 0, 0);
    case 5:
        std::remove(path.c_str());
        return save(path, FMT_ICO, 4, 20, 11, 0, 0);
    case 6:
        writeFileBytes(path, icon({iconPage(8, 8, 1, 6), iconPage(5, 3, 8, 7)}));
        return save(path, FMT_ICO, 8, 13, 7, SAVE_OPT_INSERT, 2);
    // Worker 7 lands here: the first of three pages is deleted.
    default:
        writeFileBytes(path, icon({iconPage(4, 4, 4, 8), iconPage(6, 2, 24, 9), iconPage(3, 3, 1, 10)}));
        return deletePage(path, 1);
    }
}

// One for each request in runWorker, 0 to 6 by their own case and 7 by the default. A new request
// needs both a case and a higher count.
constexpr int WORKERS = 8;

class Threads : public KernelTest {};

TEST_F(Threads, EightRequestsAtOnceAnswerAsOneThreadAlone)
{
    uint64_t alone[WORKERS];
    for (int w = 0; w < WORKERS; ++w) {
        alone[w] = runWorker(w);
        // Asserted before any thread exists: leaving the test with a thread unjoined would end the
        // program.
        ASSERT_NE(alone[w], 0u) << "worker " << w << " could not set up its bitmap";
    }

    // All start together, so that the requests overlap from the first call.
    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    // The threads only count here; the main thread turns the counts into test failures after the
    // joins.
    std::atomic<int> mismatches[WORKERS] = {};
    std::vector<std::thread> threads;
    for (int w = 0; w < WORKERS; ++w) {
        // w is copied because the loop goes on changing it. The rest is taken by reference and
        // must outlive the threads, which the joins below ensure.
        threads.emplace_back([&, w] {
            {
                std::unique_lock<std::mutex> hold(lock);
                // The condition covers a wakeup without cause and a thread that gets here only
                // after notify_all: it finds started set and does not wait.
                go.wait(hold, [&] { return started; });
            }
            for (int round = 0; round < gRounds; ++round)
                if (runWorker(w) != alone[w])
                    mismatches[w].fetch_add(1);
        });
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        started = true;
        go.notify_all();
    }
    for (std::thread& t : threads)
        t.join();
    for (int w = 0; w < WORKERS; ++w)
        EXPECT_EQ(mismatches[w].load(), 0) << "worker " << w << " answered otherwise than alone";
    for (int w = 0; w < WORKERS; ++w)
        std::remove(filePath(w, "file").c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Runs first, as it takes GoogleTest's own flags out of argv and leaves --rounds= for the
    // loop.
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            gRounds = std::atoi(argv[i] + 9);
    int rc = RUN_ALL_TESTS();
    // Counted after all tests have run. Anything still live makes the exit code 1 even when each
    // test passed.
    ZxkLive live = zxkLive();
    if (live.blocks != 0 || live.handles != 0 || live.bitmaps != 0) {
        std::fprintf(stderr, "leak: %d blocks, %d handles, %d bitmaps still live\n", live.blocks,
                     live.handles, live.bitmaps);
        return 1;
    }
    return rc;
}
