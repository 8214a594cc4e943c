#include "pipeline/pipeline.h"

int32_t Source::read(Progress&)
{
    return FLT_SUCCESS;
}

Source::~Source() = default;
Sink::~Sink() = default;

Status convert(Source& source, Sink& to, Progress& progress)
{
    int32_t rc = source.read(progress);
    if (rc != FLT_SUCCESS)
        return {rc, SIDE_SOURCE, source.problem};
    rc = to.take(source, progress);
    // A streamed source that failed ended the take: IN is at fault, not OUT.
    if (rc != FLT_SUCCESS && source.failure != 0)
        return {source.failure, SIDE_SOURCE, source.problem};
    if (rc != FLT_SUCCESS)
        return {rc, SIDE_SINK, to.problem};
    return {};
}
