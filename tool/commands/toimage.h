// The body that `load` and `raw` share: the module's image of FILE into a
// PNG or PAM file (or, with --discard, into nothing).
#pragma once

#include <string>

#include "input/inputfile.h"
#include "sinks/imagefile.h"
#include "sources/moduleimage.h"

// Refuses an image the memory limit or OUT's writer cannot take, then wires
// the source to the sink and says what it did; returns the exit status.
int loadToImage(const InputFile& input, const std::string& out, ImageKind kind,
                const FltFileInfo& info, const ImageRequest& request);
