// ZXKRN's memory accounting and the faults tests arm in its services.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/services.h"
#include "support/kernelTest.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts are compared with before_ and not with zero, so memory already live when a test starts
// does not disturb it.
class Memory : public KernelTest {};

TEST_F(Memory, LiveBlocksBytesAndPeakAreCounted)
{
    // The peak is a running maximum, so without this reset an earlier, higher one could hide the
    // 150 bytes reached below.
    zxkResetPeak();
    EXPECT_EQ(zxkLive().peakBytes, before_.bytes) << "a reset starts the peak at the bytes live";
    void* a = krnMemAlloc(100);
    void* b = krnMemAlloc(50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ZxkLive now = zxkLive();
    EXPECT_EQ(now.blocks, before_.blocks + 2);
    EXPECT_EQ(now.bytes, before_.bytes + 150);
    EXPECT_EQ(now.peakBytes, before_.bytes + 150);
    krnMemFree(a);
    // With 100 bytes given back and 20 taken, 50 + 20 = 70 are live, well under the peak of 150,
    // which must not follow the count down.
    void* c = krnMemAlloc(20);
    now = zxkLive();
    EXPECT_EQ(now.blocks, before_.blocks + 2);
    EXPECT_EQ(now.bytes, before_.bytes + 70);
    EXPECT_EQ(now.peakBytes, before_.bytes + 150) << "the peak stays";
    krnMemFree(b);
    krnMemFree(c);
    krnMemFree(nullptr);
    now = zxkLive();
    EXPECT_EQ(now.blocks, before_.blocks);
    EXPECT_EQ(now.bytes, before_.bytes);
    zxkResetPeak();
    EXPECT_EQ(zxkLive().peakBytes, before_.bytes);
    EXPECT_EQ(zxkCalls(ZXK_MEM_ALLOC), 3u);
    // The four are a, b, c and the null pointer: freeing null releases nothing but still counts as
    // a call.
    EXPECT_EQ(zxkCalls(ZXK_MEM_FREE), 4u);
}

// Blocks and bitmap storage share one limit; what is given back counts no more.
TEST_F(Memory, BlocksAndStorageTogetherStayUnderTheLimit)
{
    // Refusals are compared with this starting value, since the counter may already have moved.
    uint32_t refusals = zxkMemoryRefusals();
    zxkSetMemoryLimit(before_.bytes + 100000);
    void* block = krnMemAlloc(60000);
    ASSERT_NE(block, nullptr);
    BitmapDesc bitmap{};
    // Rows of 400 bytes: 101 of them pass the limit, 99 stay under it.
    EXPECT_EQ(zxkBitmapNew(&bitmap, 100, 101, 32), FLT_ERR_NOMEM) << "storage past the limit";
    EXPECT_EQ(zxkMemoryRefusals(), refusals + 1);
    // 60000 + 99 * 400 = 99600 fits under 100000, where 101 rows would have made 100400. Only 400
    // bytes are then left, so the block of 1000 below is refused.
    ASSERT_EQ(zxkBitmapNew(&bitmap, 100, 99, 32), FLT_SUCCESS) << "storage under the limit";
    EXPECT_EQ(krnMemAlloc(1000), nullptr) << "a block past the limit";
    zxkBitmapDrop(&bitmap);
    // 60000 + 39000 = 99000 fits only if the 39600 bytes of the dropped bitmap have been taken off
    // the total.
    void* more = krnMemAlloc(39000);
    EXPECT_NE(more, nullptr) << "dropped storage counts no more";
    krnMemFree(more);
    krnMemFree(block);
    // This fits only when both earlier blocks are off the total; either one still counted would
    // push it past 100000.
    EXPECT_NE(more = krnMemAlloc(99000), nullptr) << "freed blocks count no more";
    krnMemFree(more);
    // Adding 17 or more to this size in 32 bits would wrap it to a small number. It must be
    // refused as a huge request and not let through as a tiny one.
    EXPECT_EQ(krnMemAlloc(UINT32_MAX - 16), nullptr);
    zxkSetMemoryLimit(ZXK_DEFAULT_MEMORY_LIMIT);
    EXPECT_EQ(zxkMemoryLimit(), 1ull << 30);
}

// Code that takes new memory for zeroed must fail its tests.
TEST_F(Memory, NewBlocksHoldNoZeroByte)
{
    // Sizes such as 1, 3 and 4097 are no multiple of a word, so a fill that works in whole words
    // and misses the tail would be caught.
    for (uint32_t size : {1u, 3u, 64u, 4097u, 1u << 20}) {
        SCOPED_TRACE(size);
        uint8_t* block = (uint8_t*)krnMemAlloc(size);
        ASSERT_NE(block, nullptr);
        uint32_t zeros = 0;
        for (uint32_t i = 0; i < size; ++i)
            zeros += block[i] == 0;
        EXPECT_EQ(zeros, 0u);
        std::memset(block, 0, size);  // the whole block is the caller's
        krnMemFree(block);
    }
    // A request for zero bytes still yields a pointer that has to be freed, so a null result can
    // be read as failure whatever the size.
    void* empty = krnMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    krnMemFree(empty);
}

// Faults are armed by service and call number, counting from 1. The number refers to the calls
// counted since the last reset, not since the arming, so calls a test has already made must be
// included.
class Faults : public KernelTest {
protected:
    void TearDown() override
    {
        // Tests that never call file() leave path_ empty and have nothing to remove.
        if (!path_.empty())
            std::remove(path_.c_str());
        KernelTest::TearDown();
    }
    // Writes the bytes to a scratch file and remembers its path for TearDown. Mode "wb" truncates,
    // so a case never sees what an earlier one left.
    std::string file(const Bytes& bytes)
    {
        path_ = scratchPath("faults");
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path_;
    }
    std::string path_;
};

TEST_F(Faults, AllocationFailsAtTheArmedCallOnly)
{
    zxkFault(ZXK_MEM_ALLOC, 3, ZXK_FAULT_FAIL, 0);
    void* blocks[5];
    for (int32_t i = 0; i < 5; ++i) {
        blocks[i] = krnMemAlloc(16);
        EXPECT_EQ(blocks[i] == nullptr, i == 2) << "call " << i + 1;
        // The fired mark stays set after the armed call, so it reads nonzero for calls 3, 4 and 5
        // until the faults are cleared.
        EXPECT_EQ(zxkFaultFired() != 0, i >= 2) << "call " << i + 1;
    }
    EXPECT_EQ(zxkLive().blocks, before_.blocks + 4) << "the failed call holds nothing";
    // blocks[2] is null from the failed call, which krnMemFree accepts.
    for (void* b : blocks)
        krnMemFree(b);
    zxkClearFaults();
    EXPECT_EQ(zxkFaultFired(), 0);
}

TEST_F(Faults, OpenFailsWithMinusOneHoldingNothing)
{
    std::string p = file({1, 2, 3});
    zxkFault(ZXK_FILE_OPEN, 2, ZXK_FAULT_FAIL, 0);
    int32_t first = krnFileOpen(p.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    EXPECT_NE(first, -1);
    EXPECT_EQ(krnFileOpen(p.c_str(), KRN_OPEN_READ, KRN_PERM_READ), -1);
    // Only the first open may hold a handle; the refused one must not leave a second behind.
    EXPECT_EQ(zxkLive().handles, before_.handles + 1);
    krnFileClose(first);
}

// Read and write faults, on the first transfer after opening: the count
// that comes back, and where the position stands after it.
TEST_F(Faults, TransfersComeUpShortByTheArmedCount)
{
    struct Case {
        const char* name;
        ZxkService service;
        ZxkFaultKind kind;
        int32_t value;
        int32_t want;  // of 10 bytes asked for
    };
    // The wanted count is the 10 bytes asked for less the armed value, but not below zero: 10 - 3
    // = 7, while 100 gives 0. An outright failure also returns 0, not -1.
    const Case cases[] = {
        {"read short by 3", ZXK_FILE_READ, ZXK_FAULT_SHORT, 3, 7},
        {"read short by all", ZXK_FILE_READ, ZXK_FAULT_SHORT, 10, 0},
        {"read short by more than asked", ZXK_FILE_READ, ZXK_FAULT_SHORT, 100, 0},
        {"read fails", ZXK_FILE_READ, ZXK_FAULT_FAIL, 0, 0},
        {"write short by 4", ZXK_FILE_WRITE, ZXK_FAULT_SHORT, 4, 6},
        {"write short by more than asked", ZXK_FILE_WRITE, ZXK_FAULT_SHORT, 11, 0},
        {"write fails", ZXK_FILE_WRITE, ZXK_FAULT_FAIL, 0, 0},
    };
    const Bytes digits = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = file(digits);
        int32_t f = krnFileOpen(p.c_str(), KRN_OPEN_READ_WRITE, KRN_PERM_READ);
        ASSERT_NE(f, -1);
        zxkFault(c.service, 1, c.kind, c.value);
        uint8_t buffer[10];
        // The letter w is none of the digits in the file, so written bytes can be told from
        // untouched ones.
        std::memset(buffer, 'w', sizeof buffer);
        int32_t got =
            c.service == ZXK_FILE_READ ? krnFileRead(f, buffer, 10) : krnFileWrite(f, buffer, 10);
        EXPECT_EQ(got, c.want);
        // Seeking by 0 from the current position moves nothing and returns where the file stands,
        // such as 7 after a read short by 3.
        EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), c.want) << "the position moves by what went";
        if (c.service == ZXK_FILE_READ)
            EXPECT_EQ(0, std::memcmp(buffer, digits.data(), (size_t)c.want));
        EXPECT_EQ(zxkFaultFired(), 1);
        // The next transfer is whole again.
        if (c.service == ZXK_FILE_READ)
            EXPECT_EQ(krnFileRead(f, buffer, 2), 2);
        else
            EXPECT_EQ(krnFileWrite(f, buffer, 2), 2);
        // The file is closed before the check below reopens it, so the check sees what reached the
        // disk.
        krnFileClose(f);
        if (c.service == ZXK_FILE_WRITE) {
            // The whole transfer of 2 bytes continues where the short one stopped. A write short
            // by 4 leaves 6 + 2 = 8 letters followed by the digits 8 and 9.
            Bytes want(digits);
            std::fill(want.begin(), want.begin() + c.want + 2, 'w');
            FILE* in = std::fopen(p.c_str(), "rb");
            Bytes disk(10);
            EXPECT_EQ(std::fread(disk.data(), 1, 10, in), 10u);
            std::fclose(in);
            EXPECT_EQ(disk, want) << "only the bytes that went are written";
        }
        zxkClearFaults();
        // Each case makes two transfers. Without this reset the next case's first read would be
        // call 3, and a fault armed for call 1 would not fire.
        zxkResetCalls();
    }
}

