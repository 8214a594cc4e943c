/*
 * Reads the directory of an icon or cursor file, works out from its leading bytes what a page
 * holds, and puts the findings into words. Raw bytes are checked and parsed into an IconDirectory,
 * whose entries then steer the reads of page data, so the directory has to be read before a page
 * is looked at. Page numbers start at 1 while the entries start at 0. The functions that take a
 * path open the file, pass the handle to the ones that do the work, and close it again.
 */
#include "icons/directory.h"

#include <cerrno>
#include <cstring>

#include "base/bigendian.h"
#include "base/files.h"
#include "format/bitmap.h"
#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "interface/codes.h"
#include "read/bmpfile.h"

bool IconDirectory::isCursor() const
{
    return imageType == ICON_TYPE_CURSOR;
}

IconEntry iconEntryFrom(const uint8_t* raw)
{
    IconEntry e;
    e.width = raw[ICON_ENTRY_WIDTH];
    e.height = raw[ICON_ENTRY_HEIGHT];
    e.colorCount = raw[ICON_ENTRY_COLOR_COUNT];
    e.reserved = raw[ICON_ENTRY_RESERVED];
    e.planesOrHotX = getU16le(raw, ICON_ENTRY_PLANES_OR_HOT_X);
    e.bitCountOrHotY = getU16le(raw, ICON_ENTRY_BIT_COUNT_OR_HOT_Y);
    e.bytesInImage = getU32le(raw, ICON_ENTRY_BYTES_IN_IMAGE);
    e.imageOffset = getU32le(raw, ICON_ENTRY_IMAGE_OFFSET);
    return e;
}

// Writes back each field that iconEntryFrom reads, unchanged, so an entry survives the round trip
// even where a side is stored as 0.
void iconEntryPut(const IconEntry& e, uint8_t* raw)
{
    raw[ICON_ENTRY_WIDTH] = e.width;
    raw[ICON_ENTRY_HEIGHT] = e.height;
    raw[ICON_ENTRY_COLOR_COUNT] = e.colorCount;
    raw[ICON_ENTRY_RESERVED] = e.reserved;
    putU16le(raw, ICON_ENTRY_PLANES_OR_HOT_X, e.planesOrHotX);
    putU16le(raw, ICON_ENTRY_BIT_COUNT_OR_HOT_Y, e.bitCountOrHotY);
    putU32le(raw, ICON_ENTRY_BYTES_IN_IMAGE, e.bytesInImage);
    putU32le(raw, ICON_ENTRY_IMAGE_OFFSET, e.imageOffset);
}

bool startsIconDirectory(const uint8_t* bytes, size_t count)
{
    // The decoder reads a full header, so the length is tested first.
    if (count < ICON_DIR_HEADER_BYTES)
        return false;
    // The module's own check, and a page to read, as its loads want.
    IconDirHeader dir = iconDecodeDirHeader(bytes);
    return iconDirectoryTyped(dir) && dir.imageCount >= 1;
}

bool parseIconDirectory(const uint8_t* bytes, size_t count, uint64_t fileBytes,
                        IconDirectory* out)
{
    if (!startsIconDirectory(bytes, count))
        return false;
    IconDirHeader dir = iconDecodeDirHeader(bytes);
    uint32_t pages = dir.imageCount;
    // Pages count from 1, so the last entry's offset plus one entry is the directory's end: three
    // pages need 6 + 3 * 16 = 54 bytes. Nothing in *out changes before this test has passed.
    if (count < (size_t)iconEntryOffset(pages) + ICON_DIR_ENTRY_BYTES)
        return false;
    out->imageType = dir.imageType;
    out->fileBytes = fileBytes;
    out->entries.clear();
    for (uint32_t page = 1; page <= pages; ++page)
        out->entries.push_back(iconEntryFrom(bytes + iconEntryOffset(page)));
    return true;
}

