#include "interface/entry.h"

int32_t saveBitmap(FltSaveParams*)
{
    return FLT_FAILURE;
}
