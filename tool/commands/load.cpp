// load: a file the module reads, as a PNG or PAM file (or dropped row by
// row with --discard).
#include "input/inputfile.h"
#include "commands/commands.h"
#include "commands/toimage.h"
#include "report/formats.h"
#include "module/module.h"
#include "report/failure.h"
#include "report/info.h"
#include "report/report.h"

// Options are checked before FILE is opened, so a usage error costs no file access. Only the
// band's far end waits, as the image's height comes from the module's query.
int runLoad(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("load", "load needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    ImageRequest request;
    request.discard = args.has("--discard");
    // With --discard, OUT must still be given, but its name is not looked at.
    ImageKind kind = request.discard ? IMAGE_NONE : imageKindOf(out);
    if (!request.discard && kind == IMAGE_NONE)
        return usageError("load", "OUT must end in .png or .pam: " + out);
    if (!intOption(args, "--page", 1, &request.page))
        return usageError("load", "--page needs a whole number");
    if (!intOption(args, "--block", 64 * 1024, &request.blockBytes) || request.blockBytes < 1)
        return usageError("load", "--block needs a number of bytes above 0");
    if (args.has("--band")) {
        request.band = true;
        if (!parseInt(args.value("--band", 0), &request.bandFirst) ||
            !parseInt(args.value("--band", 1), &request.bandCount) || request.bandFirst < 0 ||
            request.bandCount < 1)
            return usageError("load", "--band needs FIRST (0 or more) and COUNT (1 or more)");
    }

    InputFile input;
    int status = openInput(path, &input);
    if (status != 0)
        return status;
    FltFileInfo info;
    // The page goes in by address, so the lines below and loadToImage use whatever value the query
    // leaves in it.
    int32_t rc = moduleQuery(input.path.c_str(), &request.page, &info);
    if (rc == FLT_FAILURE && isPageAnswer(info))
        return reportFailure(path, rc, pageNotReadable(request.page));
    if (rc != FLT_SUCCESS)
        return reportFileFailure(path, rc);
    // Summed in 64 bits, since FIRST 2147483647 plus COUNT 1 would overflow 32. With 100 rows,
    // --band 90 10 ends at 100 and passes, while --band 90 11 ends at 101 and is refused.
    if (request.band && (int64_t)request.bandFirst + request.bandCount > info.height)
        return usageError("load", "--band " + std::to_string(request.bandFirst) + " " +
                                      std::to_string(request.bandCount) +
                                      " reaches past the image's " +
                                      std::to_string(info.height) + " rows");
    return loadToImage(input, out, kind, info, request);
}
