// Call counters and fault injection, for tests that prove every way out.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "internal.h"

// Lets tests count service calls and make a chosen call fail. zxkCallFails in internal.h bumps the
// calling thread's block, then zxkArmedCallFails compares the armed fault's nth with the sum over
// the blocks. The flags in gZxkHooks gate both steps. Since nth is matched against running totals,
// numbering starts at the last zxkResetCalls, not at zxkFault.
thread_local ZxkCallCounts* tZxkCounts = nullptr;
int32_t gZxkArmed = 0;
int32_t gZxkHooks = 0;
int64_t gZxkDiskRoom = -1;

namespace {

struct ArmedFault {
    uint32_t nth;
    ZxkFaultKind kind;
    int32_t value;
};

std::mutex gFaultLock;
ArmedFault gFaults[ZXK_SERVICE_COUNT];
std::atomic<ZxkCallCounts*> gCountBlocks{nullptr};
std::atomic<int32_t> gFired{0};

// Takes no lock: blocks are only ever added at the head and stay allocated.
uint32_t totalCalls(ZxkService service)
{
    uint32_t sum = 0;
    for (ZxkCallCounts* c = gCountBlocks.load(); c != nullptr; c = c->next)
        sum += __atomic_load_n(&c->calls[service], __ATOMIC_RELAXED);
    return sum;
}

// Both callers hold gFaultLock. The flag is set and cleared by atomic bit operations, so the other
// hook bits survive.
void updateArmed()
{
    int32_t armed = 0;
    for (const ArmedFault& f : gFaults)
        armed += f.kind != ZXK_FAULT_NONE;
    __atomic_store_n(&gZxkArmed, armed, __ATOMIC_RELEASE);
    if (armed != 0)
        __atomic_fetch_or(&gZxkHooks, ZXK_HOOK_FAULTS, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(&gZxkHooks, ~ZXK_HOOK_FAULTS, __ATOMIC_ACQ_REL);
}

}  // namespace

// A thread's block lives as long as the process, so that the counts of
// threads that ended still add up.
ZxkCallCounts* zxkRegisterCounts()
{
    ZxkCallCounts* c = (ZxkCallCounts*)std::calloc(1, sizeof(ZxkCallCounts));
    if (c == nullptr)
        std::abort();
    ZxkCallCounts* head = gCountBlocks.load();
    // A failed exchange reloads head, so next must be set again on each try.
    do {
        c->next = head;
    } while (!gCountBlocks.compare_exchange_weak(head, c));
    tZxkCounts = c;
    return c;
}

// With a fault armed, calls are numbered across all threads; tests that arm
// faults make their calls from one thread.
bool zxkArmedCallFails(ZxkService service, uint32_t, ZxkFaultKind* kind, int32_t* value)
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    const ArmedFault& f = gFaults[service];
    // The current call is already in the total, so nth 3 fires on the third call and not on the
    // fourth. An absent slot is reported by zxkSlotAbsent instead.
    if (f.kind == ZXK_FAULT_NONE || f.kind == ZXK_FAULT_ABSENT || f.nth != totalCalls(service))
        return false;
    *kind = f.kind;
    *value = f.value;
    gFired.store(1);
    return true;
}

bool zxkSlotAbsent(ZxkService service)
{
    if (__atomic_load_n(&gZxkArmed, __ATOMIC_ACQUIRE) == 0)
        return false;
    std::lock_guard<std::mutex> hold(gFaultLock);
    return gFaults[service].kind == ZXK_FAULT_ABSENT;
}

uint32_t zxkCalls(ZxkService service)
{
    if (service < 0 || service >= ZXK_SERVICE_COUNT)
        return 0;
    return totalCalls(service);
}

void zxkResetCalls()
{
    __atomic_fetch_or(&gZxkHooks, ZXK_HOOK_COUNTING, __ATOMIC_ACQ_REL);
    for (ZxkCallCounts* c = gCountBlocks.load(); c != nullptr; c = c->next)
        for (uint32_t& n : c->calls)
            __atomic_store_n(&n, 0, __ATOMIC_RELAXED);
}

void zxkFault(ZxkService service, uint32_t nth, ZxkFaultKind kind, int32_t value)
{
    if (service < 0 || service >= ZXK_SERVICE_COUNT)
        return;
    __atomic_fetch_or(&gZxkHooks, ZXK_HOOK_COUNTING, __ATOMIC_ACQ_REL);
    std::lock_guard<std::mutex> hold(gFaultLock);
    // One fault a service: arming again replaces the earlier one, and ZXK_FAULT_NONE disarms it.
    gFaults[service] = ArmedFault{nth, kind, value};
    updateArmed();
}

void zxkStopCounting()
{
    __atomic_fetch_and(&gZxkHooks, ~ZXK_HOOK_COUNTING, __ATOMIC_ACQ_REL);
}

// Leaves the call counts and the counting flag as they are.
void zxkClearFaults()
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    for (ArmedFault& f : gFaults)
        f = ArmedFault{0, ZXK_FAULT_NONE, 0};
    updateArmed();
    gFired.store(0);
    gZxkDiskRoom = -1;
}

int32_t zxkFaultFired()
{
    return gFired.load();
}
