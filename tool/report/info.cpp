#include "report/info.h"

#include <cstdio>

#include "report/formats.h"
#include "report/report.h"

static std::string wideToUtf8(const uint16_t* text, size_t capacity)
{
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

static std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((unsigned char)c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned)c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void printInfoJson(const std::string& path, int32_t rc, const FltFileInfo& info)
{
    const size_t nameChars = sizeof info.compressionName / sizeof info.compressionName[0];
    std::printf("{\"file\": %s, \"result\": %d, \"error\": %s, \"formatId\": %d, \"width\": %d, "
                "\"height\": %d, \"bitsPerPixel\": %d, \"imageSize\": %d, \"compressionName\": %s, "
                "\"viewPerspective\": %d, \"order\": %d, \"pageNumber\": %d, \"pageCount\": %d, "
                "\"xResolution\": %d, \"yResolution\": %d}\n",
                jsonString(path).c_str(), (int)rc, jsonString(codeName(rc)).c_str(),
                (int)info.formatId, (int)info.width, (int)info.height, (int)info.bitsPerPixel,
                (int)info.imageSize, jsonString(wideToUtf8(info.compressionName, nameChars)).c_str(),
                (int)info.viewPerspective, (int)info.order, (int)info.pageNumber,
                (int)info.pageCount, (int)info.xResolution, (int)info.yResolution);
}

static std::string compressionText(const FltFileInfo& info)
{
    const size_t nameChars = sizeof info.compressionName / sizeof info.compressionName[0];
    std::string compression = wideToUtf8(info.compressionName, nameChars);
    return compression.empty() ? "none" : compression;
}

static void printFormatLine(int32_t formatId)
{
    const FormatName* format = formatById(formatId);
    std::printf("  format       %s (%d): %s\n", format != nullptr ? format->name : "?",
                (int)formatId, format != nullptr ? format->description : "unknown");
}

void printInfoText(const std::string& path, const FltFileInfo& info)
{
    std::printf("%s\n", path.c_str());
    printFormatLine(info.formatId);
    std::printf("  size         %s\n",
                sizeWords(info.width, info.height, info.bitsPerPixel).c_str());
    if (isIconFormat(info.formatId))
        std::printf("  page         %d of %d\n", (int)info.pageNumber, (int)info.pageCount);
    std::printf("  compression  %s\n", compressionText(info).c_str());
    std::printf("  rows         %s (view %d), order %d\n",
                info.viewPerspective == VIEW_TOP_LEFT ? "top row first" : "bottom row first",
                (int)info.viewPerspective, (int)info.order);
    std::printf("  image size   %d bytes uncompressed\n", (int)info.imageSize);
    std::printf("  resolution   %d x %d dpi\n", (int)info.xResolution, (int)info.yResolution);
}

const char* const kNotBitmapPage =
    "not a bitmap page (PNG-stored pages are not read by this module)";

std::string pageNotReadable(int32_t page)
{
    return "page " + std::to_string(page) + ": " + kNotBitmapPage;
}

void printPages(const std::string& path, const std::vector<PageAnswer>& pages, bool json)
{
    if (json) {
        for (const PageAnswer& answer : pages)
            printInfoJson(path, answer.rc, answer.info);
        return;
    }
    std::string lines;
    int32_t formatId = 0;
    int32_t page = 0;
    for (const PageAnswer& answer : pages) {
        ++page;
        const FltFileInfo& info = answer.info;
        int32_t rc = answer.rc;
        char label[32];
        std::snprintf(label, sizeof label, "  page %-7d ", (int)page);
        std::string line = label;
        if (rc == FLT_SUCCESS) {
            formatId = info.formatId;
            line += sizeWords(info.width, info.height, info.bitsPerPixel) + ", compression " +
                    compressionText(info);
        } else if (rc == FLT_FAILURE) {
            line += kNotBitmapPage;
        } else {
            line += std::string("not readable: ") + codeName(rc) + " (" + std::to_string(rc) +
                    "): " + codeMeaning(rc);
        }
        lines += line + "\n";
    }
    std::printf("%s\n", path.c_str());
    if (formatId != 0)
        printFormatLine(formatId);
    else
        std::printf("  format       icon or cursor: no page is a bitmap the module reads\n");
    std::printf("  pages        %d\n%s", (int)pages.size(), lines.c_str());
}
