// stb_image, compiled once. Only the formats that the module does not read:
// a bitmap file must never take this road.
#include <cstring>

#include "stb.h"
#include "zxkrn.h"

namespace {

// Per thread: the jobs of a batch decode pictures at the same time.
thread_local bool gRefused = false;

// Each block keeps its size in front, for realloc; 16 bytes keep the alignment.
constexpr size_t STB_HEADER = 16;

void* stbAlloc(size_t size)
{
    if (size > UINT32_MAX - STB_HEADER) {
        gRefused = true;
        return nullptr;
    }
    uint8_t* raw = (uint8_t*)krnMemAlloc((uint32_t)(size + STB_HEADER));
    if (raw == nullptr) {
        gRefused = true;
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    return raw + STB_HEADER;
}

void stbFree(void* block)
{
    if (block != nullptr)
        krnMemFree((uint8_t*)block - STB_HEADER);
}

void* stbRealloc(void* block, size_t size)
{
    if (block == nullptr)
        return stbAlloc(size);
    size_t old;
    std::memcpy(&old, (uint8_t*)block - STB_HEADER, sizeof old);
    void* grown = stbAlloc(size);
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, block, old < size ? old : size);
    stbFree(block);
    return grown;
}

}  // namespace

void stbMemoryReset()
{
    gRefused = false;
}

bool stbMemoryFailed()
{
    return gRefused;
}

#define STBI_MALLOC(size) stbAlloc(size)
#define STBI_REALLOC(block, size) stbRealloc(block, size)
#define STBI_FREE(block) stbFree(block)

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_PNM
#include <stb_image.h>
