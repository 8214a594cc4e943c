// Runs a shell command for a test that asks another program (a decoder, a
// checker) about a file: the command's standard output and exit status, -1
// when it did not start or did not exit. POSIX hosts only.
#pragma once

#ifndef _WIN32
#include <cstdio>
#include <string>

#include <sys/wait.h>

inline int runCommand(const std::string& command, std::string* output)
{
    output->clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, got);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
