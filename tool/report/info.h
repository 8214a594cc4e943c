// What `info` prints about the module's answers: a block of text for one
// image, a line a page for an icon or cursor file, or one JSON object a
// line with the answer's fields as the module left them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icons/directory.h"
#include "interface/records.h"

// The module answers FLT_FAILURE for a page whose image is no 40-byte
// bitmap header: "page 3: " and what the page is instead.
std::string pageNotReadable(int32_t page, const IconPageSummary& summary);

// What the command read of a file beside the module's answer, and the
// words of a failure, for the words info prints beside the numbers.
struct InfoFacts {
    bool bitmapArray = false;  // the first image of an OS/2 bitmap array
    bool bitFields = false;    // the header's compression field says bit fields
    const char* storage = "";  // "bitmap", "png", "other", or "" when unknown
    std::string errorText;     // a failure's words, as its failure line says them
    // A page of an icon or cursor file: what the directory says of it, its
    // kind, a PNG page's header fields, a cursor page's hot spot.
    IconPageSummary page;
};

// The module's fields; for a page of an icon or cursor file then the
// directory's: the page's kind, a PNG page's header fields and a cursor
// page's hot spot (null where they do not apply).
void printInfoJson(const std::string& path, int32_t rc, const FltFileInfo& info,
                   const InfoFacts& facts);
void printInfoText(const std::string& path, const FltFileInfo& info, const InfoFacts& facts);
// A PNG-stored page, which the module does not read: its place in the file
// and the PNG's header fields.
void printPngPageText(const std::string& path, const FltFileInfo& info, int32_t page,
                      const IconPageSummary& summary);

// One page's answer: the query's result and what it left, and what the
// directory says of it.
struct PageAnswer {
    int32_t rc;
    FltFileInfo info;
    InfoFacts facts;
};
// Every page of an icon or cursor file, a line each (an object each with
// `json`), pages[0] being page 1.
void printPages(const std::string& path, const std::vector<PageAnswer>& pages, bool json);
