#include "output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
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
#include "base/signals.h"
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
    // On the stack: jobs of a batch copy at once, and a thread_local block
    // would be zeroed at the start of every thread, a PNG writer's too.
    uint8_t block[64 * 1024];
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

// ReplaceFileA gives the new file the original's access list, owner and
// attributes where Windows does it; attributes are set again after it, for
// the systems where it is a plain rename (wine). A read-only original was
// refused by the open for writing already.
void keepPermissions(Output* out, bool hadOriginal)
{
    BY_HANDLE_FILE_INFORMATION info;
    out->attributes = 0;
    if (hadOriginal && GetFileInformationByHandle((HANDLE)out->lockHandle, &info))
        out->attributes = info.dwFileAttributes &
                          (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    out->replaces = hadOriginal;
}

std::string fullPath(const std::string& path)
{
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

void lockFolder(Output*)
{
    // No lock on a folder here: two runs that make one missing icon may
    // still race (POSIX runs take turns).
}

void unlockFolder(Output*)
{
}

bool renameOver(const Output* out, int* error)
{
    const std::string& from = out->writePath;
    const std::string& to = out->place;
    bool done = out->replaces && ReplaceFileA(fullPath(to).c_str(), fullPath(from).c_str(), nullptr,
                                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!done)
        done = MoveFileExA(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) {
        *error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return false;
    }
    if (out->attributes != 0)
        SetFileAttributesA(to.c_str(), out->attributes);
    return true;
}

void syncFolder(const std::string&)
{
    // MOVEFILE_WRITE_THROUGH has put the rename on disk.
}

#else

// An exclusive lock, waited for; a signal's interruption waits again.
int lockWaiting(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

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
        if (lockWaiting(fd) != 0) {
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
    // On the stack: jobs of a batch copy at once, and a thread_local block
    // would be zeroed at the start of every thread, a PNG writer's too.
    uint8_t block[64 * 1024];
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

// The process's umask, read once before main: reading it means setting it,
// and the jobs of a batch make files at the same time, which a umask of 0
// for a moment would leave open to all.
static mode_t readUmask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
static const mode_t gUmask = readUmask();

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
    ::fchmod(out->fd, 0644 & ~gUmask);
}

bool renameOver(const Output* out, int* error)
{
    if (::rename(out->writePath.c_str(), out->place.c_str()) == 0)
        return true;
    *error = errno;
    return false;
}

// A lock on OUT's folder while a missing OUT is made: a second run that
// finds OUT missing waits, then finds it made and edits it. A folder we
// may not open goes without (the runs may then race, as before).
void lockFolder(Output* out)
{
    int fd = ::open(folderOf(out->place).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (lockWaiting(fd) != 0) {
        ::close(fd);
        return;
    }
    out->folderLockFd = fd;
}

void unlockFolder(Output* out)
{
    if (out->folderLockFd >= 0)
        ::close(out->folderLockFd);
    out->folderLockFd = -1;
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

// Where a symbolic link OUT leads, so that the link stays and its file is
// replaced; a link that leads nowhere yet is followed link by link to the
// name it gives, which the save then makes. False with *error when the
// links go round (ELOOP) or cannot be read.
bool placeOf(const std::string& target, std::string* place, int* error)
{
    *place = target;
#ifndef _WIN32
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return true;
    // A link to a stream (/dev/stdout to a pipe) is opened by its name.
    struct stat end;
    if (::stat(target.c_str(), &end) == 0 || errno != ENOENT) {
        char* real = S_ISREG(end.st_mode) ? ::realpath(target.c_str(), nullptr) : nullptr;
        if (real != nullptr) {
            *place = real;
            std::free(real);
        }
        return true;
    }
    // The system follows 40 links before it says ELOOP; so do we.
    std::string at = target;
    for (int hop = 0; hop < 40; ++hop) {
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = errno;
                return false;
            }
            *place = at;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *place = at;
            return true;
        }
        std::vector<char> text((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t got = ::readlink(at.c_str(), text.data(), text.size());
        if (got < 0 || (size_t)got >= text.size()) {
            *error = got < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        std::string next(text.data(), (size_t)got);
        size_t slash = at.find_last_of('/');
        at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
    }
    *error = ELOOP;
    return false;
#else
    (void)error;
    return true;
#endif
}

// A dot name that says whose it is, in OUT's folder so that the rename stays
// on one file system. A long name is cut so that the whole stays within a
// file system's 255 bytes a name, at a character's first byte.
constexpr size_t NAME_MAX_BYTES = 255;
constexpr const char* TEMP_MARK = ".zxbmp-";
constexpr size_t TEMP_EXTRA = 1 + 7 + 6;  // the dot, the mark and XXXXXX

std::string tempPattern(const std::string& place)
{
    std::string base = baseOf(place);
    size_t room = NAME_MAX_BYTES - TEMP_EXTRA;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 0 && ((unsigned char)base[cut] & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    return folderOf(place) + "/." + base + TEMP_MARK + "XXXXXX";
}

// Temporary files of earlier runs that never finished, beside OUT and more
// than a day old: named in a note so that a person may remove them (they
// may hold the only copy of something).
constexpr time_t STALE_SECONDS = 24 * 60 * 60;

OutputNote gNote = nullptr;

void noteStaleFiles(const std::string& place)
{
    if (gNote == nullptr)
        return;
    std::string folder = folderOf(place);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    time_t now = std::time(nullptr);
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        size_t mark = name.rfind(TEMP_MARK);
        if (name.size() < TEMP_EXTRA + 1 || name[0] != '.' || mark == std::string::npos ||
            mark + 7 + 6 != name.size())
            continue;
        struct stat st;
        std::string path = folder + "/" + name;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtime > STALE_SECONDS)
            stale.push_back(path);
    }
    ::closedir(dir);
    if (stale.empty())
        return;
    std::string names;
    for (const std::string& path : stale)
        names += (names.empty() ? "" : ", ") + path;
    gNote(std::to_string(stale.size()) + " unfinished file" + (stale.size() == 1 ? "" : "s") +
          " of an earlier zxbmp run, more than a day old, beside " + place +
          " (a save or edit that was stopped; remove it if you do not need it): " + names);
}

// What a non-regular file is, for the words of a refusal.
std::string streamKind(const std::string& target, const struct stat* st)
{
    if (target == "-")
        return "standard output";
    if (S_ISFIFO(st->st_mode))
        return target + " is a FIFO or pipe";
#ifndef _WIN32
    if (S_ISSOCK(st->st_mode))
        return target + " is a socket";
#endif
    return target + " is a device";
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

int makeRunFile(std::string* pattern, int* slot)
{
    SignalHold hold;
    signalsHold(&hold);
    int fd = makeTempFile(pattern);
    int error = errno;
    *slot = fd >= 0 ? cleanupAdd(*pattern) : -1;
    signalsRelease(&hold);
    errno = error;
    return fd;
}

std::string temporaryFolder()
{
#ifdef _WIN32
    const char* names[] = {"TMP", "TEMP"};
    for (const char* name : names)
        if (const char* folder = std::getenv(name); folder != nullptr && *folder != '\0')
            return folder;
    return ".";
#else
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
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
#ifdef EPIPE
    if (error == EPIPE)
        return "the reader at the other end of the pipe went away (" + reasonOf(error) + ")";
#endif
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

std::string outputOpenFailure(const Output& out)
{
    // The module holds up to three handles of a file at once.
    int fds[3] = {-1, -1, -1};
    int error = 0;
    for (int& fd : fds) {
#ifdef _WIN32
        fd = ::_open(out.writePath.c_str(), _O_RDWR | _O_BINARY);
#else
        fd = ::open(out.writePath.c_str(), O_RDWR | O_CLOEXEC);
#endif
        if (fd < 0) {
            error = errno;
            break;
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    if (error == 0)
        return "";
#ifndef _WIN32
    struct rlimit limit;
    if (error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        return "the process may have only " + std::to_string((unsigned long long)limit.rlim_cur) +
               " files open at once (ulimit -n), too few to write the file: " + reasonOf(error);
#endif
    return "the module cannot open the temporary file " + out.writePath + ": " + reasonOf(error);
}

namespace {

// Standard output, a FIFO or a device: the module's bytes go to a relay
// file, the tool's own straight to OUT (see outputOpenDirect).
int32_t beginStream(Output* out, OutputUse use, const struct stat* st, std::string* problem)
{
    if (use == OUTPUT_EDIT)
        return fail(out, FLT_ERR_OPEN,
                    streamKind(out->target, st) +
                        ", not a regular file: it holds no pages to edit",
                    problem);
    out->direct = true;
    out->relay = true;
    std::string folder = temporaryFolder();
    std::string pattern = folder + "/zxbmp-out-XXXXXX";
    out->fd = makeRunFile(&pattern, &out->cleanupSlot);
    if (out->fd < 0)
        return fail(out, FLT_ERR_OPEN,
                    "cannot make the file that the output passes through in " + folder + ": " +
                        reasonOf(errno),
                    problem);
    out->writePath = pattern;
    return FLT_SUCCESS;
}

// Opens the stream OUT for writing; -1 with errno set. Standard output is
// written where it is.
int openStream(const Output* out)
{
    if (out->toStdout) {
#ifdef _WIN32
        _setmode(1, _O_BINARY);
#endif
        return 1;
    }
#ifdef _WIN32
    return ::_open(out->place.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
#else
    int fd;
    do {
        fd = ::open(out->place.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

// Removes writePath's file and its entry in the signal handler's table.
void removeRunFile(Output* out)
{
    if (!out->writePath.empty())
        ::remove(out->writePath.c_str());
    cleanupDrop(out->cleanupSlot);
    out->cleanupSlot = -1;
}

// The relay, finished by the module, copied out to OUT whole.
int32_t copyRelayOut(Output* out, std::string* problem)
{
    int from = out->fd;
    out->fd = -1;
    if (::close(from) != 0)
        return fail(out, FLT_ERR_WRITE, writeErrorWords(errno), problem);
#ifdef _WIN32
    from = ::_open(out->writePath.c_str(), _O_RDONLY | _O_BINARY);
#else
    from = ::open(out->writePath.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (from < 0)
        return fail(out, FLT_ERR_READ,
                    "cannot read back the file the output passed through: " + reasonOf(errno),
                    problem);
    int to = openStream(out);
    if (to < 0) {
        int error = errno;
        ::close(from);
        return fail(out, FLT_ERR_OPEN,
                    "the file cannot be opened for writing: " + reasonOf(error), problem);
    }
    // Not static: runs of a batch may copy out at once.
    std::vector<uint8_t> block(64 * 1024);
    int error = 0;
    for (;;) {
        long got = (long)::read(from, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        zxkCrashPoint();
        if (!writeFully(to, block.data(), (size_t)got)) {
            error = errno;
            break;
        }
    }
    ::close(from);
    if (to != 1 && ::close(to) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return fail(out, FLT_ERR_WRITE, writeErrorWords(error), problem);
    removeRunFile(out);
    out->open = false;
    return FLT_SUCCESS;
}

}  // namespace

std::string outputScratchPattern(const Output& out)
{
    if (out.direct)
        return temporaryFolder() + "/zxbmp-scratch-XXXXXX";
    return tempPattern(out.place);
}

void outputSetNote(OutputNote note)
{
    gNote = note;
}

int32_t outputBegin(const std::string& target, OutputUse use, Output* out, std::string* problem)
{
    out->target = target;
    out->open = true;
    struct stat st;
    if (target == "-") {
        out->toStdout = true;
        out->place = target;
        std::memset(&st, 0, sizeof st);
        return beginStream(out, use, &st, problem);
    }
    int error = 0;
    if (!placeOf(target, &out->place, &error))
        return fail(out, FLT_ERR_OPEN, "the file cannot be reached: " + reasonOf(error), problem);
    int locked = 0;
    for (;;) {
        bool exists = ::stat(out->place.c_str(), &st) == 0;
        if (!exists && errno != ENOENT)
            return fail(out, FLT_ERR_OPEN, "the file cannot be reached: " + reasonOf(errno),
                        problem);
        if (!exists && use == OUTPUT_EDIT)
            return fail(out, FLT_ERR_OPEN,
                        "the file cannot be opened for editing: " + reasonOf(ENOENT), problem);
        if (exists && S_ISDIR(st.st_mode))
            return fail(out, FLT_ERR_OPEN, "this is a folder, not a file", problem);
        if (exists && !S_ISREG(st.st_mode))
            return beginStream(out, use, &st, problem);
        locked = exists ? lockOriginal(out, &error) : 0;
        if (locked < 0)
            return fail(out, FLT_ERR_OPEN,
                        std::string(use == OUTPUT_NEW ? "the file cannot be opened for writing: "
                                                      : "the file cannot be opened for editing: ") +
                            reasonOf(error),
                        problem);
        if (locked == 0 && use == OUTPUT_EDIT)
            return fail(out, FLT_ERR_OPEN,
                        "the file cannot be opened for editing: " + reasonOf(ENOENT), problem);
        // A save that may add pages to OUT makes a missing one under the
        // folder's lock, then looks again: another run may have made it.
        if (locked == 0 && use == OUTPUT_UPDATE && out->folderLockFd < 0) {
            lockFolder(out);
            if (out->folderLockFd >= 0)
                continue;
        }
        if (locked == 1)
            unlockFolder(out);
        break;
    }
#ifndef _WIN32
    struct stat held;
    if (locked == 1 && ::fstat(out->lockFd, &held) == 0 && held.st_nlink > 1)
        return fail(out, FLT_ERR_OPEN,
                    "the file has " + std::to_string((unsigned long long)held.st_nlink) +
                        " hard links: a new file in its place would leave the other names with "
                        "the old bytes, so it is not written (copy it to a file of its own, or "
                        "remove its other names, first)",
                    problem);
#endif
    noteStaleFiles(out->place);

    std::string folder = folderOf(out->place);
    std::string pattern = tempPattern(out->place);
    out->fd = makeRunFile(&pattern, &out->cleanupSlot);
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
    if (!out->direct || !out->relay)
        return FLT_SUCCESS;
    // The tool writes its own bytes as they come: no relay.
    ::close(out->fd);
    out->fd = -1;
    removeRunFile(out);
    out->writePath = out->place;
    out->relay = false;
    out->fd = openStream(out);
    if (out->fd < 0)
        return fail(out, FLT_ERR_OPEN, "the file cannot be opened for writing: " + reasonOf(errno),
                    problem);
    return FLT_SUCCESS;
}

int32_t outputCommit(Output* out, std::string* problem)
{
    if (out->relay)
        return copyRelayOut(out, problem);
    if (out->direct) {
        int fd = out->fd;
        out->fd = -1;
        out->open = false;
        if (fd >= 0 && !out->toStdout && ::close(fd) != 0) {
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
    // No signal between the rename and the table's entry going: the handler
    // would remove nothing of ours, or the temporary file before it is OUT.
    SignalHold hold;
    signalsHold(&hold);
    bool renamed = renameOver(out, &error);
    if (renamed) {
        cleanupDrop(out->cleanupSlot);
        out->cleanupSlot = -1;
    }
    signalsRelease(&hold);
    if (!renamed)
        return fail(out, FLT_ERR_WRITE, "cannot put the new file in place: " + reasonOf(error),
                    problem);
    zxkCrashPoint();
    syncFolder(folderOf(out->place));
    unlockOriginal(out);
    unlockFolder(out);
    out->open = false;
    return FLT_SUCCESS;
}

void outputAbandon(Output* out)
{
    if (!out->open)
        return;
    out->open = false;
    if (out->fd >= 0 && !(out->toStdout && !out->relay))
        ::close(out->fd);
    out->fd = -1;
    if (!out->direct || out->relay)
        removeRunFile(out);
    unlockOriginal(out);
    unlockFolder(out);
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