// Answers 1 or 0; the -1 for a file that does not open comes from the overload that takes a path.
int readIconDirectory(FILE* file, IconDirectory* out)
{
    uint64_t length = fileLength(file);
    uint8_t header[ICON_DIR_HEADER_BYTES];
    if (fileReadAt(file, 0, header, sizeof header) != sizeof header ||
        !startsIconDirectory(header, sizeof header))
        return 0;
    // The count from the header sizes the second read, which starts again at offset 0 because the
    // parser wants header and entries in one block. A 16-bit count keeps that block to about 1 MB,
    // and a short read is caught by the parser's length test.
    uint32_t pages = getU16le(header, ICON_DIR_COUNT);
    std::vector<uint8_t> bytes(iconEntryOffset(pages) + ICON_DIR_ENTRY_BYTES);
    size_t got = fileReadAt(file, 0, bytes.data(), bytes.size());
    return parseIconDirectory(bytes.data(), got, length, out) ? 1 : 0;
}

int readIconDirectory(const std::string& path, IconDirectory* out)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return -1;
    int rc = readIconDirectory(file, out);
    std::fclose(file);
    return rc;
}

// The PNG signature, then the IHDR chunk: length 13, type, width and height
// (big-endian), bit depth, colour type.
static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Offsets from the start of the page: 8 signature bytes and the 4-byte chunk length put the type
// at 12, and the header's fields follow from 16.
constexpr uint32_t PNG_IHDR_TYPE = 12;
constexpr uint32_t PNG_IHDR_WIDTH = 16;
constexpr uint32_t PNG_IHDR_HEIGHT = 20;
constexpr uint32_t PNG_IHDR_DEPTH = 24;
constexpr uint32_t PNG_IHDR_COLOUR_TYPE = 25;
constexpr uint32_t PNG_HEAD_BYTES = 26;


// The tests run from the most specific to the loosest, and each checks `count` before it reads a
// field. A PNG cut off before its colour type matches no bitmap header size either and ends as
// unknown.
IconPageFacts classifyIconPage(const uint8_t* head, size_t count, bool pastEnd)
{
    IconPageFacts f;
    // The first bytes are kept for every kind, but iconPageWords prints them just for a page it
    // cannot name.
    f.firstCount = (uint32_t)(count < sizeof f.firstBytes ? count : sizeof f.firstBytes);
    if (f.firstCount > 0)
        std::memcpy(f.firstBytes, head, f.firstCount);
    if (pastEnd) {
        f.kind = ICON_PAGE_PAST_END;
        return f;
    }
    if (count >= PNG_HEAD_BYTES && std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0 &&
        std::memcmp(head + PNG_IHDR_TYPE, "IHDR", 4) == 0) {
        f.kind = ICON_PAGE_PNG;
        f.width = getU32be(head, PNG_IHDR_WIDTH);
        f.height = getU32be(head, PNG_IHDR_HEIGHT);
        f.bitDepth = head[PNG_IHDR_DEPTH];
        f.colourType = head[PNG_IHDR_COLOUR_TYPE];
        return f;
    }
    if (count >= BMP_CORE_HEADER_BYTES) {
        uint32_t size = getU32le(head, BMP_HEADER_SIZE);
        if (size == BMP_INFO_HEADER_BYTES && count >= BMP_INFO_HEADER_BYTES) {
            f.kind = ICON_PAGE_BITMAP;
            f.headerBytes = size;
            f.width = (uint32_t)getS32le(head, BMP_INFO_WIDTH);
            // The height counts the colour and the mask rows.
            int32_t rows = getS32le(head, BMP_INFO_HEIGHT) / 2;
            // A negative height marks rows stored top down, so the size is its magnitude: a stored
            // 64 and a stored -64 both give 32. Subtracting as unsigned avoids negating a signed
            // value.
            f.height = rows < 0 ? 0u - (uint32_t)rows : (uint32_t)rows;
            f.bitDepth = getU16le(head, BMP_INFO_BPP);
            return f;
        }
        // The sizes a bitmap header has: the core one, and the longer ones
        // that share the information header's first fields.
        bool core = size == BMP_CORE_HEADER_BYTES;
        bool longer = size >= BMP_OTHER_HEADER_MIN && size <= 124 && size % 4 == 0 &&
                      count >= BMP_INFO_BPP + 2;
        if (core || longer) {
            f.kind = ICON_PAGE_OTHER_HEADER;
            f.headerBytes = size;
            f.width = core ? getU16le(head, BMP_CORE_WIDTH) : (uint32_t)getS32le(head, BMP_INFO_WIDTH);
            // Unlike the 40-byte case, the height is reported as stored, without halving.
            f.height = core ? getU16le(head, BMP_CORE_HEIGHT)
                            : (uint32_t)getS32le(head, BMP_INFO_HEIGHT);
            f.bitDepth = core ? getU16le(head, BMP_CORE_BPP) : getU16le(head, BMP_INFO_BPP);
            return f;
        }
    }
    f.kind = ICON_PAGE_UNKNOWN;
    return f;
}

