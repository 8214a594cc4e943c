// Run-length decoding of 8-bit and 4-bit pixel data, one stored row a call.
#pragma once

#include <cstdint>

#include "read/readbuffer.h"

// What a row leaves to the rows after it; all 0 when a pass begins.
struct RleRowState {
    int32_t endOfBitmap;  // 1 once the end-of-bitmap code was read: every later row is blank
    int32_t carryColumn;  // column the next decoded row starts at, after a delta downwards
    int32_t skipRows;     // rows still to hand over blank before decoding resumes
};

// Decode one row of stride bytes (columns are bytes for 8-bit data, pixels
// for 4-bit data). They never fail: input that ends reads as end-of-row
// codes, and nothing is written beyond stride bytes.
void decodeRle8Row(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                   RleRowState* state);
void decodeRle4Row(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                   RleRowState* state);

// decodeRle4Row with the SSE2 loop for codes of the module's own kind
// (`wide`, which needs SSE2) or without it, as a processor without SSE2
// decodes. The rows are the same either way.
void decodeRle4RowSteps(uint8_t* row, uint32_t stride, int32_t file, ReadBuffer* rb,
                        RleRowState* state, bool wide);
