/*
 * Seeks and reads through each platform's large-offset calls; every function here moves the
 * stream's own position.
 */
#include "base/files.h"

bool fileSeek(FILE* file, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, (int64_t)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

// Leaves the stream at its end, so a later read must seek first.
uint64_t fileLength(FILE* file)
{
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return 0;
    int64_t at = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return 0;
    int64_t at = (int64_t)ftello(file);
#endif
    return at < 0 ? 0 : (uint64_t)at;
}

size_t fileReadAt(FILE* file, uint64_t offset, void* into, size_t count)
{
    if (!fileSeek(file, offset))
        return 0;
    return std::fread(into, 1, count, file);
}
