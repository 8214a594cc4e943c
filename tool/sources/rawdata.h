// Headerless pixel data: what the module must be told of it, since no
// header says it (the run-length or bit-field layout, the masks, a palette
// from a file of its own).
#pragma once

#include <cstdint>
#include <string>

#include "interface/records.h"
#include "module/module.h"

// FMT_RAW and kin for "none", "rle4", "rle8" and "bitfields"; 0 for any other.
int32_t rawFormatByName(const std::string& name);

// Three masks "R,G,B", each a number parseUnsigned takes.
bool parseMasks(const std::string& text, uint32_t masks[3]);

// A palette file: 1 to 256 entries of 4 bytes (blue, green, red and a
// reserved byte), into the picture. FLT_SUCCESS, or a code with *problem
// ("" for the code's own).
int32_t readPaletteFile(const std::string& path, RawPicture* picture, std::string* problem);
