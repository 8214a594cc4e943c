// Call counters and fault injection, for tests that prove every way out.
#include <atomic>
#include <mutex>

#include "internal.h"

namespace {

struct ArmedFault {
    uint32_t nth;
    ZxkFaultKind kind;
    int32_t value;
};

std::atomic<uint32_t> gCalls[ZXK_SERVICE_COUNT];
std::mutex gFaultLock;
ArmedFault gFaults[ZXK_SERVICE_COUNT];
std::atomic<int32_t> gArmed{0};  // faults armed: lets the common path skip the lock
std::atomic<int32_t> gFired{0};

}  // namespace

bool zxkCallFails(ZxkService service, ZxkFaultKind* kind, int32_t* value)
{
    uint32_t n = gCalls[service].fetch_add(1, std::memory_order_relaxed) + 1;
    if (gArmed.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> hold(gFaultLock);
    const ArmedFault& f = gFaults[service];
    if (f.kind == ZXK_FAULT_NONE || f.kind == ZXK_FAULT_ABSENT || f.nth != n)
        return false;
    *kind = f.kind;
    *value = f.value;
    gFired.store(1);
    return true;
}

bool zxkSlotAbsent(ZxkService service)
{
    if (gArmed.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> hold(gFaultLock);
    return gFaults[service].kind == ZXK_FAULT_ABSENT;
}

uint32_t zxkCalls(ZxkService service)
{
    if (service < 0 || service >= ZXK_SERVICE_COUNT)
        return 0;
    return gCalls[service].load();
}

void zxkResetCalls()
{
    for (std::atomic<uint32_t>& c : gCalls)
        c.store(0);
}

void zxkFault(ZxkService service, uint32_t nth, ZxkFaultKind kind, int32_t value)
{
    if (service < 0 || service >= ZXK_SERVICE_COUNT)
        return;
    std::lock_guard<std::mutex> hold(gFaultLock);
    bool wasArmed = gFaults[service].kind != ZXK_FAULT_NONE;
    gFaults[service] = ArmedFault{nth, kind, value};
    bool isArmed = kind != ZXK_FAULT_NONE;
    if (isArmed && !wasArmed)
        gArmed.fetch_add(1);
    else if (!isArmed && wasArmed)
        gArmed.fetch_sub(1);
}

void zxkClearFaults()
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    for (ArmedFault& f : gFaults)
        f = ArmedFault{0, ZXK_FAULT_NONE, 0};
    gArmed.store(0);
    gFired.store(0);
}

int32_t zxkFaultFired()
{
    return gFired.load();
}
