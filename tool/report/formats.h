// The names a person types and reads for the layouts the module writes,
// and the endings of OUT that name the image files the command writes.
#pragma once

#include <cstdint>
#include <string>

#include "interface/records.h"

struct FormatName {
    const char* name;
    int32_t formatId;
    const char* description;
};

const FormatName* formatById(int32_t formatId);
const FormatName* formatByName(const std::string& name);
// Every name, space apart, in the table's order: "bmp bmp-rle os2 ...".
std::string formatNames();
// "bmp", or "format 12" for a layout without a name.
std::string formatLabel(int32_t formatId);

// The kinds of file `load` and `raw` write, by the extension of OUT.
enum ImageKind {
    IMAGE_NONE,
    IMAGE_PNG,
    IMAGE_PAM
};
ImageKind imageKindOf(const std::string& path);

// What the module's answers mean to every caller.
inline bool isIconFormat(int32_t formatId)
{
    return formatId == FMT_ICO || formatId == FMT_CUR;
}
// Whether the query's answer is about a page of an icon or cursor file: it
// writes the page count before it reads the page.
inline bool isPageAnswer(const FltFileInfo& info)
{
    return info.pageCount > 0;
}
