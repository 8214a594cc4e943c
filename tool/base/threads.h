// The threads a job may start of its own. A batch runs -j N jobs at once;
// were each PNG writer in them to start its usual eight deflate threads as
// well, N jobs would start 8N. A job of a batch that runs beside others
// therefore gives its PNG writers one thread each: the batch's N threads
// are then the whole of it, and a lone job (or a batch of -j 1) keeps the
// writer's own threads.
#pragma once

#include <cstdint>

#include "png/pngwrite.h"

// 0: the writer's own choice; else the most threads a PNG writer of this
// thread's job starts. Set by the batch on each of its threads.
inline thread_local uint32_t tJobPngThreads = 0;

// The PNG writer's options for a writer on this thread.
inline PngWriteOptions jobPngWriteOptions()
{
    PngWriteOptions options{};
    options.deflate.threads = tJobPngThreads;
    return options;
}
