/*
 * Changes icon and cursor files without decoding a page: it sets a cursor's hot spot in place,
 * finds the page that a save added, and compacts a file by dropping bytes that no page reaches.
 * Compaction first measures the pages, then plans new offsets, then copies the kept pieces to an
 * output that replaces the file at the commit. The plan ties the steps together, since the copy
 * must follow its pieces in order for the new offsets to hold.
 */
#include "icons/edits.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "base/files.h"
#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "interface/codes.h"
#include "zxkrn.h"

// The file is opened for this one change and closed before the command
// syncs and renames it.
static int32_t writeHotSpot(FILE* file, uint32_t page, uint16_t x, uint16_t y,
                            std::string* problem)
{
    IconDirectory directory;
    // In an icon these same bytes hold planes and bit count, so writing a hot spot there would
    // spoil the entry.
    if (readIconDirectory(file, &directory) != 1 || !directory.isCursor()) {
        *problem = "not a cursor file: only cursor pages have a hot spot";
        return FLT_ERR_FORMAT;
    }
    if (page < 1 || page > directory.pageCount()) {
        *problem = "the file has no page " + std::to_string(page);
        return FLT_ERR_PAGE_RANGE;
    }
    uint8_t fields[4];
    putU16le(fields, 0, x);
    putU16le(fields, 2, y);
    // The seek also has to stand between the directory read and the write, as C requires on a
    // stream opened for both. X and Y are neighbours in the entry, so one 4-byte write sets them.
    if (!fileSeek(file, (uint64_t)iconEntryOffset(page) + ICON_ENTRY_PLANES_OR_HOT_X)) {
        *problem = writeErrorWords(errno);
        return FLT_ERR_WRITE;
    }
    zxkCrashPoint();
    // Flushing here brings out a buffered write error while its errno can still be put into words.
    if (std::fwrite(fields, 1, sizeof fields, file) != sizeof fields || std::fflush(file) != 0) {
        *problem = writeErrorWords(errno);
        return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

int32_t setCursorHotSpot(const std::string& path, uint32_t page, uint16_t x, uint16_t y,
                         std::string* problem)
{
    FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        *problem = "the file cannot be opened to set the hot spot";
        return FLT_ERR_OPEN;
    }
    int32_t rc = writeHotSpot(file, page, x, y, problem);
    // A failed close can mean lost data, so it turns success into an error, but it does not
    // replace an earlier one.
    if (std::fclose(file) != 0 && rc == FLT_SUCCESS) {
        *problem = writeErrorWords(errno);
        rc = FLT_ERR_WRITE;
    }
    return rc;
}

// Among pages that begin at or past the old end, the one with the highest offset wins: with 1000
// bytes before and offsets 54, 1200 and 1016, the answer is page 2. The result is 0 when no page
// begins there.
uint32_t pageAddedBySave(const IconDirectory& after, uint64_t bytesBefore)
{
    uint32_t found = 0;
    for (uint32_t page = 1; page <= after.pageCount(); ++page) {
        uint32_t offset = after.entries[page - 1].imageOffset;
        if (offset >= bytesBefore &&
            (found == 0 || offset > after.entries[found - 1].imageOffset))
            found = page;
    }
    return found;
}

std::vector<PageExtent> iconPageExtents(FILE* file, const IconDirectory& directory)
{
    std::vector<PageExtent> extents;
    for (uint32_t page = 1; page <= directory.pageCount(); ++page) {
        PageExtent e;
        e.bytes = iconPageExtent(file, directory, page, &e.cutShort);
        extents.push_back(e);
    }
    return extents;
}

// `extents` must hold one item per page, in page order. In a 1000-byte file whose two pages share
// 100 bytes at offset 200, the directory takes 38 bytes, both entries move to 38, and the new size
// is 138. The plan is valid only on FLT_SUCCESS.
int32_t planCompaction(const IconDirectory& directory, const std::vector<PageExtent>& extents,
                       CompactPlan* plan, std::string* problem)
{
    *plan = CompactPlan{};
    plan->imageType = directory.imageType;
    plan->entries = directory.entries;
    uint32_t pages = directory.pageCount();
    uint64_t at = iconEntryOffset(pages) + ICON_DIR_ENTRY_BYTES;
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> placed;  // (from, bytes) -> new offset
    uint64_t tailFrom = UINT64_MAX;
    for (uint32_t i = 0; i < pages; ++i) {
        uint64_t from = directory.entries[i].imageOffset;
        if (from >= directory.fileBytes) {
            *problem = "page " + std::to_string(i + 1) +
                       " begins at or past the end of the file, so it has no bytes to keep";
            return FLT_ERR_SEEK;
        }
        // A page that the file cuts short must still end with the file, or it would run on into
        // another page's bytes. Such pages wait for one common tail, which starts at the lowest of
        // their offsets.
        if (extents[i].cutShort) {
            tailFrom = from < tailFrom ? from : tailFrom;
            continue;
        }
        // Pages share a piece only if both start and length match; pages that overlap in part each
        // get their own copy.
        auto key = std::make_pair(from, extents[i].bytes);
        auto it = placed.find(key);
        if (it == placed.end()) {
            it = placed.emplace(key, at).first;
            plan->pieces.push_back({from, extents[i].bytes});
            at += extents[i].bytes;
        }
        plan->entries[i].imageOffset = (uint32_t)it->second;
    }
    if (tailFrom != UINT64_MAX) {
        // Pages in the tail keep their distance from its start: if the tail moves from 900 to 500,
        // a page at 950 goes to 550.
        for (uint32_t i = 0; i < pages; ++i)
            if (extents[i].cutShort)
                plan->entries[i].imageOffset =
                    (uint32_t)(at + directory.entries[i].imageOffset - tailFrom);
        plan->pieces.push_back({tailFrom, directory.fileBytes - tailFrom});
        at += directory.fileBytes - tailFrom;
    }
    // No new offset exceeds the final size, so this one test covers the narrowing casts above.
    if (at > UINT32_MAX) {
        *problem = "pages that share bytes, each kept whole, pass the 32-bit offsets of the format";
        return FLT_ERR_SEEK;
    }
    plan->newBytes = at;
    return FLT_SUCCESS;
}

// The directory goes first with its final offsets, and the pieces follow without gaps in the
// plan's order.
int32_t writeCompacted(FILE* from, const CompactPlan& plan, OutputWriter* writer,
                       std::string* problem)
{
    std::vector<uint8_t> directory(iconEntryOffset((uint32_t)plan.entries.size()) +
                                   ICON_DIR_ENTRY_BYTES);
    putU16le(directory.data(), ICON_DIR_RESERVED, 0);
    putU16le(directory.data(), ICON_DIR_TYPE, plan.imageType);
    putU16le(directory.data(), ICON_DIR_COUNT, (uint32_t)plan.entries.size());
    for (uint32_t page = 1; page <= plan.entries.size(); ++page)
        iconEntryPut(plan.entries[page - 1], directory.data() + iconEntryOffset(page));
    writerPut(writer, directory.data(), directory.size());
    uint8_t block[64 * 1024];
    for (const CompactPiece& piece : plan.pieces) {
        if (!fileSeek(from, piece.from)) {
            *problem = "the file cannot be read where page bytes begin";
            return FLT_ERR_READ;
        }
        for (uint64_t left = piece.bytes; left > 0 && writer->error == 0;) {
            size_t want = left < sizeof block ? (size_t)left : sizeof block;
            size_t got = std::fread(block, 1, want, from);
            // A short read has to fail, because the offsets already written count on every byte.
            if (got != want) {
                *problem = "the file changed or could not be read while it was compacted";
                return FLT_ERR_READ;
            }
            writerPut(writer, block, got);
            left -= got;
        }
    }
    if (!writerFlush(writer)) {
        *problem = writeErrorWords(writer->error);
        return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

// The original is read while its replacement is written; the lock that the
// output holds keeps other zxbmp edits away meanwhile. The rename follows
// once the original is closed (Windows renames over no open file).
static int32_t compactOpenFile(FILE* from, Output* output, CompactResult* result,
                               std::string* problem)
{
    IconDirectory directory;
    if (readIconDirectory(from, &directory) != 1) {
        *problem = "not an icon or cursor file: only those have pages to compact";
        return FLT_ERR_FORMAT;
    }
    CompactPlan plan;
    int32_t rc = planCompaction(directory, iconPageExtents(from, directory), &plan, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    result->bytesBefore = directory.fileBytes;
    result->bytesAfter = plan.newBytes;
    result->pages = directory.pageCount();
    // Without a gain no output is opened. compactIconFile repeats this comparison to skip the
    // commit, so the two must stay in step.
    if (plan.newBytes >= directory.fileBytes)
        return FLT_SUCCESS;
    rc = outputOpenDirect(output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    OutputWriter writer;
    writer.fd = output->fd;
    return writeCompacted(from, plan, &writer, problem);
}

int32_t compactIconFile(const std::string& path, CompactResult* result, std::string* problem)
{
    // A file that cannot be read ends the call here, before outputBegin runs; *problem is left
    // untouched.
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr)
        return FLT_ERR_OPEN_READ;
    std::fclose(probe);
    Output output;
    int32_t rc = outputBegin(path, OUTPUT_NEW, &output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    if (output.direct) {
        *problem = "not a regular file: only a file can be compacted in place";
        return FLT_ERR_OPEN;
    }
    FILE* from = std::fopen(output.place.c_str(), "rb");
    if (from == nullptr)
        return FLT_ERR_OPEN_READ;
    rc = compactOpenFile(from, &output, result, problem);
    std::fclose(from);
    if (rc != FLT_SUCCESS || result->bytesAfter >= result->bytesBefore)
        return rc;
    rc = outputCommit(&output, problem);
    // Earlier returns leave `rewritten` as the caller set it, including the successful one where
    // nothing could be saved.
    result->rewritten = rc == FLT_SUCCESS;
    return rc;
}
