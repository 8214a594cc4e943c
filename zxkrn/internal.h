// Shared inside ZXKRN only: call counting and fault injection.
#pragma once

#include "zxkrn.h"

// Counts one call of the service and tells whether an armed fault fires on
// this call; when it does, *kind and *value say how the call must fail.
bool zxkCallFails(ZxkService service, ZxkFaultKind* kind, int32_t* value);

// Whether krnGetServiceTable leaves the service's slot null.
bool zxkSlotAbsent(ZxkService service);

// Bitmap accounting for bitmaps the kernel sets up for itself (the row source).
void zxkBitmapCounted(int32_t delta);

// Live counts kept by the file and bitmap services.
int32_t zxkLiveHandles();
int32_t zxkLiveBitmaps();
