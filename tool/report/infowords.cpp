/*
 * Turns numeric fields of an answer into fixed words. compressionOf picks a kind, and the two
 * table lookups turn that kind into a token or a phrase.
 */
#include "report/infowords.h"

#include "interface/codes.h"

const char* rowOrderWord(int32_t viewPerspective)
{
    if (viewPerspective == VIEW_BOTTOM_LEFT)
        return "bottom-up";
    if (viewPerspective == VIEW_TOP_LEFT)
        return "top-down";
    return "";
}

const char* componentOrderWord(int32_t order)
{
    if (order == 0)
        return "palette";
    if (order == 1)
        return "bgr";
    return "";
}

CompressionKind compressionOf(const FltFileInfo& info, bool bitFields)
{
    // A compression name wins over bitFields, and with one any depth but 4 counts as RLE8.
    if (info.compressionName[0] != 0)
        return info.bitsPerPixel == 4 ? COMPRESSION_RLE4 : COMPRESSION_RLE8;
    return bitFields ? COMPRESSION_BITFIELDS : COMPRESSION_NONE;
}

const char* compressionToken(CompressionKind kind)
{
    // Indexed by kind, so the order must follow CompressionKind.
    const char* tokens[] = {"none", "rle8", "rle4", "bitfields"};
    return tokens[kind];
}

const char* compressionWords(CompressionKind kind)
{
    const char* words[] = {"none", "RLE8", "RLE4", "bit fields"};
    return words[kind];
}
