/*
 * Reads one page's stored bytes out of an icon or cursor file, builds the names of exported pages
 * and checks page numbers against a file's page count. readIconPageBytes only opens and closes the
 * file; readPage goes through directory, page range, offset and size limit before it allocates.
 * Failures come back as result codes, mostly with words in *problem.
 */
#include "icons/pages.h"

#include <cstdio>

#include "base/files.h"
#include "interface/codes.h"

static int32_t readPage(FILE* file, uint32_t page, uint64_t limitBytes,
                        std::vector<uint8_t>* bytes, std::string* problem)
{
    IconDirectory directory;
    if (readIconDirectory(file, &directory) != 1) {
        *problem = "not an icon or cursor file";
        return FLT_ERR_FORMAT;
    }
    if (page < 1 || page > directory.pageCount()) {
        *problem = noSuchPageWords((int32_t)page, directory.pageCount());
        return FLT_ERR_PAGE_RANGE;
    }
    const IconEntry& entry = directory.entries[page - 1];
    if (entry.imageOffset >= directory.fileBytes) {
        *problem = "page " + std::to_string(page) + ": " +
                   iconPageWords(classifyIconPage(nullptr, 0, true));
        return FLT_ERR_SEEK;
    }
    // The entry's size is cut to what the file holds: offset 1000 and size 500 in a file of 1200
    // bytes give 200. The offset check above keeps the subtraction from wrapping.
    uint64_t count = entry.bytesInImage;
    if (count > directory.fileBytes - entry.imageOffset)
        count = directory.fileBytes - entry.imageOffset;
    // Compared after the cut, so an overstated size in a small file does not trip the limit.
    // *problem is left empty for this case.
    if (count > limitBytes) {
        problem->clear();
        return FLT_ERR_NOMEM;
    }
    bytes->resize((size_t)count);
    if (fileReadAt(file, entry.imageOffset, bytes->data(), bytes->size()) != bytes->size()) {
        *problem = "page " + std::to_string(page) + " cannot be read";
        return FLT_ERR_READ;
    }
    return FLT_SUCCESS;
}

int32_t readIconPageBytes(const std::string& path, uint32_t page, uint64_t limitBytes,
                          std::vector<uint8_t>* bytes, std::string* problem)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return FLT_ERR_OPEN_READ;
    int32_t rc = readPage(file, page, limitBytes, bytes, problem);
    std::fclose(file);
    return rc;
}

std::string pageFileName(const std::string& folder, const std::string& file, uint32_t page,
                         uint32_t width, uint32_t height, const char* extension)
{
    size_t slash = file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // A dot in first place is part of the name: `.ico` stays whole, while `app.v2.ico` becomes
    // `app.v2`.
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    if (base.empty() || base == "-")
        base = "page";
    std::string into = folder;
    if (!into.empty() && into.back() != '/' && into.back() != '\\')
        into += '/';
    return into + base + "-" + std::to_string(page) + "-" + std::to_string(width) + "x" +
           std::to_string(height) + extension;
}

int32_t checkPageNumber(int32_t page, uint32_t count, PageUse use, std::string* problem)
{
    // With 3 pages, PAGE_NEW allows 1 to 4 and PAGE_EXISTING 1 to 3; 0 fails for both.
    uint32_t last = use == PAGE_NEW ? count + 1 : count;
    if (page < 0 || (page >= 1 && (uint32_t)page <= last))
        return FLT_SUCCESS;
    if (use == PAGE_NEW)
        *problem = "there is no page " + std::to_string(page) + " to put a page at: " +
                   pageCountWords(count) + ", so pages 1 to " + std::to_string(last) +
                   " can be given (-1: after the last)";
    else
        *problem = noSuchPageWords(page, count);
    return FLT_ERR_PAGE_RANGE;
}