// `page` must lie in 1 to pageCount(); it is not checked here. A read that yields no bytes is
// classed like an entry past the end.
IconPageFacts readIconPageFacts(FILE* file, const IconDirectory& directory, uint32_t page)
{
    const IconEntry& entry = directory.entries[page - 1];
    uint8_t head[ICON_PAGE_HEAD_BYTES] = {};
    bool pastEnd = entry.imageOffset >= directory.fileBytes;
    size_t got = pastEnd ? 0 : fileReadAt(file, entry.imageOffset, head, sizeof head);
    return classifyIconPage(head, got, pastEnd || got == 0);
}

const char* pngColourTypeName(uint32_t colourType)
{
    switch (colourType) {
    case 0:
        return "grey";
    case 2:
        return "RGB";
    case 3:
        return "palette";
    case 4:
        return "grey and alpha";
    case 6:
        return "RGBA";
    default:
        return "unknown";
    }
}

std::string iconPageWords(const IconPageFacts& f)
{
    std::string size = std::to_string(f.width) + " x " + std::to_string(f.height);
    switch (f.kind) {
    case ICON_PAGE_BITMAP:
        return "bitmap, " + size + ", " + std::to_string(f.bitDepth) + " bits per pixel";
    case ICON_PAGE_PNG:
        return "PNG-stored, " + size + ", " + std::to_string(f.bitDepth) + " bits a sample, " +
               pngColourTypeName(f.colourType) + " (colour type " + std::to_string(f.colourType) +
               ")";
    case ICON_PAGE_OTHER_HEADER:
        return "a bitmap with a " + std::to_string(f.headerBytes) +
               "-byte header, which icon pages do not hold (they hold 40-byte headers)";
    case ICON_PAGE_PAST_END:
        return "its entry points at or past the end of the file";
    case ICON_PAGE_UNKNOWN:
        break;
    }
    // Each byte becomes two hex digits, high half first, so 0x4D is written as " 4d".
    std::string words = "neither a bitmap nor a PNG (it starts";
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < f.firstCount; ++i) {
        words += ' ';
        words += digits[f.firstBytes[i] >> 4];
        words += digits[f.firstBytes[i] & 15];
    }
    return words + (f.firstCount == 0 ? " with nothing)" : ")");
}

