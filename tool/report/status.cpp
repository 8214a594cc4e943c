#include "report/status.h"

#include "report/console.h"

#include <cstdarg>
#include <string>

namespace {
// Set once from the command line, before a batch starts its threads.
bool gQuiet = false;
}  // namespace

void statusSetQuiet(bool quiet)
{
    gQuiet = quiet;
}

bool statusQuiet()
{
    return gQuiet;
}

// Through the console, so that a batch job's status lines are gathered with
// its other lines and come out whole, in the order of the files.
void statusWrite(const std::string& text)
{
    if (!gQuiet)
        consoleWrite(stderr, text);
}

void statusPrintf(const char* format, ...)
{
    if (gQuiet)
        return;
    va_list values;
    va_start(values, format);
    std::string text = consoleFormat(format, values);
    va_end(values);
    consoleWrite(stderr, text);
}

void statusNote(const std::string& words)
{
    statusPrintf("zxbmp: note: %s\n", words.c_str());
}
