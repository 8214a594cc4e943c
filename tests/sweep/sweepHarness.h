// The fault sweep's requests: each one writes its own input files afresh and
// runs one request on ZXKRN's services and host functions, so that every
// call of theirs can be made to fail in turn.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "interface/entry.h"
#include "support/bmpBuilder.h"
#include "support/files.h"
#include "support/scratch.h"
#include "zxkrn.h"

// The kinds of request, which decide what a fault may answer.
enum SweepKind {
    SWEEP_INFO,
    SWEEP_LOAD,       // a file with headers, no icon mask
    SWEEP_LOAD_ICON,  // an icon or cursor page, with its mask
    SWEEP_LOAD_RAW,   // headerless data
    SWEEP_SAVE,       // a new file, no run-length size patches
    SWEEP_SAVE_RLE,   // a new run-length file, whose size patches report nothing
    SWEEP_SAVE_EDIT,  // a page put into an existing icon or cursor file
    SWEEP_DELETE,
};

struct SweepRequest {
    const char* name;
    SweepKind kind;
    // Writes the input afresh and runs the request once; its result.
    std::function<int32_t()> run;
    // The file the request edits (save and delete), checked after refusals.
    std::string editedFile;
    Bytes editedBytes;  // what it holds before the request
    // Faults armed for every run, before the swept one (a kernel without
    // makeMask, say).
    std::function<void()> prearm;
};

inline std::string sweepPath(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == ' ')
            c = '_';
    return scratchPath("sweep-" + safe);
}



// Stored pixel rows of a pattern that changes along the row and down.
inline Bytes patternRows(int32_t width, int32_t height, uint32_t bpp)
{
    uint32_t rowBytes = rowBytesOf(width, bpp);
    Bytes out(rowBytes * (uint32_t)height);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (uint8_t)(i * 13 + i / rowBytes * 7 + 1);
    return out;
}

// ---- Info ----------------------------------------------------------------------

inline int32_t infoOn(const std::string& path, int32_t page)
{
    int32_t file = krnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    if (file == -1)
        return FLT_ERR_OPEN_READ;  // the sweep never faults the test's own open
    FltFileInfo info{};
    FltLoadOptions options{};
    options.pageNumber = page;
    FltInfoParams params{};
    params.fileHandle = file;
    params.fileInfo = &info;
    params.loadOptions = &options;
    int32_t rc = fltInfo(&params);
    krnFileClose(file);
    return rc;
}

// ---- Loads -----------------------------------------------------------------------

struct LoadShape {
    int32_t width;
    int32_t height;
    int32_t bpp;
    int32_t page = 1;
    int32_t readBufferSize = 64;  // small, so that a pass refills several times
    bool band = false;
};

// A load into a kernel bitmap of the file's size, rows through ZXKRN's sink.
inline int32_t loadFile(const std::string& path, const LoadShape& shape,
                        int32_t formatId = FMT_BMP, FltRawDataInfo* raw = nullptr)
{
    BitmapDesc target{};
    if (zxkBitmapNew(&target, shape.width, shape.height, shape.bpp) != FLT_SUCCESS)
        return -1000;
    FltFileInfo info{};
    info.formatId = formatId;
    FltLoadOptions options{};
    options.pageNumber = shape.page;
    FltLoadParams params{};
    params.fileName = path.c_str();
    params.bitmap = &target;
    params.rowCallback = zxkRowSink;
    params.readBufferSize = shape.readBufferSize;
    params.fileInfo = &info;
    params.loadOptions = &options;
    params.rawDataInfo = raw;
    if (shape.band) {
        params.bandEnabled = 1;
        params.bandTopRow = 1;
        params.bandFirstRow = 1;
        params.bandRowCount = shape.height - 3;
    }
    int32_t rc = fltLoad(&params);
    zxkBitmapDrop(&target);
    return rc;
}

// ---- Saves -----------------------------------------------------------------------

