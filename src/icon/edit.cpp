/*
 * Edits an icon directory in place by sliding the file's tail over or away from one 16-byte entry
 * and then bringing the offsets and the count up to date. fileMoveTail picks the copy direction by
 * which way the tail goes, and openEntryGap chains the steps that make room for a new entry.
 * readIconDirectory has to pass before the others write, since they check neither the page nor the
 * directory. A failure part way leaves the steps already done in the file; nothing is rolled back.
 */
#include "icon/edit.h"

#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "interface/codes.h"
#include "kernel/services.h"

// Also the mark for the end of the downward copy: a read that returns less than this is the last
// one.
constexpr uint32_t MOVE_CHUNK_BYTES = 1024;

// From above to: chunks are copied forward until a read comes up short,
// then the file is cut behind the last byte moved. The length taken first
// tells a short read from the end of the file.
static int32_t moveTailDown(int32_t file, uint32_t from, uint32_t to, uint8_t* buffer)
{
    int32_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    if (end < 0)
        return FLT_ERR_SEEK;
    // With from 22, to 6 and a file of 3000 bytes, the reads give 1024, 1024 and 930 bytes and the
    // file is cut at 2984.
    for (;;) {
        if (!seekTo(file, from))
            return FLT_ERR_SEEK;
        int32_t got = krnFileRead(file, buffer, MOVE_CHUNK_BYTES);
        if (got < 0)
            return FLT_ERR_READ;
        if (got > 0) {
            // to stays below from by a fixed distance, so a write never reaches bytes still to be
            // read, even where a chunk overlaps its own source.
            if (!seekTo(file, to))
                return FLT_ERR_SEEK;
            if (krnFileWrite(file, buffer, (uint32_t)got) != got)
                return FLT_ERR_WRITE;
            from += (uint32_t)got;
            to += (uint32_t)got;
        }
        // A tail that is an exact multiple of the chunk ends with a read of 0 bytes, which writes
        // nothing and stops here.
        if ((uint32_t)got < MOVE_CHUNK_BYTES)
            break;
    }
    if (from < (uint32_t)end)
        return FLT_ERR_READ;  // cutting now would lose the rest
    // The last read may have left the position at the old end: cut at `to`.
    if (!seekTo(file, to))
        return FLT_ERR_SEEK;
    // The write of no bytes is what cuts the file at the current position; it is not a no-op.
    if (krnFileWrite(file, buffer, 0) < 0)
        return FLT_ERR_WRITE;
    return FLT_SUCCESS;
}

// From below to: the file is first lengthened, then copied from the back so
// that the overlapping ranges stay intact.
static int32_t moveTailUp(int32_t file, uint32_t from, uint32_t to, uint8_t* buffer)
{
    int32_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    // A start behind the end is refused before the file grows; a start exactly at the end passes
    // and only lengthens it.
    if (end < 0 || (uint32_t)end < from)
        return FLT_ERR_SEEK;
    uint32_t length = (uint32_t)end;
    uint32_t distance = to - from;
    for (uint32_t i = 0; i < MOVE_CHUNK_BYTES; ++i)
        buffer[i] = 0;
    // The position still stands at the old end from the seek above, so the zeros are appended. A
    // failure here has not yet overwritten any old byte.
    for (uint32_t left = distance; left > 0;) {
        uint32_t n = left < MOVE_CHUNK_BYTES ? left : MOVE_CHUNK_BYTES;
        if (krnFileWrite(file, buffer, n) != (int32_t)n)
            return FLT_ERR_WRITE;
        left -= n;
    }
    // chunkEnd walks from the old end down to from. With from 22, distance 16 and an old length of
    // 3000, the chunks starting at 1976, 952 and 22 go to 1992, 968 and 38, the last one 930 bytes
    // long.
    for (uint32_t chunkEnd = length; chunkEnd > from;) {
        uint32_t n = chunkEnd - from < MOVE_CHUNK_BYTES ? chunkEnd - from : MOVE_CHUNK_BYTES;
        uint32_t chunkStart = chunkEnd - n;
        if (!seekTo(file, chunkStart))
            return FLT_ERR_SEEK;
        if (krnFileRead(file, buffer, n) != (int32_t)n)
            return FLT_ERR_READ;
        if (!seekTo(file, chunkStart + distance))
            return FLT_ERR_SEEK;
        if (krnFileWrite(file, buffer, n) != (int32_t)n)
            return FLT_ERR_WRITE;
        chunkEnd = chunkStart;
    }
    return FLT_SUCCESS;
}

int32_t fileMoveTail(int32_t file, uint32_t from, uint32_t to)
{
    uint8_t buffer[MOVE_CHUNK_BYTES];
    if (from == to)
        return FLT_SUCCESS;
    if (from > to)
        return moveTailDown(file, from, to, buffer);
    return moveTailUp(file, from, to, buffer);
}

