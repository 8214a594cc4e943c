// Files over the operating system's low-level I/O (POSIX, or the C
// runtime's on Windows), with one buffer a handle. The module hands over a
// write per run-length code and a read per header, so the buffer keeps a
// save or a load to a few system calls per block. Reads, writes, seeks, the
// 0-byte cut and close all see one coherent file.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "internal.h"

namespace {

// ---- The operating system ------------------------------------------------------

#ifdef _WIN32
int sysOpen(const char* name, int mode)
{
    int flags = (mode & 3) == KRN_OPEN_READ_WRITE ? _O_RDWR : (mode & 3) == 1 ? _O_WRONLY : _O_RDONLY;
    if (mode & KRN_OPEN_CREATE)
        flags |= _O_CREAT | _O_TRUNC;
    return _open(name, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long sysRead(int fd, uint8_t* buffer, uint32_t count)
{
    return _read(fd, buffer, count);
}
long sysWrite(int fd, const uint8_t* buffer, uint32_t count)
{
    return _write(fd, buffer, count);
}
long sysSeek(int fd, long offset, int whence)
{
    return _lseek(fd, offset, whence);
}
bool sysTruncate(int fd, long length)
{
    return _chsize(fd, length) == 0;
}
void sysClose(int fd)
{
    _close(fd);
}
#else
int sysOpen(const char* name, int mode)
{
    int flags = (mode & 3) == KRN_OPEN_READ_WRITE ? O_RDWR : (mode & 3) == 1 ? O_WRONLY : O_RDONLY;
    // Creating also empties an existing file, so that a save never leaves the
    // stale tail of an older, longer file behind it.
    if (mode & KRN_OPEN_CREATE)
        flags |= O_CREAT | O_TRUNC;
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC, 0644);  // rw-r--r--, less the umask
    } while (fd < 0 && errno == EINTR);
    // A directory opens read only here, not on Windows; it is no file to read.
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}
long sysRead(int fd, uint8_t* buffer, uint32_t count)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    return (long)got;
}
long sysWrite(int fd, const uint8_t* buffer, uint32_t count)
{
    ssize_t put;
    do {
        put = ::write(fd, buffer, count);
    } while (put < 0 && errno == EINTR);
    return (long)put;
}
long sysSeek(int fd, long offset, int whence)
{
    return (long)::lseek(fd, (off_t)offset, whence);
}
bool sysTruncate(int fd, long length)
{
    return ::ftruncate(fd, (off_t)length) == 0;
}
void sysClose(int fd)
{
    ::close(fd);
}
#endif

// ---- Handles -------------------------------------------------------------------

constexpr uint32_t BUFFER_BYTES = 64 * 1024;
constexpr uint32_t SMALL_REFILL = 4096;
constexpr uint32_t DIRECT_READ_BYTES = BUFFER_BYTES / 4;  // refill after a jump: a header, a directory entry
constexpr int32_t MAX_HANDLES = 1024;
constexpr int32_t FIRST_HANDLE = 100;

enum BufferState { BUFFER_EMPTY, BUFFER_READ, BUFFER_WRITE };

struct File {
    int fd;
    bool inUse;
    bool writable;
    BufferState state;
    long position;     // where the caller stands
    long osPosition;   // where the system's descriptor stands, -1 when unknown
    long bufferStart;  // file offset of buffer[0]
    uint32_t bufferBytes;
    uint8_t* buffer;
};

std::mutex gTableLock;
File gFiles[MAX_HANDLES];
std::atomic<int32_t> gHandles{0};

File* fileOf(int32_t handle)
{
    int32_t index = handle - FIRST_HANDLE;
    if (index < 0 || index >= MAX_HANDLES)
        return nullptr;
    File* f = &gFiles[index];
    return f->inUse ? f : nullptr;
}

bool seekOs(File* f, long at)
{
    if (f->osPosition == at)
        return true;
    if (sysSeek(f->fd, at, SEEK_SET) != at) {
        f->osPosition = -1;
        return false;
    }
    f->osPosition = at;
    return true;
}

