/*
 * Writes a block of bytes to OUT unchanged through an Output, which replaces OUT only at the
 * commit, after all bytes have been flushed.
 */
#include "sinks/bytesfile.h"

#include "base/output.h"
#include "interface/codes.h"

int32_t writeBytesFile(const std::string& out, const uint8_t* bytes, size_t count,
                       std::string* problem)
{
    Output output;
    int32_t rc = outputBegin(out, OUTPUT_NEW, &output, problem);
    if (rc == FLT_SUCCESS)
        rc = outputOpenDirect(&output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    OutputWriter writer;
    writer.fd = output.fd;
    writerPut(&writer, bytes, count);
    // The flush is the one place where a failed write is noticed here, so it must come before the
    // commit.
    if (!writerFlush(&writer)) {
        *problem = writeErrorWords(writer.error);
        return FLT_ERR_WRITE;  // the output abandons itself: OUT stays as it was
    }
    return outputCommit(&output, problem);
}
