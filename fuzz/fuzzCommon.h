// What every fuzzer shares: the input as a file of its own, parameters taken
// from the front of the input, a row sink that bounds the work, and the proof
// that a request gave back everything it took.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "interface/entry.h"
#include "zxkrn.h"

// A 32-bit process with ASan has little room: a header that claims a huge
// image must meet a null from the allocator, not an abort.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

// Parameters come off the front of the input; what is left is the file.
struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t at;
};

inline uint8_t takeU8(FuzzInput* in)
{
    return in->at < in->size ? in->data[in->at++] : 0;
}

inline uint16_t takeU16(FuzzInput* in)
{
    uint16_t lo = takeU8(in);
    return (uint16_t)(lo | (takeU8(in) << 8));
}

inline uint32_t takeU32(FuzzInput* in)
{
    uint32_t lo = takeU16(in);
    return lo | ((uint32_t)takeU16(in) << 16);
}

// One file per process and fuzzer, so that parallel jobs do not meet.
inline const char* fuzzFileName(const char* fuzzer)
{
    static std::string name;
    if (name.empty()) {
        const char* dir = std::getenv("TMPDIR");
        name = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/zxbmp-fuzz-" + fuzzer +
               "-" + std::to_string((long)getpid()) + ".bin";
    }
    return name.c_str();
}

inline void writeWholeFile(const char* name, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size)) {
        std::perror(name);
        std::abort();
    }
    std::fclose(f);
}

inline std::vector<uint8_t> readWholeFile(const char* name)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr)
        return bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

[[noreturn]] inline void fuzzFail(const char* what, int32_t rc = 0)
{
    std::fprintf(stderr, "zxbmp fuzz: %s (result %d)\n", what, rc);
    std::abort();
}

inline bool sameBytes(const std::vector<uint8_t>& now, const uint8_t* was, size_t wasBytes)
{
    return now.size() == wasBytes && (wasBytes == 0 || std::memcmp(now.data(), was, wasBytes) == 0);
}

inline void checkNothingLive(const ZxkLive& before, const char* request)
{
    ZxkLive now = zxkLive();
    if (now.blocks != before.blocks || now.handles != before.handles ||
        now.bitmaps != before.bitmaps) {
        std::fprintf(stderr, "%s left %d blocks, %d handles, %d bitmaps live\n", request,
                     now.blocks - before.blocks, now.handles - before.handles,
                     now.bitmaps - before.bitmaps);
        fuzzFail("resources left live");
    }
}

// fltSave with the kernel's row source, as a host runs it: its result, and
// whether the fault armed for it fired. Nothing may be left live, and
// SaveRowsEnd runs once for each SaveRowsBegin.
inline int32_t saveChecked(FltSaveParams* params, const char* request, bool* fired)
{
    zxkResetCalls();
    ZxkLive before = zxkLive();
    int32_t rc = fltSave(params);
    *fired = zxkFaultFired() != 0;
    checkNothingLive(before, request);
    if (zxkCalls(ZXK_SAVE_ROWS_END) != zxkCalls(ZXK_SAVE_ROWS_BEGIN))
        fuzzFail("SaveRowsEnd did not run once for each SaveRowsBegin", rc);
    zxkClearFaults();
    return rc;
}

// fltInfo on a handle the kernel opened, as the kernel asks before a load.
inline int32_t queryFile(const char* name, FltFileInfo* fileInfo, FltLoadOptions* loadOptions)
{
    int32_t file = krnFileOpen(name, KRN_OPEN_READ, KRN_PERM_READ);
    FltInfoParams info{};
    info.fileHandle = file;
    info.fileInfo = fileInfo;
    info.loadOptions = loadOptions;
    int32_t rc = fltInfo(&info);
    krnFileClose(file);
    return rc;
}

// A target bitmap as the kernel would make it for the load. A large one gets
// no storage and its rows are only counted.
struct FuzzTarget {
    BitmapDesc desc;
    ZxkRowSink sink;
    bool made;
};

constexpr uint64_t FUZZ_STORED_BYTES = 16u << 20;

inline bool makeTarget(FuzzTarget* t, int32_t width, int32_t height, int32_t bitsPerPixel)
{
    *t = FuzzTarget{};
    if (width < 0 || height < 0)
        return false;
    uint64_t rowBytes = ((uint64_t)width * (uint32_t)bitsPerPixel + 31) / 32 * 4;
    if (rowBytes * (uint64_t)height <= FUZZ_STORED_BYTES) {
        t->made = zxkBitmapNew(&t->desc, width, height, bitsPerPixel) == FLT_SUCCESS;
    } else {
        t->made = krnBitmapInit(&t->desc, BITMAP_DESC_SIZE, width, height, bitsPerPixel) ==
                  FLT_SUCCESS;
        t->sink.discard = 1;
    }
    return t->made;
}

inline void dropTarget(FuzzTarget* t)
{
    if (t->made)
        zxkBitmapDrop(&t->desc);
    t->made = false;
}

// The row callback: checks what arrives and ends a pass whose work would go
// past what one input may take (many rows of a huge claimed size are work
// that the file asks for, not a fault).
constexpr int32_t FUZZ_STOP = 0x5A5A;
constexpr uint64_t FUZZ_ROW_BYTES_BUDGET = 64u << 20;
constexpr int32_t FUZZ_ROW_BUDGET = 1 << 16;

struct FuzzRows {
    ZxkRowSink* sink;
    int32_t expectedRow;
    uint64_t bytes;
    bool stopped;
    int64_t imageRows;  // rows the image has; a pass never hands over more (-1: unknown)
};

inline int32_t ZXAPI fuzzRowCallback(FltFileInfo* fileInfo, BitmapDesc* bitmap, uint8_t* row,
                                     uint32_t rowFlags, int32_t rowNumber, int32_t rowCount,
                                     uint32_t rowCallbackData)
{
    FuzzRows* rows = (FuzzRows*)(uintptr_t)rowCallbackData;
    if (rows->stopped)
        fuzzFail("a row arrived after the callback ended the pass");
    if (rowNumber != rows->expectedRow)
        fuzzFail("row numbers do not count up from 0");
    if (rowCount != 1 || row == nullptr || (rowFlags & ROW_FLAGS_BASE) != ROW_FLAGS_BASE)
        fuzzFail("row handed over with a wrong count, no buffer or no base flags");
    ++rows->expectedRow;
    // A band outside the image must not make the pass run on without input.
    if (rows->imageRows >= 0 && rows->expectedRow > rows->imageRows)
        fuzzFail("a pass handed over more rows than the image has", rowNumber);
    rows->bytes += (uint64_t)(bitmap->bytesPerLine > 0 ? bitmap->bytesPerLine : 1);
    int32_t rc = zxkRowSink(fileInfo, bitmap, row, rowFlags, rowNumber, rowCount,
                            (uint32_t)(uintptr_t)rows->sink);
    if (rc != FLT_SUCCESS)
        return rc;
    if (rows->expectedRow >= FUZZ_ROW_BUDGET || rows->bytes >= FUZZ_ROW_BYTES_BUDGET) {
        rows->stopped = true;
        return FUZZ_STOP;
    }
    return FLT_SUCCESS;
}

// The result of a load that the callback stopped must be the callback's.
inline void checkStopped(const FuzzRows& rows, int32_t rc)
{
    if (rows.stopped && rc != FUZZ_STOP)
        fuzzFail("the row callback's result was not returned");
}
