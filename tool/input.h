// Input files that cannot be read twice. The module opens FILE once for the
// query and again for the load; a pipe, a FIFO or standard input ("-")
// would give its bytes to the first open only. Such a FILE is read once
// into a temporary file, which every later open then reads.
#pragma once

#include <cstdint>
#include <string>

// Copies a FILE that is no regular file (or "-") into a temporary file; a
// regular FILE, a folder and a missing FILE are left to the module. 0, or
// the exit status after the failure line.
int spoolInput(const std::string& name);

// The path to open for FILE: its temporary copy, or the name itself.
const char* inputPath(const std::string& name);

// Whether FILE starts with the PNG signature.
bool isPng(const std::string& name);

// Decodes a PNG FILE a row at a time (png/pngread.h) into a temporary PAM
// file, which every later open of FILE then reads: a save takes its rows a
// band at a time from there, bottom row first, as from any PAM. 0, or the
// exit status after the failure line; *spooled false when the temporary
// file could not be written (a full disk, the file size limit), and the
// caller holds the picture whole instead.
int spoolPngAsPam(const std::string& name, bool* spooled);
