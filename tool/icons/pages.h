// Pages of an icon or cursor file that the command handles itself: a page's
// stored bytes, the files that an export of every page writes, and page
// numbers a file does not have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icons/directory.h"

// The bytes of page `page` (from 1) as its entry names them, up to where the
// file ends. `path` is the path to open. FLT_SUCCESS, FLT_ERR_OPEN_READ,
// FLT_ERR_FORMAT (no icon or cursor file), FLT_ERR_PAGE_RANGE, FLT_ERR_SEEK
// (the page starts past the end), FLT_ERR_NOMEM (more than `limitBytes`).
int32_t readIconPageBytes(const std::string& path, uint32_t page, uint64_t limitBytes,
                          std::vector<uint8_t>* bytes, std::string* problem);

// "DIR/x-1-48x48.png": FILE's name without its folder and last extension,
// the page number and the page's size.
std::string pageFileName(const std::string& folder, const std::string& file, uint32_t page,
                         uint32_t width, uint32_t height, const char* extension);

// How a command uses --page of an icon or cursor file with `count` pages.
enum PageUse {
    PAGE_EXISTING,  // load, info, replace, delete: 1 .. count
    PAGE_NEW,       // insert or add: 1 .. count + 1 (-1, the end, too)
};
// FLT_SUCCESS, or FLT_ERR_PAGE_RANGE with *problem saying how many pages
// the file has. Negative numbers stay the module's to bring into range.
int32_t checkPageNumber(int32_t page, uint32_t count, PageUse use, std::string* problem);
