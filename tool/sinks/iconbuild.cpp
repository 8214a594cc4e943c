#include "sinks/iconbuild.h"

#include "icons/pages.h"

int32_t IconBuildSink::take(Source& source, Progress&)
{
    RgbaImage picture;
    int32_t rc = rgbaFromBitmap(source.bitmap, source.hasAlpha, &picture, &problem);
    if (rc == FLT_SUCCESS)
        request.sources.push_back(std::move(picture));
    return rc;
}

int32_t IconBuildSink::finish(std::vector<PagePlan>* plan)
{
    return buildIconFile(path, request, plan, &problem);
}
