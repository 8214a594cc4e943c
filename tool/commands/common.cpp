/*
 * Checks and failure lines shared by the commands. The reporting functions build on each other:
 * reportEndFailure prefers the words it is given and otherwise falls back on reportFileFailure,
 * which looks at the path itself through isFolder and fileReason to explain the code.
 */
#include "commands/common.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "report/report.h"
#include "base/rows.h"

bool isIconFormat(int32_t formatId)
{
    return formatId == FMT_ICO || formatId == FMT_CUR;
}

bool isPageAnswer(const FltFileInfo& info)
{
    return info.pageCount > 0;
}

std::string fileReason(const std::string& path)
{
    struct stat st;
    // stat needs no read permission on the file itself, so a file that exists but may not be read
    // gives "" here, and the failure line then carries the code's meaning alone.
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    return "";
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int reportFileFailure(const std::string& path, int32_t code)
{
    if (isFolder(path))
        return reportFailure(path, code, "this is a folder, not a file");
    // Only a failure to open has the system's reason behind it; a save refused
    // before it opened OUT leaves no OUT, which is no fault of the file.
    bool openFailed = code == FLT_ERR_OPEN_READ || code == FLT_ERR_OPEN;
    std::string reason = openFailed ? fileReason(path) : "";
    if (!reason.empty())
        return reportFailure(path, code, std::string(codeMeaning(code)) + ": " + reason);
    return reportFailure(path, code);
}

int reportEndFailure(const std::string& path, int32_t code, const std::string& problem)
{
    return problem.empty() ? reportFileFailure(path, code) : reportFailure(path, code, problem);
}

int checkImageFits(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                   ImageKind kind, int32_t rowsOut)
{
    std::string problem;
    if (kind != IMAGE_NONE && imageFits(kind, width, rowsOut, &problem) != FLT_SUCCESS)
        return reportFailure(path, FLT_ERR_NOMEM, problem);
    uint64_t rowBytes = storedRowBytes(width, bitsPerPixel);
    // The image counts with its full height, the output only with rowsOut, so the two can differ.
    // The product is taken in 64 bits because rowBytes is 64 bits wide.
    uint64_t needed = rowBytes * (uint32_t)height + imageMemory(kind, width, rowsOut);
    if (needed > zxkMemoryLimit())
        return reportFailure(path, FLT_ERR_NOMEM,
                             sizeWords(width, height, bitsPerPixel) + ": " +
                                 memoryLimitWords(needed));
    return 0;
}
