// The kernel services the module calls (declared in zxkrn.h, bound by
// ordinal on Windows), the reasons for results it leaves unread, and the
// table of optional services the kernel fills on request.
#pragma once

#include <cstdint>

#include "interface/records.h"
#include "zxkrn.h"

// Whether an absolute seek landed where it was sent.
inline bool seekTo(int32_t file, uint32_t offset)
{
    return krnFileSeek(file, (int32_t)offset, KRN_SEEK_SET) == (int32_t)offset;
}

// Kernel calls whose result the module does not act on, each kind with its
// reason. Outside this folder every such call goes through one of these; a
// kernel result left unread anywhere else is an oversight.

// A seek whose landing is not tested: what is read next is checked as any
// file's bytes are, so a seek gone astray reads as a damaged file.
inline void seekUnchecked(int32_t file, int32_t offset, int32_t origin)
{
    krnFileSeek(file, offset, origin);
}

// Closing a file nothing was written to: there is nothing the close could lose.
inline void closeUnwritten(int32_t file)
{
    krnFileClose(file);
}

// Closing a file written to, the close rule: the kernel may keep written
// bytes until the close, and a close that cannot store them (-1) fails a
// request that had succeeded; any other answer of the close is success. rc is
// the request's result so far; the result after the close is returned.
inline int32_t closeWritten(int32_t file, int32_t rc)
{
    if (krnFileClose(file) == -1 && rc == FLT_SUCCESS)
        return FLT_ERR_WRITE;
    return rc;
}

// Patching a size field of a finished run-length file. The codes are all
// written; a file whose sizes stay those of the uncompressed rows still loads,
// as its rows are read by their codes and its data offset, not by its sizes.
inline void writeSizePatch(int32_t file, const uint8_t (&raw)[4])
{
    krnFileWrite(file, raw, sizeof raw);
}

// Services of a bitmap whose size and depth are set and whose storage is
// there: rows of its own bytesPerLine, a palette of no more entries than the
// kernel takes, access and release in pairs, a fill, a free. None has a
// refusal the request could answer better than the result it is making.
inline void putRowUnchecked(BitmapDesc* bitmap, const void* buffer, int32_t row, int32_t bytes)
{
    krnBitmapPutRow(bitmap, buffer, row, bytes);
}

inline void getRowUnchecked(BitmapDesc* bitmap, void* buffer, int32_t row, int32_t bytes)
{
    krnBitmapGetRow(bitmap, buffer, row, bytes);
}

inline void setPaletteUnchecked(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count)
{
    krnBitmapSetPalette(bitmap, entries, count);
}

// The kernel's default palette of a depth, into a table of the module's.
inline void fillPaletteUnchecked(PaletteEntry* entries, int32_t bitsPerPixel)
{
    krnPaletteFill(entries, bitsPerPixel);
}

inline void fillUnchecked(BitmapDesc* bitmap, uint32_t color)
{
    krnBitmapFill(bitmap, color);
}

inline void accessUnchecked(BitmapDesc* bitmap)
{
    krnBitmapAccess(bitmap);
}

inline void releaseUnchecked(BitmapDesc* bitmap)
{
    krnBitmapRelease(bitmap);
}

inline void freeUnchecked(BitmapDesc* bitmap)
{
    krnBitmapFree(bitmap);
}

// The module's only state. The kernel refills it at every load and save,
// possibly while another request reads it, so slots move as whole words.
void fillServiceTable();
KrnSetMaskFn serviceSetMask();
KrnMakeMaskFn serviceMakeMask();
