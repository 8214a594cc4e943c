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
#include "report/report.h"

namespace {

// Removes the copies when the command ends.
struct Spooled {
    std::map<std::string, std::string> copies;  // FILE -> its temporary copy
    ~Spooled()
    {
        for (const auto& entry : copies)
            std::remove(entry.second.c_str());
    }
};
Spooled gSpooled;

std::string tempFolder()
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

bool isStream(const std::string& name)
{
    if (name == "-")
        return true;
#ifdef _WIN32
    return false;
#else
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#endif
}

}  // namespace

int spoolInput(const std::string& name)
{
    if (gSpooled.copies.count(name) != 0 || !isStream(name))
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
    std::string copy = tempFolder() + "/zxbmp-input-XXXXXX";
    int to = makeTempFile(&copy);
    if (to < 0) {
        int error = errno;
        if (from != 0)
            ::close(from);
        return reportFailure(name, FLT_ERR_OPEN,
                             "cannot make a temporary copy in " + tempFolder() + ": " +
                                 std::strerror(error));
    }
    gSpooled.copies[name] = copy;
    OutputWriter writer;
    writer.fd = to;
    thread_local uint8_t block[64 * 1024];  // jobs of a batch copy at once
    int readError = 0;
    for (;;) {
        long got = (long)::read(from, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            readError = errno;
        if (got <= 0)
            break;
        writerPut(&writer, block, (size_t)got);
    }
    bool written = writerFlush(&writer);
    written = ::close(to) == 0 && written;
    if (from != 0)
        ::close(from);
    if (readError != 0)
        return reportFailure(name, FLT_ERR_READ,
                             std::string("reading it failed: ") + std::strerror(readError));
    if (!written)
        return reportFailure(name, FLT_ERR_WRITE,
                             "its temporary copy in " + tempFolder() + " could not be written: " +
                                 writeErrorWords(writer.error != 0 ? writer.error : errno));
    return 0;
}

const char* inputPath(const std::string& name)
{
    auto found = gSpooled.copies.find(name);
    return found != gSpooled.copies.end() ? found->second.c_str() : name.c_str();
}
