// Shared inside ZXKRN only: call counting and fault injection.
#pragma once

#include "zxkrn.h"

// Each thread counts its own calls, with plain stores: a locked increment
// per call would cost more than a buffered one-byte write. zxkCalls sums
// the threads' blocks.
struct ZxkCallCounts {
    uint32_t calls[ZXK_SERVICE_COUNT];
    ZxkCallCounts* next;
};

#if defined(_WIN32)
extern thread_local ZxkCallCounts* tZxkCounts;
#else
extern thread_local ZxkCallCounts* tZxkCounts __attribute__((tls_model("initial-exec")));
#endif
// Inside the library only: read straight, not through the global offset table.
#if defined(_WIN32)
#define ZXK_LOCAL
#else
#define ZXK_LOCAL __attribute__((visibility("hidden")))
#endif
extern ZXK_LOCAL int32_t gZxkArmed;  // faults armed; read and written atomically
// Non-zero while calls are counted or faults are armed: otherwise a service
// pays one predictable branch for its hooks. The flags lie above every
// handle index, so that the small write tests index and hooks at once
// ((index | gZxkHooks) < MAX_HANDLES).
extern ZXK_LOCAL int32_t gZxkHooks;
constexpr int32_t ZXK_HOOK_COUNTING = 1 << 28;
constexpr int32_t ZXK_HOOK_FAULTS = 1 << 29;
constexpr int32_t ZXK_HOOK_CRASH = 1 << 30;  // ZXKRN_CRASH_AT_WRITE names a write

ZxkCallCounts* zxkRegisterCounts();
bool zxkArmedCallFails(ZxkService service, uint32_t call, ZxkFaultKind* kind, int32_t* value);

inline bool zxkHooksOff()
{
    return __builtin_expect(__atomic_load_n(&gZxkHooks, __ATOMIC_RELAXED) == 0, 1);
}

// Counts one call of the service and tells whether an armed fault fires on
// this call; when it does, *kind and *value say how the call must fail.
inline bool zxkCallFails(ZxkService service, ZxkFaultKind* kind, int32_t* value)
{
    if (zxkHooksOff())
        return false;
    ZxkCallCounts* counts = tZxkCounts;
    if (counts == nullptr)
        counts = zxkRegisterCounts();
    uint32_t n = __atomic_load_n(&counts->calls[service], __ATOMIC_RELAXED) + 1;
    __atomic_store_n(&counts->calls[service], n, __ATOMIC_RELAXED);
    if (__builtin_expect(__atomic_load_n(&gZxkArmed, __ATOMIC_ACQUIRE) == 0, 1))
        return false;
    return zxkArmedCallFails(service, n, kind, value);
}

// A full disk for tests (ZXK_FAULT_FULL): the bytes it still takes, -1 while
// it is not full. The write the fault fires on fills it (files.cpp), writes
// take from it, and clearing the faults ends it. Tests that arm faults make
// their calls from one thread.
extern ZXK_LOCAL int64_t gZxkDiskRoom;

// Whether krnGetServiceTable leaves the service's slot null.
bool zxkSlotAbsent(ZxkService service);

// Counts a call of a service whose failure the module never examines.
inline void zxkCount(ZxkService service)
{
    ZxkFaultKind kind;
    int32_t value;
    zxkCallFails(service, &kind, &value);
}
