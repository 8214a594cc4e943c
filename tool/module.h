// The tool's requests to the module, built from plain values: each fills a
// kernel record, calls one entry point and returns its result unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "interface/records.h"
#include "report.h"

// fltInfo on a handle the tool opens and closes (on FILE's spooled copy,
// if it has one); *info is zeroed first and *page receives the page number as the call leaves it. FLT_ERR_OPEN_READ
// when the file cannot be opened.
int32_t queryInfo(const std::string& path, int32_t* page, FltFileInfo* info);

struct LoadRequest {
    int32_t page = 1;
    int32_t blockBytes = 64 * 1024;
    bool band = false;
    int32_t bandFirst = 0;  // image rows from the top skipped before the band
    int32_t bandCount = 0;
    bool discard = false;
    // Headerless data: the record that describes it, and where it starts.
    FltRawDataInfo* raw = nullptr;
    bool useDataOffset = false;
};

struct LoadOutcome {
    int32_t rowsDelivered = 0;
    bool bandIgnored = false;  // run-length data is delivered whole
};

// fltLoad of the file into the bitmap, which has the size and depth of
// *info. Progress goes to `progress`.
int32_t loadFile(const std::string& path, const LoadRequest& request, FltFileInfo* info,
                 BitmapDesc* bitmap, Progress* progress, LoadOutcome* outcome);

struct SaveRequest {
    int32_t formatId = FMT_BMP;  // the module may change it (run-length to plain)
    int32_t bitsPerPixel = 24;
    int32_t page = 1;
    bool insert = false;
    bool replace = false;
    int32_t pageCount = 0;  // after an icon or cursor save: the pages the file holds
};

// fltSave of the bitmap into the file, with ZXKRN's row source. The module
// writes a temporary file that replaces OUT only on success; *problem has
// words for a failure where the tool knows more than the code says.
int32_t saveFile(const std::string& path, BitmapDesc* bitmap, SaveRequest* request,
                 Progress* progress, std::string* problem);

// fltDeletePage on a copy of the file that replaces it on success.
int32_t deleteFilePage(const std::string& path, int32_t page, std::string* problem);
