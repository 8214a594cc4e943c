// The live counts and the memory limit: the one room that holds them.
#include "accounting.h"

#include <atomic>

#include "zxkrn.h"

namespace {

std::atomic<int32_t> gBlocks{0};
std::atomic<uint32_t> gBytes{0};
std::atomic<uint32_t> gPeak{0};
std::atomic<int32_t> gHandles{0};
std::atomic<int32_t> gBitmaps{0};

// Bytes held by blocks and bitmap storage together. A 32-bit process holds
// less than 4 GiB, so the count fits 32 bits; the limit may be larger.
std::atomic<uint32_t> gHeld{0};
std::atomic<uint64_t> gLimit{ZXK_DEFAULT_MEMORY_LIMIT};
std::atomic<uint32_t> gRefused{0};

}  // namespace

void zxkBlockCounted(uint32_t bytes)
{
    gBlocks.fetch_add(1);
    uint32_t now = gBytes.fetch_add(bytes) + bytes;
    uint32_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

void zxkBlockUncounted(uint32_t bytes)
{
    gBlocks.fetch_sub(1);
    gBytes.fetch_sub(bytes);
}

void zxkHandleCounted(int32_t delta)
{
    gHandles.fetch_add(delta);
}

void zxkBitmapCounted(int32_t delta)
{
    gBitmaps.fetch_add(delta);
}

bool zxkReserveMemory(uint64_t bytes)
{
    uint64_t limit = gLimit.load(std::memory_order_relaxed);
    uint32_t held = gHeld.load(std::memory_order_relaxed);
    do {
        if (bytes > limit || held > limit - bytes) {
            gRefused.fetch_add(1);
            return false;
        }
    } while (!gHeld.compare_exchange_weak(held, (uint32_t)(held + bytes)));
    return true;
}

void zxkReleaseMemory(uint64_t bytes)
{
    gHeld.fetch_sub((uint32_t)bytes);
}

void zxkSetMemoryLimit(uint64_t bytes)
{
    gLimit.store(bytes);
}

uint64_t zxkMemoryLimit()
{
    return gLimit.load();
}

uint32_t zxkMemoryRefusals()
{
    return gRefused.load();
}

void zxkResetPeak()
{
    gPeak.store(gBytes.load());
}

ZxkLive zxkLive()
{
    ZxkLive live{};
    live.blocks = gBlocks.load();
    live.bytes = gBytes.load();
    live.peakBytes = gPeak.load();
    live.handles = gHandles.load();
    live.bitmaps = gBitmaps.load();
    return live;
}
