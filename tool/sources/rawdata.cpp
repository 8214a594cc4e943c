/*
 * Turns what a user states about headerless pixels into the module's terms: a layout name into a
 * format id, a text into three masks, and a palette file into the picture's entries.
 */
#include "sources/rawdata.h"

#include <cstdio>
#include <cstring>

#include "base/args.h"

struct CompressionName {
    const char* name;
    int32_t formatId;
};

const CompressionName kRawCompressions[] = {
    {"none", FMT_RAW},
    {"rle4", FMT_RAW_RLE4},
    {"rle8", FMT_RAW_RLE8},
    {"bitfields", FMT_RAW_BITFIELDS},
};

int32_t rawFormatByName(const std::string& name)
{
    for (const CompressionName& c : kRawCompressions)
        if (name == c.name)
            return c.formatId;
    return 0;
}

bool parseMasks(const std::string& text, uint32_t masks[3])
{
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        bool last = i == 2;
        // Demands exactly two commas: "1,2" fails at the second part and "1,2,3,4" at the third.
        // Masks already parsed stay written on failure.
        if (last != (comma == std::string::npos))
            return false;
        std::string part = text.substr(start, last ? std::string::npos : comma - start);
        if (!parseUnsigned(part, &masks[i]))
            return false;
        start = comma + 1;
    }
    return true;
}

int32_t readPaletteFile(const std::string& path, RawPicture* picture, std::string* problem)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return FLT_ERR_OPEN_READ;
    // One byte more than the largest palette, so that a longer file shows itself: 1025 bytes read
    // means too many, while 1024 makes 256 entries.
    uint8_t bytes[1025];
    size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got == 0 || got % 4 != 0 || got > 1024) {
        *problem = "a palette file holds 1 to 256 entries of 4 bytes (blue, green, red, 0); "
                   "this one has " +
                   std::to_string(got) + (got > 1024 ? " or more" : "") + " bytes";
        return FLT_ERR_FORMAT;
    }
    std::memcpy(picture->palette, bytes, got);
    picture->paletteEntries = (uint32_t)(got / 4);
    return FLT_SUCCESS;
}