// Writes count bytes at `at`; the number written, -1 when none.
long writeAt(File* f, long at, const uint8_t* bytes, uint32_t count)
{
    if (!seekOs(f, at))
        return -1;
    uint32_t done = 0;
    while (done < count) {
        long put = sysWrite(f->fd, bytes + done, count - done);
        if (put <= 0)
            break;
        done += (uint32_t)put;
    }
    f->osPosition = done > 0 ? at + (long)done : -1;
    return done > 0 || count == 0 ? (long)done : -1;
}

// Reads up to count bytes at `at`; the number read, -1 on an error.
long readAt(File* f, long at, uint8_t* bytes, uint32_t count)
{
    if (!seekOs(f, at))
        return -1;
    uint32_t done = 0;
    while (done < count) {
        long got = sysRead(f->fd, bytes + done, count - done);
        if (got < 0) {
            f->osPosition = -1;
            return done > 0 ? (long)done : -1;
        }
        if (got == 0)
            break;
        done += (uint32_t)got;
    }
    f->osPosition = at + (long)done;
    return (long)done;
}

// Hands pending writes to the system; false when they did not all go.
bool flush(File* f)
{
    if (f->state != BUFFER_WRITE) {
        f->state = BUFFER_EMPTY;
        return true;
    }
    uint32_t pending = f->bufferBytes;
    long put = writeAt(f, f->bufferStart, f->buffer, pending);
    f->state = BUFFER_EMPTY;
    f->bufferBytes = 0;
    return put == (long)pending;
}

int32_t fileRead(File* f, uint8_t* out, uint32_t count)
{
    if (f->state == BUFFER_WRITE && !flush(f))
        return -1;
    uint32_t done = 0;
    while (done < count) {
        if (f->state == BUFFER_READ && f->position >= f->bufferStart &&
            f->position < f->bufferStart + (long)f->bufferBytes) {
            uint32_t at = (uint32_t)(f->position - f->bufferStart);
            uint32_t n = f->bufferBytes - at;
            if (n > count - done)
                n = count - done;
            std::memcpy(out + done, f->buffer + at, n);
            done += n;
            f->position += (long)n;
            continue;
        }
        uint32_t left = count - done;
        if (left >= DIRECT_READ_BYTES) {
            // Large reads go straight into the caller's memory: the row
            // reader's block is as large as ours, and a copy through ours
            // would double the bytes moved.
            long got = readAt(f, f->position, out + done, left);
            if (got < 0)
                return done > 0 ? (int32_t)done : -1;
            done += (uint32_t)got;
            f->position += got;
            break;
        }
        bool sequential = f->state == BUFFER_READ && f->position == f->bufferStart + (long)f->bufferBytes;
        uint32_t want = sequential || left > SMALL_REFILL ? BUFFER_BYTES : SMALL_REFILL;
        long got = readAt(f, f->position, f->buffer, want);
        if (got <= 0) {
            f->state = BUFFER_EMPTY;
            if (got < 0 && done == 0)
                return -1;
            break;
        }
        f->state = BUFFER_READ;
        f->bufferStart = f->position;
        f->bufferBytes = (uint32_t)got;
    }
    return (int32_t)done;
}

// Whether count bytes written at the position continue the pending writes
// and fit the buffer.
bool continuesPending(const File* f, uint32_t count)
{
    return f->state == BUFFER_WRITE && f->position == f->bufferStart + (long)f->bufferBytes &&
           count <= BUFFER_BYTES - f->bufferBytes;
}

// Adds to the pending writes; most are a code or a pad byte, too small for a call.
int32_t appendPending(File* f, const uint8_t* bytes, uint32_t count)
{
    uint8_t* to = f->buffer + f->bufferBytes;
    if (count <= 4) {
        for (uint32_t i = 0; i < count; ++i)
            to[i] = bytes[i];
    } else {
        std::memcpy(to, bytes, count);
    }
    f->bufferBytes += count;
    f->position += (long)count;
    return (int32_t)count;
}

int32_t fileWrite(File* f, const uint8_t* bytes, uint32_t count)
{
    if (f->state == BUFFER_READ)
        f->state = BUFFER_EMPTY;
    if (!continuesPending(f, count)) {
        if (!flush(f))
            return -1;
        if (count >= BUFFER_BYTES) {
            long put = writeAt(f, f->position, bytes, count);
            if (put < 0)
                return -1;
            f->position += put;
            return (int32_t)put;
        }
        f->state = BUFFER_WRITE;
        f->bufferStart = f->position;
        f->bufferBytes = 0;
    }
    return appendPending(f, bytes, count);
}

}  // namespace

