/*
 * Finds words for a module error on an icon or cursor file by reading the file's directory again
 * and checking it against the file's size. An empty string means that nothing was found to say,
 * whether the file could not be read, is of another kind or has a directory that holds together.
 * iconFileProblem owns the file handle, and problemOf does the checks from the header onwards.
 */
#include "iconfile.h"

#include <cstdio>

#include "interface/codes.h"

namespace {

// +0 u16 reserved (0), +2 u16 type (1 icon, 2 cursor), +4 u16 page count;
// then an entry of 16 bytes a page: +8 u32 bytes of the page, +12 u32 its offset.
constexpr uint32_t ICON_HEADER_BYTES = 6;
constexpr uint32_t ICON_ENTRY_BYTES = 16;
constexpr uint32_t ICON_MAX_PAGES = 65535;

uint32_t getU16le(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

uint32_t getU32le(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", (unsigned)value);
    return text;
}

// Needs the file at its start, as the header is read from the current position. It leaves the file
// open on every return.
std::string problemOf(FILE* file, int32_t rc)
{
    uint8_t header[ICON_HEADER_BYTES];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        return "";
    uint32_t type = getU16le(header + 2);
    uint32_t pages = getU16le(header + 4);
    if (getU16le(header) != 0 || (type != 1 && type != 2) || pages == 0)
        return "";
    // This case needs the page count alone, so it comes before the codes that call for a look at
    // the directory.
    if (rc == FLT_ERR_PAGE_RANGE && pages >= ICON_MAX_PAGES)
        return "the file holds " + std::to_string(pages) +
               " pages, the most that the 16-bit page count of an icon or cursor file can say";
    if (rc != FLT_ERR_FORMAT && rc != FLT_ERR_READ && rc != FLT_ERR_SEEK)
        return "";
    if (std::fseek(file, 0, SEEK_END) != 0)
        return "";
    long end = std::ftell(file);
    if (end < 0)
        return "";
    uint64_t size = (uint64_t)end;
    // The first byte after the directory: 3 pages give 6 + 3 * 16 = 54.
    uint64_t directoryEnd = ICON_HEADER_BYTES + (uint64_t)pages * ICON_ENTRY_BYTES;
    const char* kind = type == 1 ? "icon" : "cursor";
    if (directoryEnd > size)
        return std::string("a damaged ") + kind + " file: its directory of " +
               std::to_string(pages) + " pages needs " + std::to_string(directoryEnd) +
               " bytes, and the file has " + std::to_string(size);
    // Measuring the size left the position at the end; the entries are then read one after another
    // from here.
    if (std::fseek(file, ICON_HEADER_BYTES, SEEK_SET) != 0)
        return "";
    for (uint32_t page = 1; page <= pages; ++page) {
        uint8_t entry[ICON_ENTRY_BYTES];
        if (std::fread(entry, 1, sizeof entry, file) != sizeof entry)
            return "";
        uint32_t bytes = getU32le(entry + 8);
        uint32_t offset = getU32le(entry + 12);
        // A page may start no earlier than the directory's end. The sum is made in 64 bits because
        // offset 0xFFFFFFF0 plus 0x20 bytes would wrap to 0x10 in 32 and seem to fit. The first
        // page that fails is the one named.
        if (offset < directoryEnd || (uint64_t)offset + bytes > size)
            return std::string("a damaged ") + kind + " file: the directory entry of page " +
                   std::to_string(page) + " places its " + std::to_string(bytes) +
                   " bytes at offset " + hex(offset) + ", outside the file's " +
                   std::to_string(size) + " bytes";
    }
    return "";
}

}  // namespace

std::string iconFileProblem(const std::string& path, int32_t rc)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "";
    std::string words = problemOf(file, rc);
    std::fclose(file);
    return words;
}
