// Colour quantisation for the row source: a palette of at most 2^bpp colours
// for an image that has more.
#pragma once

#include <cstdint>

#include "interface/records.h"

// A set of pixels of about one colour: how many, and the sums of their
// channels, so that the set's mean colour keeps full precision.
struct QuantBin {
    uint64_t count;
    uint64_t sumRed;
    uint64_t sumGreen;
    uint64_t sumBlue;
};

// Chooses at most paletteSize colours for the bins (each with a count above
// 0) and the palette entry each bin takes (assignment[i] for bins[i], its
// nearest entry). Entries past the colours chosen are left zero. Returns the
// number of colours chosen, or FLT_ERR_NOMEM.
int32_t zxkQuantise(const QuantBin* bins, uint32_t binCount, uint32_t paletteSize,
                    PaletteEntry* palette, uint8_t* assignment);
