// The one line a command prints when it is done: a status line, on
// standard error (report/status.h); with --json, what it tells goes into
// the request's record instead.
#pragma once

#include <cstdint>
#include <string>

#include "interface/records.h"

// What a load gave: page `page` of the file the module described in
// `info`, into `bitmap`; `storedAs` names a page the module does not read
// ("PNG-stored"), null for one it does; `asStored`: OUT holds the page's
// bytes as the file stores them.
struct Loaded {
    const FltFileInfo& info;
    int32_t page;
    const BitmapDesc& bitmap;
    const char* storedAs = nullptr;
    bool asStored = false;
};
// --discard: how many rows came and went.
void printDiscarded(const std::string& file, int32_t rowsDelivered, const Loaded& loaded);
// The rows written to OUT, a file of `outFormat` ("png", "pam"); `band`:
// the rows asked for, which run-length data (`bandIgnored`) does not heed.
void printLoaded(const std::string& file, const Loaded& loaded, const std::string& out,
                 const char* outFormat, bool band, bool bandIgnored, int32_t topRow,
                 int32_t rowCount);
// What a save wrote; `pageCount` below 0 where OUT has no pages to count.
void printSaved(const std::string& out, int32_t formatId, int32_t askedFormat, int32_t width,
                int32_t height, int32_t bitsPerPixel, int32_t pageCount);
// What delete-page left; `pageCount` below 0 where OUT could not be asked.
void printPageDeleted(const std::string& file, int32_t page, int32_t pageCount);
