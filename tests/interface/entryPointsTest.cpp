// The module's entry points as the kernel meets them: a null request is
// refused untouched, DllMain does nothing, and a headerless load leaves the
// service table alone.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "interface/entry.h"
#include "kernel/services.h"
#include "support/kernelTest.h"
#include "support/scratch.h"

namespace {

class EntryPoints : public KernelTest {};

uint32_t allKernelCalls()
{
    uint32_t sum = 0;
    for (int32_t s = 0; s < ZXK_SERVICE_COUNT; ++s)
        sum += zxkCalls((ZxkService)s);
    return sum;
}

// The service table as the module sees it: the kernel fills no other slot
// than these two, and the module reads no other.
struct ServiceSlots {
    KrnSetMaskFn setMask;
    KrnMakeMaskFn makeMask;
    bool operator==(const ServiceSlots&) const = default;
};

ServiceSlots serviceSlots()
{
    return {serviceSetMask(), serviceMakeMask()};
}

// Empties the table as a kernel without the mask services fills it.
void emptyServiceTable()
{
    zxkFault(ZXK_SET_MASK, 0, ZXK_FAULT_ABSENT, 0);
    zxkFault(ZXK_MAKE_MASK, 0, ZXK_FAULT_ABSENT, 0);
    fillServiceTable();
    zxkClearFaults();
}

TEST_F(EntryPoints, NullRequestIsRefusedWithoutTouchingTheKernel)
{
    struct Case {
        const char* name;
        int32_t (*call)();
    };
    const Case cases[] = {
        {"fltInfo", [] { return fltInfo(nullptr); }},
        {"fltLoad", [] { return fltLoad(nullptr); }},
        {"fltSave", [] { return fltSave(nullptr); }},
        {"fltDeletePage", [] { return fltDeletePage(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zxkResetCalls();
        EXPECT_EQ(c.call(), FLT_ERR_PARAM);
        EXPECT_EQ(allKernelCalls(), 0u);
    }
}

TEST_F(EntryPoints, DllMainSucceedsForEveryReasonAndDoesNothing)
{
    ServiceSlots before = serviceSlots();
    for (uint32_t reason = 0; reason <= 3; ++reason) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
    }
    EXPECT_EQ(allKernelCalls(), 0u);
    EXPECT_TRUE(serviceSlots() == before);
}

// The table stands empty, as the module was loaded: the load must not fill
// it, since headerless data needs none of its services.
TEST_F(EntryPoints, RawLoadLeavesTheServiceTableEmpty)
{
    emptyServiceTable();
    const uint8_t pixels[2][12] = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
        {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
    };
    std::string path = scratchPath("foundation-raw");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(pixels, 1, sizeof pixels, f);
    std::fclose(f);

    for (int32_t format : {FMT_RAW, FMT_RAW_RLE4, FMT_RAW_RLE8, FMT_RAW_BITFIELDS}) {
        SCOPED_TRACE(format);
        BitmapDesc bitmap{};
        ASSERT_EQ(zxkBitmapNew(&bitmap, 4, 2, 24), FLT_SUCCESS);
        FltFileInfo info{};
        info.formatId = format;
        FltLoadOptions options{};
        options.pageNumber = 1;
        FltRawDataInfo raw{};
        FltLoadParams load{};
        load.fileName = path.c_str();
        load.bitmap = &bitmap;
        load.rowCallback = zxkRowSink;
        load.rowCallbackData = 0;
        load.readBufferSize = 4096;
        load.fileInfo = &info;
        load.loadOptions = &options;
        load.rawDataInfo = &raw;
        zxkResetCalls();

        int32_t rc = fltLoad(&load);
        if (format == FMT_RAW)
            EXPECT_EQ(rc, FLT_SUCCESS);
        EXPECT_EQ(zxkCalls(ZXK_GET_SERVICE_TABLE), 0u);
        EXPECT_TRUE(serviceSlots() == ServiceSlots{});
        if (format == FMT_RAW)
            for (int32_t y = 0; y < 2; ++y)
                EXPECT_EQ(0, std::memcmp(zxkBitmapRow(&bitmap, y), pixels[y], 12)) << "row " << y;
        zxkBitmapDrop(&bitmap);
    }
    std::remove(path.c_str());
}

}  // namespace