// The bytes the module reads of an uncompressed bitmap page: header,
// palette or masks, colour rows and mask rows. 0 where the header does not
// say (run-length data, sizes no row reader takes).
static uint64_t bitmapPageReadBytes(const uint8_t* head)
{
    int32_t width = getS32le(head, BMP_INFO_WIDTH);
    int32_t height = getS32le(head, BMP_INFO_HEIGHT) / 2;
    uint32_t bpp = getU16le(head, BMP_INFO_BPP);
    uint32_t compression = getU32le(head, BMP_INFO_COMPRESSION);
    // The lowest 32-bit height is turned away, and the width limit of 0xFFFFF keeps the row sizes
    // small enough for the 64-bit product below.
    if (width < 0 || width > 0xFFFFF || height == INT32_MIN / 2 || !bmpDepthRead(bpp))
        return 0;
    uint64_t rows = (uint64_t)(height < 0 ? -(int64_t)height : height);
    uint64_t bytes = BMP_INFO_HEADER_BYTES;
    if (compression == BMP_COMPRESSION_NONE)
        bytes += 4 * (uint64_t)bmpPaletteEntriesStored(BMP_HEADER_INFO, bpp,
                                                       getU32le(head, BMP_INFO_COLORS_USED));
    else if (compression == BMP_COMPRESSION_BITFIELDS && bpp > 8)
        bytes += BMP_MASKS_BYTES;
    else
        return 0;
    // Every image row has a colour row and a mask row. A 32 x 32 page at 4 bits with a full
    // palette takes 40 + 16 * 4 + (16 + 4) * 32 = 744 bytes.
    uint64_t rowBytes = bmpStrideBytes((uint32_t)width, bpp) + iconMaskRowBytes((uint32_t)width);
    return bytes + rowBytes * rows;
}

// Takes the larger of the entry's claim and the size worked out from the header, then stops at the
// file's end. If the entry says 700 and the header needs 744, the extent is 744; with just 600
// bytes left in the file, the answer is 600 and *cutShort is true.
uint64_t iconPageExtent(FILE* file, const IconDirectory& directory, uint32_t page,
                        bool* cutShort)
{
    const IconEntry& entry = directory.entries[page - 1];
    uint64_t extent = entry.bytesInImage;
    uint8_t head[BMP_INFO_HEADER_BYTES];
    // Pages without a complete 40-byte header, PNG pages among them, keep the entry's claim, since
    // nothing here can work out a size for them.
    if (entry.imageOffset < directory.fileBytes &&
        fileReadAt(file, entry.imageOffset, head, sizeof head) == sizeof head &&
        getU32le(head, BMP_HEADER_SIZE) == BMP_INFO_HEADER_BYTES) {
        uint64_t read = bitmapPageReadBytes(head);
        if (read > extent)
            extent = read;
    }
    uint64_t available =
        entry.imageOffset < directory.fileBytes ? directory.fileBytes - entry.imageOffset : 0;
    *cutShort = extent > available;
    return *cutShort ? available : extent;
}

std::string pageCountWords(uint32_t count)
{
    return "the file has " + std::to_string(count) + (count == 1 ? " page" : " pages");
}

std::string noSuchPageWords(int32_t page, uint32_t count)
{
    return "there is no page " + std::to_string(page) + ": " + pageCountWords(count) +
           ", numbered from 1";
}

// The list is emptied first, so after a failure it holds no pages from an earlier call.
bool summarizeIconPages(const std::string& path, std::vector<IconPageSummary>* pages)
{
    pages->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    IconDirectory directory;
    bool read = readIconDirectory(file, &directory) == 1;
    for (uint32_t page = 1; read && page <= directory.pageCount(); ++page) {
        IconPageSummary s;
        s.known = true;
        s.facts = readIconPageFacts(file, directory, page);
        s.cursor = directory.isCursor();
        s.hotX = hotSpotX(directory.entries[page - 1]);
        s.hotY = hotSpotY(directory.entries[page - 1]);
        pages->push_back(s);
    }
    std::fclose(file);
    return read;
}

// Each call reads the summaries of the whole file, so a loop over pages is better served by
// summarizeIconPages. The lower bound is tested before the cast, which would turn a negative page
// into a huge index.
IconPageSummary summarizeIconPage(const std::string& path, int32_t page)
{
    std::vector<IconPageSummary> pages;
    summarizeIconPages(path, &pages);
    return page >= 1 && (size_t)page <= pages.size() ? pages[(size_t)page - 1] : IconPageSummary{};
}

