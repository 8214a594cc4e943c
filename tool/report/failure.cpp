/*
 * Turns a failure code and a path into the words of a failure line. The file is examined again
 * with stat when the words are made, so they tell its state at that moment, not at the time of the
 * failure.
 */
#include "report/failure.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "base/output.h"
#include "icons/directory.h"
#include "interface/codes.h"
#include "report/report.h"

std::string fileReason(const std::string& path)
{
    struct stat st;
    // Asks only whether the path can be reached: a file that exists but may not be read gives "",
    // and fileFailureWords then uses the words for the code alone.
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    return "";
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fileFailureWords(const std::string& path, int32_t code)
{
    // Comes before the code is looked at, because for a folder any code gets this answer.
    if (isFolder(path))
        return "this is a folder, not a file";
    // Only a failure to open has the system's reason behind it; a save refused
    // before it opened OUT leaves no OUT, which is no fault of the file.
    bool openFailed = code == FLT_ERR_OPEN_READ || code == FLT_ERR_OPEN;
    std::string reason = openFailed ? fileReason(path) : "";
    if (!reason.empty())
        return std::string(codeMeaning(code)) + ": " + reason;
    return failureWords(code);
}

int reportFileFailure(const std::string& path, int32_t code)
{
    return reportFailure(path, code, fileFailureWords(path, code));
}

int reportEndFailure(const std::string& path, int32_t code, const std::string& problem)
{
    return problem.empty() ? reportFileFailure(path, code) : reportFailure(path, code, problem);
}

std::string outputFailureWords(const Output& output, int32_t rc)
{
    if (rc == FLT_ERR_WRITE)
        return outputWriteFailure(output);
    if (rc == FLT_ERR_NOMEM)
        return noMemoryWords();
    if (rc == FLT_ERR_OPEN)
        return outputOpenFailure(output);
    // Every code not picked out above is worded as an icon refusal, with the path being written.
    return iconRefusalWords(output.writePath, rc);
}
