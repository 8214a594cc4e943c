/* A host of the ZXBMP module: loads a bitmap file into memory, says how its
 * rows lie and what colour its top-left pixel is, and saves it back as a
 * Windows bitmap of the same depth.
 *
 *     load-save IN OUT
 *
 * IN is any file the module reads (BMP, OS/2 bitmap, bitmap array, icon or
 * cursor: its first page). docs/host.md explains each step. */
#include <stdio.h>
#include <string.h>

#include "zxbmp.h"
#include "zxkrn.h"

/* What the file holds. The query reads through a handle the host opened and
 * leaves it open. */
static int32_t queryFile(const char* path, FltLoadOptions* options, FltFileInfo* info)
{
    FltInfoParams ask;
    int32_t rc;
    int32_t file = krnFileOpen(path, KRN_OPEN_READ, KRN_PERM_READ);
    if (file == -1)
        return FLT_ERR_OPEN_READ;
    memset(&ask, 0, sizeof ask);
    ask.fileHandle = file;
    ask.fileInfo = info;
    ask.loadOptions = options;
    rc = fltInfo(&ask);
    krnFileClose(file);
    return rc;
}

/* The rows into a bitmap of the file's own size and depth: ZXKRN's row sink
 * stores row k of the load at stored row k. */
static int32_t loadFile(const char* path, FltLoadOptions* options, FltFileInfo* info,
                        BitmapDesc* bitmap)
{
    FltLoadParams load;
    memset(&load, 0, sizeof load);
    load.fileName = path;
    load.bitmap = bitmap;
    load.rowCallback = zxkRowSink;
    load.rowCallbackData = 0;
    load.readBufferSize = 64 * 1024;
    load.fileInfo = info;
    load.loadOptions = options;
    return fltLoad(&load);
}

/* ZXKRN's row source hands the module the bitmap's rows at the depth to
 * write; at the bitmap's own depth they go out as they are. */
static int32_t saveFile(const char* path, BitmapDesc* bitmap)
{
    FltSaveOptions options;
    FltSaveParams save;
    memset(&options, 0, sizeof options);
    memset(&save, 0, sizeof save);
    save.fileName = path;
    save.bitmap = bitmap;
    save.bitsPerPixel = bitmap->bitsPerPixel;
    save.formatId = FMT_BMP;
    save.SaveRowsBegin = zxkSaveRowsBegin;
    save.SaveRowsGet = zxkSaveRowsGet;
    save.SaveRowsEnd = zxkSaveRowsEnd;
    save.saveOptions = &options;
    return fltSave(&save);
}

/* Pixel x of the picture's top row as 0xRRGGBB. Stored row 0 is the top row
 * for VIEW_TOP_LEFT and the bottom row for VIEW_BOTTOM_LEFT; pixels of 8 bits
 * or fewer are palette indices, the most significant bits leftmost; 16-bit
 * pixels are 5-5-5; 24- and 32-bit pixels are blue, green, red. */
static uint32_t topRowPixel(BitmapDesc* bitmap, int32_t x)
{
    int32_t top = bitmap->viewPerspective == VIEW_TOP_LEFT ? 0 : bitmap->height - 1;
    const uint8_t* row = zxkBitmapRow(bitmap, top);
    int32_t bpp = bitmap->bitsPerPixel;
    if (bpp <= 8) {
        uint32_t bit = (uint32_t)x * (uint32_t)bpp;
        uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        const PaletteEntry* e = &zxkBitmapPalette(bitmap)[index];
        return (uint32_t)e->red << 16 | (uint32_t)e->green << 8 | e->blue;
    }
    if (bpp == 16) {
        uint32_t v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
        uint32_t r = v >> 10 & 31, g = v >> 5 & 31, b = v & 31;
        return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    }
    row += x * (bpp / 8);
    return (uint32_t)row[2] << 16 | (uint32_t)row[1] << 8 | row[0];
}

int main(int argc, char** argv)
{
    FltLoadOptions options;
    FltFileInfo info;
    BitmapDesc bitmap;
    int32_t rc;
    if (argc != 3) {
        fprintf(stderr, "usage: load-save IN OUT\n");
        return 2;
    }
    memset(&options, 0, sizeof options);
    memset(&info, 0, sizeof info);
    options.pageNumber = 1;
    rc = queryFile(argv[1], &options, &info);
    if (rc != FLT_SUCCESS) {
        fprintf(stderr, "load-save: %s: not a file the module reads (%d)\n", argv[1], (int)rc);
        return 1;
    }
    rc = zxkBitmapNew(&bitmap, info.width, info.height, info.bitsPerPixel);
    if (rc != FLT_SUCCESS) {
        fprintf(stderr, "load-save: %s: no memory for the bitmap (%d)\n", argv[1], (int)rc);
        return 1;
    }
    rc = loadFile(argv[1], &options, &info, &bitmap);
    if (rc == FLT_SUCCESS) {
        printf("%s: %d x %d, %d bits per pixel, %s row stored first, top-left pixel #%06X\n",
               argv[1], (int)bitmap.width, (int)bitmap.height, (int)bitmap.bitsPerPixel,
               bitmap.viewPerspective == VIEW_TOP_LEFT ? "top" : "bottom",
               (unsigned)topRowPixel(&bitmap, 0));
        rc = saveFile(argv[2], &bitmap);
        if (rc != FLT_SUCCESS)
            fprintf(stderr, "load-save: %s: not saved (%d)\n", argv[2], (int)rc);
    } else {
        fprintf(stderr, "load-save: %s: not loaded (%d)\n", argv[1], (int)rc);
    }
    zxkBitmapDrop(&bitmap);
    return rc == FLT_SUCCESS ? 0 : 1;
}
