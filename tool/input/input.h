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
