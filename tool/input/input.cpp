#include "input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "interface/codes.h"
#include "base/output.h"
#include "base/signals.h"
#include "report/report.h"

namespace {

// Removes the copies when the command ends; a signal removes them through
// the signal table.
struct Spooled {
    std::map<std::string, std::string> copies;  // FILE -> its temporary copy
    ~Spooled()
    {
        for (const auto& entry : copies)
            std::remove(entry.second.c_str());
    }
};
Spooled gSpooled;

// The most a copy holds: the module seeks with 32-bit offsets.
constexpr uint64_t SPOOL_MAX_BYTES = (uint64_t)INT32_MAX;

enum InputKind {
    INPUT_FILE,
    INPUT_STREAM,
    INPUT_DEVICE
};

// Pipes, FIFOs and sockets are read once into a copy; a character device
// (a terminal, /dev/zero) has no end to copy up to; the rest goes to the
// module as it is.
InputKind inputKind(const std::string& name)
{
    if (name == "-") {
#ifndef _WIN32
        struct stat st;
        if (::fstat(0, &st) == 0 && S_ISCHR(st.st_mode))
            return INPUT_DEVICE;
#endif
        return INPUT_STREAM;
    }
#ifdef _WIN32
    return INPUT_FILE;
#else
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
        return INPUT_FILE;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return INPUT_STREAM;
    return S_ISCHR(st.st_mode) ? INPUT_DEVICE : INPUT_FILE;
#endif
}

}  // namespace

int spoolInput(const std::string& name)
{
    if (gSpooled.copies.count(name) != 0)
        return 0;
    InputKind kind = inputKind(name);
    if (kind == INPUT_DEVICE)
        return reportFailure(name, FLT_ERR_OPEN_READ,
                             std::string(name == "-" ? "standard input is" : "this is") +
                                 " a character device (a terminal, /dev/zero or the like), "
                                 "not a file: give a file, a pipe or a FIFO");
    if (kind == INPUT_FILE)
        return 0;
    int from = 0;
    if (name == "-") {
#ifdef _WIN32
        _setmode(0, _O_BINARY);
#endif
    } else {
#ifdef _WIN32
        from = ::_open(name.c_str(), _O_RDONLY | _O_BINARY);
#else
        from = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
#endif
        if (from < 0)
            return reportFailure(name, FLT_ERR_OPEN_READ,
                                 std::string("the file cannot be opened for reading: ") +
                                     std::strerror(errno));
    }
    std::string copy = temporaryFolder() + "/zxbmp-input-XXXXXX";
    int slot = -1;
    int to = makeRunFile(&copy, &slot);
    if (to < 0) {
        int error = errno;
        if (from != 0)
            ::close(from);
        return reportFailure(name, FLT_ERR_OPEN,
                             "cannot make a temporary copy in " + temporaryFolder() + ": " +
                                 std::strerror(error));
    }
    gSpooled.copies[name] = copy;
    OutputWriter writer;
    writer.fd = to;
    // On the stack: jobs of a batch copy at once, and a thread_local block
    // would be zeroed at the start of every thread, a PNG writer's too.
    uint8_t block[64 * 1024];
    int readError = 0;
    uint64_t copied = 0;
    bool tooLong = false;
    // Stops at the first failed write: a full $TMPDIR ends the copy.
    while (writer.error == 0) {
        long got = (long)::read(from, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            readError = errno;
        if (got <= 0)
            break;
        copied += (uint64_t)got;
        if (copied > SPOOL_MAX_BYTES) {
            tooLong = true;
            break;
        }
        writerPut(&writer, block, (size_t)got);
    }
    bool written = writerFlush(&writer);
    written = ::close(to) == 0 && written;
    if (from != 0)
        ::close(from);
    if (tooLong || readError != 0 || !written) {
        std::remove(copy.c_str());
        gSpooled.copies.erase(name);
        cleanupDrop(slot);
    }
    if (tooLong)
        return reportFailure(name, FLT_ERR_READ,
                             "it brings more than " + bytesWords(SPOOL_MAX_BYTES + 1) +
                                 ", the most a file the module reads can hold (32-bit offsets)");
    if (readError != 0)
        return reportFailure(name, FLT_ERR_READ,
                             std::string("reading it failed: ") + std::strerror(readError));
    if (!written)
        return reportFailure(name, FLT_ERR_WRITE,
                             "its temporary copy in " + temporaryFolder() + " could not be written: " +
                                 writeErrorWords(writer.error != 0 ? writer.error : errno));
    return 0;
}

const char* inputPath(const std::string& name)
{
    auto found = gSpooled.copies.find(name);
    return found != gSpooled.copies.end() ? found->second.c_str() : name.c_str();
}
