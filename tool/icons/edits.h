// Edits of an icon or cursor file that the module does not make: a cursor
// page's hot spot, and compaction, which drops the bytes no entry reaches.
// Both work on a file the command owns (a temporary copy, or the new file
// being written) so that the user's file changes only by a rename.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icons/directory.h"
#include "base/output.h"

// Sets the hot spot of page `page` (from 1) of the cursor file at `path` in
// place: the two fields of its entry. FLT_SUCCESS; FLT_ERR_FORMAT when the
// file is no cursor file, FLT_ERR_PAGE_RANGE when it has no such page,
// FLT_ERR_WRITE (*problem says why) when the bytes were not stored.
int32_t setCursorHotSpot(const std::string& path, uint32_t page, uint16_t x, uint16_t y,
                         std::string* problem);

// The page of `after` that a save put in: the one whose image starts where
// the file before it ended or later (the module appends a page's image at
// the end). 0 when there is none.
uint32_t pageAddedBySave(const IconDirectory& after, uint64_t bytesBefore);

// What a page reaches of the file (iconPageExtent).
struct PageExtent {
    uint64_t bytes = 0;
    bool cutShort = false;  // the file ends before the page does
};

// A run of the old file's bytes copied into the new one.
struct CompactPiece {
    uint64_t from = 0;
    uint64_t bytes = 0;
};

// The compacted file: the header, the entries with their new offsets, then
// the pieces in order. Pages keep their order and every byte; entries that
// name the same bytes share one copy; pages the file ends inside go last, in
// one piece to the end of the file, so that they still end where the file
// does (a reader fills what is missing the same way).
struct CompactPlan {
    uint16_t imageType = 0;
    std::vector<IconEntry> entries;
    std::vector<CompactPiece> pieces;
    uint64_t newBytes = 0;
};

// No I/O. FLT_SUCCESS; FLT_ERR_SEEK with *problem for a page that begins at
// or past the end of the file, or a result past 32-bit offsets.
int32_t planCompaction(const IconDirectory& directory, const std::vector<PageExtent>& extents,
                       CompactPlan* plan, std::string* problem);

// The plan's file: the directory, then the pieces copied from `from`.
// FLT_SUCCESS, FLT_ERR_READ when `from` gives fewer bytes than planned, or
// FLT_ERR_WRITE when the writer failed (its error says why).
int32_t writeCompacted(FILE* from, const CompactPlan& plan, OutputWriter* writer,
                       std::string* problem);

// Every page's extent in the open file.
std::vector<PageExtent> iconPageExtents(FILE* file, const IconDirectory& directory);

struct CompactResult {
    uint64_t bytesBefore = 0;
    uint64_t bytesAfter = 0;
    uint32_t pages = 0;
    bool rewritten = false;  // false: nothing to drop, the file is left alone
};

// Compacts the icon or cursor file at `path`: the new file is written beside
// it and renamed over it, so a failure or a kill leaves the old file or the
// new one. FLT_SUCCESS, or a result code with *problem.
int32_t compactIconFile(const std::string& path, CompactResult* result, std::string* problem);
