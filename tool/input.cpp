/*
 * Gives commands input they can open several times, by keeping temporary files in one map from the
 * given name to the copy's path. spoolInput drains a pipe or standard input into a copy, and
 * spoolPngAsPam decodes a PNG into a PAM that takes the copy's place. inputPath looks the name up,
 * so spooling must come before the first open, and callers must spell the name the same way
 * throughout. The map's destructor removes the files at normal exit.
 */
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
#include "png/pngread.h"
#include "zxkrn.h"
#include "output.h"
#include "report.h"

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
    // stat follows links, so a link to a FIFO counts as a stream. A name that cannot be examined
    // gives false and is left for a later open to report.
    return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#endif
}

}  // namespace

int spoolInput(const std::string& name)
{
    // A second read of the same pipe would find it drained, so a name that already has a copy is
    // done.
    if (gSpooled.copies.count(name) != 0 || !isStream(name))
        return 0;
    // 0 is standard input's descriptor and, further down, the sign that there is nothing to close.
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
        // Saved first, because close may change errno before the message is made.
        int error = errno;
        if (from != 0)
            ::close(from);
        return reportFailure(name, FLT_ERR_OPEN,
                             "cannot make a temporary copy in " + tempFolder() + ": " +
                                 std::strerror(error));
    }
    // Entered before the first byte is copied, so that the destructor also removes a copy that a
    // failure below leaves half written.
    gSpooled.copies[name] = copy;
    OutputWriter writer;
    writer.fd = to;
    static uint8_t block[64 * 1024];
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
    // close stands first in the condition so that the descriptor is released even when the flush
    // failed. Some write errors show up only at close, so its result counts too.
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

// The pointer belongs to the map entry or to `name` itself: it holds only while `name` lives and
// no later spooling replaces the entry.
const char* inputPath(const std::string& name)
{
    auto found = gSpooled.copies.find(name);
    return found != gSpooled.copies.end() ? found->second.c_str() : name.c_str();
}

bool isPng(const std::string& name)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FILE* file = std::fopen(inputPath(name), "rb");
    if (file == nullptr)
        return false;
    uint8_t start[8];
    bool png = std::fread(start, 1, sizeof start, file) == sizeof start &&
               std::memcmp(start, signature, sizeof start) == 0;
    std::fclose(file);
    return png;
}

namespace {

int64_t readFile(void* context, uint8_t* bytes, size_t count)
{
    FILE* file = (FILE*)context;
    size_t got = std::fread(bytes, 1, count, file);
    // Bytes read before an error are still handed over; -1 is for a call that got none, 0 for the
    // end of the file.
    return got == 0 && std::ferror(file) ? -1 : (int64_t)got;
}

// The rows of an open reader into the PAM file `to`; FLT_SUCCESS or a code with *problem.
int32_t pngRowsToPam(PngReader* reader, const PngInfo& info, int to, std::string* problem)
{
    bool alpha = info.kind == PNG_READ_RGBA;
    // The longest header, with two ten-digit sizes and RGB_ALPHA, is 83 characters.
    char header[160];
    int headerBytes = std::snprintf(header, sizeof header,
                                    "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\n"
                                    "TUPLTYPE %s\nENDHDR\n",
                                    (unsigned)info.width, (unsigned)info.height,
                                    alpha ? 4u : 3u, alpha ? "RGB_ALPHA" : "RGB");
    std::string row((size_t)info.rowBytes, '\0');
    OutputWriter writer;
    writer.fd = to;
    writerPut(&writer, header, (size_t)headerBytes);
    // A failed write ends the decoding early instead of running through the remaining rows.
    for (uint32_t y = 0; y < info.height && writer.error == 0; ++y) {
        int32_t rc = pngReadRow(reader, (uint8_t*)&row[0], problem);
        if (rc != FLT_SUCCESS)
            return rc;
        writerPut(&writer, row.data(), row.size());
    }
    if (!writerFlush(&writer)) {
        *problem = "its rows could not be written to a temporary file in " + tempFolder() + ": " +
                   writeErrorWords(writer.error);
        return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

int32_t pngFileToPam(FILE* from, int to, std::string* problem)
{
    PngReadOptions options{};
    options.keepPalette = false;  // the save chooses its own palette, as from any picture
    options.maxMemory = zxkMemoryLimit();
    PngReader* reader = nullptr;
    PngInfo info{};
    int32_t rc = pngReadBegin(ByteSource{from, readFile}, options, &reader, &info, problem);
    if (rc == FLT_SUCCESS)
        rc = pngRowsToPam(reader, info, to, problem);
    pngReadDrop(reader);
    return rc;
}

}  // namespace

int spoolPngAsPam(const std::string& name, bool* spooled)
{
    *spooled = false;
    FILE* from = std::fopen(inputPath(name), "rb");
    if (from == nullptr)
        return reportFailure(name, FLT_ERR_OPEN_READ,
                             std::string("the file cannot be opened for reading: ") +
                                 std::strerror(errno));
    std::string pam = tempFolder() + "/zxbmp-png-XXXXXX";
    int to = makeTempFile(&pam);
    // Not a failure of the command: 0 with *spooled still false tells the caller to hold the
    // picture itself.
    if (to < 0) {
        std::fclose(from);
        return 0;
    }
    std::string problem;
    int32_t rc = pngFileToPam(from, to, &problem);
    std::fclose(from);
    // An earlier error is kept; a failed close counts only when all went well until then.
    if (::close(to) != 0 && rc == FLT_SUCCESS)
        rc = FLT_ERR_WRITE;
    if (rc != FLT_SUCCESS)
        std::remove(pam.c_str());
    if (rc == FLT_ERR_WRITE)
        return 0;
    if (rc == FLT_ERR_NOMEM)
        return reportFailure(name, rc, problem + "; " + memoryLimitWords(0));
    if (rc != FLT_SUCCESS)
        return reportFailure(name, rc, problem);
    // The PAM stands in for FILE from now on; a spooled copy before it goes.
    auto found = gSpooled.copies.find(name);
    // The entry is the only record of the old copy's path, so the file must go before the path is
    // overwritten.
    if (found != gSpooled.copies.end())
        std::remove(found->second.c_str());
    gSpooled.copies[name] = pam;
    *spooled = true;
    return 0;
}
