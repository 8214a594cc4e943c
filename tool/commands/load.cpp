// load: a file the module reads, as a PNG or PAM file (or dropped row by
// row with --discard); a PNG-stored icon page as it is or decoded; every
// page of a file into a folder.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "input/inputfile.h"
#include "commands/commands.h"
#include "commands/iconpage.h"
#include "icons/pages.h"
#include "commands/toimage.h"
#include "report/formats.h"
#include "module/module.h"
#include "report/failure.h"
#include "report/info.h"
#include "report/report.h"

// OUT names a folder: it ends in a slash or is one.
static bool isFolderOut(const std::string& out)
{
    return (!out.empty() && (out.back() == '/' || out.back() == '\\')) || isFolder(out);
}

// A folder OUT that is not there yet is made, one level.
static int makeFolder(const std::string& folder)
{
    if (isFolder(folder))
        return 0;
#ifdef _WIN32
    int made = ::mkdir(folder.c_str());
#else
    int made = ::mkdir(folder.c_str(), 0777);
#endif
    if (made != 0)
        return reportFailure(folder, FLT_ERR_OPEN,
                             std::string("the folder cannot be made: ") + std::strerror(errno));
    return 0;
}

int runLoad(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("load", "load needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    ImageRequest request;
    request.discard = args.has("--discard");
    bool everyPage = !request.discard && isFolderOut(out);
    ImageKind kind = IMAGE_NONE;
    int status = 0;
    if (!request.discard && !imageOutKind("load", args, out, &kind, &status))
        return status;
    if (!request.discard && !everyPage && kind == IMAGE_NONE)
        return imageOutMissing("load", out, ", or be a folder");
    if (everyPage && (args.has("--page") || args.has("--band")))
        return usageError("load", "a folder OUT takes every page: no --page and no --band");
    if (everyPage && kind == IMAGE_PAM)
        return usageError("load", "a folder OUT takes every page as a PNG file: no --to pam");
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
    status = openInput(path, &input);
    if (status != 0)
        return status;
    if (everyPage) {
        status = makeFolder(out);
        return status != 0 ? status : loadEveryPage(input, out, request);
    }
    FltFileInfo info;
    int32_t asked = request.page;
    int32_t rc = moduleQuery(input.path.c_str(), &request.page, &info);
    std::string problem;
    if (isPageAnswer(info) &&
        checkPageNumber(asked, (uint32_t)info.pageCount, PAGE_EXISTING, &problem) != FLT_SUCCESS)
        return reportFailure(path, FLT_ERR_PAGE_RANGE, problem);
    if (rc == FLT_FAILURE && isPageAnswer(info)) {
        IconPageSummary summary = summarizeIconPage(input.path, request.page);
        if (summary.facts.kind == ICON_PAGE_PNG)
            return loadPngPage(input, out, kind, info, request);
        return reportFailure(path, rc, pageNotReadable(request.page, summary));
    }
    if (rc != FLT_SUCCESS)
        return reportFileFailure(path, rc);
    if (request.band && (int64_t)request.bandFirst + request.bandCount > info.height)
        return usageError("load", "--band " + std::to_string(request.bandFirst) + " " +
                                      std::to_string(request.bandCount) +
                                      " reaches past the image's " +
                                      std::to_string(info.height) + " rows");
    return loadToImage(input, out, kind, info, request);
}
