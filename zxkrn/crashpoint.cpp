// A crash on demand, for tests that prove a user's file survives a process
// killed in the middle of a save or an edit.
#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "internal.h"

namespace {

// 0: not read yet; UINT32_MAX: no crash asked for.
std::atomic<uint32_t> gCrashAt{0};
std::atomic<uint32_t> gPoints{0};

uint32_t crashAt()
{
    uint32_t at = gCrashAt.load(std::memory_order_relaxed);
    if (at != 0)
        return at;
    const char* text = std::getenv("ZXKRN_CRASH_AT_WRITE");
    char* end = nullptr;
    unsigned long n = text != nullptr ? std::strtoul(text, &end, 10) : 0;
    at = text != nullptr && *text != '\0' && *end == '\0' && n > 0 && n < UINT32_MAX
             ? (uint32_t)n
             : UINT32_MAX;
    gCrashAt.store(at, std::memory_order_relaxed);
    return at;
}

// Read at load: an armed crash point turns the hooks on, so that every write
// takes the path that reaches zxkCrashPoint.
const bool gCrashArmed = [] {
    bool armed = crashAt() != UINT32_MAX;
    if (armed)
        __atomic_fetch_or(&gZxkHooks, ZXK_HOOK_CRASH, __ATOMIC_ACQ_REL);
    return armed;
}();

}  // namespace

void zxkCrashPoint()
{
    // Unarmed, a write pays one plain load.
    uint32_t at = crashAt();
    if (at == UINT32_MAX || gPoints.fetch_add(1) + 1 != at)
        return;
#ifndef _WIN32
    // ZXKRN_CRASH_SIGNAL asks for another signal at that point, for tests of
    // what a host's handler does with an interrupt there.
    const char* text = std::getenv("ZXKRN_CRASH_SIGNAL");
    char* end = nullptr;
    long signalNumber = text != nullptr ? std::strtol(text, &end, 10) : 0;
    if (text != nullptr && *text != '\0' && *end == '\0' && signalNumber > 0 &&
        signalNumber != SIGKILL) {
        ::kill(::getpid(), (int)signalNumber);
        return;  // a signal the host ignores or handles and returns from goes on
    }
#endif
    // The hardest end: no handler, no flush, no exit code of our choosing.
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 137);
#else
    ::kill(::getpid(), SIGKILL);
#endif
    std::_Exit(137);
}
