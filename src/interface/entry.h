// The module's exports, and the request bodies behind them.
#pragma once

#include "interface/records.h"
#include "zxbmp.h"

// The four request entry points are declared in zxbmp.h; the module entry
// is not, as a host has its own.
extern "C" {
ZXBMP_API int32_t ZXAPI DllMain(void* module, uint32_t reason, void* reserved);
}

// Request bodies; each takes a non-null record.
int32_t infoQuery(FltInfoParams* params);         // read/info.cpp
int32_t loadBitmap(FltLoadParams* params);        // read/load.cpp
int32_t saveBitmap(FltSaveParams* params);        // write/save.cpp
int32_t deletePage(FltDeletePageParams* params);  // icon/delete.cpp
