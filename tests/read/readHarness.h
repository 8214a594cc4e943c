// Running the information query and loads on byte fixtures: a file written
// for the test, the kernel's records set up as the kernel would, and a row
// recorder that keeps every row, its flags and number.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "interface/entry.h"
#include "support/bmpBuilder.h"
#include "support/scratch.h"
#include "zxkrn.h"

// A file holding the bytes, removed at the end of the scope.
struct TempFile {
    std::string path;
    explicit TempFile(const Bytes& bytes)
    {
        static int serial = 0;
        path = scratchPath("read-" + std::to_string(serial++));
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// The query on the bytes; fields of info not written keep the marker.
constexpr int32_t UNWRITTEN = 0x5A5A5A5A;

struct InfoRun {
    FltInfoParams params{};
    FltFileInfo info{};
    FltLoadOptions options{};
    int32_t rc = 0;
};

inline void markUnwritten(FltFileInfo* info)
{
    std::memset(info, 0x5A, sizeof *info);
}

inline std::unique_ptr<InfoRun> runInfo(const Bytes& bytes, int32_t page = 1)
{
    auto run = std::make_unique<InfoRun>();
    markUnwritten(&run->info);
    run->options.pageNumber = page;
    TempFile file(bytes);
    int32_t handle = krnFileOpen(file.path.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    run->params.fileHandle = handle;
    run->params.fileInfo = &run->info;
    run->params.loadOptions = &run->options;
    run->rc = fltInfo(&run->params);
    krnFileClose(handle);
    return run;
}

inline std::u16string compressionNameOf(const FltFileInfo& info)
{
    std::u16string out;
    for (uint16_t c : info.compressionName) {
        if (c == 0)
            break;
        out.push_back((char16_t)c);
    }
    return out;
}

// One row as the module handed it over.
struct RecordedRow {
    Bytes bytes;
    uint32_t flags;
    int32_t number;
    int32_t count;
    uint32_t masksBefore;  // setMask calls made before this row arrived
};

struct Recorder {
    uint32_t rowBytes = 0;  // bytes of each row kept
    std::vector<RecordedRow> rows;
    int32_t stopAt = -1;  // the call (from 0) that answers stopWith
    int32_t stopWith = 0;
};

inline int32_t ZXAPI recordRow(FltFileInfo*, BitmapDesc*, uint8_t* row, uint32_t flags,
                               int32_t number, int32_t count, uint32_t data)
{
    Recorder* rec = (Recorder*)(uintptr_t)data;
    RecordedRow r{Bytes(row, row + rec->rowBytes), flags, number, count, zxkCalls(ZXK_SET_MASK)};
    rec->rows.push_back(r);
    if ((int32_t)rec->rows.size() - 1 == rec->stopAt)
        return rec->stopWith;
    return FLT_SUCCESS;
}

// A load request with its records. The target is a plain descriptor (no
// kernel storage) unless the test sets one up; rows go to the recorder.
struct LoadRun {
    FltLoadParams params{};
    FltFileInfo info{};
    FltLoadOptions options{};
    FltRawDataInfo raw{};
    BitmapDesc bitmap{};
    Recorder rec;

    LoadRun(int32_t width, int32_t height, int32_t bpp, uint32_t rowBytes)
    {
        bitmap.width = width;
        bitmap.height = height;
        bitmap.bitsPerPixel = bpp;
        bitmap.order = -1;
        bitmap.viewPerspective = VIEW_BOTTOM_LEFT;
        rec.rowBytes = rowBytes;
        info.formatId = FMT_BMP;
        options.pageNumber = 1;
        params.bitmap = &bitmap;
        params.rowCallback = recordRow;
        params.rowCallbackData = (uint32_t)(uintptr_t)&rec;
        params.readBufferSize = 4096;
        params.fileInfo = &info;
        params.loadOptions = &options;
        params.rawDataInfo = &raw;
    }

    int32_t load(const Bytes& bytes)
    {
        TempFile file(bytes);
        params.fileName = file.path.c_str();
        return fltLoad(&params);
    }
};

inline std::unique_ptr<LoadRun> loadRun(int32_t width, int32_t height, int32_t bpp,
                                        uint32_t rowBytes)
{
    return std::make_unique<LoadRun>(width, height, bpp, rowBytes);
}

// The rows' bytes one after another.
inline Bytes allRows(const Recorder& rec)
{
    Bytes out;
    for (const RecordedRow& r : rec.rows)
        appendBytes(out, r.bytes);
    return out;
}

// Stored rows with recognisable bytes: row r, byte i holds r * 7 + i + 1.
inline Bytes patternRows(uint32_t stride, uint32_t rows)
{
    Bytes out;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < stride; ++i)
            out.push_back((uint8_t)(r * 7 + i + 1));
    return out;
}

inline Bytes patternRow(uint32_t stride, uint32_t r)
{
    Bytes all = patternRows(stride, r + 1);
    return Bytes(all.end() - stride, all.end());
}

// A kernel bitmap with storage for the target of a load, dropped at the end.
struct KernelBitmap {
    BitmapDesc* desc;
    KernelBitmap(BitmapDesc* d, int32_t width, int32_t height, int32_t bpp)
        : desc(d)
    {
        zxkBitmapNew(desc, width, height, bpp);
    }
    ~KernelBitmap() { zxkBitmapDrop(desc); }
};
