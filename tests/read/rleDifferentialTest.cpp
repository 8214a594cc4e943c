// The run-length decoders against a plain reading of the code rules, one
// pixel at a time, on random streams and on every run-length corpus file:
// the fast paths, and the 4-bit one without SSE2 too, must give the same
// rows and stop at the same input byte.
#include <algorithm>
#include <filesystem>
#include <random>

#include "read/rle.h"
#include "read/streamHarness.h"
#include "support/files.h"
#include "support/kernelTest.h"

class RleDifferential : public KernelTest {};

namespace {

// The rules as written: bytes one at a time (0 once the stream has ended),
// pixels one at a time while their column is inside the row.
struct ReferenceDecoder {
    const Bytes& stream;
    bool fourBit;
    uint32_t stride;
    size_t position = 0;  // bytes taken: the offset into the pixel data
    bool endOfBitmap = false;
    uint64_t carryColumn = 0;
    uint64_t skipRows = 0;

    uint8_t next()
    {
        if (position >= stream.size())
            return 0;
        return stream[position++];
    }

    void put(Bytes& row, uint64_t column, uint8_t pixel)
    {
        if (!fourBit) {
            if (column < stride)
                row[column] = pixel;
        } else if (column / 2 < stride) {
            if (column % 2 == 0)
                row[column / 2] = (uint8_t)(pixel << 4);
            else
                row[column / 2] = (uint8_t)(row[column / 2] + pixel);
        }
    }

    bool inside(uint64_t column) const { return fourBit ? column / 2 < stride : column < stride; }

    Bytes row()
    {
        Bytes out(stride, 0);
        if (endOfBitmap)
            return out;
        if (skipRows > 0) {
            --skipRows;
            return out;
        }
        uint64_t column = carryColumn;
        carryColumn = 0;
        for (;;) {
            uint8_t a = next();
            uint8_t b = next();
            if (a != 0) {
                for (uint32_t i = 0; i < a && inside(column); ++i, ++column)
                    put(out, column, fourBit ? (uint8_t)(i % 2 == 0 ? b >> 4 : b & 15) : b);
                continue;
            }
            if (b == 0)
                return out;
            if (b == 1) {
                endOfBitmap = true;
                return out;
            }
            if (b == 2) {
                uint8_t dx = next();
                uint8_t dy = next();
                if (dy == 0) {
                    column += dx;
                    continue;
                }
                carryColumn = column + dx;
                skipRows = dy - 1u;
                return out;
            }
            uint8_t pair = 0;
            for (uint32_t i = 0; i < b && inside(column); ++i, ++column) {
                if (!fourBit) {
                    put(out, column, next());
                    continue;
                }
                if (i % 2 == 0)
                    pair = next();
                put(out, column, (uint8_t)(i % 2 == 0 ? pair >> 4 : pair & 15));
            }
            if (position % 2 == 1)
                next();
        }
    }
};

uint32_t le32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

struct Pass {
    std::vector<Bytes> rows;
    size_t taken;
};

Pass referencePass(bool fourBit, const Bytes& stream, uint32_t stride, uint32_t rows)
{
    ReferenceDecoder d{stream, fourBit, stride};
    Pass pass;
    for (uint32_t r = 0; r < rows; ++r)
        pass.rows.push_back(d.row());
    pass.taken = std::min(d.position, stream.size());
    return pass;
}

// The module's decoders over a read block of blockBytes; every row buffer
// has a marked tail that must stay as it was. `general`: the 4-bit decoder
// as a processor without SSE2 runs it.
Pass modulePass(bool fourBit, const Bytes& stream, uint32_t stride, uint32_t rows,
                int32_t blockBytes, bool general)
{
    OpenStream s(stream, blockBytes);
    RleRowState state{};
    Pass pass;
    for (uint32_t r = 0; r < rows; ++r) {
        Bytes row(stride + 32, 0xEE);
        if (fourBit && general)
            decodeRle4RowSteps(row.data(), stride, s.handle, &s.rb, &state, false);
        else if (fourBit)
            decodeRle4Row(row.data(), stride, s.handle, &s.rb, &state);
        else
            decodeRle8Row(row.data(), stride, s.handle, &s.rb, &state);
        EXPECT_TRUE(std::all_of(row.begin() + stride, row.end(), [](uint8_t b) { return b == 0xEE; }))
            << "written past the stride in row " << r;
        row.resize(stride);
        pass.rows.push_back(row);
    }
    pass.taken = s.rb.taken;
    return pass;
}

// Streams like those of real writers, and worse: short runs as a writer of
// runs only makes them, literals with their pad, long runs, deltas, row and
// bitmap ends, codes that overrun the row, and stray bytes.
Bytes randomStream(std::mt19937& rng, bool fourBit, uint32_t stride, uint32_t rows)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    uint32_t pixelsPerRow = fourBit ? 2 * stride : stride;
    // 0 short runs, 1 literals, 2 long runs, 3 anything, 4 even counts as the
    // module's own writer makes them
    uint32_t mix = pick(5);
    Bytes out;
    // An absolute run of random pixels, its pad byte random too.
    auto pushLiteral = [&](uint32_t pixels) {
        uint32_t bytes = fourBit ? (pixels + 1) / 2 : pixels;
        out.push_back(0);
        out.push_back((uint8_t)pixels);
        for (uint32_t i = 0; i < bytes; ++i)
            out.push_back((uint8_t)rng());
        if (out.size() % 2 == 1)
            out.push_back((uint8_t)rng());
        return pixels;
    };
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t column = 0;
        uint32_t target = pick(8) == 0 ? pixelsPerRow + pick(40) : pixelsPerRow - pick(pixelsPerRow / 4 + 1);
        while (column < target) {
            uint32_t kind = pick(100);
            if (mix == 4 && kind < 90) {
                if (kind < 55) {
                    uint32_t run = pick(8) == 0 ? 34 + 2 * pick(111) : 2 + 2 * pick(17);
                    out.push_back((uint8_t)run);
                    out.push_back((uint8_t)rng());
                    column += run;
                } else {
                    column += pushLiteral(4 + 2 * pick(16));
                }
                continue;
            }
            if (mix == 0)
                kind = kind < 92 ? 0 : kind;
            else if (mix == 1)
                kind = kind < 60 ? 10 + kind % 30 : kind;
            else if (mix == 2)
                kind = kind < 70 ? 50 : kind;
            if (kind < 40) {
                uint32_t run = 1 + (pick(4) == 0 ? pick(30) : pick(3));
                out.push_back((uint8_t)run);
                out.push_back((uint8_t)rng());
                column += run;
            } else if (kind < 70) {
                column += pushLiteral(3 + (pick(3) == 0 ? pick(253) : pick(30)));
            } else if (kind < 90) {
                uint32_t run = 1 + pick(255);
                out.push_back((uint8_t)run);
                out.push_back((uint8_t)rng());
                column += run;
            } else if (kind < 95) {
                uint32_t dx = pick(6) == 0 ? pick(256) : pick(9);
                uint32_t dy = pick(5) == 0 ? pick(3) : 0;
                appendBytes(out, bytesOf({0, 2, (int)dx, (int)dy}));
                column += dx;
                if (dy != 0)
                    break;
            } else if (kind < 97) {
                out.push_back((uint8_t)rng());  // a stray byte: the codes after it shift
            } else {
                break;
            }
        }
        appendBytes(out, pick(200) == 0 ? bytesOf({0, 1}) : bytesOf({0, 0}));
    }
    if (pick(3) == 0)
        out.resize(pick((uint32_t)out.size() + 1));  // cut anywhere
    return out;
}

