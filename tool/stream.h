// Sources of a save that are read a band of rows at a time while the module
// writes OUT, so that memory stays the same for any height: a bitmap the
// module reads uncompressed (through band loads) and PNM or PAM pictures
// (P5, P6, P7), which the tool reads itself. Run-length data, icons and other
// pictures are held whole by the caller instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zxkrn.h"

struct StreamSource {
    // What the save reads: a bitmap without storage whose rows come through
    // ZXKRN's row provider.
    BitmapDesc bitmap{};
    bool open = false;
    bool hasAlpha = false;
    // The band: stored rows first .. first + count - 1 of the image.
    BitmapDesc band{};
    int32_t capacity = 0;  // rows a band holds
    int32_t first = 0;
    int32_t count = 0;
    // A bitmap file: the module's answer about it, for each band load.
    std::string path;
    FltFileInfo info{};
    bool runLength = false;  // a band load found run-length data
    // A PNM or PAM file.
    FILE* file = nullptr;
    uint64_t dataOffset = 0;
    uint32_t samples = 0;        // a pixel's: 1 to 4
    uint32_t maxValue = 0;       // 1 to 65535; above 255 a sample takes two bytes
    uint32_t fileRowBytes = 0;   // a row as the file stores it
    uint8_t* fileRows = nullptr; // a band's rows as read
    // The first failure, which the save returned.
    int32_t failure = 0;
    std::string problem;
};

// Bands of this many rows where ZXBMP_BAND_ROWS says so (0: no streaming, the
// whole image is held); else -1, and bands of 512 KiB.
int32_t bandRowsSetting();

// Opens the bitmap file `path`, which the module described in *info, for a
// streamed save: loads its first band and gives the save's source bitmap its
// palette, view and resolution. FLT_SUCCESS; FLT_FAILURE when the file is not
// one to stream (run-length data, an icon page, an empty image), and nothing
// is held; else a failure code with *problem (the memory limit's words, or
// empty for the code's own).
int32_t streamBitmapOpen(const std::string& path, const FltFileInfo& info, StreamSource* source,
                         std::string* problem);

// The row function of a bitmap source's provider, for a caller that reads
// its rows itself (any order; a band is loaded where a row is not held).
using StreamRowFunction = const uint8_t*(ZXAPI*)(void* context, int32_t storedRow, int32_t* rc);
StreamRowFunction bitmapFileRowOf(StreamSource* source);

// Whether the file starts as a binary PNM or PAM file (P5, P6, P7).
bool isPnm(const std::string& path);
// Opens such a file for a streamed save: 24 bits per pixel, or 32 with alpha
// for a PAM with an alpha channel. `wholeImage`: one band of every row.
// FLT_SUCCESS or a failure code with *problem.
int32_t streamPnmOpen(const std::string& path, bool wholeImage, StreamSource* source,
                      std::string* problem);

// Gives back everything the source holds; safe on a source never opened.
void streamClose(StreamSource* source);
