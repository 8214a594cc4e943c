// Which source reads a file: the module's, in bands or held whole; the
// tool's own PNM and PAM reader; stb_image for the other pictures. A new
// kind of input (a PNG read row by row, say) is one more branch here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input/inputfile.h"
#include "pipeline/pipeline.h"

// Opens the source of `input`: the module's when it reads the file, else
// the PNM reader's or stb_image's. Where `mayStream`, a bitmap that the
// module reads uncompressed and a PNM or PAM picture are read a band at a
// time while the sink takes the image: memory then stays the same for any
// height. FLT_SUCCESS, or a code with *problem ("" for the code's own).
int32_t openSource(const InputFile& input, bool mayStream, std::unique_ptr<Source>* out,
                   std::string* problem);
