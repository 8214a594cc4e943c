// info: the module's answer about each FILE, printed as text or JSON.
#include <cstdio>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "input/inputfile.h"
#include "module/module.h"
#include "report/failure.h"
#include "report/info.h"
#include "report/report.h"
#include "report/formats.h"

// Every page of an icon or cursor file. A page the module cannot read is a
// fact of the file, told in its line; only a page that is damaged makes the
// command fail.
static int listPages(const InputFile& input, int32_t pageCount, bool json)
{
    std::vector<PageAnswer> pages;
    for (int32_t page = 1; page <= pageCount; ++page) {
        int32_t asked = page;
        PageAnswer answer;
        answer.rc = moduleQuery(input.path.c_str(), &asked, &answer.info);
        pages.push_back(answer);
    }
    printPages(input.name, pages, json);
    std::fflush(stdout);
    int status = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        int32_t rc = pages[i].rc;
        if (rc != FLT_SUCCESS && rc != FLT_FAILURE) {
            reportFailure(input.name, rc, "page " + std::to_string(i + 1) + ": " + codeMeaning(rc));
            status = 1;
        }
    }
    return status;
}

int runInfo(const Args& args)
{
    if (args.positional.empty())
        return usageError("info", "info needs at least one FILE");
    int32_t page;
    if (!intOption(args, "--page", 1, &page))
        return usageError("info", "--page needs a whole number");
    bool onePage = args.has("--page");
    bool json = args.has("--json");
    int status = 0;
    for (const std::string& name : args.positional) {
        InputFile input;
        if (openInput(name, &input) != 0) {
            status = 1;
            continue;
        }
        int32_t filePage = page;
        FltFileInfo info;
        int32_t rc = moduleQuery(input.path.c_str(), &filePage, &info);
        if (!onePage && isPageAnswer(info)) {
            if (listPages(input, info.pageCount, json) != 0)
                status = 1;
            continue;
        }
        if (json)
            printInfoJson(name, rc, info);
        else if (rc == FLT_SUCCESS)
            printInfoText(name, info);
        std::fflush(stdout);
        if (rc == FLT_FAILURE && isPageAnswer(info))
            status = reportFailure(name, rc, pageNotReadable(filePage));
        else if (rc != FLT_SUCCESS)
            status = reportFileFailure(name, rc);
    }
    return status;
}
