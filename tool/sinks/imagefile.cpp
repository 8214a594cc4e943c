/*
 * Writes one run of bitmap rows to a PNG or PAM file. Sizes are checked before any output is
 * begun, so a refused image never touches the disk. The encoder for the kind then fills a writer
 * over the output's descriptor, and the flush must come before the commit, or bytes still held by
 * the writer would be missing from the finished file.
 */
#include "sinks/imagefile.h"

#include "base/output.h"
#include "sinks/pam.h"
#include "sinks/png.h"

int32_t imageFits(ImageKind kind, int32_t width, int32_t rowCount, uint64_t* bytes,
                  std::string* problem)
{
    if (kind == IMAGE_PNG)
        return pngFits(width, rowCount, bytes, problem);
    if (bytes != nullptr)
        *bytes = 0;
    return FLT_SUCCESS;
}

int32_t writeImage(const std::string& path, ImageKind kind, BitmapDesc* bitmap, int32_t topRow,
                   int32_t rowCount, bool alphaByte, std::string* problem)
{
    if (bitmap->width <= 0 || rowCount <= 0) {
        *problem = "the image has no pixels (" + std::to_string(bitmap->width) + " x " +
                   std::to_string(rowCount) + "), which a PNG or PAM file cannot hold";
        return FLT_ERR_FORMAT;
    }
    int32_t rc = imageFits(kind, bitmap->width, rowCount, nullptr, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    Output output;
    rc = outputBegin(path, OUTPUT_NEW, &output, problem);
    if (rc == FLT_SUCCESS)
        rc = outputOpenDirect(&output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    OutputWriter writer;
    writer.fd = output.fd;
    if (kind == IMAGE_PAM)
        rc = writePam(&writer, bitmap, topRow, rowCount, alphaByte, problem);
    else
        rc = writePng(&writer, bitmap, topRow, rowCount, alphaByte, problem);
    // writePam returns FLT_SUCCESS even when its loop stopped on writer->error, so a failed write
    // becomes FLT_ERR_WRITE here and not in the encoder.
    if (rc == FLT_SUCCESS && !writerFlush(&writer)) {
        *problem = writeErrorWords(writer.error);
        rc = FLT_ERR_WRITE;
    }
    if (rc != FLT_SUCCESS)
        return rc;  // the output abandons itself: OUT stays as it was
    return outputCommit(&output, problem);
}

int32_t ImageFileSink::take(Source& source, Progress&)
{
    return writeImage(path, kind, source.bitmap, source.topRow, source.rowCount, source.hasAlpha,
                      &problem);
}
