#include "commands/toimage.h"

#include "commands/commands.h"
#include "report/failure.h"
#include "report/outcome.h"
#include "report/report.h"
#include "sinks/discard.h"

bool imageOutKind(const std::string& command, const Args& args, const std::string& out,
                  ImageKind* kind, int* status)
{
    *kind = imageKindOf(out);
    if (!args.has("--to"))
        return true;
    const std::string& to = args.value("--to");
    *kind = to == "png" ? IMAGE_PNG : to == "pam" ? IMAGE_PAM
                                                  : IMAGE_NONE;
    if (*kind != IMAGE_NONE)
        return true;
    *status = usageError(command, "--to needs png or pam, not '" + to + "'");
    return false;
}

int imageOutMissing(const std::string& command, const std::string& out, const char* orElse)
{
    if (out == "-")
        return usageError(command, "OUT - (standard output) needs --to png or --to pam");
    return usageError(command, std::string("OUT must end in .png or .pam (or give --to png or "
                                           "pam)") +
                                   orElse + ": " + out);
}

int loadToImage(const InputFile& input, const std::string& out, ImageKind kind,
                const FltFileInfo& info, const ImageRequest& request)
{
    const std::string& name = input.name;
    if (!holdsPicture(info.width, info.height))
        return reportFailure(name, FLT_ERR_FORMAT, noPictureWords(info.width, info.height));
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
    std::string loaded = loadedWords(source.info, request.page, *source.bitmap);
    if (request.discard) {
        printDiscarded(name, source.rowsDelivered, loaded);
        return 0;
    }
    if (status.side == SIDE_SINK)
        return reportFailure(out, status.rc, status.problem);
    printLoaded(name, loaded, out, request.band, source.bandIgnored, source.topRow,
                source.rowCount);
    return 0;
}