void expectSamePass(bool fourBit, const Bytes& stream, uint32_t stride, uint32_t rows,
                    int32_t blockBytes)
{
    Pass want = referencePass(fourBit, stream, stride, rows);
    for (bool general : {false, true}) {
        if (general && !fourBit)
            continue;
        Pass got = modulePass(fourBit, stream, stride, rows, blockBytes, general);
        const char* steps = general ? ", without SSE2" : "";
        ASSERT_EQ(got.rows.size(), want.rows.size());
        for (uint32_t r = 0; r < rows; ++r)
            ASSERT_EQ(got.rows[r], want.rows[r]) << "row " << r << steps;
        EXPECT_EQ(got.taken, want.taken) << "the pass stopped at another input byte" << steps;
    }
}

}  // namespace

TEST_F(RleDifferential, RandomStreamsDecodeAsTheRulesSay)
{
    std::mt19937 rng(20261222);
    const uint32_t strides[] = {4, 8, 12, 16, 20, 24, 36, 64, 100, 128, 260, 1028};
    const int32_t blocks[] = {1, 2, 3, 7, 16, 17, 64, 509, 4096, 65536};
    for (int i = 0; i < 3000; ++i) {
        bool fourBit = i % 2 == 1;
        uint32_t stride = strides[rng() % std::size(strides)];
        uint32_t rows = 1 + rng() % 12;
        int32_t block = blocks[rng() % std::size(blocks)];
        Bytes stream = randomStream(rng, fourBit, stride, rows);
        SCOPED_TRACE("stream " + std::to_string(i) + (fourBit ? ", RLE4" : ", RLE8") + ", stride " +
                     std::to_string(stride) + ", block " + std::to_string(block));
        expectSamePass(fourBit, stream, stride, rows + 1 + rng() % 3, block);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(RleDifferential, CorpusFilesDecodeAsTheRulesSay)
{
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ZX_CORPUS_DIR)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bmp")
            continue;
        Bytes file = readFileBytes(entry.path().string());
        // Bitmaps with a 40-byte or larger header whose compression is 1 or 2.
        if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || le32(file, 14) < 40)
            continue;
        uint32_t compression = le32(file, 30);
        uint32_t bpp = file[28] | file[29] << 8;
        if (!((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)))
            continue;
        uint32_t offset = le32(file, 10);
        uint32_t width = le32(file, 18);
        int32_t height = (int32_t)le32(file, 22);
        uint32_t rows = height < 0 ? 0u - (uint32_t)height : (uint32_t)height;
        if (offset > file.size() || width > 100000 || rows > 100000)
            continue;
        uint32_t stride = (width * bpp + 31) / 32 * 4;
        Bytes stream(file.begin() + offset, file.end());
        for (int32_t block : {1, 5, 64, 65536}) {
            SCOPED_TRACE(entry.path().filename().string() + ", block " + std::to_string(block));
            expectSamePass(compression == 2, stream, stride, rows, block);
        }
        ++files;
    }
    // The corpus holds a dozen run-length files; none found means it moved.
    EXPECT_GE(files, 8);
}
