/* A host of the ZXBMP module: lists the pages of an icon or cursor file,
 * one line a page, as the module's information query reports them.
 *
 *     icon-pages FILE
 *
 * docs/host.md explains each step. */
#include <stdio.h>
#include <string.h>

#include "zxbmp.h"
#include "zxkrn.h"

/* One page's record; the query starts from the top of the file each time,
 * so one handle serves every page. */
static int32_t queryPage(int32_t file, int32_t page, FltFileInfo* info)
{
    FltLoadOptions options;
    FltInfoParams ask;
    memset(&options, 0, sizeof options);
    memset(&ask, 0, sizeof ask);
    memset(info, 0, sizeof *info);
    options.pageNumber = page;
    ask.fileHandle = file;
    ask.fileInfo = info;
    ask.loadOptions = &options;
    return fltInfo(&ask);
}

/* The query of an icon or cursor file counts its pages before it reads the
 * page asked for; a bitmap file leaves the count 0. */
static int listPages(const char* path, int32_t file)
{
    FltFileInfo info;
    int32_t page;
    const char* kind;
    queryPage(file, 1, &info);
    if (info.pageCount == 0) {
        fprintf(stderr, "icon-pages: %s: not an icon or cursor file\n", path);
        return 1;
    }
    kind = info.formatId == FMT_CUR ? "cursor" : info.formatId == FMT_ICO ? "icon" : "icon or cursor";
    printf("%s: %s, %d %s\n", path, kind, (int)info.pageCount,
           info.pageCount == 1 ? "page" : "pages");
    for (page = 1; page <= info.pageCount; ++page) {
        FltFileInfo pageInfo;
        int32_t rc = queryPage(file, page, &pageInfo);
        if (rc == FLT_SUCCESS)
            printf("page %d: %d x %d, %d bits per pixel\n", (int)page, (int)pageInfo.width,
                   (int)pageInfo.height, (int)pageInfo.bitsPerPixel);
        else
            printf("page %d: not readable by the module (%d)\n", (int)page, (int)rc);
    }
    return 0;
}

int main(int argc, char** argv)
{
    int32_t file;
    int status;
    if (argc != 2) {
        fprintf(stderr, "usage: icon-pages FILE\n");
        return 2;
    }
    file = krnFileOpen(argv[1], KRN_OPEN_READ, KRN_PERM_READ);
    if (file == -1) {
        fprintf(stderr, "icon-pages: %s: cannot be opened\n", argv[1]);
        return 1;
    }
    status = listPages(argv[1], file);
    krnFileClose(file);
    return status;
}
