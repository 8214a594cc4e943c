#include "sinks/pam.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "report/report.h"
#include "sinks/imagerows.h"

// Rows are converted a chunk at a time, so a PAM costs a chunk of memory and
// the file is written in large pieces. An image that cannot be transparent
// is written as RGB, which netpbm's PNM programs also read.
constexpr size_t PAM_CHUNK_BYTES = 256 * 1024;

int32_t writePam(OutputWriter* writer, BitmapDesc* bitmap, int32_t topRow, int32_t rowCount,
                 bool alphaByte, std::string* problem)
{
    bool alpha = hasTransparency(bitmap, alphaByte);
    ImageRows image;
    if (!imageRowsInit(&image, bitmap, alpha ? 4 : 3, alphaByte, problem))
        return FLT_ERR_FORMAT;
    const RowConversion& conversion = image.conversion;
    // Loads refuse a width whose RGBA row passes INT32_MAX, so this fits.
    size_t rowBytes = (size_t)bitmap->width * conversion.channels;
    size_t chunkRows = rowBytes < PAM_CHUNK_BYTES ? PAM_CHUNK_BYTES / rowBytes : 1;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(chunkRows * rowBytes + ROW_SLACK);
    } catch (const std::bad_alloc&) {
        *problem = noMemoryWords() + " (for a row of the PAM file)";
        return FLT_ERR_NOMEM;
    }
    char header[160];
    int headerBytes = std::snprintf(header, sizeof header,
                                    "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %u\nMAXVAL 255\n"
                                    "TUPLTYPE %s\nENDHDR\n",
                                    (int)bitmap->width, (int)rowCount,
                                    (unsigned)conversion.channels, alpha ? "RGB_ALPHA" : "RGB");
    writerPut(writer, header, (size_t)headerBytes);
    for (int32_t y = topRow; y < topRow + rowCount && writer->error == 0;) {
        size_t rows = std::min(chunkRows, (size_t)(topRow + rowCount - y));
        for (size_t i = 0; i < rows; ++i, ++y)
            imageRow(image, y, chunk.data() + i * rowBytes);
        writerPut(writer, chunk.data(), rows * rowBytes);
    }
    return FLT_SUCCESS;
}
