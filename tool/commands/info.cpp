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
#include "sources/headerfacts.h"
#include "format/bitmap.h"

// What the directory says of an icon or cursor page: its storage from the
// page's kind, and the words of a page the module does not read.
static InfoFacts pageFacts(const IconPageSummary& summary, int32_t page, int32_t rc)
{
    InfoFacts facts;
    facts.page = summary;
    facts.storage = summary.known ? iconPageStorageName(summary.facts.kind) : "";
    if (rc == FLT_FAILURE)
        facts.errorText = pageNotReadable(page, summary);
    return facts;
}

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
        IconPageSummary summary =
            (size_t)page <= summaries.size() ? summaries[(size_t)page - 1] : IconPageSummary{};
        answer.facts = pageFacts(summary, page, answer.rc);
        if (answer.rc != FLT_SUCCESS && answer.rc != FLT_FAILURE)
            answer.facts.errorText = "page " + std::to_string(page) + ": " + codeMeaning(answer.rc);
        pages.push_back(answer);
    }
    printPages(input.name, pages, json);
    std::fflush(stdout);
    int status = 0;
    for (const PageAnswer& answer : pages) {
        if (answer.rc != FLT_SUCCESS && answer.rc != FLT_FAILURE) {
            reportFailure(input.name, answer.rc, answer.facts.errorText);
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
            InfoFacts facts;
            facts.errorText = problem;
            printInfoJson(name, FLT_ERR_PAGE_RANGE, none, facts);
        }
        std::fflush(stdout);
        return reportFailure(name, FLT_ERR_PAGE_RANGE, problem);
    }
    InfoFacts facts =
        pageFacts(summarizeIconPage(input.path, info.pageNumber), info.pageNumber, rc);
    if (rc != FLT_SUCCESS && rc != FLT_FAILURE)
        facts.errorText = fileFailureWords(name, rc);
    bool png = rc == FLT_FAILURE && facts.page.facts.kind == ICON_PAGE_PNG;
    if (json)
        printInfoJson(name, rc, info, facts);
    else if (rc == FLT_SUCCESS)
        printInfoText(name, info, facts);
    else if (png)
        printPngPageText(name, info, info.pageNumber, facts.page);
    std::fflush(stdout);
    if (png)
        return 0;
    if (rc != FLT_SUCCESS)
        return reportFailure(name, rc, facts.errorText);
    return 0;
}

// What the file's own header adds to the module's answer, and a failure's words.
static InfoFacts factsOf(const InputFile& input, int32_t rc)
{
    InfoFacts facts;
    HeaderFacts header;
    if (readHeaderFacts(input.path, &header)) {
        facts.bitmapArray = header.bitmapArray;
        facts.bitFields = header.hasCompression && header.compression == BMP_COMPRESSION_BITFIELDS;
    }
    // A bitmap file is stored as the module reads a bitmap page.
    if (rc == FLT_SUCCESS)
        facts.storage = iconPageStorageName(ICON_PAGE_BITMAP);
    else
        facts.errorText = fileFailureWords(input.name, rc);
    return facts;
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
        InfoFacts facts = factsOf(input, rc);
        if (json)
            printInfoJson(name, rc, info, facts);
        else if (rc == FLT_SUCCESS)
            printInfoText(name, info, facts);
        std::fflush(stdout);
        if (rc != FLT_SUCCESS)
            status = reportFailure(name, rc, facts.errorText);
    }
    return status;
}
