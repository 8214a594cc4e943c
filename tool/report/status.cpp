#include "report/status.h"

#include <cstdarg>
#include <cstdio>

namespace {
bool gQuiet = false;
}

void statusSetQuiet(bool quiet)
{
    gQuiet = quiet;
}

bool statusQuiet()
{
    return gQuiet;
}

void statusPrintf(const char* format, ...)
{
    if (gQuiet)
        return;
    va_list values;
    va_start(values, format);
    std::vfprintf(stderr, format, values);
    va_end(values);
}

void statusNote(const std::string& words)
{
    statusPrintf("zxbmp: note: %s\n", words.c_str());
}
