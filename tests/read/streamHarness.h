// A file opened for a test and a read block over it, as one row-reading pass
// has them.
#pragma once

#include "kernel/services.h"
#include "read/readHarness.h"
#include "read/readbuffer.h"

struct OpenStream {
    TempFile file;
    int32_t handle;
    Bytes block;
    ReadBuffer rb;

    OpenStream(const Bytes& bytes, int32_t blockBytes)
        : file(bytes), block((size_t)blockBytes)
    {
        handle = krnFileOpen(file.path.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
        rb = readBufferOver(block.data(), blockBytes);
    }
    ~OpenStream() { krnFileClose(handle); }
};
