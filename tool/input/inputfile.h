// FILE as a person named it and the path the tool opens for it: its spooled
// copy where FILE is a pipe, a FIFO or standard input, else the name. Made
// once where a command opens FILE; sources open `path` and reports name `name`.
#pragma once

#include <string>

#include "input.h"

struct InputFile {
    std::string name;
    std::string path;
};

// 0, or the exit status after the failure line of the spooling.
inline int openInput(const std::string& name, InputFile* in)
{
    int status = spoolInput(name);
    if (status != 0)
        return status;
    in->name = name;
    in->path = inputPath(name);
    return 0;
}
