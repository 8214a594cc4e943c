/*
 * Keeps a pointer to the record of the request running on this thread and turns that record into a
 * JSON line at the end. requestBegin sets the pointer, the outcome and failure functions fill the
 * record through it, and requestEnd prints and lets go. The record belongs to the caller and must
 * outlive its time as the current one.
 */
#include "report/request.h"

#include "report/console.h"
#include "report/formats.h"
#include "report/json.h"
#include "report/report.h"

namespace {

// One pointer per thread, so requests running side by side do not write into each other's records.
thread_local RequestRecord* tRecord = nullptr;

void addResult(JsonObject* object, const RequestRecord& r)
{
    jsonAdd(object, "result", r.result);
    // codeName gives an empty string for success, so the full name is written out here; the error
    // field below keeps the empty one.
    jsonAdd(object, "resultName", r.result == FLT_SUCCESS ? "FLT_SUCCESS" : codeName(r.result));
    jsonAdd(object, "error", codeName(r.result));
    if (r.result != FLT_SUCCESS) {
        jsonAdd(object, "errorText", r.errorText);
        if (r.kind != REQUEST_DELETE_PAGE)
            jsonAdd(object, "failedFile", r.failedFile);
    }
}

const char* formatNameOf(int32_t formatId)
{
    const FormatName* format = formatById(formatId);
    return format != nullptr ? format->name : "";
}

std::string jsonOf(const RequestRecord& r)
{
    JsonObject object;
    jsonAdd(&object, "file", r.file);
    // A page deletion has its own short set of keys and leaves before the picture fields.
    if (r.kind == REQUEST_DELETE_PAGE) {
        jsonAdd(&object, "page", r.page);
        addResult(&object, r);
        jsonAdd(&object, "pageCount", r.pageCount);
        return jsonLine(object);
    }
    jsonAdd(&object, "out", r.out);
    addResult(&object, r);
    jsonAdd(&object, "formatId", r.formatId);
    jsonAdd(&object, "formatName", formatNameOf(r.formatId));
    if (r.kind == REQUEST_LOAD) {
        jsonAdd(&object, "pageNumber", r.pageNumber);
        jsonAdd(&object, "pageCount", r.pageCount);
    }
    jsonAdd(&object, "width", r.width);
    jsonAdd(&object, "height", r.height);
    jsonAdd(&object, "bitsPerPixel", r.bitsPerPixel);
    if (r.kind == REQUEST_LOAD) {
        jsonAdd(&object, "outFormat", r.outFormat);
        jsonAdd(&object, "firstRow", r.firstRow);
        jsonAdd(&object, "rows", r.rows);
    } else {
        jsonAdd(&object, "pageCount", r.pageCount);
    }
    return jsonLine(object);
}

}  // namespace

void requestBegin(RequestRecord* record)
{
    tRecord = record;
}

RequestRecord* currentRequest()
{
    return tRecord;
}

void requestEnd(int status)
{
    // Printed for failed requests too, since the record then carries the error fields.
    if (tRecord != nullptr && tRecord->json && status != 2)
        consoleWrite(stdout, jsonOf(*tRecord));
    tRecord = nullptr;
}

void requestFailed(const std::string& file, int32_t code, const std::string& words)
{
    // The first failure stays: once result holds a code, later calls change nothing.
    if (tRecord == nullptr || tRecord->result != FLT_SUCCESS)
        return;
    tRecord->result = code;
    tRecord->failedFile = file;
    tRecord->errorText = words;
}

bool requestPrintsText()
{
    return tRecord == nullptr || !tRecord->json;
}
