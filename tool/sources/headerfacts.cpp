#include "sources/headerfacts.h"

#include <cstdio>
#include <cstring>

#include "base/bigendian.h"
#include "base/files.h"
#include "format/bitmap.h"
#include "interface/bytes.h"
#include "icons/directory.h"
#include "pipeline/pipeline.h"

namespace {

// A file open for reading, closed on every way out.
struct ReadFile {
    FILE* file;
    explicit ReadFile(const std::string& path)
        : file(std::fopen(path.c_str(), "rb")) {}
    ~ReadFile()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    bool at(uint64_t offset, uint8_t* bytes, size_t count) const
    {
        return file != nullptr && fileReadAt(file, offset, bytes, count) == count;
    }
};

constexpr uint32_t PNG_COLOUR_TYPE_END = 26;  // the bytes up to IHDR's colour type

}  // namespace

bool readHeaderFacts(const std::string& path, HeaderFacts* facts)
{
    constexpr uint32_t START_BYTES =
        BMP_ARRAY_HEADER_BYTES + BMP_FILE_HEADER_BYTES + BMP_INFO_COMPRESSION + 4;
    uint8_t bytes[START_BYTES];
    if (!ReadFile(path).at(0, bytes, sizeof bytes))
        return false;
    uint16_t signature = getU16le(bytes, BMP_FILE_TYPE);
    if (signature != BMP_SIGNATURE && signature != BMP_ARRAY_SIGNATURE)
        return false;
    facts->bitmapArray = signature == BMP_ARRAY_SIGNATURE;
    // An array's first element: its file header follows the array header.
    uint32_t header = (facts->bitmapArray ? BMP_ARRAY_HEADER_BYTES : 0) + BMP_FILE_HEADER_BYTES;
    uint32_t headerSize = getU32le(bytes, header + BMP_HEADER_SIZE);
    facts->hasCompression = headerSize == BMP_INFO_HEADER_BYTES ||
                            (headerSize != BMP_CORE_HEADER_BYTES &&
                             headerSize >= BMP_OTHER_HAS_COMPRESSION);
    facts->compression = facts->hasCompression ? getU32le(bytes, header + BMP_INFO_COMPRESSION) : 0;
    return true;
}

// The PNG file's layout: signature, then chunks of a 4-byte length, a 4-byte
// type, the data and a 4-byte checksum; IHDR first, read as an icon's
// PNG-stored page is (icons/directory).
constexpr uint32_t PNG_FIRST_CHUNK = 8;
constexpr uint8_t PNG_COLOUR_GREY = 0;
constexpr uint8_t PNG_COLOUR_PALETTE = 3;
constexpr uint8_t PNG_COLOUR_GREY_ALPHA = 4;
constexpr uint8_t PNG_COLOUR_RGBA = 6;
constexpr uint32_t PNG_CHUNK_CHECKSUM = 4;


bool readPngFacts(const std::string& path, PngFacts* facts)
{
    ReadFile file(path);
    uint8_t head[PNG_COLOUR_TYPE_END];
    if (!file.at(0, head, sizeof head))
        return false;
    IconPageFacts header = classifyIconPage(head, sizeof head, false);
    if (header.kind != ICON_PAGE_PNG)
        return false;
    uint32_t colourType = header.colourType;
    facts->bitDepth = header.bitDepth;
    facts->palette = colourType == PNG_COLOUR_PALETTE;
    facts->grey = colourType == PNG_COLOUR_GREY || colourType == PNG_COLOUR_GREY_ALPHA;
    facts->hasAlpha = colourType == PNG_COLOUR_GREY_ALPHA || colourType == PNG_COLOUR_RGBA;
    // Transparency of the other types is a tRNS chunk before the pixel data.
    uint64_t at = PNG_FIRST_CHUNK;
    for (;;) {
        uint8_t chunk[8];
        if (!file.at(at, chunk, sizeof chunk))
            return true;
        if (std::memcmp(chunk + 4, "tRNS", 4) == 0)
            facts->hasAlpha = true;
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0)
            return true;
        at += sizeof chunk + (uint64_t)getU32be(chunk, 0) + PNG_CHUNK_CHECKSUM;
    }
}

void takePngDepth(const std::string& path, Source* source)
{
    PngFacts png;
    if (!readPngFacts(path, &png) || (!png.palette && !png.grey))
        return;
    source->grey = png.grey;
    source->ownBits = png.bitDepth < 8 ? (int32_t)png.bitDepth : 8;
}
