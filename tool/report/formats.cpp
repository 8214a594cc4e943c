/*
 * Looks up format names and ids in one fixed table and tells an image kind from a path's ending.
 * The pointers handed out lead into that table, so they stay valid and must not be freed.
 */
#include "report/formats.h"

#include <cctype>
#include <cstring>

#include "interface/codes.h"

// The order here is the order formatNames lists.
const FormatName kFormats[] = {
    {"bmp", FMT_BMP, "Windows bitmap, 40-byte header"},
    {"bmp-rle", FMT_BMP_RLE, "Windows bitmap, run-length coded"},
    {"os2", FMT_OS2_BMP, "OS/2 1.x bitmap, 12-byte header"},
    {"os2v2", FMT_OS2_2_BMP, "OS/2 2.x bitmap (or a header of another size)"},
    {"ico", FMT_ICO, "icon"},
    {"cur", FMT_CUR, "cursor"},
};

const FormatName* formatById(int32_t formatId)
{
    for (const FormatName& f : kFormats)
        if (f.formatId == formatId)
            return &f;
    return nullptr;
}

const FormatName* formatByName(const std::string& name)
{
    for (const FormatName& f : kFormats)
        if (name == f.name)
            return &f;
    return nullptr;
}

std::string formatNames()
{
    std::string names;
    for (const FormatName& f : kFormats)
        names += (names.empty() ? "" : " ") + std::string(f.name);
    return names;
}

std::string formatLabel(int32_t formatId)
{
    const FormatName* f = formatById(formatId);
    return f != nullptr ? f->name : "format " + std::to_string(formatId);
}

ImageKind imageKindOf(const std::string& path)
{
    std::string lower = path;
    for (char& c : lower)
        c = (char)std::tolower((unsigned char)c);
    auto endsWith = [&](const char* tail) {
        size_t n = std::strlen(tail);
        // The path must be longer than the ending, so a bare ".png" is no image name; the test
        // also keeps the subtraction from wrapping below zero.
        return lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    if (endsWith(".png"))
        return IMAGE_PNG;
    if (endsWith(".pam"))
        return IMAGE_PAM;
    return IMAGE_NONE;
}
