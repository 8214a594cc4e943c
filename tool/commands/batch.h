// load and save over many files: FILE... --out-dir DIR runs the one-file
// command once a file, OUT named after FILE, on -j N threads.
#pragma once

#include <string>

#include "base/args.h"

// How a command names the OUT of a FILE in DIR: the extension for the
// options given, or "" with *problem set when the options make none.
using OutExtension = std::string (*)(const Args& args, std::string* problem);

// Runs the one-file `run` of load, save or delete-page as one request of
// that kind, whose record --json prints (report/request.h).
int runRecorded(const std::string& command, const Args& args, int (*run)(const Args&));

// Whether the arguments ask for a batch: --out-dir given.
bool isBatch(const Args& args);

// Runs `run` once a positional FILE with positional {FILE, DIR/NAME.EXT} and
// the other options as given. Exit status: 2 for a usage error before any
// file, 1 when any file failed (each failure named, the others done), else 0.
int runBatchCommand(const std::string& command, const Args& args, int (*run)(const Args&),
                    OutExtension extension);
