// The command's PNG reader on any bytes: what it says of the rows, each row
// it hands over, and the memory it takes, under bounds the input picks.
//
// Input: 1 byte of options (bit 0 keeps palettes as indices, bits 1-2 pick
// the bounds below), 1 byte of read size (0: all there is, 1: one byte, 2:
// 13 bytes, 3: 4 KiB), 1 byte of a read failure (n: the read at byte 64 n
// answers -1; 0: none), then the PNG.
#include "fuzzCommon.h"

#include "pngread.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t step;    // 0: all there is
    size_t failAt;  // 0: never
};

int64_t feedRead(void* context, uint8_t* bytes, size_t count)
{
    Feed* f = (Feed*)context;
    if (f->failAt != 0 && f->at >= f->failAt)
        return -1;
    size_t left = f->size - f->at;
    size_t take = count < left ? count : left;
    if (f->step != 0 && take > f->step)
        take = f->step;
    std::memcpy(bytes, f->data + f->at, take);
    f->at += take;
    return (int64_t)take;
}

bool knownFailure(int32_t rc)
{
    return rc == FLT_ERR_FORMAT || rc == FLT_ERR_READ || rc == FLT_ERR_NOMEM;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in{data, size, 0};
    uint8_t how = takeU8(&in);
    uint8_t stepCode = takeU8(&in);
    uint8_t failCode = takeU8(&in);

    PngReadOptions options;
    options.keepPalette = (how & 1) != 0;
    switch ((how >> 1) & 3) {
    case 0:
        options.maxWidth = options.maxHeight = 4096;
        options.maxMemory = 16u << 20;
        break;
    case 1:
        options.maxWidth = options.maxHeight = 64;
        options.maxMemory = 1u << 20;
        break;
    case 2:
        break;  // the command's own bounds
    default:
        options.maxChunkBytes = 1024;
        options.maxChunkCache = 2048;
        options.maxMemory = 4u << 20;
        break;
    }
    const size_t steps[] = {0, 1, 13, 4096};
    Feed feed{data + in.at, size - in.at, 0, steps[stepCode & 3], (size_t)failCode * 64};

    PngReader* reader = nullptr;
    PngInfo info;
    std::string problem;
    int32_t rc = pngReadBegin(ByteSource{&feed, feedRead}, options, &reader, &info, &problem);
    if (rc != FLT_SUCCESS && !knownFailure(rc))
        fuzzFail("pngReadBegin returned a code it never gives", rc);
    if (rc != FLT_SUCCESS && problem.empty())
        fuzzFail("a refused PNG says nothing of why", rc);

    if (rc == FLT_SUCCESS) {
        if (info.width == 0 || info.height == 0 || info.width > options.maxWidth ||
            info.height > options.maxHeight)
            fuzzFail("a PNG outside the bounds was taken");
        uint64_t rowBytes = 0;
        if (info.kind == PNG_READ_INDICES) {
            if (!options.keepPalette || info.paletteCount == 0 || info.paletteCount > 256 ||
                (info.bitDepth != 1 && info.bitDepth != 2 && info.bitDepth != 4 && info.bitDepth != 8))
                fuzzFail("indices without a palette they can name");
            rowBytes = ((uint64_t)info.width * info.bitDepth + 7) / 8;
        } else {
            rowBytes = (uint64_t)info.width * (info.kind == PNG_READ_RGBA ? 4 : 3);
        }
        if (info.rowBytes != rowBytes)
            fuzzFail("the row size does not follow from the width and the kind");
        // A row of exactly its size, so that a write past it is caught; the
        // rows of a large image stop after 32 MiB of them.
        std::vector<uint8_t> row((size_t)rowBytes);
        uint64_t budget = 32u << 20;
        for (uint32_t y = 0; y < info.height && budget >= rowBytes; ++y, budget -= rowBytes) {
            rc = pngReadRow(reader, row.data(), &problem);
            if (rc != FLT_SUCCESS && !knownFailure(rc))
                fuzzFail("pngReadRow returned a code it never gives", rc);
            if (rc != FLT_SUCCESS)
                break;
        }
    }
    if (reader != nullptr && pngReadPeakMemory(reader) > options.maxMemory)
        fuzzFail("the decoder took more memory than its bound");
    pngReadDrop(reader);
    return 0;
}
