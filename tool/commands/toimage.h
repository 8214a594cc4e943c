// The body that `load` and `raw` share: the module's image of FILE into a
// PNG or PAM file (or, with --discard, into nothing).
#pragma once

#include <string>

#include "base/args.h"
#include "input/inputfile.h"
#include "sinks/imagefile.h"
#include "sources/moduleimage.h"

// The kind of file OUT is to be: --to png|pam, else OUT's extension; "-"
// (standard output) has none, so it needs --to. IMAGE_NONE with no --to
// and no extension, for the caller to refuse or to read otherwise (a
// folder). False, with *status after the usage error, for a wrong --to
// or one that OUT's extension gainsays.
bool imageOutKind(const std::string& command, const Args& args, const std::string& out,
                  ImageKind* kind, int* status);
// The usage error for an OUT of no kind (`orElse`: what else OUT may be).
int imageOutMissing(const std::string& command, const std::string& out, const char* orElse);

// Refuses an image the memory limit or OUT's writer cannot take, then wires
// the source to the sink and says what it did; returns the exit status.
int loadToImage(const InputFile& input, const std::string& out, ImageKind kind,
                const FltFileInfo& info, const ImageRequest& request);
