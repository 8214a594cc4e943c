#include "interface/entry.h"

int32_t deletePage(FltDeletePageParams*)
{
    return FLT_FAILURE;
}
