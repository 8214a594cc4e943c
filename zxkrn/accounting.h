// What is live, for tests that prove nothing is left, and the memory limit
// that blocks and bitmap storage share. The services count here what they
// make and give back; the counts are read here, so no service asks another.
#pragma once

#include <cstdint>

void zxkBlockCounted(uint32_t bytes);
void zxkBlockUncounted(uint32_t bytes);
void zxkHandleCounted(int32_t delta);
// Also for bitmaps the kernel sets up for itself (the row source).
void zxkBitmapCounted(int32_t delta);

// True when `bytes` more fit under the limit, and then counted as held until
// released.
bool zxkReserveMemory(uint64_t bytes);
void zxkReleaseMemory(uint64_t bytes);
