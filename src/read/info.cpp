#include "interface/entry.h"

int32_t infoQuery(FltInfoParams*)
{
    return FLT_FAILURE;
}
