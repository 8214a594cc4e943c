/*
 * Takes one picture from the module to a PNG or PAM file, or to nothing, and turns the outcome
 * into printed lines and an exit status. loadToImage first tries streamToPng for a plain
 * whole-file PNG; where that declines, it checks that the image fits, opens a module image source
 * and runs convert into the chosen sink. Failures are reported under the input's name when the
 * source failed and under OUT's when the sink did. The helpers for OUT's kind run earlier, before
 * a file is opened.
 */
#include "commands/toimage.h"

#include "commands/commands.h"
#include "report/failure.h"
#include "report/outcome.h"
#include "report/report.h"
#include "sinks/discard.h"
#include "sources/moduleband.h"

// An uncompressed bitmap to PNG a band at a time: band loads of the module
// hand the rows to the PNG writer top row first, so memory stays the same
// for any size. False, with nothing done, where the file does not stream
// (run-length data, an icon page, a bit-field alpha mask, which shows only
// once every row is seen) and the caller loads it whole; else true with the
// exit status in *status.
static bool streamToPng(const InputFile& input, const std::string& out, const FltFileInfo& info,
                        int* status)
{
    const std::string& name = input.name;
    std::string problem;
    ModuleBandSource source;
    int32_t rc = moduleBandOpen(input.path.c_str(), info, &source, &problem);
    // Here FLT_FAILURE means that the file does not stream, not an error to report. The sink is
    // not yet made, so the caller can start over with a whole load.
    if (rc == FLT_FAILURE)
        return false;
    if (rc != FLT_SUCCESS) {
        *status = reportEndFailure(name, rc, problem);
        return true;
    }
    ImageFileSink image;
    image.path = out;
    image.kind = IMAGE_PNG;
    Progress progress;
    Status result = convert(source, image, progress);
    if (result.side == SIDE_SOURCE)
        *status = reportEndFailure(name, result.rc, result.problem);
    else if (result.side == SIDE_SINK)
        *status = reportFailure(out, result.rc, result.problem);
    else
        *status = 0;
    if (*status == 0)
        printLoaded(name, Loaded{info, 1, *source.bitmap}, out, "png", false, false, 0,
                    source.rowCount);
    return true;
}

bool imageOutKind(const std::string& command, const Args& args, const std::string& out,
                  ImageKind* kind, int* status)
{
    *kind = imageKindOf(out);
    if (!args.has("--to"))
        return true;
    const std::string& to = args.value("--to");
    // The kind from OUT's extension is kept before --to replaces it, so the two can be compared.
    // --to png with OUT a.pam is refused, while OUT - has no kind of its own and passes.
    ImageKind named = *kind;
    *kind = to == "png" ? IMAGE_PNG : to == "pam" ? IMAGE_PAM
                                                  : IMAGE_NONE;
    if (*kind == IMAGE_NONE) {
        *status = usageError(command, "--to needs png or pam, not '" + to + "'");
        return false;
    }
    // OUT's own name saying the other kind is two answers to one question.
    if (named != IMAGE_NONE && named != *kind) {
        *status = usageError(command, "--to " + to + " but OUT ends in ." +
                                          (named == IMAGE_PNG ? "png" : "pam") + ": " + out);
        return false;
    }
    return true;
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
    int status = 0;
    // Streaming serves only the plain request. A band, raw records, a data offset or a block size
    // other than ImageRequest's default must go through moduleImageOpen, which is handed the
    // request; streamToPng is not.
    bool wholeFile = !request.band && request.raw == nullptr && !request.useDataOffset &&
                     request.blockBytes == ImageRequest{}.blockBytes;
    // `status` holds an answer only when streamToPng returns true; on false the whole load below
    // takes over.
    if (kind == IMAGE_PNG && !request.discard && wholeFile &&
        streamToPng(input, out, info, &status))
        return status;
    std::string problem;
    if (!request.discard) {
        // The writer is sized for the rows it will get, the held image for its full height. For a
        // band of 10 rows from 5000, imageFits is asked about 10 and heldImageFits about 5000,
        // with the writer's bytes added to the question through sinkBytes.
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
    // The casts give both arms one type, as the two sinks are different classes. The reference
    // ties convert to one of them; the other stays unused.
    Sink& sink = request.discard ? (Sink&)discard : (Sink&)image;
    Progress progress;
    Status result = convert(source, sink, progress);
    // Tested before the --discard branch, so a load that breaks off is reported as a failure and
    // not as rows discarded.
    if (result.side == SIDE_SOURCE)
        return reportFileFailure(name, result.rc);
    Loaded loaded{source.info, request.page, *source.bitmap};
    if (request.discard) {
        printDiscarded(name, source.rowsDelivered, loaded);
        return 0;
    }
    if (result.side == SIDE_SINK)
        return reportFailure(out, result.rc, result.problem);
    printLoaded(name, loaded, out, kind == IMAGE_PAM ? "pam" : "png", request.band,
                source.bandIgnored, source.topRow, source.rowCount);
    return 0;
}
