#include "interface/entry.h"

int32_t loadBitmap(FltLoadParams*)
{
    return FLT_FAILURE;
}
