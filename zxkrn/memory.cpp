// Memory for the module, with accounting of every live block, and the
// limit on what blocks and bitmap storage may hold together.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// Each block carries its size in front, padded to keep malloc's alignment.
constexpr uint32_t BLOCK_HEADER = 16;
constexpr uint8_t FILL_PATTERN = 0xA5;

std::atomic<int32_t> gBlocks{0};
std::atomic<uint32_t> gBytes{0};
std::atomic<uint32_t> gPeak{0};
std::atomic<int32_t> gPattern{1};

// Bytes held by blocks and bitmap storage together. A 32-bit process holds
// less than 4 GiB, so the count fits 32 bits; the limit may be larger.
std::atomic<uint32_t> gHeld{0};
std::atomic<uint64_t> gLimit{ZXK_DEFAULT_MEMORY_LIMIT};
std::atomic<uint32_t> gRefused{0};

}  // namespace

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

void* ZXAPI krnMemAlloc(uint32_t size)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_MEM_ALLOC, &kind, &value))
        return nullptr;
    if (size > UINT32_MAX - BLOCK_HEADER)
        return nullptr;
    if (!zxkReserveMemory(size))
        return nullptr;
    uint8_t* raw = (uint8_t*)std::malloc(size + BLOCK_HEADER);
    if (raw == nullptr) {
        zxkReleaseMemory(size);
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    uint8_t* block = raw + BLOCK_HEADER;
    if (gPattern.load(std::memory_order_relaxed))
        std::memset(block, FILL_PATTERN, size);
    gBlocks.fetch_add(1);
    uint32_t now = gBytes.fetch_add(size) + size;
    uint32_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void ZXAPI krnMemFree(void* block)
{
    zxkCount(ZXK_MEM_FREE);  // freeing cannot fail; counted only
    if (block == nullptr)
        return;
    uint8_t* raw = (uint8_t*)block - BLOCK_HEADER;
    uint32_t size;
    std::memcpy(&size, raw, sizeof size);
    gBlocks.fetch_sub(1);
    gBytes.fetch_sub(size);
    zxkReleaseMemory(size);
    std::free(raw);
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

void zxkSetAllocPattern(int32_t on)
{
    gPattern.store(on != 0);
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
    live.handles = zxkLiveHandles();
    live.bitmaps = zxkLiveBitmaps();
    return live;
}
