// Files over the operating system's low-level I/O. A handle is the
// descriptor itself; open handles are counted.
#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace {

std::atomic<int32_t> gHandles{0};

int openFlags(int32_t mode)
{
    int flags = (mode & 3) == KRN_OPEN_READ_WRITE ? O_RDWR : (mode & 3) == 1 ? O_WRONLY : O_RDONLY;
    // Creating also empties an existing file, so that a save never leaves the
    // stale tail of an older, longer file behind it.
    if (mode & KRN_OPEN_CREATE)
        flags |= O_CREAT | O_TRUNC;
    return flags | O_CLOEXEC;
}

// Transfers until done, the end of the file or an error.
int32_t readAll(int fd, uint8_t* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd, buffer + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done > 0 ? (int32_t)done : -1;
        if (got == 0)
            break;
        done += (uint32_t)got;
    }
    return (int32_t)done;
}

int32_t writeAll(int fd, const uint8_t* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = ::write(fd, buffer + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return done > 0 ? (int32_t)done : -1;
        done += (uint32_t)put;
    }
    return (int32_t)done;
}

}  // namespace

int32_t zxkLiveHandles()
{
    return gHandles.load();
}

int32_t ZXAPI krnFileOpen(const char* fileName, int32_t mode, int32_t permission)
{
    (void)permission;  // a created file is always rw-r--r-- (less the umask), never write-only
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_FILE_OPEN, &kind, &value))
        return -1;
    if (fileName == nullptr)
        return -1;
    int fd;
    do {
        fd = ::open(fileName, openFlags(mode), 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    gHandles.fetch_add(1);
    return fd;
}

int32_t ZXAPI krnFileClose(int32_t file)
{
    ZxkFaultKind kind;
    int32_t value;
    zxkCallFails(ZXK_FILE_CLOSE, &kind, &value);  // closing cannot be made to fail
    if (file < 0 || ::close(file) != 0)
        return -1;
    gHandles.fetch_sub(1);
    return 1;
}

int32_t ZXAPI krnFileRead(int32_t file, void* buffer, uint32_t count)
{
    ZxkFaultKind kind;
    int32_t value = 0;
    if (zxkCallFails(ZXK_FILE_READ, &kind, &value)) {
        if (kind != ZXK_FAULT_SHORT)
            return 0;
        count = (uint32_t)value >= count ? 0 : count - (uint32_t)value;
    }
    if (count > INT32_MAX)
        count = INT32_MAX;
    return readAll(file, (uint8_t*)buffer, count);
}

int32_t ZXAPI krnFileWrite(int32_t file, const void* buffer, uint32_t count)
{
    ZxkFaultKind kind;
    int32_t value = 0;
    if (zxkCallFails(ZXK_FILE_WRITE, &kind, &value)) {
        if (kind != ZXK_FAULT_SHORT || count == 0)
            return 0;
        count = (uint32_t)value >= count ? 0 : count - (uint32_t)value;
        if (count == 0)
            return 0;
    } else if (count == 0) {
        // A write of nothing cuts the file at the current position.
        off_t here = ::lseek(file, 0, SEEK_CUR);
        if (here < 0 || ::ftruncate(file, here) != 0)
            return -1;
        return 0;
    }
    if (count > INT32_MAX)
        count = INT32_MAX;
    return writeAll(file, (const uint8_t*)buffer, count);
}

int32_t ZXAPI krnFileSeek(int32_t file, int32_t offset, int32_t origin)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_FILE_SEEK, &kind, &value))
        return -1;
    int whence = origin == KRN_SEEK_SET ? SEEK_SET : origin == KRN_SEEK_CUR ? SEEK_CUR
               : origin == KRN_SEEK_END ? SEEK_END : -1;
    if (whence < 0)
        return -1;
    off_t at = ::lseek(file, (off_t)offset, whence);
    if (at < 0 || at > INT32_MAX)
        return -1;
    return (int32_t)at;
}
