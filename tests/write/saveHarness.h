// What the save tests share: files on disk, a row source that hands out
// fixed rows and records how it is called, and a save request around it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "interface/bytes.h"
#include "support/files.h"
#include "support/scratch.h"
#include "interface/entry.h"
#include "write/rle.h"
#include "zxkrn.h"


// A file path of the running test, under the build tree.
inline std::string testFilePath(const char* suffix)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return scratchPath(name + suffix);
}

// The codes one call of the run-length row encoder writes into a new file at
// `path`, its row read from `row` (the row and whatever the test puts behind
// it) with `steps` compares; the encoder's result goes to `rc`.
inline Bytes rleRowCodes(const std::string& path, const Bytes& row, int32_t width, bool rle4,
                         RleSteps steps, int32_t* rc)
{
    std::remove(path.c_str());
    int32_t file = krnFileOpen(path.c_str(), KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE, KRN_PERM_WRITE);
    EXPECT_NE(file, -1);
    *rc = rleWriteRowSteps(file, row.data(), width, rle4, steps);
    krnFileClose(file);
    return readFileBytes(path);
}

inline uint32_t u32At(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? getU32le(b.data(), (uint32_t)at) : 0xDEADBEEF;
}
inline uint16_t u16At(const Bytes& b, size_t at)
{
    return at + 2 <= b.size() ? getU16le(b.data(), (uint32_t)at) : 0xBEEF;
}
inline Bytes slice(const Bytes& b, size_t at, size_t count)
{
    if (at > b.size())
        return {};
    size_t end = at + count < b.size() ? at + count : b.size();
    return Bytes(b.begin() + (long)at, b.begin() + (long)end);
}

// Stored row length of a depth.
inline int32_t rowBytesOf(int32_t width, int32_t bpp)
{
    return (int32_t)(((uint64_t)width * (uint32_t)bpp + 31) / 32 * 4);
}

// A row source for tests: row i of `rows` is what SaveRowsGet hands out for
// stored row i. It records each call, and what the kernel looked like when
// SaveRowsEnd came.
struct TestRowSource {
    BitmapDesc rowDesc{};
    SavePalette palette{};
    std::vector<Bytes> rows;
    Bytes buffer;

    int32_t beginResult = 1;
    bool setFlags = false;  // Begin stores flagsToLeave into the copy
    uint32_t flagsToLeave = 0;
    int32_t failGetAt = 0;  // the nth Get (from 1) answers getFailure
    int32_t getFailure = 0;

    int32_t beginCalls = 0;
    int32_t getCalls = 0;
    int32_t endCalls = 0;
    uint32_t flagsSeenByBegin = 0;
    int32_t bppSeenByBegin = 0;
    std::vector<int32_t> rowsAsked;
    std::vector<uint32_t> flagsSeenByGet;
    ZxkLive liveAtEnd{};
};

inline TestRowSource* rowSourceOf(uint32_t value1)
{
    return (TestRowSource*)(uintptr_t)value1;
}

inline int32_t ZXAPI testRowsBegin(BitmapDesc*, BitmapDesc** rowDesc, int32_t bitsPerPixel,
                                   uint32_t* flags, uint8_t** rowBuffer, int32_t rowCount,
                                   uint32_t value1, uint32_t value2, SavePalette** palette)
{
    TestRowSource* s = rowSourceOf(value1);
    EXPECT_EQ(rowCount, 1);
    EXPECT_EQ(value2, 0xCAFEu);
    ++s->beginCalls;
    s->flagsSeenByBegin = *flags;
    s->bppSeenByBegin = bitsPerPixel;
    if (s->setFlags)
        *flags = s->flagsToLeave;
    *rowDesc = &s->rowDesc;
    *rowBuffer = s->buffer.data();
    *palette = &s->palette;
    return s->beginResult;
}

