/* The public headers as a host compiles them, in C (and, through
 * headers.cpp, in C++): each included twice, their offset checks run by this
 * compiler, the host functions of ZXKRN assignable to the record's function
 * types without a cast, and the entry points called across the library
 * boundary with this language's calling convention. */
#include "zxbmp.h"
#include "zxkrn.h"
#include "zxbmp.h"
#include "zxkrn.h"

#include <stdio.h>
#include <string.h>

static int gFailures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++gFailures;
    }
}

/* The codes are constant expressions: case labels and array bounds take them. */
static const char* codeName(int32_t rc)
{
    switch (rc) {
    case FLT_SUCCESS: return "FLT_SUCCESS";
    case FLT_ERR_PARAM: return "FLT_ERR_PARAM";
    case FLT_ERR_LAST_PAGE: return "FLT_ERR_LAST_PAGE";
    default: return "other";
    }
}

int main(void)
{
    FltRowCallback rowCallback = zxkRowSink;
    FltSaveRowsBegin begin = zxkSaveRowsBegin;
    FltSaveRowsGet get = zxkSaveRowsGet;
    FltSaveRowsEnd end = zxkSaveRowsEnd;
    FltLoadParams load;
    char slots[KERNEL_SERVICE_SLOTS] = {0};
    ZxkLive live;

    expect(rowCallback != NULL && begin != NULL && get != NULL && end != NULL,
           "host functions have the record's types");
    expect(sizeof load == 0x82C && sizeof slots == 20 && slots[0] == 0, "sizes as the checks say");

    expect(fltInfo(NULL) == FLT_ERR_PARAM, "fltInfo(NULL) is FLT_ERR_PARAM");
    expect(fltLoad(NULL) == FLT_ERR_PARAM, "fltLoad(NULL) is FLT_ERR_PARAM");
    expect(fltSave(NULL) == FLT_ERR_PARAM, "fltSave(NULL) is FLT_ERR_PARAM");
    expect(fltDeletePage(NULL) == FLT_ERR_PARAM, "fltDeletePage(NULL) is FLT_ERR_PARAM");
    expect(strcmp(codeName(fltInfo(NULL)), "FLT_ERR_PARAM") == 0, "codes are case labels");

    expect(zxkMemoryLimit() == ZXK_DEFAULT_MEMORY_LIMIT, "the default memory limit");
    expect(krnFileOpen("no such file, surely", KRN_OPEN_READ, KRN_PERM_READ) == -1,
           "a missing file opens as -1");
    live = zxkLive();
    expect(live.handles == 0 && live.bitmaps == 0, "a struct returned by value");

    if (gFailures == 0)
        printf("the public headers work from this language\n");
    return gFailures == 0 ? 0 : 1;
}
