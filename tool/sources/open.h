// Which source reads a file: the module's, in bands or held whole; a PNG
// read row by row through libspng; the tool's own PNM and PAM reader;
// stb_image for the other pictures (and PNG where libspng is missing). A new
// kind of input is one more branch here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input/inputfile.h"
#include "pipeline/pipeline.h"

// Opens the source of `input`: the module's when it reads the file, else
// the PNG, PNM or stb_image reader's. Where `mayStream`, a bitmap that the
// module reads uncompressed and a PNG, PNM or PAM picture are read a band at
// a time while the sink takes the image: memory then stays the same for any
// height. FLT_SUCCESS, or a code with *problem ("" for the code's own).
int32_t openSource(const InputFile& input, bool mayStream, std::unique_ptr<Source>* out,
                   std::string* problem);
