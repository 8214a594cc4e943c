/*
 * Guards the exported requests: a null record is answered with FLT_ERR_PARAM here, because the
 * bodies use the record without a test.
 */
#include "interface/entry.h"

int32_t ZXAPI DllMain(void*, uint32_t, void*)
{
    // Nonzero lets Windows complete the load; there is nothing to set up.
    return 1;
}

int32_t ZXAPI fltInfo(FltInfoParams* params)
{
    if (params == nullptr)
        return FLT_ERR_PARAM;
    return infoQuery(params);
}

int32_t ZXAPI fltLoad(FltLoadParams* params)
{
    if (params == nullptr)
        return FLT_ERR_PARAM;
    return loadBitmap(params);
}

int32_t ZXAPI fltSave(FltSaveParams* params)
{
    if (params == nullptr)
        return FLT_ERR_PARAM;
    return saveBitmap(params);
}

int32_t ZXAPI fltDeletePage(FltDeletePageParams* params)
{
    if (params == nullptr)
        return FLT_ERR_PARAM;
    return deletePage(params);
}
