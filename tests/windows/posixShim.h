// Forced into the test sources of the Windows build: the POSIX spellings
// that the tests use, over the C runtime's.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <io.h>

// POSIX mkdir takes a mode; Windows directories have none.
inline int mkdir(const char* path, int)
{
    return _mkdir(path);
}

inline char* mkdtemp(char* pattern)
{
    if (_mktemp(pattern) == nullptr || _mkdir(pattern) != 0)
        return nullptr;
    return pattern;
}
#endif
