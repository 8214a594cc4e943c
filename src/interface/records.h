// The kernel's records, at the byte offsets the kernel lays them out: one
// definition, the public header's, whose checks of every offset run in each
// file that includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/codes.h"
#include "zxbmp.h"