int32_t zxkLiveHandles()
{
    return gHandles.load();
}

int32_t ZXAPI krnFileOpen(const char* fileName, int32_t mode, int32_t permission)
{
    (void)permission;  // a created file is always readable and writable by its owner
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_FILE_OPEN, &kind, &value) || fileName == nullptr)
        return -1;
    uint8_t* buffer = (uint8_t*)std::malloc(BUFFER_BYTES);
    if (buffer == nullptr)
        return -1;
    int fd = sysOpen(fileName, mode);
    if (fd < 0) {
        std::free(buffer);
        return -1;
    }
    std::lock_guard<std::mutex> hold(gTableLock);
    for (int32_t i = 0; i < MAX_HANDLES; ++i) {
        File* f = &gFiles[i];
        if (f->inUse)
            continue;
        *f = File{};
        f->fd = fd;
        f->inUse = true;
        f->writable = (mode & 3) != KRN_OPEN_READ;
        f->osPosition = 0;
        f->buffer = buffer;
        gHandles.fetch_add(1);
        return FIRST_HANDLE + i;
    }
    sysClose(fd);
    std::free(buffer);
    return -1;
}

int32_t ZXAPI krnFileClose(int32_t file)
{
    zxkCount(ZXK_FILE_CLOSE);  // closing cannot be made to fail
    File* f = fileOf(file);
    if (f == nullptr)
        return -1;
    bool flushed = flush(f);
    sysClose(f->fd);
    std::free(f->buffer);
    std::lock_guard<std::mutex> hold(gTableLock);
    *f = File{};
    gHandles.fetch_sub(1);
    return flushed ? 1 : -1;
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
    File* f = fileOf(file);
    if (f == nullptr || (buffer == nullptr && count > 0))
        return -1;
    if (count > INT32_MAX)
        count = INT32_MAX;
    return fileRead(f, (uint8_t*)buffer, count);
}

int32_t ZXAPI krnFileWrite(int32_t file, const void* buffer, uint32_t count)
{
    zxkCrashPoint();
    ZxkFaultKind kind;
    int32_t value = 0;
    bool faulted = zxkCallFails(ZXK_FILE_WRITE, &kind, &value);
    File* f = fileOf(file);
    // The common case, a small write that continues the pending ones: a code,
    // a pad byte, a header field.
    if (!faulted && f != nullptr && buffer != nullptr && count != 0 && continuesPending(f, count))
        return appendPending(f, (const uint8_t*)buffer, count);
    if (f == nullptr || !f->writable)
        return -1;
    if (faulted) {
        if (kind != ZXK_FAULT_SHORT || count == 0)
            return 0;
        count = (uint32_t)value >= count ? 0 : count - (uint32_t)value;
        if (count == 0)
            return 0;
    } else if (count == 0) {
        // A write of nothing cuts the file at the current position.
        if (!flush(f) || !sysTruncate(f->fd, f->position))
            return -1;
        return 0;
    }
    if (buffer == nullptr)
        return -1;
    if (count > INT32_MAX)
        count = INT32_MAX;
    return fileWrite(f, (const uint8_t*)buffer, count);
}

int32_t ZXAPI krnFileSeek(int32_t file, int32_t offset, int32_t origin)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_FILE_SEEK, &kind, &value))
        return -1;
    File* f = fileOf(file);
    if (f == nullptr)
        return -1;
    long base;
    if (origin == KRN_SEEK_SET) {
        base = 0;
    } else if (origin == KRN_SEEK_CUR) {
        base = f->position;
    } else if (origin == KRN_SEEK_END) {
        if (!flush(f))
            return -1;
        base = sysSeek(f->fd, 0, SEEK_END);
        f->osPosition = base;
        if (base < 0)
            return -1;
    } else {
        return -1;
    }
    int64_t at = (int64_t)base + offset;
    if (at < 0 || at > INT32_MAX)
        return -1;
    f->position = (long)at;
    return (int32_t)at;
}
