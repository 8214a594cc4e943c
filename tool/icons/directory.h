// An icon or cursor file as the command sees it beside the module: the
// directory, what each page holds (a bitmap the module reads, a PNG-stored
// page, or something else, named for what it is), and the bytes a page
// reaches. Offsets come from the module's own layout tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct IconEntry {
    uint8_t width = 0;  // 0 stands for 256
    uint8_t height = 0;
    uint8_t colorCount = 0;
    uint8_t reserved = 0;
    uint16_t planesOrHotX = 0;
    uint16_t bitCountOrHotY = 0;
    uint32_t bytesInImage = 0;
    uint32_t imageOffset = 0;
};

struct IconDirectory {
    uint16_t imageType = 0;  // ICON_TYPE_ICON or ICON_TYPE_CURSOR
    std::vector<IconEntry> entries;
    uint64_t fileBytes = 0;
    bool isCursor() const;
    uint32_t pageCount() const { return (uint32_t)entries.size(); }
};

// An entry from its 16 bytes, and back.
IconEntry iconEntryFrom(const uint8_t* raw);
void iconEntryPut(const IconEntry& entry, uint8_t* raw);

// Whether the first bytes of a file start an icon or cursor directory as the
// module takes one: reserved 0, type 1 or 2, at least one page.
bool startsIconDirectory(const uint8_t* bytes, size_t count);

// The directory from the file's first bytes; false when they are no icon or
// cursor directory, or hold fewer entries than it counts.
bool parseIconDirectory(const uint8_t* bytes, size_t count, uint64_t fileBytes,
                        IconDirectory* out);

// The directory of the file at `path` (the path to open: a spooled FILE's copy). 1 an icon or cursor file, 0 some other
// file, -1 the file cannot be read (errno set).
int readIconDirectory(const std::string& path, IconDirectory* out);
int readIconDirectory(FILE* file, IconDirectory* out);

enum IconPageKind {
    ICON_PAGE_BITMAP,        // a 40-byte information header: the module's to read
    ICON_PAGE_PNG,           // a PNG file, signature and header chunk
    ICON_PAGE_OTHER_HEADER,  // a bitmap header of another size (12, 56, 108, 124 ...)
    ICON_PAGE_UNKNOWN,       // bytes that are neither
    ICON_PAGE_PAST_END,      // the entry points at or past the end of the file
};

// What the first bytes of a page say. PNG fields are from its IHDR chunk.
struct IconPageFacts {
    IconPageKind kind = ICON_PAGE_UNKNOWN;
    uint32_t headerBytes = 0;  // a bitmap header's size field
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitDepth = 0;    // PNG: bits a sample; bitmap: bits a pixel
    uint32_t colourType = 0;  // PNG
    uint8_t firstBytes[8] = {};
    uint32_t firstCount = 0;
};

// Bytes of a page's start that classifyIconPage looks at.
constexpr uint32_t ICON_PAGE_HEAD_BYTES = 64;

// No I/O: `head` holds the first `count` bytes of the page (up to
// ICON_PAGE_HEAD_BYTES; 0 when the page begins at or past the file's end).
IconPageFacts classifyIconPage(const uint8_t* head, size_t count, bool pastEnd);

// The first bytes of page `page` (from 1) and what they are.
IconPageFacts readIconPageFacts(FILE* file, const IconDirectory& directory, uint32_t page);

// "PNG-stored, 256 x 256, 8 bits a sample, RGBA (colour type 6)" and the like.
std::string iconPageWords(const IconPageFacts& facts);
const char* pngColourTypeName(uint32_t colourType);

// The bytes of the file that page `page` reaches: what its entry claims, and
// for a bitmap page the rows the module reads after its header, at least.
// `cutShort`: the file ends first (the returned count stops there).
uint64_t iconPageExtent(FILE* file, const IconDirectory& directory, uint32_t page,
                        bool* cutShort);

// The cursor hot spot of an entry: in a cursor file the fields that an icon
// file uses for planes and bit count.
inline uint16_t hotSpotX(const IconEntry& entry)
{
    return entry.planesOrHotX;
}
inline uint16_t hotSpotY(const IconEntry& entry)
{
    return entry.bitCountOrHotY;
}

// "the file has 3 pages"; "there is no page 5: the file has 3 pages, numbered from 1".
std::string pageCountWords(uint32_t count);
std::string noSuchPageWords(int32_t page, uint32_t count);

// What the directory says of one page, beside what the module answers.
struct IconPageSummary {
    bool known = false;  // the file's directory was read
    IconPageFacts facts;
    bool cursor = false;  // the page has a hot spot
    uint16_t hotX = 0;
    uint16_t hotY = 0;
};

// Each page's summary, pages[0] being page 1; false when `path` (the path
// to open) is no icon or cursor file that can be read.
bool summarizeIconPages(const std::string& path, std::vector<IconPageSummary>* pages);
// Page `page`'s summary (from 1); not `known` where there is no such page.
IconPageSummary summarizeIconPage(const std::string& path, int32_t page);

// "png", "bitmap", "other", "unknown" or "past-end", as JSON names a page's kind.
const char* iconPageKindName(IconPageKind kind);

// What is wrong with an icon or cursor file that the module refused to edit
// with `rc`, from the file's own directory: the module's codes say a page
// number is out of range or the file is no icon, where the real cause is a
// full page count or a damaged directory. "" when the file shows nothing
// more than the code says. `path` is the path to open (OUT's copy).
std::string iconRefusalWords(const std::string& path, int32_t rc);

// How a page is stored, coarser: "bitmap" (the module reads it), "png",
// "other" (neither), or "" for a page the file ends before.
const char* iconPageStorageName(IconPageKind kind);
