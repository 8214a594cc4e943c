/*
 * Lets the module write or edit a file under the output's temporary path, then commits or abandons
 * that output according to the module's result code. Both entry points follow the same path:
 * begin, module call, finishOutput.
 */
#include "sinks/modulefile.h"

#include "base/output.h"
#include "report/failure.h"
#include "report/formats.h"

// Ends the output as the module's request did.
static int32_t finishOutput(Output* output, int32_t rc, std::string* problem)
{
    // The failure words are made from the output, so they are taken before it is abandoned.
    if (rc != FLT_SUCCESS) {
        *problem = outputFailureWords(*output, rc);
        outputAbandon(output);
        return rc;
    }
    return outputCommit(output, problem);
}

int32_t ModuleSaveSink::take(Source& source, Progress& progress)
{
    BitmapDesc* bitmap = source.bitmap;
    // The casts make the product 64 bits wide: 40000 bytes a line by 70000 lines is 2800000000,
    // more than an int32_t holds.
    progressStart(&progress, "saving " + path,
                  (uint64_t)(uint32_t)bitmap->bytesPerLine * (uint32_t)bitmap->height,
                  bitmap->height);
    Output output;
    int32_t rc = outputBegin(path, isIconFormat(save.formatId) ? OUTPUT_UPDATE : OUTPUT_NEW, &output, &problem);
    if (rc != FLT_SUCCESS)
        return rc;
    // This borrows the characters of output.writePath, so output has to outlive the moduleSave
    // call.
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
