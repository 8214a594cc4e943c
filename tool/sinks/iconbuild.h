// A new icon or cursor file built from many sources: each take() adds one
// picture, and finish() makes the pages (bitmap pages through the module's
// save, PNG-stored ones by the command) and writes OUT in one atomic write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icons/build.h"
#include "pipeline/pipeline.h"

struct IconBuildSink : Sink {
    std::string path;          // OUT as the user named it
    IconBuildRequest request;  // sizes, depths, kind, hot spot; take() adds the sources
    int32_t take(Source& source, Progress& progress) override;
    // FLT_SUCCESS with *plan telling what was made, or a code with `problem`.
    int32_t finish(std::vector<PagePlan>* plan);
};
