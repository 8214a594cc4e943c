// The bodies of `load` for what the module does not read in an icon or
// cursor file: a PNG-stored page, and every page of a file at once.
#pragma once

#include <string>

#include "input/inputfile.h"
#include "icons/directory.h"
#include "report/formats.h"
#include "sources/moduleimage.h"

// A PNG-stored page into OUT: a .png OUT gets the stored bytes as they are;
// a PAM, a band or --discard gets the page decoded with its alpha. `info`
// is the module's answer (its page count). Returns the exit status.
int loadPngPage(const InputFile& input, const std::string& out, ImageKind kind,
                const FltFileInfo& info, const ImageRequest& request);

// Every page of FILE into `folder`, a PNG file each named by page number and
// size, with one status line each; a page that cannot be written gets its
// failure line and the others go on. Returns the exit status.
int loadEveryPage(const InputFile& input, const std::string& folder, const ImageRequest& request);
