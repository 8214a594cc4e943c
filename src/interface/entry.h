// The module's exports, and the request bodies behind them.
#pragma once

#include "interface/records.h"

#if defined(_WIN32)
#define ZXEXPORT
#else
#define ZXEXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ZXEXPORT int32_t ZXAPI DllMain(void* module, uint32_t reason, void* reserved);
ZXEXPORT int32_t ZXAPI fltInfo(FltInfoParams* params);
ZXEXPORT int32_t ZXAPI fltLoad(FltLoadParams* params);
ZXEXPORT int32_t ZXAPI fltSave(FltSaveParams* params);
ZXEXPORT int32_t ZXAPI fltDeletePage(FltDeletePageParams* params);
}

// Request bodies; each takes a non-null record.
int32_t infoQuery(FltInfoParams* params);         // read/info.cpp
int32_t loadBitmap(FltLoadParams* params);        // read/load.cpp
int32_t saveBitmap(FltSaveParams* params);        // write/save.cpp
int32_t deletePage(FltDeletePageParams* params);  // icon/delete.cpp
