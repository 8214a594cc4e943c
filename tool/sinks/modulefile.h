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
struct ModuleSaveSink : Sink {
    std::string path;  // OUT as the user named it
    ModuleSave save;
    int32_t take(Source& source, Progress& progress) override;
};

// fltDeletePage on a copy of the file that replaces it on success.
int32_t deleteFilePage(const std::string& path, int32_t page, std::string* problem);
