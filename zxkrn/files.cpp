// Files over the operating system's low-level I/O (POSIX, or the C
// runtime's on Windows), with one buffer a handle. The module hands over a
// write per run-length code and a read per header, so the buffer keeps a
// save or a load to a few system calls per block. Reads, writes, seeks, the
// 0-byte cut and close all see one coherent file.
//
// Offsets are 64-bit inside, so a file past 2 GiB is read and written
// sequentially; a seek answers a 32-bit position and fails where that
// cannot express it. A write whose bytes cannot be stored answers fewer than
// it was given: at once, or, for bytes that were buffered, at the next write
// on the handle or at its close, which then answers -1.
#include <cerrno>
#include <climits>
#include <cstddef>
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

#include "accounting.h"
#include "internal.h"

namespace {

// ---- The operating system ------------------------------------------------------

#ifdef _WIN32
int sysOpen(const char* name, int mode)
{
    int flags = (mode & 3) == KRN_OPEN_READ_WRITE ? _O_RDWR
                : (mode & 3) == 1                 ? _O_WRONLY
                                                  : _O_RDONLY;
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
int64_t sysSeek(int fd, int64_t offset, int whence)
{
    return _lseeki64(fd, offset, whence);
}
bool sysTruncate(int fd, int64_t length)
{
    return _chsize_s(fd, length) == 0;
}
void sysClose(int fd)
{
    _close(fd);
}
#else
static_assert(sizeof(off_t) == 8, "ZXKRN is built with 64-bit file offsets");

int sysOpen(const char* name, int mode)
{
    int flags = (mode & 3) == KRN_OPEN_READ_WRITE ? O_RDWR
                : (mode & 3) == 1                 ? O_WRONLY
                                                  : O_RDONLY;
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
int64_t sysSeek(int fd, int64_t offset, int whence)
{
    return (int64_t)::lseek(fd, (off_t)offset, whence);
}
bool sysTruncate(int fd, int64_t length)
{
    return ::ftruncate(fd, (off_t)length) == 0;
}
void sysClose(int fd)
{
    ::close(fd);
}
#endif

long diskWrite(int fd, const uint8_t* buffer, uint32_t count)
{
    if (!zxkHooksOff() && gZxkDiskRoom >= 0) {
        if (gZxkDiskRoom == 0) {
            errno = ENOSPC;
            return -1;
        }
        if ((int64_t)count > gZxkDiskRoom)
            count = (uint32_t)gZxkDiskRoom;
        long put = sysWrite(fd, buffer, count);
        if (put > 0)
            gZxkDiskRoom -= put;
        return put;
    }
    return sysWrite(fd, buffer, count);
}

// ---- Handles -------------------------------------------------------------------

constexpr uint32_t BUFFER_BYTES = 64 * 1024;
constexpr uint32_t SMALL_REFILL = 4096;
constexpr uint32_t DIRECT_READ_BYTES = BUFFER_BYTES / 4;  // refill after a jump: a header, a directory entry
constexpr int32_t MAX_HANDLES = 1024;
constexpr int32_t FIRST_HANDLE = 100;

enum BufferState {
    BUFFER_EMPTY,
    BUFFER_READ,
    BUFFER_WRITE
};

// What the small-write path of a handle reads and moves: while the position
// is at the end of the pending writes, the bytes from `cursor` to `end` are
// free; otherwise, and on a free or read-only handle, end is the cursor.
// A small write only moves the cursor. While a handle appends, its pending
// byte count and position follow from the cursor (fileOf).
struct Appender {
    uint8_t* cursor;
    uint8_t* end;
};

struct File {
    bool appending;  // the Appender is in use: bufferBytes and position trail it
    uint32_t bufferBytes;
    uint8_t* buffer;
    int64_t position;     // where the caller stands
    int64_t bufferStart;  // file offset of buffer[0]
    int64_t osPosition;   // where the system's descriptor stands, -1 when unknown
    BufferState state;
    int fd;
    bool inUse;
    bool writable;
    bool failed;   // bytes of a write were not stored: close answers -1
    bool unheard;  // pending writes failed to go out and no write has answered it yet
};

std::mutex gTableLock;
File gFiles[MAX_HANDLES];
// Named for the small-write path below, which reads it by that name.
__attribute__((used)) Appender gAppenders[MAX_HANDLES] asm("zxkAppenders");
static_assert(sizeof(Appender) == 8 && offsetof(Appender, end) == 4 && MAX_HANDLES == 1024 &&
                  FIRST_HANDLE == 100,
              "the small-write path below is written for this layout");

File* fileOf(int32_t handle)
{
    uint32_t index = (uint32_t)(handle - FIRST_HANDLE);
    if (index >= (uint32_t)MAX_HANDLES)
        return nullptr;
    File* f = &gFiles[index];
    if (!f->inUse)
        return nullptr;
    if (f->appending) {
        f->bufferBytes = (uint32_t)(gAppenders[index].cursor - f->buffer);
        f->position = f->bufferStart + f->bufferBytes;
    }
    return f;
}

// Opens or closes the small-write path after anything but a small write.
void settle(File* f)
{
    Appender* a = &gAppenders[f - gFiles];
    f->appending = f->state == BUFFER_WRITE && !f->unheard &&
                   f->position == f->bufferStart + (int64_t)f->bufferBytes;
    a->cursor = f->appending ? f->buffer + f->bufferBytes : nullptr;
    a->end = f->appending ? f->buffer + BUFFER_BYTES : nullptr;
}

bool seekOs(File* f, int64_t at)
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
long writeAt(File* f, int64_t at, const uint8_t* bytes, uint32_t count)
{
    if (!seekOs(f, at))
        return -1;
    uint32_t done = 0;
    while (done < count) {
        long put = diskWrite(f->fd, bytes + done, count - done);
        if (put <= 0)
            break;
        done += (uint32_t)put;
    }
    f->osPosition = done > 0 ? at + (int64_t)done : -1;
    return done > 0 || count == 0 ? (long)done : -1;
}

// Reads up to count bytes at `at`; the number read, -1 on an error.
long readAt(File* f, int64_t at, uint8_t* bytes, uint32_t count)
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
    f->osPosition = at + (int64_t)done;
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
    if (put == (long)pending)
        return true;
    f->failed = true;
    f->unheard = true;
    return false;
}

// Reads go on after pending writes failed to go out: the loss is the
// writer's to hear, at its next write and at the close.
int32_t fileRead(File* f, uint8_t* out, uint32_t count)
{
    if (f->state == BUFFER_WRITE)
        flush(f);
    uint32_t done = 0;
    while (done < count) {
        if (f->state == BUFFER_READ && f->position >= f->bufferStart &&
            f->position < f->bufferStart + (int64_t)f->bufferBytes) {
            uint32_t at = (uint32_t)(f->position - f->bufferStart);
            uint32_t n = f->bufferBytes - at;
            if (n > count - done)
                n = count - done;
            std::memcpy(out + done, f->buffer + at, n);
            done += n;
            f->position += n;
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
        bool sequential = f->state == BUFFER_READ && f->position == f->bufferStart + (int64_t)f->bufferBytes;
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

// Any write but the small one that fits behind the pending ones.
int32_t fileWrite(File* f, const uint8_t* bytes, uint32_t count)
{
    if (f->state == BUFFER_READ)
        f->state = BUFFER_EMPTY;
    bool continues = f->state == BUFFER_WRITE &&
                     f->position == f->bufferStart + (int64_t)f->bufferBytes &&
                     count <= BUFFER_BYTES - f->bufferBytes;
    if (!continues) {
        if (!flush(f))
            return -1;
        if (count >= BUFFER_BYTES) {
            long put = writeAt(f, f->position, bytes, count);
            if (put != (long)count)
                f->failed = true;
            if (put < 0)
                return -1;
            f->position += put;
            return (int32_t)put;
        }
        f->state = BUFFER_WRITE;
        f->bufferStart = f->position;
        f->bufferBytes = 0;
    }
    std::memcpy(f->buffer + f->bufferBytes, bytes, count);
    f->bufferBytes += count;
    f->position += count;
    return (int32_t)count;
}

// A write of nothing cuts the file at the current position.
int32_t fileCut(File* f)
{
    if (!flush(f))
        return -1;
    if (!sysTruncate(f->fd, f->position)) {
        f->failed = true;
        return -1;
    }
    return 0;
}

// Every write but the small one: a fault armed for this call decides first.
int32_t slowWrite(File* f, const uint8_t* bytes, uint32_t count, bool faulted,
                  ZxkFaultKind kind, int32_t value)
{
    if (faulted && kind == ZXK_FAULT_FULL) {
        // What came before this write still fits on the disk.
        flush(f);
        gZxkDiskRoom = value > 0 ? value : 0;
        faulted = false;
    }
    if (faulted) {
        // The bytes that the fault keeps from the disk are lost to the file;
        // later writes go on as usual.
        f->failed = true;
        if (kind != ZXK_FAULT_SHORT || count == 0)
            return count == 0 ? -1 : 0;
        count = (uint32_t)value >= count ? 0 : count - (uint32_t)value;
        if (count == 0)
            return 0;
    }
    if (count == 0)
        return fileCut(f);
    return fileWrite(f, bytes, count);
}

}  // namespace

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
        gAppenders[i] = Appender{};
        f->fd = fd;
        f->inUse = true;
        f->writable = (mode & 3) != KRN_OPEN_READ;
        f->osPosition = 0;
        f->buffer = buffer;
        zxkHandleCounted(+1);
        return FIRST_HANDLE + i;
    }
    sysClose(fd);
    std::free(buffer);
    return -1;
}

int32_t ZXAPI krnFileClose(int32_t file)
{
    // A fault only changes the answer: the handle is closed all the same.
    ZxkFaultKind kind;
    int32_t value;
    bool faulted = zxkCallFails(ZXK_FILE_CLOSE, &kind, &value) && kind == ZXK_FAULT_CODE;
    File* f = fileOf(file);
    if (f == nullptr)
        return -1;
    flush(f);
    bool failed = f->failed;
    f->appending = false;
    gAppenders[f - gFiles] = Appender{};
    sysClose(f->fd);
    std::free(f->buffer);
    std::lock_guard<std::mutex> hold(gTableLock);
    *f = File{};
    zxkHandleCounted(-1);
    if (faulted)
        return value;
    return failed ? -1 : 0;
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
    int32_t got = fileRead(f, (uint8_t*)buffer, count);
    settle(f);
    return got;
}

// On 32-bit x86 ELF with g++ the small-write path is written out below.
#if defined(__i386__) && defined(__ELF__) && defined(__PIC__) && defined(__GNUC__) && !defined(__clang__)
#define WRITE_PATH_IN_ASSEMBLY 1
#endif

// The usual calling convention for the slow path, which the small-write
// path jumps to: no compiler may pass its arguments in registers.
#if defined(__clang__)
#define PLAIN_CALL __attribute__((noinline, used))
#else
#define PLAIN_CALL __attribute__((noipa, used))
#endif
// The copy of the other small writes takes the destination, the bytes and
// their count in eax, edx and ecx, where the written-out path has them.
#ifdef WRITE_PATH_IN_ASSEMBLY
#define COPY_CALL __attribute__((regparm(3), noipa, used))
#else
#define COPY_CALL __attribute__((noinline))
#endif

namespace {

// Every write but the small one, out of line so that the small one stays a
// handful of instructions. Called as krnFileWrite is, the small path
// reaches it with a plain jump.
PLAIN_CALL int32_t writeSlowly(int32_t file, const void* buffer,
                               uint32_t count) asm("zxkWriteSlowly");
int32_t writeSlowly(int32_t file, const void* buffer, uint32_t count)
{
    zxkCrashPoint();
    ZxkFaultKind kind = ZXK_FAULT_NONE;
    int32_t value = 0;
    bool faulted = zxkCallFails(ZXK_FILE_WRITE, &kind, &value);
    File* f = fileOf(file);
    if (f == nullptr || !f->writable || (buffer == nullptr && count > 0))
        return -1;
    if (count > INT32_MAX)
        count = INT32_MAX;
    int32_t put = -1;
    if (!f->unheard)
        put = slowWrite(f, (const uint8_t*)buffer, count, faulted, kind, value);
    // A write that answers the loss of pending bytes is the one that hears it.
    f->unheard = false;
    settle(f);
    return put;
}

// A small write that the small path does not copy itself, whose room it
// has taken.
COPY_CALL int32_t appendBytes(uint8_t* to, const void* buffer, uint32_t count) asm("zxkAppendBytes");
int32_t appendBytes(uint8_t* to, const void* buffer, uint32_t count)
{
#if defined(__i386__) || defined(__x86_64__)
    // The module's absolute runs come in every length: the string move has
    // no branch on it, where a library copy picks a path by the length. A
    // pad byte is stored as such.
    if (count == 1) {
        *to = *(const uint8_t*)buffer;
        return 1;
    }
    const void* from = buffer;
    uint32_t left = count;
    asm volatile("rep movsb"
                 : "+D"(to), "+S"(from), "+c"(left)
                 :
                 : "memory");
    return (int32_t)count;
#else
    std::memcpy(to, buffer, count);
    return (int32_t)count;
#endif
}

// Taken by address, so that no compiler gives it a convention of its own.
__attribute__((used)) int32_t (*const gPlainCall)(int32_t, const void*, uint32_t) = writeSlowly;

}  // namespace

// The common case, a small write behind the pending ones (a code, a pad
// byte, a header field), is a copy into the handle's buffer: no call is
// counted or faulted there, since the hooks are off. Any hook flag lifts
// the index out of range, so one test covers index and hooks. The module
// makes one call a run-length code, so this path is the one that counts: on
// 32-bit x86 ELF it is written out, since g++ saves and restores four
// registers around the C below for a path that needs three; elsewhere, and
// with other compilers, the C is it.
//
// Written out, a write of one to four bytes copies four: one path whatever
// the count, as the module's writes (codes, pad bytes, short absolute runs)
// come in a mix that no branch on the count would predict. It takes that
// path only when the four bytes from `buffer` lie in one page, which holds
// the first of them, so the read cannot fault; the bytes past the count
// land past the cursor, where the next write covers them and no flush
// reaches. A checker of every byte (valgrind's memcheck) sees that read.
#ifdef WRITE_PATH_IN_ASSEMBLY
asm(R"(
    .pushsection .text
    .p2align 4
    .globl krnFileWrite
    .type krnFileWrite, @function
krnFileWrite:
    .cfi_startproc
    call 2f                                 # the address of the next instruction, for the GOT:
2:  .cfi_adjust_cfa_offset 4                # a call to it and a pop cost less here than a call
    popl %ecx                               # of a function that reads it from the stack
    .cfi_adjust_cfa_offset -4
    addl $_GLOBAL_OFFSET_TABLE_+[.-2b], %ecx
    movl 4(%esp), %eax                      # index = file - FIRST_HANDLE, | hooks
    subl $100, %eax
    orl gZxkHooks@GOTOFF(%ecx), %eax
    cmpl $1023, %eax
    ja zxkWriteSlowly
    leal zxkAppenders@GOTOFF(%ecx,%eax,8), %ecx
    movl 8(%esp), %edx                      # bytes: none, or in the first page, never mapped
    cmpl $4096, %edx
    jb zxkWriteSlowly
    andl $4095, %edx                        # four bytes from them stay in their page
    cmpl $4092, %edx
    ja 1f
    movl 12(%esp), %edx                     # 1 to 4 bytes
    leal -1(%edx), %edx
    cmpl $3, %edx
    ja 1f
    movl (%ecx), %eax                       # room for four at the cursor
    leal 4(%eax), %edx
    cmpl 4(%ecx), %edx
    ja 1f
    movl 12(%esp), %edx                     # the cursor moves by the count, four bytes are copied
    addl %edx, (%ecx)
    movl 8(%esp), %edx
    movl (%edx), %edx
    movl %edx, (%eax)
    movl 12(%esp), %eax
    ret
1:  movl (%ecx), %eax                       # cursor
    movl 4(%ecx), %edx                      # room = end - cursor
    subl %eax, %edx
    cmpl 12(%esp), %edx                     # count <= room, count > 0
    jb zxkWriteSlowly
    cmpl $0, 12(%esp)
    je zxkWriteSlowly
    movl 12(%esp), %edx                     # the cursor moves; appendBytes(cursor, bytes, count)
    addl %edx, (%ecx)
    movl %edx, %ecx
    movl 8(%esp), %edx
    jmp zxkAppendBytes
    .cfi_endproc
    .size krnFileWrite, .-krnFileWrite
    .popsection
)");
#else
int32_t ZXAPI krnFileWrite(int32_t file, const void* buffer, uint32_t count)
{
    uint32_t index = (uint32_t)(file - FIRST_HANDLE) | (uint32_t)__atomic_load_n(&gZxkHooks, __ATOMIC_RELAXED);
    if (__builtin_expect(index < (uint32_t)MAX_HANDLES, 1)) {
        Appender* a = &gAppenders[index];
        uint8_t* to = a->cursor;
        if (__builtin_expect(count - 1 < (uint32_t)(a->end - to) && buffer != nullptr, 1)) {
            a->cursor = to + count;
            if (__builtin_expect(count == 2, 1)) {
                std::memcpy(to, buffer, 2);
                return 2;
            }
            return appendBytes(to, buffer, count);
        }
    }
    return writeSlowly(file, buffer, count);
}
#endif

int32_t ZXAPI krnFileSeek(int32_t file, int32_t offset, int32_t origin)
{
    ZxkFaultKind kind;
    int32_t value;
    if (zxkCallFails(ZXK_FILE_SEEK, &kind, &value))
        return -1;
    File* f = fileOf(file);
    if (f == nullptr)
        return -1;
    int64_t base;
    if (origin == KRN_SEEK_SET) {
        base = 0;
    } else if (origin == KRN_SEEK_CUR) {
        base = f->position;
    } else if (origin == KRN_SEEK_END) {
        flush(f);  // a failure is the writer's to hear
        base = sysSeek(f->fd, 0, SEEK_END);
        f->osPosition = base;
        settle(f);
        if (base < 0)
            return -1;
    } else {
        return -1;
    }
    // A position that the 32-bit answer cannot hold fails rather than wraps.
    int64_t at = base + offset;
    if (at < 0 || at > INT32_MAX)
        return -1;
    f->position = at;
    settle(f);
    return (int32_t)at;
}
