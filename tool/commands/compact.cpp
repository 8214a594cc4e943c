// compact: an icon or cursor file rewritten without the bytes no page
// reaches (edits in place leave a replaced page's old image behind), every
// page byte for byte, in one atomic write.
#include <cstdio>

#include "commands/commands.h"
#include "icons/edits.h"
#include "report/failure.h"
#include "report/report.h"
#include "report/status.h"

int runCompact(const Args& args)
{
    if (args.positional.size() != 1)
        return usageError("compact", "compact needs FILE");
    const std::string& path = args.positional[0];
    CompactResult result;
    std::string problem;
    int32_t rc = compactIconFile(path, &result, &problem);
    if (rc != FLT_SUCCESS)
        return reportEndFailure(path, rc, problem);
    if (!result.rewritten) {
        statusPrintf("%s: nothing to remove (%d page%s, %llu bytes)\n", path.c_str(),
                     (int)result.pages, result.pages == 1 ? "" : "s",
                     (unsigned long long)result.bytesBefore);
        return 0;
    }
    statusPrintf("%s: %llu bytes that no page reaches removed (%d page%s, %llu bytes now)\n",
                 path.c_str(), (unsigned long long)(result.bytesBefore - result.bytesAfter),
                 (int)result.pages, result.pages == 1 ? "" : "s",
                 (unsigned long long)result.bytesAfter);
    return 0;
}
