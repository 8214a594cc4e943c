// Reads of a file at 64-bit offsets, the same on Linux and Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

bool fileSeek(FILE* file, uint64_t offset);
// The file's length; 0 when it cannot be told.
uint64_t fileLength(FILE* file);
// Bytes read at `offset` (fewer where the file ends).
size_t fileReadAt(FILE* file, uint64_t offset, void* into, size_t count);