TEST_F(Faults, SeekFailsWithMinusOneAtTheArmedCall)
{
    std::string p = file({1, 2, 3, 4});
    int32_t f = krnFileOpen(p.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    ASSERT_NE(f, -1);
    zxkFault(ZXK_FILE_SEEK, 2, ZXK_FAULT_FAIL, 0);
    EXPECT_EQ(krnFileSeek(f, 2, KRN_SEEK_SET), 2);
    EXPECT_EQ(krnFileSeek(f, 3, KRN_SEEK_SET), -1);
    // This is the third seek, past the armed one. It returns 2, the position set by the first, and
    // not the 3 that was refused.
    EXPECT_EQ(krnFileSeek(f, 0, KRN_SEEK_CUR), 2) << "a failed seek moves nothing";
    krnFileClose(f);
}

TEST_F(Faults, BitmapSetUpAndStorageReturnTheArmedCode)
{
    BitmapDesc bitmap{};
    zxkFault(ZXK_BITMAP_INIT, 1, ZXK_FAULT_CODE, -1);
    EXPECT_EQ(krnBitmapInit(&bitmap, BITMAP_DESC_SIZE, 8, 8, 8), -1);
    EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps) << "nothing was set up";

    zxkFault(ZXK_BITMAP_ALLOC_STORAGE, 1, ZXK_FAULT_CODE, -27);
    ASSERT_EQ(krnBitmapInit(&bitmap, BITMAP_DESC_SIZE, 8, 8, 8), FLT_SUCCESS);
    // A bitmap counts as live from its set-up on, before it has any storage.
    EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps + 1);
    EXPECT_EQ(krnBitmapAllocStorage(&bitmap, KRN_STORAGE_KERNEL), -27);
    EXPECT_EQ(zxkBitmapRow(&bitmap, 0), nullptr) << "no storage";
    // A refused allocation leaves the descriptor usable, so the same one can be tried again
    // without another set-up.
    EXPECT_EQ(krnBitmapAllocStorage(&bitmap, KRN_STORAGE_KERNEL), FLT_SUCCESS)
        << "only the armed call fails";
    EXPECT_NE(zxkBitmapRow(&bitmap, 0), nullptr);
    krnBitmapFree(&bitmap);
    EXPECT_EQ(zxkLive().bitmaps, before_.bitmaps);
    // Refused calls are counted too: one failed and one successful for each service.
    EXPECT_EQ(zxkCalls(ZXK_BITMAP_INIT), 2u);
    EXPECT_EQ(zxkCalls(ZXK_BITMAP_ALLOC_STORAGE), 2u);
}

