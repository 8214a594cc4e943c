/*
 * Passes query, load, save and page deletion requests to the module, using the file name exactly
 * as given and adding no temporary file or commit step. State for a load or save sits in a local
 * LoadRun or SaveCount, whose address goes through the module as a callback value and comes back
 * in takeRow or saveRowsGet, so two calls share nothing here. Results are read from those locals
 * and from the parameter records after the entry point returns. For headerless data,
 * moduleRawRecords runs first and its two records become the info and raw of a ModuleLoad.
 */
#include "module/module.h"

#include <cstring>

#include "interface/entry.h"
#include "zxkrn.h"

int32_t moduleQuery(const char* fileName, int32_t* page, FltFileInfo* info)
{
    *info = FltFileInfo{};
    int32_t file = krnFileOpen(fileName, KRN_OPEN_READ, KRN_PERM_READ);
    // No handle exists yet, so there is nothing to close; *info is already zeroed and *page is
    // unchanged.
    if (file == -1)
        return FLT_ERR_OPEN_READ;
    FltLoadOptions options{};
    options.pageNumber = *page;
    FltInfoParams params{};
    params.fileHandle = file;
    params.fileInfo = info;
    params.loadOptions = &options;
    int32_t rc = fltInfo(&params);
    // Closed on success and failure alike, before the page number is handed back.
    krnFileClose(file);
    *page = options.pageNumber;
    return rc;
}

static void ZXAPI showLoadProgress(void* context, int32_t rowsDelivered)
{
    progressStep((Progress*)context, rowsDelivered);
}

// ZXKRN's row sink, and what the first row said of run-length data.
struct LoadRun {
    ZxkRowSink sink;
    bool stopAtRunLength;
    bool runLength;
};

// Run-length rows come without ROW_NOT_RLE and, whatever the band asked,
// from stored row 0.
static int32_t ZXAPI takeRow(FltFileInfo* info, BitmapDesc* bitmap, uint8_t* row,
                             uint32_t rowFlags, int32_t rowNumber, int32_t rowCount,
                             uint32_t callbackData)
{
    LoadRun* run = (LoadRun*)(uintptr_t)callbackData;
    if (rowNumber == 0 && (rowFlags & ROW_NOT_RLE) == 0) {
        // Recorded before the stop below, so a caller whose load ends early can tell this case
        // from another failure.
        run->runLength = true;
        // Returning before zxkRowSink is called means the bitmap is untouched and rowsDelivered
        // stays 0.
        if (run->stopAtRunLength)
            return FLT_FAILURE;
        // Drops the caller's offset before row 0 is forwarded. If a band was to start at stored
        // row 70, run-length row 0 would otherwise be placed as row 70.
        run->sink.firstStoredRow = 0;
    }
    return zxkRowSink(info, bitmap, row, rowFlags, rowNumber, rowCount,
                      (uint32_t)(uintptr_t)&run->sink);
}

int32_t moduleLoad(const ModuleLoad& load, ModuleLoaded* loaded)
{
    FltLoadOptions options{};
    options.pageNumber = load.page;
    LoadRun run{};
    // Used as given, with no conversion for bottom-up bitmaps here: the caller works out the
    // stored row.
    run.sink.firstStoredRow = load.firstStoredRow;
    run.sink.discard = load.discard;
    if (load.progress != nullptr) {
        run.sink.progress = showLoadProgress;
        run.sink.progressContext = load.progress;
    }
    run.stopAtRunLength = load.stopAtRunLength;

    FltLoadParams params{};
    params.fileName = load.fileName;
    params.bitmap = load.bitmap;
    // takeRow is installed with or without a band, so runLength is reported for whole loads too.
    // The LoadRun behind the callback value has to outlive fltLoad, which it does as a local of
    // this function.
    params.rowCallback = takeRow;
    params.rowCallbackData = (uint32_t)(uintptr_t)&run;
    params.readBufferSize = load.blockBytes;
    params.fileInfo = load.info;
    params.loadOptions = &options;
    params.rawDataInfo = load.raw;
    params.useDataOffset = load.useDataOffset;
    // Without a band these fields stay zero from the initialisation above, whatever the request
    // holds in them.
    if (load.band) {
        params.bandEnabled = 1;
        params.bandFirstRow = load.bandFirstRow;
        params.bandTopRow = load.bandTopRow;
        params.bandRowCount = load.bandRowCount;
    }
    int32_t rc = fltLoad(&params);
    if (load.progress != nullptr)
        progressEnd(load.progress);
    // Both results are set even when rc is a failure, since a stopped load is recognised by
    // runLength.
    loaded->rowsDelivered = run.sink.rowsDelivered;
    loaded->runLength = run.runLength;
    return rc;
}

