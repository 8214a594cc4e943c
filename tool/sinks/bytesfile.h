// Bytes that go to OUT as they are, atomically: a PNG-stored icon page, say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// FLT_SUCCESS, or a code with *problem; a failure leaves OUT as it was.
int32_t writeBytesFile(const std::string& out, const uint8_t* bytes, size_t count,
                       std::string* problem);
