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
#include "sources/headerfacts.h"
#include "format/bitmap.h"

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
        answer.facts.storage = pageStorageName(readPageStorage(input.path, page));
        if (answer.rc == FLT_FAILURE)
            answer.facts.errorText = pageNotReadable(page);
        else if (answer.rc != FLT_SUCCESS)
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

// What the file's own header adds to the module's answer, and a failure's words.
static InfoFacts factsOf(const InputFile& input, int32_t rc, const FltFileInfo& info,
                         int32_t page)
{
    InfoFacts facts;
    HeaderFacts header;
    if (readHeaderFacts(input.path, &header)) {
        facts.bitmapArray = header.bitmapArray;
        facts.bitFields = header.hasCompression && header.compression == BMP_COMPRESSION_BITFIELDS;
    }
    if (isPageAnswer(info))
        facts.storage = pageStorageName(readPageStorage(input.path, page));
    else if (rc == FLT_SUCCESS)
        facts.storage = pageStorageName(STORAGE_BITMAP);
    if (rc == FLT_FAILURE && isPageAnswer(info))
        facts.errorText = pageNotReadable(page);
    else if (rc != FLT_SUCCESS)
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
        if (!onePage && isPageAnswer(info)) {
            if (listPages(input, info.pageCount, json) != 0)
                status = 1;
            continue;
        }
        InfoFacts facts = factsOf(input, rc, info, filePage);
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