int32_t readIconDirectory(int32_t file, IconDirectory* out)
{
    int32_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    if (end < 0)
        return FLT_ERR_SEEK;
    // An empty file has a code of its own so that a caller can tell it apart; page deletion turns
    // it into FLT_ERR_FORMAT.
    if (end == 0)
        return FLT_ERR_OPEN;
    if ((uint32_t)end < ICON_DIR_HEADER_BYTES)
        return FLT_ERR_FORMAT;
    if (!seekTo(file, 0))
        return FLT_ERR_SEEK;
    uint8_t header[ICON_DIR_HEADER_BYTES];
    if (krnFileRead(file, header, sizeof header) != (int32_t)sizeof header)
        return FLT_ERR_READ;
    IconDirHeader dir = iconDecodeDirHeader(header);
    if (!iconDirectoryTyped(dir))
        return FLT_ERR_FORMAT;
    uint16_t imageCount = dir.imageCount;
    // At most 6 + 16 * 65535 = 1048566, so this cannot overflow; two pages give 38.
    uint32_t directoryEnd = ICON_DIR_HEADER_BYTES + ICON_DIR_ENTRY_BYTES * imageCount;
    if ((uint32_t)end < directoryEnd)
        return FLT_ERR_FORMAT;
    // An edit moves all image data by one entry; an entry pointing into the
    // directory would be moved wrongly.
    uint32_t highestOffset = 0;
    // The header read left the position at the first entry, so the entries follow one another
    // without a seek.
    for (uint32_t page = 1; page <= imageCount; ++page) {
        uint8_t entry[ICON_DIR_ENTRY_BYTES];
        if (krnFileRead(file, entry, sizeof entry) != (int32_t)sizeof entry)
            return FLT_ERR_READ;
        uint32_t imageOffset = getU32le(entry, ICON_ENTRY_IMAGE_OFFSET);
        // An offset equal to directoryEnd passes, as image data may begin right behind the last
        // entry.
        if (imageOffset < directoryEnd)
            return FLT_ERR_FORMAT;
        if (imageOffset > highestOffset)
            highestOffset = imageOffset;
    }
    // Filled in only after every check has passed; on failure the caller's record keeps its
    // contents.
    out->imageCount = imageCount;
    out->highestImageOffset = highestOffset;
    return FLT_SUCCESS;
}

int32_t shiftEntryOffset(int32_t file, uint32_t page, int32_t delta)
{
    uint32_t at = iconEntryOffset(page);
    uint8_t entry[ICON_DIR_ENTRY_BYTES];
    if (!seekTo(file, at))
        return FLT_ERR_SEEK;
    if (krnFileRead(file, entry, sizeof entry) != (int32_t)sizeof entry)
        return FLT_ERR_READ;
    // The sum is taken modulo 2^32, so a negative delta subtracts: 38 with -16 becomes 22.
    putU32le(entry, ICON_ENTRY_IMAGE_OFFSET,
             getU32le(entry, ICON_ENTRY_IMAGE_OFFSET) + (uint32_t)delta);
    // The read moved the position past the entry; without this seek the write would land on the
    // next one.
    if (!seekTo(file, at))
        return FLT_ERR_SEEK;
    if (krnFileWrite(file, entry, sizeof entry) != (int32_t)sizeof entry)
        return FLT_ERR_WRITE;
    return FLT_SUCCESS;
}

int32_t changeImageCount(int32_t file, int32_t delta)
{
    uint8_t header[ICON_DIR_HEADER_BYTES];
    if (!seekTo(file, 0))
        return FLT_ERR_SEEK;
    if (krnFileRead(file, header, sizeof header) != (int32_t)sizeof header)
        return FLT_ERR_READ;
    // Only the low 16 bits are stored, so 65535 plus 1 would become 0: the count needs room before
    // it is raised.
    putU16le(header, ICON_DIR_COUNT, (uint32_t)(getU16le(header, ICON_DIR_COUNT) + delta));
    if (!seekTo(file, 0))
        return FLT_ERR_SEEK;
    if (krnFileWrite(file, header, sizeof header) != (int32_t)sizeof header)
        return FLT_ERR_WRITE;
    return FLT_SUCCESS;
}

int32_t openEntryGap(int32_t file, uint32_t page, uint32_t imageCount)
{
    // For a page of imageCount + 1 this is the end of the directory, and the gap follows the last
    // entry.
    uint32_t entryAt = iconEntryOffset(page);
    int32_t rc = fileMoveTail(file, entryAt, entryAt + ICON_DIR_ENTRY_BYTES);
    if (rc != FLT_SUCCESS)
        return rc;
    // Entries behind the gap have already moved up one place, so the walk covers the new length:
    // with two pages and a new page 2, entries 1 and 3 are shifted and the gap is skipped.
    for (uint32_t other = 1; other <= imageCount + 1; ++other) {
        if (other == page)
            continue;
        rc = shiftEntryOffset(file, other, (int32_t)ICON_DIR_ENTRY_BYTES);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    return changeImageCount(file, 1);
}
