#include "sinks/modulefile.h"

#include "base/output.h"
#include "report/report.h"

// What the module's failure on OUT means, found before the temporary file goes.
static std::string moduleFailureWords(const Output& output, int32_t rc)
{
    if (rc == FLT_ERR_WRITE)
        return outputWriteFailure(output);
    if (rc == FLT_ERR_NOMEM)
        return noMemoryWords();
    return "";
}

// Ends the output as the module's request did.
static int32_t finishOutput(Output* output, int32_t rc, std::string* problem)
{
    if (rc != FLT_SUCCESS) {
        *problem = moduleFailureWords(*output, rc);
        outputAbandon(output);
        return rc;
    }
    return outputCommit(output, problem);
}

int32_t ModuleSaveSink::take(Source& source, Progress& progress)
{
    BitmapDesc* bitmap = source.bitmap;
    progressStart(&progress, "saving " + path,
                  (uint64_t)(uint32_t)bitmap->bytesPerLine * (uint32_t)bitmap->height,
                  bitmap->height);
    bool icon = save.formatId == FMT_ICO || save.formatId == FMT_CUR;
    Output output;
    int32_t rc = outputBegin(path, icon ? OUTPUT_UPDATE : OUTPUT_NEW, &output, &problem);
    if (rc != FLT_SUCCESS)
        return rc;
    save.fileName = output.writePath.c_str();
    save.bitmap = bitmap;
    save.progress = &progress;
    rc = moduleSave(&save);
    save.fileName = nullptr;  // the temporary file's name ends with the output
    return finishOutput(&output, rc, &problem);
}

int32_t deleteFilePage(const std::string& path, int32_t page, std::string* problem)
{
    Output output;
    int32_t rc = outputBegin(path, OUTPUT_EDIT, &output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = moduleDeletePage(output.writePath.c_str(), page);
    return finishOutput(&output, rc, problem);
}