// ZXKRN's row source, counting rows for the progress line; the count rides
// in the row source's own value, which ZXKRN leaves alone.
struct SaveCount {
    Progress* progress;
    int32_t rows;
};

static int32_t ZXAPI saveRowsGet(BitmapDesc* source, BitmapDesc* rowDesc, uint8_t* rowBuffer,
                                 int32_t row, int32_t rowCount, uint32_t flags, uint32_t value1,
                                 uint32_t value2, SavePalette* palette)
{
    int32_t rc = zxkSaveRowsGet(source, rowDesc, rowBuffer, row, rowCount, flags, value1, value2,
                                palette);
    SaveCount* count = (SaveCount*)(uintptr_t)value1;
    // Counts calls, not rowCount, and steps after the row source has run, whatever it returned.
    // The count starts at 0, so the first step reports 1.
    if (count != nullptr && count->progress != nullptr)
        progressStep(count->progress, ++count->rows);
    return rc;
}

int32_t moduleSave(ModuleSave* save)
{
    FltSaveOptions options{};
    options.pageNumber = save->page;
    options.saveOptionFlags = (save->insert ? SAVE_OPT_INSERT : 0u) |
                              (save->replace ? SAVE_OPT_REPLACE : 0u);
    // A fresh count for this call, kept on the stack, so saves running at the same time on
    // different threads do not disturb each other.
    SaveCount count{save->progress, 0};
    FltSaveParams params{};
    params.fileName = save->fileName;
    params.bitmap = save->bitmap;
    params.bitsPerPixel = save->bitsPerPixel;
    params.formatId = save->formatId;
    params.rowSourceValue1 = (uint32_t)(uintptr_t)&count;
    params.SaveRowsBegin = zxkSaveRowsBegin;
    params.SaveRowsEnd = zxkSaveRowsEnd;
    params.SaveRowsGet = saveRowsGet;
    params.saveOptions = &options;
    int32_t rc = fltSave(&params);
    if (save->progress != nullptr)
        progressEnd(save->progress);
    // Written back regardless of rc, so the caller must read formatId again after the call instead
    // of relying on what it asked for.
    save->formatId = params.formatId;
    return rc;
}

// The deletion acts directly on the named file, so a caller that wants the original kept on
// failure passes the path of a copy.
int32_t moduleDeletePage(const char* fileName, int32_t page)
{
    FltDeletePageParams params{};
    params.fileName = fileName;
    params.pageNumber = page;
    return fltDeletePage(&params);
}

void moduleRawRecords(const RawPicture& picture, FltFileInfo* info, FltRawDataInfo* raw)
{
    *info = FltFileInfo{};
    info->formatId = picture.formatId;
    info->width = picture.width;
    info->height = picture.height;
    info->bitsPerPixel = picture.bitsPerPixel;
    info->viewPerspective = picture.topDown ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
    *raw = FltRawDataInfo{};
    raw->dataOffset = picture.dataOffset;
    // Masks are copied only when given, and the flag tells the module they count. The record was
    // just zeroed, so the flags begin empty and the mask and palette bits can both end up set.
    if (picture.masksGiven) {
        raw->redMask = picture.masks[0];
        raw->greenMask = picture.masks[1];
        raw->blueMask = picture.masks[2];
        raw->rawFlags |= RAW_MASKS_GIVEN;
    }
    if (picture.paletteEntries > 0) {
        // Copies just the entries in use: with paletteEntries 16, the first 16 are filled and the
        // later ones keep their reset value.
        std::memcpy(raw->palette, picture.palette, sizeof(PaletteEntry) * picture.paletteEntries);
        raw->rawFlags |= RAW_PALETTE_GIVEN;
    }
}
