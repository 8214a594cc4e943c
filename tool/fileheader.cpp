/*
 * Reads a few bytes at known places in a file to learn what its headers say: whether a bitmap is
 * an array and what compression it names, and how an icon page is stored. Each read opens and
 * closes the file itself, so the calls share no state and can come in any order. A file that is
 * too short or cannot be opened gives false or STORAGE_UNKNOWN, not an error message.
 */
#include "fileheader.h"

#include <cstdio>
#include <cstring>

#include "format/bitmap.h"
#include "icon/iconfile.h"
#include "input.h"

namespace {

// Built from single bytes, low byte first, so neither the machine's byte order nor alignment
// matters: 42 4D gives 0x4D42. The caller makes sure that both bytes lie inside the buffer.
uint16_t u16le(const uint8_t* bytes, uint32_t offset)
{
    return (uint16_t)(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t u32le(const uint8_t* bytes, uint32_t offset)
{
    return (uint32_t)bytes[offset] | (uint32_t)bytes[offset + 1] << 8 |
           (uint32_t)bytes[offset + 2] << 16 | (uint32_t)bytes[offset + 3] << 24;
}

// `count` bytes at `offset`; false when the file holds fewer.
bool readAt(const std::string& path, uint64_t offset, uint8_t* bytes, size_t count)
{
    FILE* file = std::fopen(inputPath(path), "rb");
    if (file == nullptr)
        return false;
#ifdef _WIN32
    // An icon entry's offset can reach 4294967295, more than a 32-bit long can hold, hence the
    // 64-bit seek.
    bool placed = _fseeki64(file, (int64_t)offset, SEEK_SET) == 0;
#else
    bool placed = fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
    bool got = placed &&
               std::fread(bytes, 1, count, file) == count;
    std::fclose(file);
    return got;
}

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

bool readHeaderFacts(const std::string& path, HeaderFacts* facts)
{
    // Sized for the longer case, an array header in front, so one read serves both. A plain bitmap
    // file shorter than this is answered with false too.
    constexpr uint32_t START_BYTES =
        BMP_ARRAY_HEADER_BYTES + BMP_FILE_HEADER_BYTES + BMP_INFO_COMPRESSION + 4;
    uint8_t bytes[START_BYTES];
    if (!readAt(path, 0, bytes, sizeof bytes))
        return false;
    uint16_t signature = u16le(bytes, BMP_FILE_TYPE);
    if (signature != BMP_SIGNATURE && signature != BMP_ARRAY_SIGNATURE)
        return false;
    facts->bitmapArray = signature == BMP_ARRAY_SIGNATURE;
    // An array's first element: its file header follows the array header.
    uint32_t header = (facts->bitmapArray ? BMP_ARRAY_HEADER_BYTES : 0) + BMP_FILE_HEADER_BYTES;
    uint32_t headerSize = u32le(bytes, header + BMP_HEADER_SIZE);
    // A core header has no compression field. For such headers `compression` is set to 0, so it
    // means something only where hasCompression is true.
    facts->hasCompression = headerSize == BMP_INFO_HEADER_BYTES ||
                            (headerSize != BMP_CORE_HEADER_BYTES &&
                             headerSize >= BMP_OTHER_HAS_COMPRESSION);
    facts->compression = facts->hasCompression ? u32le(bytes, header + BMP_INFO_COMPRESSION) : 0;
    return true;
}

PageStorage readPageStorage(const std::string& path, int32_t page)
{
    if (page < 1 || page > 65535)
        return STORAGE_UNKNOWN;
    uint8_t entry[ICON_DIR_ENTRY_BYTES];
    if (!readAt(path, iconEntryOffset((uint32_t)page), entry, sizeof entry))
        return STORAGE_UNKNOWN;
    // These eight bytes serve both tests: the PNG signature first, then the header size that
    // starts a bitmap page.
    uint8_t start[sizeof PNG_SIGNATURE];
    if (!readAt(path, u32le(entry, ICON_ENTRY_IMAGE_OFFSET), start, sizeof start))
        return STORAGE_UNKNOWN;
    if (std::memcmp(start, PNG_SIGNATURE, sizeof start) == 0)
        return STORAGE_PNG;
    return u32le(start, BMP_HEADER_SIZE) == BMP_INFO_HEADER_BYTES ? STORAGE_BITMAP : STORAGE_OTHER;
}

const char* pageStorageName(PageStorage storage)
{
    switch (storage) {
    case STORAGE_BITMAP:
        return "bitmap";
    case STORAGE_PNG:
        return "png";
    case STORAGE_OTHER:
        return "other";
    default:
        return "";
    }
}
