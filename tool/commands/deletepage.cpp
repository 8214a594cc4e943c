// delete-page: one page of an icon or cursor file cut out in place.
#include "commands/commands.h"
#include "module/module.h"
#include "report/failure.h"
#include "report/outcome.h"
#include "report/report.h"
#include "sinks/modulefile.h"

int runDeletePage(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("delete-page", "delete-page needs FILE and N");
    const std::string& path = args.positional[0];
    int32_t page;
    if (!parseInt(args.positional[1], &page))
        return usageError("delete-page", "N must be a whole number: " + args.positional[1]);
    std::string problem;
    int32_t rc = deleteFilePage(path, page, &problem);
    // The order of these tests decides the wording: a folder is named first, then the words
    // deleteFilePage left in problem, and only then the general texts for a failed open or a wrong
    // format.
    if (rc == FLT_ERR_OPEN && isFolder(path))
        return reportFailure(path, rc, "this is a folder, not a file");
    if (rc != FLT_SUCCESS && !problem.empty())
        return reportFailure(path, rc, problem);
    if (rc == FLT_ERR_OPEN) {
        std::string reason = fileReason(path);
        return reportFailure(path, rc,
                             "the file cannot be opened for editing" +
                                 (reason.empty() ? std::string() : ": " + reason));
    }
    if (rc == FLT_ERR_FORMAT)
        return reportFailure(path, rc, "not an icon or cursor file: only those have pages");
    if (rc != FLT_SUCCESS)
        return reportFailure(path, rc);
    int32_t first = 1;
    FltFileInfo info;
    // Asked after the deletion, so the count is that of the file as it now stands. The page is
    // already gone by then, so a failed query does not change the exit status; it only passes -1
    // as the count.
    bool asked = moduleQuery(path.c_str(), &first, &info) == FLT_SUCCESS;
    printPageDeleted(path, page, asked ? info.pageCount : -1);
    return 0;
}