struct SaveShape {
    int32_t formatId;
    int32_t bpp;
    int32_t width;
    int32_t height;
    uint32_t optionFlags = 0;
    int32_t page = 0;
    uint32_t saveFlags = 0;
};

// A save from a kernel bitmap of the depth written, through ZXKRN's row source.
inline int32_t saveFile(const std::string& path, const SaveShape& shape)
{
    BitmapDesc source{};
    if (zxkBitmapNew(&source, shape.width, shape.height, shape.bpp) != FLT_SUCCESS)
        return -1000;
    Bytes pixels = patternRows(shape.width, shape.height, (uint32_t)shape.bpp);
    for (int32_t y = 0; y < shape.height; ++y) {
        uint8_t* row = zxkBitmapRow(&source, y);
        // Runs of equal bytes too, so that run-length rows hold both kinds of code.
        for (int32_t x = 0; x < source.bytesPerLine; ++x)
            row[x] = x < source.bytesPerLine / 2 ? (uint8_t)(y + 1)
                                                 : pixels[(size_t)(y * source.bytesPerLine + x)];
    }
    FltSaveOptions options{};
    options.saveOptionFlags = shape.optionFlags;
    options.pageNumber = shape.page;
    FltSaveParams params{};
    params.fileName = path.c_str();
    params.bitmap = &source;
    params.bitsPerPixel = shape.bpp;
    params.formatId = shape.formatId;
    params.saveFlags = shape.saveFlags;
    params.SaveRowsBegin = zxkSaveRowsBegin;
    params.SaveRowsGet = zxkSaveRowsGet;
    params.SaveRowsEnd = zxkSaveRowsEnd;
    params.saveOptions = &options;
    int32_t rc = fltSave(&params);
    zxkBitmapDrop(&source);
    return rc;
}

inline int32_t deletePageOf(const std::string& path, int32_t page)
{
    FltDeletePageParams params{};
    params.fileName = path.c_str();
    params.pageNumber = page;
    return fltDeletePage(&params);
}

// ---- Fixtures ----------------------------------------------------------------------

inline BmpFixture plainBmp(int32_t width, int32_t height, uint16_t bpp)
{
    BmpFixture s;
    s.width = width;
    s.height = height;
    s.bpp = bpp;
    if (bpp <= 8)
        s.palette = greyPalette(1u << bpp);
    s.pixels = patternRows(width, height, bpp);
    return s;
}

// An icon page: header of twice the height, palette, colour rows, AND mask.
inline IconPageFixture iconPage(int32_t width, int32_t height, uint16_t bpp)
{
    IconPageFixture p;
    p.image = plainBmp(width, height, bpp);
    p.image.andMask = patternRows(width, height, 1);
    p.entryWidth = (uint8_t)width;
    p.entryHeight = (uint8_t)height;
    p.colorCount = bpp <= 8 ? (uint8_t)(1u << bpp) : 0;
    return p;
}

inline Bytes twoPageIcon()
{
    IconFixture s;
    s.pages = {iconPage(5, 3, 8), iconPage(9, 4, 4)};
    return makeIcon(s);
}

// Run-length rows of 8 bits: a run, an absolute run, a delta, end of row.
inline Bytes rle8Rows(int32_t height)
{
    Bytes out;
    for (int32_t y = 0; y < height; ++y) {
        if (y == 2) {
            appendBytes(out, bytesOf({0, 2, 1, 1}));  // delta: one right, one up
            continue;
        }
        appendBytes(out, bytesOf({3, y + 1, 0, 3, 7, 8, 9, 0, 0, 0}));
    }
    appendBytes(out, bytesOf({0, 1}));
    return out;
}

inline Bytes rle4Rows(int32_t height)
{
    Bytes out;
    for (int32_t y = 0; y < height; ++y)
        appendBytes(out, bytesOf({4, 0x12, 0, 4, 0x34, 0x56, 0, 0}));
    appendBytes(out, bytesOf({0, 1}));
    return out;
}
