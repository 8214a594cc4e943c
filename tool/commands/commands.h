// The subcommands. Each reads its options, opens a source and a sink, wires
// one to the other and says what happened; it knows nothing of a format's
// bytes. Each returns the exit status: 0 done, 1 a failure the module or a
// file reported, 2 a usage error.
#pragma once

#include <string>

#include "base/args.h"
#include "pipeline/pipeline.h"

int runInfo(const Args& args);
int runLoad(const Args& args);
int runRaw(const Args& args);
int runSave(const Args& args);
int runDeletePage(const Args& args);

// Prints the problem and the command's usage line on standard error; returns 2.
int usageError(const std::string& command, const std::string& problem);