inline int32_t ZXAPI testRowsGet(BitmapDesc*, BitmapDesc* rowDesc, uint8_t* rowBuffer, int32_t row,
                                 int32_t rowCount, uint32_t flags, uint32_t value1,
                                 uint32_t value2, SavePalette* palette)
{
    TestRowSource* s = rowSourceOf(value1);
    EXPECT_EQ(rowDesc, &s->rowDesc);
    EXPECT_EQ(rowBuffer, s->buffer.data());
    EXPECT_EQ(palette, &s->palette);
    EXPECT_EQ(rowCount, 1);
    EXPECT_EQ(value2, 0xCAFEu);
    ++s->getCalls;
    s->rowsAsked.push_back(row);
    s->flagsSeenByGet.push_back(flags);
    if (s->getCalls == s->failGetAt)
        return s->getFailure;
    if (row < 0 || row >= (int32_t)s->rows.size())
        return FLT_ERR_PARAM;
    std::memcpy(rowBuffer, s->rows[(size_t)row].data(), s->rows[(size_t)row].size());
    return 1;
}

// A save request on the test row source. The source image is a kernel
// bitmap (the mask service needs one); its pixels play no part, the rows
// come from `source.rows`.
struct SaveCall {
    FltSaveParams params{};
    FltSaveOptions options{};
    BitmapDesc image{};
    TestRowSource source;
    std::string path;
    bool haveImage = false;

    SaveCall(const std::string& filePath, int32_t formatId, int32_t bpp, int32_t width,
             int32_t height)
        : path(filePath)
    {
        bool sane = width > 0 && height > 0 && width <= 4096 && height <= 4096;
        int32_t imageBpp = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 32 ? bpp : 24;
        haveImage = sane && zxkBitmapNew(&image, width, height, imageBpp) == FLT_SUCCESS;
        if (!haveImage) {
            image.width = width;  // refused before any service looks at it
            image.height = height;
            image.bitsPerPixel = imageBpp;
        }
        image.viewPerspective = VIEW_BOTTOM_LEFT;
        params.fileName = path.c_str();
        params.bitmap = &image;
        params.bitsPerPixel = bpp;
        params.formatId = formatId;
        params.rowSourceValue1 = (uint32_t)(uintptr_t)&source;
        params.rowSourceValue2 = 0xCAFE;
        params.SaveRowsBegin = testRowsBegin;
        params.SaveRowsGet = testRowsGet;
        params.SaveRowsEnd = endHook;
        params.saveOptions = &options;
        int32_t rowBytes = rowBytesOf(width, bpp >= 1 && bpp <= 32 ? bpp : 1);
        source.rowDesc.width = width;
        source.rowDesc.height = height;
        source.rowDesc.bitsPerPixel = bpp;
        source.rowDesc.bytesPerLine = rowBytes;
        for (int32_t i = 0; i < 256; ++i)
            source.palette.entries[i] = {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 7), 0};
        for (int32_t y = 0; y < height; ++y) {
            Bytes row((size_t)rowBytes);
            for (int32_t x = 0; x < rowBytes; ++x)
                row[(size_t)x] = (uint8_t)(y * 31 + x * 7 + 1);
            source.rows.push_back(row);
        }
        source.buffer.assign((size_t)(rowBytes > 16 ? rowBytes : 16) + 64, 0);
        current() = this;
    }
    ~SaveCall()
    {
        if (current() == this)
            current() = nullptr;
        if (haveImage)
            zxkBitmapDrop(&image);
    }
    SaveCall(const SaveCall&) = delete;
    SaveCall& operator=(const SaveCall&) = delete;

    int32_t save() { return fltSave(&params); }

    static SaveCall*& current()
    {
        static SaveCall* call = nullptr;
        return call;
    }
    // The end callback carries no row source value: it finds the call here.
    static int32_t ZXAPI endHook(BitmapDesc* bitmap, BitmapDesc** rowDesc, uint32_t* flags,
                                 uint8_t** rowBuffer, SavePalette** palette)
    {
        SaveCall* call = current();
        EXPECT_NE(call, nullptr);
        if (call == nullptr)
            return 1;
        EXPECT_EQ(bitmap, call->params.bitmap);
        EXPECT_NE(flags, nullptr);
        EXPECT_NE(palette, nullptr);
        if (call->source.beginCalls > 0 && call->source.beginResult >= 1) {
            EXPECT_EQ(*rowDesc, &call->source.rowDesc);
            EXPECT_EQ(*rowBuffer, call->source.buffer.data());
        }
        ++call->source.endCalls;
        call->source.liveAtEnd = zxkLive();
        return 1;
    }
};
