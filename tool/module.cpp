/*
 * Serves four requests on an image file: query, load, save and delete a page. On a load, rows flow
 * from fltLoad through a callback to zxkRowSink, whose running count is read back once the call
 * returns. On a save they flow the other way, with saveRowsGet feeding fltSave. The two writing
 * requests start with outputBegin and end in outputCommit or outputAbandon, and between them the
 * module is given output.writePath instead of the caller's path. The save's progress state is per
 * thread and holds only while fltSave runs.
 */
#include "module.h"

#include "input.h"
#include "interface/entry.h"
#include "output.h"
#include "zxkrn.h"

int32_t queryInfo(const std::string& path, int32_t* page, FltFileInfo* info)
{
    *info = FltFileInfo{};
    int32_t file = krnFileOpen(inputPath(path), KRN_OPEN_READ, KRN_PERM_READ);
    // By now *info is already zeroed, so a failed open leaves it empty, while *page keeps the
    // caller's value.
    if (file == -1)
        return FLT_ERR_OPEN_READ;
    FltLoadOptions options{};
    options.pageNumber = *page;
    FltInfoParams params{};
    params.fileHandle = file;
    params.fileInfo = info;
    params.loadOptions = &options;
    int32_t rc = fltInfo(&params);
    // The handle is closed before rc is looked at, so a failed query releases it too. The page
    // number is likewise copied back whatever the result.
    krnFileClose(file);
    *page = options.pageNumber;
    return rc;
}

static void ZXAPI showLoadProgress(void* context, int32_t rowsDelivered)
{
    progressStep((Progress*)context, rowsDelivered);
}

// A band is placed at its own rows of the bitmap; run-length data ignores
// the band and arrives whole from stored row 0, which the first row's flags
// tell (no ROW_NOT_RLE).
struct BandSink {
    ZxkRowSink sink;
    bool ignored;
};

static int32_t ZXAPI bandRowCallback(FltFileInfo* info, BitmapDesc* bitmap, uint8_t* row,
                                     uint32_t rowFlags, int32_t rowNumber, int32_t rowCount,
                                     uint32_t callbackData)
{
    BandSink* band = (BandSink*)(uintptr_t)callbackData;
    if (rowNumber == 0 && (rowFlags & ROW_NOT_RLE) == 0) {
        // This must happen before the row is forwarded, so that row 0 itself is already placed
        // from the start of the bitmap. The test matches only row 0, but the change lasts for the
        // later rows because the BandSink lives in loadFile until fltLoad returns.
        band->sink.firstStoredRow = 0;
        band->ignored = true;
    }
    return zxkRowSink(info, bitmap, row, rowFlags, rowNumber, rowCount,
                      (uint32_t)(uintptr_t)&band->sink);
}

int32_t loadFile(const std::string& path, const LoadRequest& request, FltFileInfo* info,
                 BitmapDesc* bitmap, Progress* progress, LoadOutcome* outcome)
{
    FltLoadOptions options{};
    options.pageNumber = request.page;
    // Zeroed, so a load without a band places its rows from stored row 0 and reports bandIgnored
    // as false, even for run-length data.
    BandSink band{};
    band.sink.discard = request.discard;
    band.sink.progress = showLoadProgress;
    band.sink.progressContext = progress;

    FltLoadParams params{};
    params.fileName = inputPath(path);
    params.bitmap = bitmap;
    params.rowCallback = zxkRowSink;
    params.rowCallbackData = (uint32_t)(uintptr_t)&band.sink;
    params.readBufferSize = request.blockBytes;
    params.fileInfo = info;
    params.loadOptions = &options;
    params.rawDataInfo = request.raw;
    params.useDataOffset = request.useDataOffset;
    if (request.band) {
        int32_t height = info->height;
        params.bandEnabled = 1;
        params.bandFirstRow = request.bandFirst;
        params.bandTopRow = request.bandFirst;
        params.bandRowCount = request.bandCount;
        // The module counts a band in stored rows; so does the sink.
        bool bottomUp = info->viewPerspective == VIEW_BOTTOM_LEFT;
        // bandFirst counts from the top of the image, so a bottom-up bitmap needs it turned round.
        // With height 100, bandFirst 10 and bandCount 20, image rows 10 to 29 are stored rows 70
        // to 89, and 100 - 20 - 10 gives 70.
        band.sink.firstStoredRow =
            bottomUp ? height - request.bandCount - request.bandFirst : request.bandFirst;
        // The callback and its data change as a pair: bandRowCallback reads the value as a
        // BandSink, while zxkRowSink takes the ZxkRowSink inside it.
        params.rowCallback = bandRowCallback;
        params.rowCallbackData = (uint32_t)(uintptr_t)&band;
    }
    int32_t rc = fltLoad(&params);
    progressEnd(progress);
    // Filled in whatever rc is, so after a failure the caller can still see how many rows had
    // arrived.
    outcome->rowsDelivered = band.sink.rowsDelivered;
    outcome->bandIgnored = band.ignored;
    return rc;
}

