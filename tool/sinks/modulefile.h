// OUT written by the module: a save of a source's rows in any layout the
// module writes, and the one edit that takes no rows, a page cut out. Both
// go through an atomic output, so a failure leaves OUT as it was.
#pragma once

#include <cstdint>
#include <string>

#include "module/module.h"
#include "pipeline/pipeline.h"

// The module's save of the source's bitmap into OUT, with ZXKRN's row
// source. An icon or cursor save may add to the pages already there, so the
// module then works on a copy of them. `save` holds the layout, depth and
// page; the module may change its formatId (run-length to plain). `problem`
// has words for a failure where the tool knows more than the code says.
//
// Into an icon or cursor file the sink also refuses, in the copy, a page
// number the file does not have, and gives a cursor page its hot spot:
// the one `--hotspot` names, else the one of the page it replaces (the
// module writes 0, 0). Both are set in the copy before it replaces OUT.
struct ModuleSaveSink : Sink {
    std::string path;  // OUT as the user named it
    ModuleSave save;
    bool checkPage = false;
    bool setHotSpot = false;
    uint16_t hotX = 0;
    uint16_t hotY = 0;
    // After an icon or cursor save: the pages of the new file, counted in it
    // before it takes OUT's place (OUT may be a stream that cannot be read
    // back); -1 otherwise.
    int32_t pageCount = -1;
    int32_t take(Source& source, Progress& progress) override;
};

// fltDeletePage on a copy of the file that replaces it on success;
// *pageCount: the pages left, counted in the copy (-1 where it cannot say).
int32_t deleteFilePage(const std::string& path, int32_t page, int32_t* pageCount,
                       std::string* problem);
