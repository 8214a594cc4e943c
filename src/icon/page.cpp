/*
 * Brings a requested page into range and follows its directory entry to the image header. The
 * directory has to be found valid before the clamp: with a count of 0, every page from 1 up would
 * become page 0, which has no entry.
 */
#include "icon/page.h"

#include "interface/bytes.h"
#include "interface/codes.h"
#include "kernel/services.h"

bool iconDirectoryValid(const IconDirHeader& dir)
{
    return iconDirectoryTyped(dir) && dir.imageCount != 0;
}

int32_t iconClampPage(int32_t asked, uint16_t imageCount)
{
    if (asked < 1)
        return 1;
    if (asked > imageCount)
        return imageCount;
    return asked;
}

int32_t iconReadPageHeader(int32_t file, int32_t page, const IconPageCodes& codes,
                           uint8_t (&raw)[BMP_INFO_HEADER_BYTES], uint32_t* imageOffset)
{
    // Zeroed for the short entry that codes may allow: if only 12 bytes arrive, the image offset
    // is 0 and the header is read from the start of the file.
    uint8_t entry[ICON_DIR_ENTRY_BYTES] = {};
    seekUnchecked(file, (int32_t)iconEntryOffset((uint32_t)page), KRN_SEEK_SET);
    int32_t got = krnFileRead(file, entry, sizeof entry);
    if (got <= 0 || (!codes.entryMayBeShort && got != (int32_t)sizeof entry))
        return codes.entryShort;
    uint32_t offset = getU32le(entry, ICON_ENTRY_IMAGE_OFFSET);
    // A 32-bit seek cannot reach it; reading on from here would take the
    // bytes after the entry for the image.
    if (offset > INT32_MAX)
        return codes.offsetUnreached;
    seekUnchecked(file, (int32_t)offset, KRN_SEEK_SET);
    if (krnFileRead(file, raw, sizeof raw) != (int32_t)sizeof raw)
        return codes.headerShort;
    // raw is already filled when this refuses the image; imageOffset is set on success only.
    if (getU32le(raw, BMP_HEADER_SIZE) != BMP_INFO_HEADER_BYTES)
        return codes.notInfoHeader;
    *imageOffset = offset;
    return FLT_SUCCESS;
}
