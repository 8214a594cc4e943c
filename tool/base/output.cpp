#include "output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "interface/codes.h"
#include "zxkrn.h"

namespace {

#ifdef _WIN32
int fileSync(int fd)
{
    return _commit(fd);
}
#else
int fileSync(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}
#endif

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string reasonOf(int error)
{
    return std::strerror(error);
}

// Writes all of count bytes; false with errno set when the system stored fewer.
bool writeFully(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        unsigned chunk = count > (1u << 20) ? 1u << 20 : (unsigned)count;
        long put = (long)::write(fd, bytes, chunk);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += put;
        count -= (size_t)put;
    }
    return true;
}

#ifdef _WIN32

// Windows cannot rename over a file that is open, so the lock is given up
// just before the rename; another run that takes it then finds the file
// replaced and locks the new one.
void unlockOriginal(Output* out)
{
    if (out->lockHandle != nullptr)
        CloseHandle((HANDLE)out->lockHandle);
    out->lockHandle = nullptr;
}

bool sameFile(HANDLE a, const std::string& path)
{
    HANDLE b = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (b == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    bool same = GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
                ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    CloseHandle(b);
    return same;
}

// Opens the original for reading and writing (so that a file the user may
// not change is refused) and locks it. 1 locked, 0 missing, -1 failed with *error.
int lockOriginal(Output* out, int* error)
{
    for (;;) {
        HANDLE h = CreateFileA(out->place.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
                return 0;
            *error = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES : EIO;
            return -1;
        }
        // One byte far past any end: a lock there stops no reader.
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFFu;
        at.OffsetHigh = 0x7FFFFFFFu;
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
            CloseHandle(h);
            *error = EIO;
            return -1;
        }
        if (sameFile(h, out->place)) {
            out->lockHandle = h;
            return 1;
        }
        CloseHandle(h);
    }
}

bool copyOriginal(Output* out, int* error)
{
    HANDLE h = (HANDLE)out->lockHandle;
    thread_local uint8_t block[64 * 1024];  // jobs of a batch copy at once
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, block, sizeof block, &got, nullptr)) {
            *error = EIO;
            return false;
        }
        if (got == 0)
            return true;
        zxkCrashPoint();
        if (!writeFully(out->fd, block, got)) {
            *error = errno;
            return false;
        }
    }
}

// Windows keeps only a read-only attribute, which the open for writing has
// already refused.
void keepPermissions(Output*, bool)
{
}

bool renameOver(const std::string& from, const std::string& to, int* error)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

void syncFolder(const std::string&)
{
    // MOVEFILE_WRITE_THROUGH has put the rename on disk.
}

#else

void unlockOriginal(Output* out)
{
    if (out->lockFd >= 0)
        ::close(out->lockFd);
    out->lockFd = -1;
}

int lockOriginal(Output* out, int* error)
{
    for (;;) {
        int fd = ::open(out->place.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0) {
            if (errno == ENOENT)
                return 0;
            *error = errno;
            return -1;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            *error = errno;
            ::close(fd);
            return -1;
        }
        // The run we waited for may have renamed a new file into place: that
        // one is the file to edit, and to lock.
        struct stat held, now;
        if (::fstat(fd, &held) == 0 && ::stat(out->place.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            out->lockFd = fd;
            return 1;
        }
        ::close(fd);
    }
}

bool copyOriginal(Output* out, int* error)
{
    thread_local uint8_t block[64 * 1024];  // jobs of a batch copy at once
    for (;;) {
        ssize_t got = ::read(out->lockFd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        if (got == 0)
            return true;
        zxkCrashPoint();
        if (!writeFully(out->fd, block, (size_t)got)) {
            *error = errno;
            return false;
        }
    }
}

// The new file gets the original's permission bits (and owner, where the
// system lets us); a file made new gets what ZXKRN gives a file it creates.
void keepPermissions(Output* out, bool hadOriginal)
{
    struct stat st;
    if (hadOriginal && ::fstat(out->lockFd, &st) == 0) {
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            int ignored = ::fchown(out->fd, st.st_uid, st.st_gid);  // best effort
            (void)ignored;
        }
        ::fchmod(out->fd, st.st_mode & 07777);
        return;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out->fd, 0644 & ~mask);
}

bool renameOver(const std::string& from, const std::string& to, int* error)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *error = errno;
    return false;
}

