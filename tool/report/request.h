// What one load, save or page deletion did, for --json: the done line and
// the failure line fill the record of the request running on this thread,
// and the record becomes one JSON object when the request ends. The keys
// are those of docs/json.md.
#pragma once

#include <cstdint>
#include <string>

#include "interface/codes.h"

enum RequestKind {
    REQUEST_LOAD,
    REQUEST_SAVE,
    REQUEST_DELETE_PAGE
};

struct RequestRecord {
    RequestKind kind = REQUEST_LOAD;
    bool json = false;  // the record is printed, and the done line is not
    std::string file;   // FILE or IN as given
    std::string out;    // OUT as given; "" for delete-page and --discard
    int32_t page = 0;   // delete-page: the page asked for
    // The first failure line's.
    int32_t result = FLT_SUCCESS;
    std::string failedFile;
    std::string errorText;
    // What the done line tells.
    int32_t formatId = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t pageNumber = 0;
    int32_t pageCount = 0;
    std::string outFormat;  // load: "png", "pam", "" when discarded
    int32_t firstRow = 0;
    int32_t rows = 0;
};

// The record of the request this thread runs, or null between requests.
void requestBegin(RequestRecord* record);
RequestRecord* currentRequest();
// Prints the record as a JSON line where it asks for one; a usage error
// (`status` 2) prints nothing. Ends the request.
void requestEnd(int status);

// A record made the thread's request while the scope lasts. However the
// scope is left, an exception included, the thread's request is again the
// one before it, so nothing goes on writing into a record that is gone.
struct RequestScope {
    explicit RequestScope(RequestRecord* record)
        : previous(currentRequest()) { requestBegin(record); }
    ~RequestScope() { requestBegin(previous); }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;
    RequestRecord* previous;
};

// Where a failure line is printed: the first failure of the request.
void requestFailed(const std::string& file, int32_t code, const std::string& words);
// Whether the done line is to be printed as text.
bool requestPrintsText();
