// A sink that takes nothing: with a source opened to discard, every row
// was dropped as the module delivered it, and memory stays the same for
// any size of image.
#pragma once

#include "pipeline/pipeline.h"

struct DiscardSink : Sink {
    int32_t take(Source&, Progress&) override { return FLT_SUCCESS; }
};
