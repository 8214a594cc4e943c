#include "pipeline/pipeline.h"

int32_t Source::read(Progress&)
{
    return FLT_SUCCESS;
}

Source::~Source() = default;
Sink::~Sink() = default;

Status convert(Source& from, Sink& to, Progress& progress)
{
    int32_t rc = from.read(progress);
    if (rc != FLT_SUCCESS)
        return {rc, SIDE_SOURCE, from.problem};
    rc = to.take(from, progress);
    // A streamed source that failed ended the take: IN is at fault, not OUT.
    if (rc != FLT_SUCCESS && from.failure != 0)
        return {from.failure, SIDE_SOURCE, from.problem};
    if (rc != FLT_SUCCESS)
        return {rc, SIDE_SINK, to.problem};
    return {};
}