TEST_F(Faults, MaskServicesCanBeAbsentFromTheTable)
{
    struct Case {
        const char* name;
        ZxkService absent;
        bool setMask, makeMask;  // present
    };
    const Case cases[] = {
        {"both offered", ZXK_SERVICE_COUNT, true, true},
        {"no setMask", ZXK_SET_MASK, false, true},
        {"no makeMask", ZXK_MAKE_MASK, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absence armed by the previous case would otherwise carry over into this one.
        zxkClearFaults();
        // ZXK_SERVICE_COUNT names no service and stands for nothing absent. Absence shows when the
        // table is filled and not at a numbered call, so the call number is given as 0.
        if (c.absent != ZXK_SERVICE_COUNT)
            zxkFault(c.absent, 0, ZXK_FAULT_ABSENT, 0);
        KernelServiceTable table;
        // With the table full of junk, a slot reads null only if krnGetServiceTable wrote it,
        // which proves that empty slots are cleared and not skipped.
        std::memset(&table, 0x5A, sizeof table);
        EXPECT_EQ(krnGetServiceTable(&table), FLT_SUCCESS);
        EXPECT_EQ(table.slot[KERNEL_SLOT_SET_MASK] != nullptr, c.setMask);
        EXPECT_EQ(table.slot[KERNEL_SLOT_MAKE_MASK] != nullptr, c.makeMask);
        for (int32_t s = 0; s < KERNEL_SERVICE_SLOTS; ++s)
            if (s != KERNEL_SLOT_SET_MASK && s != KERNEL_SLOT_MAKE_MASK)
                EXPECT_EQ(table.slot[s], nullptr) << "slot " << s;
    }
}

// The row sink keeps row k of a pass at stored row k, or from the sink's
// first row on, and stops at the armed row with the armed code.
TEST_F(Faults, RowSinkStoresRowsAndStopsAtTheArmedRow)
{
    BitmapDesc bitmap{};
    ASSERT_EQ(zxkBitmapNew(&bitmap, 4, 6, 8), FLT_SUCCESS);
    FltFileInfo info{};
    uint8_t row[4];
    // The last argument is 0 here, meaning no sink, so row k goes straight to stored row k.
    for (int32_t k = 0; k < 3; ++k) {
        std::memset(row, 10 + k, sizeof row);
        EXPECT_EQ(zxkRowSink(&info, &bitmap, row, ROW_FLAGS_BASE, k, 1, 0), FLT_SUCCESS);
        EXPECT_EQ(zxkBitmapRow(&bitmap, k)[0], 10 + k);
    }
    ZxkRowSink sink{};
    // The second pass again counts k from 0, but its rows belong at stored rows 3, 4 and 5.
    sink.firstStoredRow = 3;
    // The first loop has already made three calls, so call 6 is k = 2 of the second loop.
    zxkFault(ZXK_ROW_CALLBACK, 6, ZXK_FAULT_CODE, -7);
    for (int32_t k = 0; k < 3; ++k) {
        std::memset(row, 20 + k, sizeof row);
        uint32_t flags = ROW_FLAGS_BASE | (k == 1 ? ROW_LAST : 0);
        int32_t rc = zxkRowSink(&info, &bitmap, row, flags, k, 1, (uint32_t)(uintptr_t)&sink);
        EXPECT_EQ(rc, k == 2 ? -7 : FLT_SUCCESS) << "row " << k;
    }
    EXPECT_EQ(sink.rowsDelivered, 2) << "the failed call took nothing";
    // ROW_LAST was passed with k = 1 only. Finding it here shows that the refused call for k = 2
    // did not overwrite the recorded flags.
    EXPECT_EQ(sink.lastFlags, ROW_FLAGS_BASE | ROW_LAST);
    EXPECT_EQ(zxkBitmapRow(&bitmap, 3)[0], 20);
    EXPECT_EQ(zxkBitmapRow(&bitmap, 4)[3], 21);
    // The row was never stored, and new storage has no agreed content, so the test can only say
    // that it is not 22.
    EXPECT_NE(zxkBitmapRow(&bitmap, 5)[0], 22);
    EXPECT_EQ(zxkCalls(ZXK_ROW_CALLBACK), 6u);

    // A discarding sink still accepts and counts the row, taking rowsDelivered from 2 to 3. Row 0
    // would land at stored row 3, which must keep its 20.
    sink.discard = 1;
    std::memset(row, 99, sizeof row);
    EXPECT_EQ(zxkRowSink(&info, &bitmap, row, ROW_FLAGS_BASE, 0, 1, (uint32_t)(uintptr_t)&sink),
              FLT_SUCCESS);
    EXPECT_EQ(sink.rowsDelivered, 3);
    EXPECT_EQ(zxkBitmapRow(&bitmap, 3)[0], 20) << "a discarding sink keeps nothing";
    zxkBitmapDrop(&bitmap);
}

TEST_F(Faults, CallsAreCountedPerServiceAndReset)
{
    void* a = krnMemAlloc(4);
    krnMemFree(a);
    krnMemFree(nullptr);
    EXPECT_EQ(zxkCalls(ZXK_MEM_ALLOC), 1u);
    EXPECT_EQ(zxkCalls(ZXK_MEM_FREE), 2u);
    EXPECT_EQ(zxkCalls(ZXK_FILE_OPEN), 0u);
    // The values just outside the range of services, -1 and the count itself, must give 0 and not
    // read past the counters.
    EXPECT_EQ(zxkCalls((ZxkService)-1), 0u);
    EXPECT_EQ(zxkCalls(ZXK_SERVICE_COUNT), 0u);
    zxkResetCalls();
    EXPECT_EQ(zxkCalls(ZXK_MEM_ALLOC), 0u);
    EXPECT_EQ(zxkCalls(ZXK_MEM_FREE), 0u);
}

}  // namespace
