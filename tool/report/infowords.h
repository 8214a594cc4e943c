// Words beside the module's numbers in what `info` prints: the storage
// order, component order and compression of an answer, as text and JSON
// both say them. No I/O: what the header says is read by the command.
#pragma once

#include <cstdint>

#include "interface/records.h"

// "bottom-up", "top-down", or "" for a view the module did not set.
const char* rowOrderWord(int32_t viewPerspective);
// "palette" (pixels are indices), "bgr" (colour components, blue lowest),
// or "" for another value.
const char* componentOrderWord(int32_t order);

enum CompressionKind {
    COMPRESSION_NONE,
    COMPRESSION_RLE8,
    COMPRESSION_RLE4,
    COMPRESSION_BITFIELDS
};
// Run-length data as the module names it, by depth; bit fields where the
// header's compression field says so (`bitFields`: the module's answer has
// no word for them).
CompressionKind compressionOf(const FltFileInfo& info, bool bitFields);
// "none", "rle8", "rle4", "bitfields": the names `raw --compression` takes.
const char* compressionToken(CompressionKind kind);
// "none", "RLE8", "RLE4", "bit fields": for people.
const char* compressionWords(CompressionKind kind);