// The row source has no word for them: per thread, as the jobs of a batch
// save at the same time.
static thread_local Progress* gSaveProgress = nullptr;
static thread_local int32_t gSaveRows = 0;

// ZXKRN's row source, counting rows for the progress line.
static int32_t ZXAPI saveRowsGet(BitmapDesc* source, BitmapDesc* rowDesc, uint8_t* rowBuffer,
                                 int32_t row, int32_t rowCount, uint32_t flags, uint32_t value1,
                                 uint32_t value2, SavePalette* palette)
{
    int32_t rc = zxkSaveRowsGet(source, rowDesc, rowBuffer, row, rowCount, flags, value1, value2,
                                palette);
    // One step per call, whatever rowCount or rc says; the first call reports 1. A null pointer
    // means no progress is wanted.
    if (gSaveProgress != nullptr)
        progressStep(gSaveProgress, ++gSaveRows);
    return rc;
}

// What the module's failure on OUT means, found before the temporary file goes.
static std::string moduleFailureWords(const Output& output, int32_t rc)
{
    if (rc == FLT_ERR_WRITE)
        return outputWriteFailure(output);
    if (rc == FLT_ERR_NOMEM)
        return noMemoryWords();
    return "";
}

int32_t saveFile(const std::string& path, BitmapDesc* bitmap, SaveRequest* request,
                 Progress* progress, std::string* problem)
{
    // An icon or cursor save may add to the pages already there, so the
    // module works on a copy of them.
    bool icon = request->formatId == FMT_ICO || request->formatId == FMT_CUR;
    Output output;
    // On failure there is nothing to abandon, and outputBegin has had the chance to fill *problem
    // itself.
    int32_t rc = outputBegin(path, icon ? OUTPUT_UPDATE : OUTPUT_NEW, &output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    FltSaveOptions options{};
    options.pageNumber = request->page;
    options.saveOptionFlags = (request->insert ? SAVE_OPT_INSERT : 0u) |
                              (request->replace ? SAVE_OPT_REPLACE : 0u);
    FltSaveParams params{};
    params.fileName = output.writePath.c_str();
    params.bitmap = bitmap;
    params.bitsPerPixel = request->bitsPerPixel;
    params.formatId = request->formatId;
    params.SaveRowsBegin = zxkSaveRowsBegin;
    params.SaveRowsEnd = zxkSaveRowsEnd;
    params.SaveRowsGet = saveRowsGet;
    params.saveOptions = &options;
    // Both are set before fltSave because saveRowsGet reads them during the call. Without the
    // reset to 0, a second save on the same thread would count on from the first.
    gSaveProgress = progress;
    gSaveRows = 0;
    rc = fltSave(&params);
    // Cleared once the call is over, so the thread keeps no pointer to a Progress that belongs to
    // the caller.
    gSaveProgress = nullptr;
    progressEnd(progress);
    // Copied back ahead of the result check, so a format changed by the module reaches the caller
    // on failure as well.
    request->formatId = params.formatId;
    if (rc != FLT_SUCCESS) {
        *problem = moduleFailureWords(output, rc);
        outputAbandon(&output);
        return rc;
    }
    return outputCommit(&output, problem);
}

int32_t deleteFilePage(const std::string& path, int32_t page, std::string* problem)
{
    Output output;
    int32_t rc = outputBegin(path, OUTPUT_EDIT, &output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    FltDeletePageParams params{};
    params.fileName = output.writePath.c_str();
    params.pageNumber = page;
    // The page is removed from the file at writePath; the caller's file changes only through
    // outputCommit below.
    rc = fltDeletePage(&params);
    if (rc != FLT_SUCCESS) {
        *problem = moduleFailureWords(output, rc);
        outputAbandon(&output);
        return rc;
    }
    return outputCommit(&output, problem);
}
