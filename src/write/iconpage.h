// A page put into an existing icon or cursor file: the file opened, its
// directory read and the page chosen before the save session begins.
#pragma once

#include <cstdint>

#include "interface/records.h"

// Where the image goes in the open file: page `page` (from 1), as a new page
// or over the old one, in a directory of imageCount pages.
struct IconPagePlan {
    uint32_t page;
    bool insert;
    uint32_t imageCount;
};

// Opens the icon or cursor file that the request names for update, reads and
// checks its directory, chooses page and mode and seeks to the page's entry;
// nothing is written. FLT_SUCCESS with *file open; else the file is closed
// again. *noFile is set, with FLT_ERR_OPEN, when there is no file to update
// (missing or empty): the caller writes a new one. A file that holds bytes
// but cannot be opened for update answers FLT_ERR_OPEN without *noFile.
int32_t iconOpenPage(const FltSaveParams* params, int32_t* file, IconPagePlan* plan,
                     bool* noFile);
