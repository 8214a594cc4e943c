// Memory for the module: every block counted live and held under the limit
// that it shares with bitmap storage.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "accounting.h"
#include "internal.h"

namespace {

// Each block carries its size in front, padded to keep malloc's alignment.
constexpr uint32_t BLOCK_HEADER = 16;
constexpr uint8_t FILL_PATTERN = 0xA5;

std::atomic<int32_t> gPattern{1};

}  // namespace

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
    zxkBlockCounted(size);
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
    zxkBlockUncounted(size);
    zxkReleaseMemory(size);
    std::free(raw);
}

void zxkSetAllocPattern(int32_t on)
{
    gPattern.store(on != 0);
}
