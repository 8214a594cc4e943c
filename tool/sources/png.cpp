#include "sources/png.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/output.h"
#include "base/signals.h"
#include "input/input.h"
#include "png/pngread.h"
#include "report/report.h"
#include "sources/headerfacts.h"

bool isPng(const char* fileName)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FILE* file = std::fopen(fileName, "rb");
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
    return got == 0 && std::ferror(file) ? -1 : (int64_t)got;
}

// The one place the temporary PAM is made: its descriptor, or -1; *path
// names it from then on, so that the source removes it on every way out.
// Entered in the signal handler's table, so an interrupted run leaves no copy.
int makeSpool(std::string* path, int* slot)
{
    std::string pattern = temporaryFolder() + "/zxbmp-png-XXXXXX";
    int fd = makeRunFile(&pattern, slot);
    if (fd >= 0)
        *path = pattern;
    return fd;
}

// The rows of an open reader into the PAM file `to`; FLT_SUCCESS or a code with *problem.
int32_t pngRowsToPam(PngReader* reader, const PngInfo& info, int to, std::string* problem)
{
    bool alpha = info.kind == PNG_READ_RGBA;
    char header[160];
    int headerBytes = std::snprintf(header, sizeof header,
                                    "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\n"
                                    "TUPLTYPE %s\nENDHDR\n",
                                    (unsigned)info.width, (unsigned)info.height, alpha ? 4u : 3u,
                                    alpha ? "RGB_ALPHA" : "RGB");
    std::string row((size_t)info.rowBytes, '\0');
    OutputWriter writer;
    writer.fd = to;
    writerPut(&writer, header, (size_t)headerBytes);
    for (uint32_t y = 0; y < info.height && writer.error == 0; ++y) {
        int32_t rc = pngReadRow(reader, (uint8_t*)&row[0], problem);
        if (rc != FLT_SUCCESS)
            return rc;
        writerPut(&writer, row.data(), row.size());
    }
    if (!writerFlush(&writer)) {
        *problem = "its rows could not be written to a temporary file in " + temporaryFolder() + ": " +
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

// The PNG `from` into a new temporary PAM named in source->spool.
int32_t spoolPng(FILE* from, PngFileSource* source, std::string* problem)
{
    int to = makeSpool(&source->spool, &source->spoolSlot);
    if (to < 0)
        return FLT_FAILURE;
    int32_t rc = pngFileToPam(from, to, problem);
    if (::close(to) != 0 && rc == FLT_SUCCESS)
        rc = FLT_ERR_WRITE;
    if (rc == FLT_ERR_WRITE)
        return FLT_FAILURE;
    if (rc == FLT_ERR_NOMEM)
        *problem += "; " + memoryLimitWords(0);
    return rc;
}

}  // namespace

int32_t pngFileOpen(const char* fileName, bool wholeImage, PngFileSource* source,
                    std::string* problem)
{
    FILE* from = std::fopen(fileName, "rb");
    if (from == nullptr) {
        *problem = std::string("the file cannot be opened for reading: ") + std::strerror(errno);
        return FLT_ERR_OPEN_READ;
    }
    int32_t rc = spoolPng(from, source, problem);
    std::fclose(from);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = pnmOpen(source->spool.c_str(), wholeImage, source, problem);
    // The PAM holds RGB or RGBA; the PNG's header says what it was.
    if (rc == FLT_SUCCESS)
        takePngDepth(fileName, source);
    return rc;
}

PngFileSource::~PngFileSource()
{
    // Closed first: Windows removes no open file.
    if (file != nullptr)
        std::fclose(file);
    file = nullptr;
    if (!spool.empty())
        std::remove(spool.c_str());
    cleanupDrop(spoolSlot);
}