const char* iconPageKindName(IconPageKind kind)
{
    switch (kind) {
    case ICON_PAGE_BITMAP:
        return "bitmap";
    case ICON_PAGE_PNG:
        return "png";
    case ICON_PAGE_OTHER_HEADER:
        return "other";
    case ICON_PAGE_PAST_END:
        return "past-end";
    case ICON_PAGE_UNKNOWN:
        break;
    }
    return "unknown";
}

// The most pages the 16-bit count of a directory holds.
constexpr uint32_t ICON_MAX_PAGES = 0xFFFF;

static std::string hexWords(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", (unsigned)value);
    return text;
}

static std::string refusalIn(FILE* file, int32_t rc)
{
    // A file that does not start a directory gets no words, as the module's code already says that
    // much.
    uint8_t header[ICON_DIR_HEADER_BYTES];
    if (fileReadAt(file, 0, header, sizeof header) != sizeof header ||
        !startsIconDirectory(header, sizeof header))
        return "";
    uint32_t pages = getU16le(header, ICON_DIR_COUNT);
    // A full count explains a page range error by itself, whatever state the entries are in, so it
    // is settled before they are read.
    if (rc == FLT_ERR_PAGE_RANGE && pages >= ICON_MAX_PAGES)
        return "the file holds " + std::to_string(pages) +
               " pages, the most that the 16-bit page count of an icon or cursor file can say";
    // Just these three codes can stem from a damaged directory; for others, a damaged entry would
    // be a misleading explanation.
    if (rc != FLT_ERR_FORMAT && rc != FLT_ERR_READ && rc != FLT_ERR_SEEK)
        return "";
    const char* kind = getU16le(header, ICON_DIR_TYPE) == ICON_TYPE_ICON ? "icon" : "cursor";
    uint64_t directoryEnd = (uint64_t)iconEntryOffset(pages) + ICON_DIR_ENTRY_BYTES;
    IconDirectory directory;
    // The header has already passed, so a failure here means that the entries it counts could not
    // all be read.
    if (readIconDirectory(file, &directory) != 1)
        return std::string("a damaged ") + kind + " file: its directory of " +
               std::to_string(pages) + " pages needs " + std::to_string(directoryEnd) +
               " bytes, and the file has " + std::to_string(fileLength(file));
    // The first entry that does not fit is the one reported.
    for (uint32_t page = 1; page <= directory.pageCount(); ++page) {
        const IconEntry& entry = directory.entries[page - 1];
        // Page bytes may not begin inside the directory nor run past the file's end. The sum is
        // made in 64 bits: offset 0xFFFFFFF0 plus 0x20 bytes would wrap to 0x10 in 32 bits and
        // seem to fit.
        if (entry.imageOffset < directoryEnd ||
            (uint64_t)entry.imageOffset + entry.bytesInImage > directory.fileBytes)
            return std::string("a damaged ") + kind + " file: the directory entry of page " +
                   std::to_string(page) + " places its " + std::to_string(entry.bytesInImage) +
                   " bytes at offset " + hexWords(entry.imageOffset) + ", outside the file's " +
                   std::to_string(directory.fileBytes) + " bytes";
    }
    return "";
}

std::string iconRefusalWords(const std::string& path, int32_t rc)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "";
    std::string words = refusalIn(file, rc);
    std::fclose(file);
    return words;
}

// The empty string stands for a page without bytes, so callers must allow for it; the remaining
// kinds share their names with iconPageKindName.
const char* iconPageStorageName(IconPageKind kind)
{
    // A header of another size and bytes that are nothing are both neither.
    if (kind == ICON_PAGE_OTHER_HEADER || kind == ICON_PAGE_UNKNOWN)
        return "other";
    return kind == ICON_PAGE_PAST_END ? "" : iconPageKindName(kind);
}
