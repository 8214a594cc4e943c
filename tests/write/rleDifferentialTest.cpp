// The run-length encoder against a plain reading of its rules, one unit at
// a time, on random rows of both depths: the row search, at each width of
// compare this processor has, must find the same runs and write the same
// codes, and the decoders must give the row back from them.
#include <cstdio>
#include <random>

#include "read/rle.h"
#include "read/streamHarness.h"
#include "support/kernelTest.h"
#include "write/rle.h"
#include "write/saveHarness.h"

namespace {

class RleEncoderDifferential : public KernelTest {};

// The codes of one row as the rules give them. RLE8: runs start at four
// equal bytes, absolute runs hold 3 to 254, encoded runs up to 255. RLE4:
// units are pixel pairs, runs start at two equal bytes, both kinds hold up to
// 127 units, counts are in pixels.
Bytes referenceCodes(const Bytes& row, int32_t width, bool rle4)
{
    uint32_t pixels = width > 0 ? (uint32_t)width : 0;
    uint32_t units = rle4 ? (pixels + 1) / 2 : pixels;
    uint32_t need = rle4 ? 2 : 4;
    uint32_t minLiteral = rle4 ? 2 : 3;
    uint32_t maxLiteral = rle4 ? 127 : 254;
    uint32_t maxRun = rle4 ? 127 : 255;
    uint32_t scale = rle4 ? 2 : 1;
    Bytes out;
    uint32_t start = 0;
    while (start < units) {
        uint32_t runStart = units;
        for (uint32_t at = start; at + need <= units; ++at) {
            bool equal = true;
            for (uint32_t k = 1; k < need; ++k)
                equal = equal && row[at + k] == row[at];
            if (equal) {
                runStart = at;
                break;
            }
        }
        uint32_t length = runStart - start;
        while (length >= minLiteral) {
            uint32_t n = std::min(length, maxLiteral);
            out.push_back(0);
            out.push_back((uint8_t)(n * scale));
            out.insert(out.end(), row.begin() + start, row.begin() + start + n);
            if (n % 2 == 1)
                out.push_back(0);
            start += n;
            length -= n;
        }
        for (; length > 0; --length, ++start) {
            out.push_back((uint8_t)scale);
            out.push_back(row[start]);
        }
        if (runStart == units)
            break;
        uint32_t end = runStart + need;
        while (end < units && row[end] == row[runStart])
            ++end;
        for (uint32_t left = end - runStart; left > 0;) {
            uint32_t n = std::min(left, maxRun);
            out.push_back((uint8_t)(n * scale));
            out.push_back(row[runStart]);
            left -= n;
        }
        start = end;
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Rows of photographs and of drawings: noise, short and long runs, runs of
// exactly the length that starts one and one short of it, few values.
Bytes randomRow(std::mt19937& rng, uint32_t bytes)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    uint32_t values = 1 + (pick(3) == 0 ? pick(3) : pick(256));
    Bytes row;
    while (row.size() < bytes) {
        uint32_t kind = pick(10);
        uint32_t length = kind < 5 ? 1 : kind < 8 ? 1 + pick(5)
                                                  : 1 + pick(400);
        row.insert(row.end(), length, (uint8_t)pick(values));
    }
    row.resize(bytes);
    return row;
}

// The codes of `row` as the encoder writes them into a new file; the row is
// followed by `extra` bytes that continue its last value, so that a search
// reading past the row would find a run there.
Bytes encoded(const std::string& path, const Bytes& row, int32_t width, bool rle4, RleSteps steps,
              size_t extra)
{
    Bytes padded = row;
    padded.insert(padded.end(), extra, row.empty() ? 0 : row.back());
    int32_t rc = 0;
    Bytes codes = rleRowCodes(path, padded, width, rle4, steps, &rc);
    EXPECT_EQ(rc, FLT_SUCCESS);
    return codes;
}

std::vector<RleSteps> everySteps()
{
    std::vector<RleSteps> all;
    for (int s = RLE_STEPS_PLAIN; s <= rleWidestSteps(); ++s)
        all.push_back((RleSteps)s);
    return all;
}

std::string stepsName(RleSteps steps)
{
    return steps == RLE_STEPS_PLAIN ? "unit steps" : "SSE2 steps";
}

TEST_F(RleEncoderDifferential, RandomRowsGiveTheRulesCodes)
{
    std::mt19937 rng(1222);
    std::string path = testFilePath(".rle");
    for (int i = 0; i < 2000; ++i) {
        bool rle4 = i % 2 == 1;
        int32_t width = (int32_t)(rng() % (i % 10 == 0 ? 2000 : 70));
        uint32_t bytes = rle4 ? ((uint32_t)width + 1) / 2 : (uint32_t)width;
        Bytes row = randomRow(rng, bytes);
        SCOPED_TRACE("row " + std::to_string(i) + (rle4 ? ", RLE4" : ", RLE8") + ", width " +
                     std::to_string(width));
        Bytes codes = referenceCodes(row, width, rle4);
        for (RleSteps steps : everySteps())
            ASSERT_EQ(encoded(path, row, width, rle4, steps, 8), codes) << stepsName(steps);
        // The stored row, up to its padded end, comes back from the codes.
        uint32_t stride = (bytes + 3) / 4 * 4;
        Bytes want = row;
        want.resize(stride, 0);
        Bytes got(stride, 0xEE);
        OpenStream s(codes, 64);
        RleRowState state{};
        if (rle4)
            decodeRle4Row(got.data(), stride, s.handle, &s.rb, &state);
        else
            decodeRle8Row(got.data(), stride, s.handle, &s.rb, &state);
        ASSERT_EQ(got, want);
        EXPECT_EQ(s.rb.taken, codes.size()) << "the row ended before its end-of-row code";
    }
}

// Runs of every length from one short of a run to past a step of 32 units,
// at every place in rows of several lengths whose neighbours otherwise
// always differ: across the edges of steps, up to the row's last unit, and
// never found where the bytes past the row would complete one.
TEST_F(RleEncoderDifferential, EveryRunIsFoundAtEveryPlace)
{
    std::string path = testFilePath(".rle");
    for (bool rle4 : {false, true}) {
        uint32_t need = rle4 ? 2 : 4;
        for (uint32_t bytes : {19u, 35u, 64u, 71u}) {
            for (uint32_t length = need - 1; length <= 40 && length <= bytes; ++length)
                for (uint32_t at = 0; at + length <= bytes; ++at) {
                    Bytes row(bytes);
                    for (uint32_t k = 0; k < bytes; ++k)
                        row[k] = (uint8_t)(k * 37 + 11);  // neighbours always differ
                    for (uint32_t k = 0; k < length; ++k)
                        row[at + k] = 0xA5;
                    int32_t width = (int32_t)(rle4 ? bytes * 2 : bytes);
                    Bytes codes = referenceCodes(row, width, rle4);
                    for (RleSteps steps : everySteps())
                        ASSERT_EQ(encoded(path, row, width, rle4, steps, 16), codes)
                            << (rle4 ? "RLE4, " : "RLE8, ") << bytes << " bytes, " << length << " equal at " << at
                            << ", " << stepsName(steps);
                }
        }
    }
}

}  // namespace
