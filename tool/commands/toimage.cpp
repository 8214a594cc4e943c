#include "commands/toimage.h"

#include "report/failure.h"
#include "report/outcome.h"
#include "report/report.h"
#include "sinks/discard.h"

int loadToImage(const InputFile& input, const std::string& out, ImageKind kind,
                const FltFileInfo& info, const ImageRequest& request)
{
    const std::string& name = input.name;
    std::string problem;
    if (!request.discard) {
        int32_t rows = request.band ? request.bandCount : info.height;
        uint64_t sinkBytes = 0;
        int32_t rc = imageFits(kind, info.width, rows, &sinkBytes, &problem);
        if (rc == FLT_SUCCESS)
            rc = heldImageFits(info.width, info.height, info.bitsPerPixel, sinkBytes, &problem);
        if (rc != FLT_SUCCESS)
            return reportFailure(name, FLT_ERR_NOMEM, problem);
    }
    ModuleImageSource source;
    int32_t rc = moduleImageOpen(input.path.c_str(), name, info, request, &source, &problem);
    if (rc != FLT_SUCCESS)
        return reportFailure(name, rc, problem);
    ImageFileSink image;
    image.path = out;
    image.kind = kind;
    DiscardSink discard;
    Sink& sink = request.discard ? (Sink&)discard : (Sink&)image;
    Progress progress;
    Status status = convert(source, sink, progress);
    if (status.side == SIDE_SOURCE)
        return reportFileFailure(name, status.rc);
    Loaded loaded{source.info, request.page, *source.bitmap};
    if (request.discard) {
        printDiscarded(name, source.rowsDelivered, loaded);
        return 0;
    }
    if (status.side == SIDE_SINK)
        return reportFailure(out, status.rc, status.problem);
    printLoaded(name, loaded, out, kind == IMAGE_PAM ? "pam" : "png", request.band,
                source.bandIgnored, source.topRow, source.rowCount);
    return 0;
}
