#include "sinks/modulefile.h"

#include "base/output.h"
#include "icons/edits.h"
#include "icons/pages.h"
#include "report/failure.h"
#include "report/formats.h"

// Ends the output as the module's request did.
static int32_t finishOutput(Output* output, int32_t rc, std::string* problem)
{
    if (rc != FLT_SUCCESS) {
        *problem = outputFailureWords(*output, rc);
        outputAbandon(output);
        return rc;
    }
    return outputCommit(output, problem);
}

// The pages of the file the module just wrote, asked before it takes OUT's
// place; -1 where the module cannot say.
static int32_t pagesIn(const char* fileName)
{
    int32_t first = 1;
    FltFileInfo info;
    return moduleQuery(fileName, &first, &info) == FLT_SUCCESS ? info.pageCount : -1;
}

// Whether the save writes a new one-page file rather than editing the pages there.
static bool writesNewFile(const ModuleSave& save, bool hadPages)
{
    return !hadPages || (!save.insert && !save.replace && save.page <= 1);
}

// The page number against the pages the copy has: a replace names one of
// them, an insert or an addition one of them or the one after the last.
static int32_t checkSavePage(const ModuleSave& save, const IconDirectory& before, bool hadPages,
                             std::string* problem)
{
    uint32_t count = hadPages ? before.pageCount() : 0;
    if (save.page == 0 || (!writesNewFile(save, hadPages)))
        return checkPageNumber(save.page, count,
                               save.replace && !save.insert ? PAGE_EXISTING : PAGE_NEW, problem);
    return FLT_SUCCESS;
}

static uint16_t within(uint32_t value, int32_t size)
{
    return (uint16_t)(value < (uint32_t)size ? value : (uint32_t)size - 1);
}

// After the module's save, in the copy: the saved page's hot spot.
static int32_t placeHotSpot(const ModuleSaveSink& sink, const IconDirectory& before,
                            bool hadPages, BitmapDesc* bitmap, std::string* problem)
{
    IconDirectory after;
    if (readIconDirectory(sink.save.fileName, &after) != 1)
        return FLT_SUCCESS;
    if (!after.isCursor()) {
        if (!sink.setHotSpot)
            return FLT_SUCCESS;
        *problem = "not a cursor file: icon pages have no hot spot (--hotspot is for cursors)";
        return FLT_ERR_FORMAT;
    }
    bool newFile = writesNewFile(sink.save, hadPages);
    uint32_t page = newFile ? 1 : pageAddedBySave(after, before.fileBytes);
    if (page == 0)
        return FLT_SUCCESS;
    uint16_t x = sink.hotX;
    uint16_t y = sink.hotY;
    if (!sink.setHotSpot) {
        bool replaced = !newFile && sink.save.replace && !sink.save.insert && before.isCursor() &&
                        page <= before.pageCount();
        if (!replaced)
            return FLT_SUCCESS;
        const IconEntry& old = before.entries[page - 1];
        x = within(hotSpotX(old), bitmap->width);
        y = within(hotSpotY(old), bitmap->height);
    }
    return setCursorHotSpot(sink.save.fileName, page, x, y, problem);
}

int32_t ModuleSaveSink::take(Source& source, Progress& progress)
{
    BitmapDesc* bitmap = source.bitmap;
    progressStart(&progress, "saving " + path,
                  (uint64_t)(uint32_t)bitmap->bytesPerLine * (uint32_t)bitmap->height,
                  bitmap->height);
    bool icon = isIconFormat(save.formatId);
    Output output;
    int32_t rc = outputBegin(path, icon ? OUTPUT_UPDATE : OUTPUT_NEW, &output, &problem);
    if (rc != FLT_SUCCESS)
        return rc;
    save.fileName = output.writePath.c_str();
    IconDirectory before;
    bool hadPages = icon && readIconDirectory(save.fileName, &before) == 1;
    if (icon && checkPage) {
        rc = checkSavePage(save, before, hadPages, &problem);
        if (rc != FLT_SUCCESS) {
            save.fileName = nullptr;
            return rc;  // the output abandons itself
        }
    }
    save.bitmap = bitmap;
    save.progress = &progress;
    rc = moduleSave(&save);
    if (rc == FLT_SUCCESS && icon)
        rc = placeHotSpot(*this, before, hadPages, bitmap, &problem);
    if (rc == FLT_SUCCESS && icon)
        pageCount = pagesIn(save.fileName);
    save.fileName = nullptr;  // the temporary file's name ends with the output
    if (rc != FLT_SUCCESS && !problem.empty()) {
        outputAbandon(&output);
        return rc;
    }
    return finishOutput(&output, rc, &problem);
}

int32_t deleteFilePage(const std::string& path, int32_t page, int32_t* pageCount,
                       std::string* problem)
{
    *pageCount = -1;
    Output output;
    int32_t rc = outputBegin(path, OUTPUT_EDIT, &output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = moduleDeletePage(output.writePath.c_str(), page);
    if (rc == FLT_SUCCESS)
        *pageCount = pagesIn(output.writePath.c_str());
    return finishOutput(&output, rc, problem);
}
