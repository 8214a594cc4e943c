// info: the module's answer about each FILE, printed as text or JSON; for
// an icon or cursor file, beside it what the directory says of each page.
#include <cstdio>
#include <utility>
#include <vector>

#include "input/inputfile.h"
#include "commands/commands.h"
#include "icons/pages.h"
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
    std::vector<IconPageSummary> summaries;
    summarizeIconPages(input.path, &summaries);
    std::vector<PageAnswer> pages;
    for (int32_t page = 1; page <= pageCount; ++page) {
        int32_t asked = page;
        PageAnswer answer;
        answer.rc = moduleQuery(input.path.c_str(), &asked, &answer.info);
        if ((size_t)page <= summaries.size())
            answer.summary = summaries[(size_t)page - 1];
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

// One page asked for with --page: the module's answer, a PNG-stored page
// from its header, or what the page is that neither reads.
static int showPage(const InputFile& input, int32_t page, int32_t rc, const FltFileInfo& info,
                    bool json)
{
    const std::string& name = input.name;
    std::string problem;
    if (checkPageNumber(page, (uint32_t)info.pageCount, PAGE_EXISTING, &problem) != FLT_SUCCESS) {
        if (json) {
            FltFileInfo none{};
            none.pageCount = info.pageCount;
            printInfoJson(name, FLT_ERR_PAGE_RANGE, none);
        }
        std::fflush(stdout);
        return reportFailure(name, FLT_ERR_PAGE_RANGE, problem);
    }
    IconPageSummary summary = summarizeIconPage(input.path, info.pageNumber);
    bool png = rc == FLT_FAILURE && summary.facts.kind == ICON_PAGE_PNG;
    if (json)
        printInfoJson(name, rc, info, &summary);
    else if (rc == FLT_SUCCESS)
        printInfoText(name, info, &summary);
    else if (png)
        printPngPageText(name, info, info.pageNumber, summary);
    std::fflush(stdout);
    if (png)
        return 0;
    if (rc == FLT_FAILURE)
        return reportFailure(name, rc, pageNotReadable(info.pageNumber, summary));
    if (rc != FLT_SUCCESS)
        return reportFileFailure(name, rc);
    return 0;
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
        if (isPageAnswer(info)) {
            int pageStatus = onePage ? showPage(input, page, rc, info, json)
                                     : listPages(input, info.pageCount, json);
            if (pageStatus != 0)
                status = 1;
            continue;
        }
        if (json)
            printInfoJson(name, rc, info);
        else if (rc == FLT_SUCCESS)
            printInfoText(name, info);
        std::fflush(stdout);
        if (rc != FLT_SUCCESS)
            status = reportFileFailure(name, rc);
    }
    return status;
}
