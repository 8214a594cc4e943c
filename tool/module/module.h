// The one door into the module: every kernel record of a request is built
// here from plain values, one entry point is called, and its result comes
// back unchanged. Sources and sinks reach the module only through it; what
// a file name means (a spooled copy, OUT's temporary file) is settled by
// the caller, which passes the path to open.
#pragma once

#include <cstdint>

#include "interface/records.h"
#include "report/report.h"

// fltInfo on a handle the door opens and closes; *info is zeroed first and
// *page receives the page number as the call leaves it. FLT_ERR_OPEN_READ
// when the file cannot be opened.
int32_t moduleQuery(const char* fileName, int32_t* page, FltFileInfo* info);

// Headerless pixel data as a request describes it, since no header does:
// moduleRawRecords makes the two records a load of it hands the module.
struct RawPicture {
    int32_t formatId = FMT_RAW;  // FMT_RAW, FMT_RAW_RLE4, FMT_RAW_RLE8 or FMT_RAW_BITFIELDS
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    bool topDown = false;
    uint32_t dataOffset = 0;
    bool masksGiven = false;
    uint32_t masks[3] = {};       // red, green, blue
    uint32_t paletteEntries = 0;  // 0: none given
    PaletteEntry palette[256] = {};
};
void moduleRawRecords(const RawPicture& picture, FltFileInfo* info, FltRawDataInfo* raw);

// One fltLoad into `bitmap`, which has the size and depth of *info, or
// (for a band load) the band's rows.
struct ModuleLoad {
    const char* fileName = nullptr;
    FltFileInfo* info = nullptr;
    BitmapDesc* bitmap = nullptr;
    int32_t page = 1;
    int32_t blockBytes = 64 * 1024;
    // Headerless data: the record that describes it, and where it starts.
    FltRawDataInfo* raw = nullptr;
    bool useDataOffset = false;
    // A band, in the module's own counting of its three fields.
    bool band = false;
    int32_t bandFirstRow = 0;
    int32_t bandTopRow = 0;
    int32_t bandRowCount = 0;
    int32_t firstStoredRow = 0;  // the bitmap's stored row that takes the pass's row 0
    bool discard = false;        // count the rows and keep none
    // Run-length data ignores a band and arrives whole from stored row 0;
    // a load that cannot use it whole stops at its first row instead.
    bool stopAtRunLength = false;
    Progress* progress = nullptr;  // stepped each row and ended after the load
};

struct ModuleLoaded {
    int32_t rowsDelivered = 0;
    bool runLength = false;  // the rows came as run-length data (whole, or the load stopped)
};

int32_t moduleLoad(const ModuleLoad& load, ModuleLoaded* loaded);

// One fltSave of `bitmap`, with ZXKRN's row source, into `fileName`.
struct ModuleSave {
    const char* fileName = nullptr;
    BitmapDesc* bitmap = nullptr;
    int32_t formatId = FMT_BMP;  // the module may change it (run-length to plain)
    int32_t bitsPerPixel = 24;
    int32_t page = 1;
    bool insert = false;
    bool replace = false;
    Progress* progress = nullptr;  // stepped each row the module takes and ended after
};

int32_t moduleSave(ModuleSave* save);

// fltDeletePage of a page of `fileName`, in place.
int32_t moduleDeletePage(const char* fileName, int32_t page);
