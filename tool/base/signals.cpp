#include "signals.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// A run holds a temporary file, perhaps a relay or a PNG's temporary PAM,
// and a spooled copy a FILE; a batch holds that a job at once. A fixed
// table is what a signal handler may read; past its end a file is removed
// only on the ordinary ways out.
constexpr int SLOTS = 256;
constexpr size_t PATH_BYTES = 4096;

// 0 free, 1 taken and being written, 2 a path to remove. Lock-free, so
// that the handler may read it; atomic, so that threads may share the table.
enum {
    SLOT_FREE,
    SLOT_FILLING,
    SLOT_SET
};
static_assert(std::atomic<int>::is_always_lock_free);

// The states lie together, apart from the paths: each state at the head of
// its own 4 KiB path put one page of the table in every state, and zeroing
// them at start-up faulted in 256 pages (2 ms, most of a small job's run).
constinit std::atomic<int> gStates[SLOTS]{};
char gPaths[SLOTS][PATH_BYTES];

// Threads between signalsHold and signalsRelease, and whether a handler has
// begun to end the run. A signal blocked on one thread may still come on
// another (a batch's jobs, a PNG writer's threads): the handler then waits
// for every hold to end, and a hold asked for after it began never starts.
std::atomic<int> gHolders{0};
std::atomic<bool> gEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free);

const int kHandled[] = {
    SIGINT,
    SIGTERM,
#ifndef _WIN32
    SIGHUP,
#endif
};

// Only async-signal-safe calls: unlink, then the signal again with its
// default action, which ends the run with the status a shell expects.
extern "C" void removeAndEnd(int signalNumber)
{
    gEnding.store(true);
    while (gHolders.load() != 0) {
    }
    for (int i = 0; i < SLOTS; ++i)
        if (gStates[i].load() == SLOT_SET)
#ifdef _WIN32
            _unlink(gPaths[i]);
#else
            ::unlink(gPaths[i]);
#endif
#ifdef _WIN32
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
#endif
}

}  // namespace

void signalsInstall()
{
#ifdef _WIN32
    for (int signalNumber : kHandled)
        std::signal(signalNumber, removeAndEnd);
#else
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    // While one handled signal removes the files, the others wait.
    for (int signalNumber : kHandled)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kHandled) {
        struct sigaction before;
        // A signal ignored by whoever started us stays ignored, as nohup wants.
        if (::sigaction(signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
#endif
}

int cleanupAdd(const std::string& path)
{
    if (path.size() >= PATH_BYTES)
        return -1;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = SLOT_FREE;
        if (!gStates[i].compare_exchange_strong(expected, SLOT_FILLING))
            continue;
        std::memcpy(gPaths[i], path.c_str(), path.size() + 1);
        gStates[i].store(SLOT_SET);
        return i;
    }
    return -1;
}

void cleanupDrop(int slot)
{
    if (slot >= 0 && slot < SLOTS)
        gStates[slot].store(SLOT_FREE);
}

void signalsHold(SignalHold* hold)
{
    // Blocked here before counted, and uncounted before unblocked: a
    // handler on this thread never waits for this thread's own hold.
#ifndef _WIN32
    sigset_t block;
    sigemptyset(&block);
    for (int signalNumber : kHandled)
        sigaddset(&block, signalNumber);
    hold->held = ::sigprocmask(SIG_BLOCK, &block, &hold->saved) == 0;
#else
    hold->held = false;
#endif
    gHolders.fetch_add(1);
    if (gEnding.load()) {
        // The run is ending on another thread: make nothing more, and wait
        // there for the end.
        gHolders.fetch_sub(1);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void signalsRelease(SignalHold* hold)
{
    gHolders.fetch_sub(1);
#ifndef _WIN32
    if (hold->held)
        ::sigprocmask(SIG_SETMASK, &hold->saved, nullptr);
#endif
    hold->held = false;
}
