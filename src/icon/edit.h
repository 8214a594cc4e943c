// Editing an icon or cursor file in place: shared by page deletion and page
// saving.
#pragma once

#include <cstdint>

// Moves everything from `from` to the end of the file so that it starts at
// `to`, through one 1024-byte buffer: the file grows or shrinks by the
// distance. Growing leaves stale bytes in the gap at `from`. FLT_SUCCESS, or
// FLT_ERR_SEEK, FLT_ERR_READ, FLT_ERR_WRITE at the first transfer that fails.
int32_t fileMoveTail(int32_t file, uint32_t from, uint32_t to);

// The directory of a file that is to be edited.
struct IconDirectory {
    uint16_t imageCount;
    uint32_t highestImageOffset;  // 0 without entries
};

// Reads and checks the directory of the open file, so that an edit never
// starts on a file it cannot bring up to date: reserved word 0, type icon
// or cursor, the directory inside the file and every entry pointing behind it.
// FLT_SUCCESS; FLT_ERR_OPEN for an empty file; FLT_ERR_FORMAT for any other
// file that is no such directory; FLT_ERR_SEEK or FLT_ERR_READ when the file
// cannot be read. Leaves the position undefined.
int32_t readIconDirectory(int32_t file, IconDirectory* out);

// Adds delta to the image offset of the entry of a page, in place.
int32_t shiftEntryOffset(int32_t file, uint32_t page, int32_t delta);

// Adds delta to the image count of the header, in place.
int32_t changeImageCount(int32_t file, int32_t delta);

// Makes room for the entry of a new page p in a directory of imageCount
// pages: a 16-byte gap at its place, with all image data moved behind it,
// every other entry's image offset and the count brought up to date. The
// gap's bytes are stale until the entry is written.
int32_t openEntryGap(int32_t file, uint32_t page, uint32_t imageCount);