// Puts the rename itself on disk. Some file systems refuse to sync a
// folder; the new file is in place by then, so that is no failure.
void syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fileSync(fd);
    ::close(fd);
}

#endif

// Where a symbolic link OUT leads, so that the link stays and its file is replaced.
std::string placeOf(const std::string& target)
{
#ifndef _WIN32
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(target.c_str(), nullptr);
        if (real != nullptr) {
            std::string place = real;
            std::free(real);
            return place;
        }
    }
#endif
    return target;
}

int32_t fail(Output* out, int32_t code, const std::string& words, std::string* problem)
{
    *problem = words;
    outputAbandon(out);
    return code;
}

}  // namespace

int makeTempFile(std::string* pattern)
{
#ifdef _WIN32
    // The C runtime's mkstemp denies other opens; the module opens the file
    // again by name.
    std::string base = *pattern;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *pattern = base;
        if (_mktemp_s(pattern->data(), pattern->size() + 1) != 0)
            return -1;
        int fd = -1;
        errno_t rc = _sopen_s(&fd, pattern->c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                              _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (rc == 0)
            return fd;
        if (rc != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
#else
    return ::mkstemp(pattern->data());
#endif
}

std::string writeErrorWords(int error)
{
#ifndef _WIN32
    if (error == EFBIG) {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return "the file reached the largest size this process may write (" +
                   std::to_string((unsigned long long)limit.rlim_cur) +
                   " bytes, set by ulimit -f)";
        return "the file reached the largest size the file system allows";
    }
    if (error == EDQUOT)
        return "the disk quota is used up";
#endif
    if (error == ENOSPC)
        return "no space is left on the device";
    return "the file could not be written in full: " + reasonOf(error);
}

std::string outputWriteFailure(const Output& out)
{
    struct stat st;
    if (out.writePath.empty() || ::stat(out.writePath.c_str(), &st) != 0)
        return "";
    uint64_t size = (uint64_t)st.st_size;
#ifndef _WIN32
    struct rlimit limit;
    if (S_ISREG(st.st_mode) && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && size >= (uint64_t)limit.rlim_cur)
        return writeErrorWords(EFBIG);
    struct statvfs fs;
    if (::statvfs(folderOf(out.writePath).c_str(), &fs) == 0 && fs.f_bavail == 0)
        return writeErrorWords(ENOSPC);
#endif
    if (size >= (uint64_t)INT32_MAX)
        return "the file reached " + std::to_string((unsigned long long)size) +
               " bytes, the most that ZXKRN and the format's 32-bit offsets reach";
    return "";
}

int32_t outputBegin(const std::string& target, OutputUse use, Output* out, std::string* problem)
{
    out->target = target;
    out->place = placeOf(target);
    out->open = true;
    struct stat st;
    bool exists = ::stat(out->place.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return fail(out, FLT_ERR_OPEN, "the file cannot be reached: " + reasonOf(errno), problem);
    if (!exists && use == OUTPUT_EDIT)
        return fail(out, FLT_ERR_OPEN,
                    "the file cannot be opened for editing: " + reasonOf(ENOENT), problem);
    if (exists && !S_ISREG(st.st_mode)) {
        out->direct = true;
        out->writePath = out->place;
        return FLT_SUCCESS;
    }
    int error = 0;
    int locked = exists ? lockOriginal(out, &error) : 0;
    if (locked < 0)
        return fail(out, FLT_ERR_OPEN,
                    std::string(use == OUTPUT_NEW ? "the file cannot be opened for writing: "
                                                  : "the file cannot be opened for editing: ") +
                        reasonOf(error),
                    problem);
    if (locked == 0 && use == OUTPUT_EDIT)
        return fail(out, FLT_ERR_OPEN,
                    "the file cannot be opened for editing: " + reasonOf(ENOENT), problem);

    // A dot name that says whose it is, in OUT's folder so the rename stays
    // on one file system.
    std::string folder = folderOf(out->place);
    std::string name = folder + "/." + baseOf(out->place) + ".zxbmp-XXXXXX";
    std::string pattern = name;
    out->fd = makeTempFile(&pattern);
    if (out->fd < 0)
        return fail(out, FLT_ERR_OPEN,
                    "cannot make a file in the folder " + folder + ": " + reasonOf(errno),
                    problem);
    out->writePath = pattern;
    keepPermissions(out, locked == 1);
    if (locked == 1 && use != OUTPUT_NEW && !copyOriginal(out, &error))
        return fail(out, error == ENOSPC || error == EFBIG ? FLT_ERR_WRITE : FLT_ERR_READ,
                    "cannot copy the file before editing it: " +
                        (error == ENOSPC || error == EFBIG ? writeErrorWords(error)
                                                           : reasonOf(error)),
                    problem);
    return FLT_SUCCESS;
}

int32_t outputOpenDirect(Output* out, std::string* problem)
{
    if (!out->direct || out->fd >= 0)
        return FLT_SUCCESS;
#ifdef _WIN32
    out->fd = ::_open(out->writePath.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
#else
    out->fd = ::open(out->writePath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
#endif
    if (out->fd < 0)
        return fail(out, FLT_ERR_OPEN, "the file cannot be opened for writing: " + reasonOf(errno),
                    problem);
    return FLT_SUCCESS;
}

int32_t outputCommit(Output* out, std::string* problem)
{
    if (out->direct) {
        int fd = out->fd;
        out->fd = -1;
        out->open = false;
        if (fd >= 0 && ::close(fd) != 0) {
            *problem = writeErrorWords(errno);
            return FLT_ERR_WRITE;
        }
        return FLT_SUCCESS;
    }
    zxkCrashPoint();
    if (fileSync(out->fd) != 0)
        return fail(out, FLT_ERR_WRITE, writeErrorWords(errno), problem);
    int fd = out->fd;
    out->fd = -1;
    if (::close(fd) != 0)
        return fail(out, FLT_ERR_WRITE, writeErrorWords(errno), problem);
#ifdef _WIN32
    unlockOriginal(out);
#endif
    zxkCrashPoint();
    int error = 0;
    if (!renameOver(out->writePath, out->place, &error))
        return fail(out, FLT_ERR_WRITE, "cannot put the new file in place: " + reasonOf(error),
                    problem);
    zxkCrashPoint();
    syncFolder(folderOf(out->place));
    unlockOriginal(out);
    out->open = false;
    return FLT_SUCCESS;
}

void outputAbandon(Output* out)
{
    if (!out->open)
        return;
    out->open = false;
    if (out->fd >= 0)
        ::close(out->fd);
    out->fd = -1;
    if (!out->direct && !out->writePath.empty())
        ::remove(out->writePath.c_str());
    unlockOriginal(out);
}

Output::~Output()
{
    outputAbandon(this);
}

void writerPut(OutputWriter* writer, const void* bytes, size_t count)
{
    const uint8_t* from = (const uint8_t*)bytes;
    while (count > 0 && writer->error == 0) {
        if (writer->pending == sizeof writer->buffer && !writerFlush(writer))
            return;
        if (writer->pending == 0 && count >= sizeof writer->buffer) {
            // Large pieces go straight to the system.
            zxkCrashPoint();
            if (!writeFully(writer->fd, from, count)) {
                writer->error = errno;
                return;
            }
            writer->written += count;
            return;
        }
        size_t n = sizeof writer->buffer - writer->pending;
        if (n > count)
            n = count;
        std::memcpy(writer->buffer + writer->pending, from, n);
        writer->pending += (uint32_t)n;
        from += n;
        count -= n;
    }
}

bool writerFlush(OutputWriter* writer)
{
    if (writer->error == 0 && writer->pending > 0) {
        zxkCrashPoint();
        if (writeFully(writer->fd, writer->buffer, writer->pending))
            writer->written += writer->pending;
        else
            writer->error = errno;
    }
    writer->pending = 0;
    return writer->error == 0;
}
