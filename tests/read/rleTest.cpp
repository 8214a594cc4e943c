// Run-length decoding, one stored row a call, over small streams.
#include "read/rle.h"
#include "read/streamHarness.h"
#include "support/kernelTest.h"

class RleDecode : public KernelTest {};

namespace {

struct RleCase {
    const char* name;
    Bytes stream;
    uint32_t stride;
    std::vector<Bytes> rows;  // every row of the pass, in order
};

// Decodes as many rows as the case lists; the row buffer is larger than the
// stride, its tail marked, so that a write past the stride shows.
std::vector<Bytes> decodeRows(bool fourBit, const Bytes& stream, uint32_t stride, size_t rows,
                              int32_t blockBytes, uint32_t* taken = nullptr)
{
    OpenStream s(stream, blockBytes);
    RleRowState state{};
    std::vector<Bytes> out;
    for (size_t r = 0; r < rows; ++r) {
        Bytes row(stride + 8, 0xEE);
        if (fourBit)
            decodeRle4Row(row.data(), stride, s.handle, &s.rb, &state);
        else
            decodeRle8Row(row.data(), stride, s.handle, &s.rb, &state);
        for (uint32_t i = stride; i < stride + 8; ++i)
            EXPECT_EQ(row[i], 0xEE) << "written past the stride at " << i;
        row.resize(stride);
        out.push_back(row);
    }
    if (taken != nullptr)
        *taken = s.rb.taken;
    return out;
}

Bytes zeros(uint32_t n)
{
    return Bytes(n, 0);
}

// clang-format off
const std::vector<RleCase> kRle8Cases = {
    {"encoded run", bytesOf({0x03, 0x41, 0, 0}), 8, {bytesOf({0x41, 0x41, 0x41, 0, 0, 0, 0, 0})}},
    {"absolute run with pad byte", bytesOf({0, 3, 0x10, 0x20, 0x30, 0, 0, 0}), 8,
     {bytesOf({0x10, 0x20, 0x30, 0, 0, 0, 0, 0})}},
    {"absolute run of even length has no pad", bytesOf({0, 4, 1, 2, 3, 4, 0, 0, 2, 9, 0, 0}), 8,
     {bytesOf({1, 2, 3, 4, 0, 0, 0, 0}), bytesOf({9, 9, 0, 0, 0, 0, 0, 0})}},
    {"run cut at the stride", bytesOf({0x0A, 0x33, 0, 0}), 8, {Bytes(8, 0x33)}},
    {"delta to the next row", bytesOf({1, 7, 0, 2, 2, 1, 1, 9, 0, 0}), 8,
     {bytesOf({7, 0, 0, 0, 0, 0, 0, 0}), bytesOf({0, 0, 0, 9, 0, 0, 0, 0})}},
    {"delta three rows down", bytesOf({1, 7, 0, 2, 0, 3, 1, 9, 0, 0}), 8,
     {bytesOf({7, 0, 0, 0, 0, 0, 0, 0}), zeros(8), zeros(8), bytesOf({0, 9, 0, 0, 0, 0, 0, 0})}},
    {"delta within the row", bytesOf({0, 2, 4, 0, 1, 5, 0, 0}), 8,
     {bytesOf({0, 0, 0, 0, 5, 0, 0, 0})}},
    {"delta past the right edge cuts the row", bytesOf({0, 2, 200, 0, 0, 2, 200, 0, 3, 5, 0, 0, 1, 6, 0, 0}), 8,
     {zeros(8), bytesOf({6, 0, 0, 0, 0, 0, 0, 0})}},
    {"end of bitmap blanks every later row", bytesOf({0, 0, 2, 4, 0, 1, 3, 3, 0, 0}), 4,
     {zeros(4), bytesOf({4, 4, 0, 0}), zeros(4), zeros(4), zeros(4), zeros(4)}},
    {"stream ending inside a row", bytesOf({0, 0, 0, 0, 0, 0, 2, 8}), 4,
     {zeros(4), zeros(4), zeros(4), bytesOf({8, 8, 0, 0}), zeros(4), zeros(4)}},
    {"delta below the last row", bytesOf({1, 1, 0, 2, 0, 50, 1, 2, 0, 0}), 4,
     {bytesOf({1, 0, 0, 0}), zeros(4), zeros(4)}},
    {"absolute run past the edge leaves its bytes as codes",
     // 6 literal bytes into a stride of 4: bytes 5 and 6 (02 09) become a run.
     bytesOf({0, 6, 1, 2, 3, 4, 2, 9, 0, 0, 1, 7, 0, 0}), 4,
     {bytesOf({1, 2, 3, 4}), bytesOf({7, 0, 0, 0})}},
    {"no end code: the pass just ends", bytesOf({4, 1}), 4, {bytesOf({1, 1, 1, 1}), zeros(4)}},
};

const std::vector<RleCase> kRle4Cases = {
    {"encoded run alternates nibbles", bytesOf({5, 0x12, 0, 0}), 4,
     {bytesOf({0x12, 0x12, 0x10, 0})}},
    {"absolute run with pad byte", bytesOf({0, 5, 0x12, 0x34, 0x50, 0, 0, 0}), 4,
     {bytesOf({0x12, 0x34, 0x50, 0})}},
    {"delta to an odd column", bytesOf({0, 2, 1, 0, 3, 0xAB, 0, 0}), 4,
     {bytesOf({0x0A, 0xBA, 0, 0})}},
    {"run reaches into the padding", bytesOf({12, 0x56, 0, 0}), 4,
     {bytesOf({0x56, 0x56, 0x56, 0x56})}},
    {"absolute run of four takes two bytes, no pad",
     bytesOf({0, 4, 0x12, 0x34, 0, 0, 2, 0x77, 0, 0}), 4,
     {bytesOf({0x12, 0x34, 0, 0}), bytesOf({0x77, 0, 0, 0})}},
    {"absolute run of three takes two bytes, no pad",
     bytesOf({0, 3, 0x12, 0x30, 0, 0, 2, 0x77, 0, 0}), 4,
     {bytesOf({0x12, 0x30, 0, 0}), bytesOf({0x77, 0, 0, 0})}},
    {"absolute run of seven takes four bytes, no pad",
     bytesOf({0, 7, 0x12, 0x34, 0x56, 0x70, 0, 0, 2, 0x77, 0, 0}), 4,
     {bytesOf({0x12, 0x34, 0x56, 0x70}), bytesOf({0x77, 0, 0, 0})}},
    {"delta down keeps the column", bytesOf({0, 2, 3, 1, 2, 0x9F, 0, 0}), 4,
     {zeros(4), bytesOf({0x00, 0x09, 0xF0, 0})}},
};
// clang-format on

void runCases(bool fourBit, const std::vector<RleCase>& cases)
{
    for (int32_t blockBytes : {4096, 3, 1}) {
        for (const RleCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(blockBytes));
            EXPECT_EQ(decodeRows(fourBit, c.stream, c.stride, c.rows.size(), blockBytes), c.rows);
        }
    }
}

}  // namespace

TEST_F(RleDecode, Rle8CodesDecodeAsStoredRows)
{
    runCases(false, kRle8Cases);
}

TEST_F(RleDecode, Rle4CodesDecodeAsStoredRows)
{
    runCases(true, kRle4Cases);
}

TEST_F(RleDecode, PadFollowsTheOffsetIntoThePixelDataNotTheBlock)
{
    // Two odd absolute runs, each followed by its pad byte. With blocks of 3
    // the first pad is due where the block position is even.
    Bytes stream = bytesOf({0, 3, 1, 2, 3, 0xEE, 0, 3, 4, 5, 6, 0xEE, 0, 0});
    for (int32_t blockBytes : {4096, 3, 5, 7, 1}) {
        SCOPED_TRACE(blockBytes);
        uint32_t taken = 0;
        auto rows = decodeRows(false, stream, 8, 1, blockBytes, &taken);
        EXPECT_EQ(rows[0], bytesOf({1, 2, 3, 4, 5, 6, 0, 0}));
        EXPECT_EQ(taken, 14u);
    }
}

TEST_F(RleDecode, HostileStreamsStayInsideTheRow)
{
    // Long runs, deltas past the edge and literal runs of 255 against a row
    // of 4 bytes: nothing is written beyond it (decodeRows checks the tail).
    Bytes stream;
    for (int i = 0; i < 50; ++i)
        appendBytes(stream, bytesOf({0xFF, 0xAB, 0, 2, 0xFF, 0, 0, 0xFF}));
    stream.resize(stream.size() + 300, 0x11);
    for (bool fourBit : {false, true}) {
        SCOPED_TRACE(fourBit ? "RLE4" : "RLE8");
        auto rows = decodeRows(fourBit, stream, 4, 20, 64);
        EXPECT_EQ(rows[0], Bytes(4, 0xAB));
    }
}

namespace {

// A row of `stride` bytes that starts with `head`, zero after it.
Bytes rowStarting(uint32_t stride, std::initializer_list<uint8_t> head)
{
    Bytes row(stride, 0);
    std::copy(head.begin(), head.end(), row.begin());
    return row;
}

Bytes withFiller(Bytes stream)
{
    // Bytes after the end-of-bitmap code, so that the read block holds more
    // than any code needs.
    stream.insert(stream.end(), 24, 0x77);
    return stream;
}

}  // namespace

// Wide rows take the short-run path that writes whole words past a run;
// whatever it wrote past the decoded pixels must read as blank when the row
// ends, jumps or the stream is cut.
TEST_F(RleDecode, WideRowsKeepBlankWhatFollowsTheLastCode)
{
    const uint32_t s = 40;
    // clang-format off
    const std::vector<RleCase> rle8 = {
        {"run, end of row", withFiller(bytesOf({3, 0x41, 0, 0, 0, 1})), s,
         {rowStarting(s, {0x41, 0x41, 0x41})}},
        {"literal, end of row", withFiller(bytesOf({0, 3, 0x10, 0x20, 0x30, 0, 0, 0, 2, 0x55, 0, 0, 0, 1})), s,
         {rowStarting(s, {0x10, 0x20, 0x30}), rowStarting(s, {0x55, 0x55})}},
        {"run, delta in the row", withFiller(bytesOf({2, 7, 0, 2, 5, 0, 1, 9, 0, 0, 0, 1})), s,
         {rowStarting(s, {7, 7, 0, 0, 0, 0, 0, 9})}},
        {"run, delta down", withFiller(bytesOf({2, 7, 0, 2, 1, 1, 1, 9, 0, 0, 0, 1})), s,
         {rowStarting(s, {7, 7}), rowStarting(s, {0, 0, 0, 9})}},
        {"run, end of bitmap", withFiller(bytesOf({5, 3, 0, 1})), s, {rowStarting(s, {3, 3, 3, 3, 3}), Bytes(s, 0)}},
        {"stream cut after a run", bytesOf({3, 0x41}), s, {rowStarting(s, {0x41, 0x41, 0x41}), Bytes(s, 0)}},
        // The missing literal bytes read as 0, not as what the run wrote past itself.
        {"stream cut inside a literal after a run", bytesOf({3, 0x41, 0, 10, 0x10, 0x20}), s,
         {rowStarting(s, {0x41, 0x41, 0x41, 0x10, 0x20}), Bytes(s, 0)}},
    };
    const std::vector<RleCase> rle4 = {
        {"odd run, end of row", withFiller(bytesOf({5, 0x12, 0, 0, 0, 1})), s,
         {rowStarting(s, {0x12, 0x12, 0x10})}},
        {"odd literal, end of row", withFiller(bytesOf({0, 5, 0x12, 0x34, 0x56, 0, 0, 0, 0, 1})), s,
         {rowStarting(s, {0x12, 0x34, 0x50})}},
        {"odd run, then a run from the low nibble", withFiller(bytesOf({3, 0x12, 4, 0x34, 0, 0, 0, 1})), s,
         {rowStarting(s, {0x12, 0x13, 0x43, 0x40})}},
        {"run, delta in the row", withFiller(bytesOf({2, 0x77, 0, 2, 3, 0, 2, 0x99, 0, 0, 0, 1})), s,
         {rowStarting(s, {0x77, 0x00, 0x09, 0x90})}},
        {"stream cut inside a literal after a run", bytesOf({4, 0x12, 0, 10, 0xAB}), s,
         {rowStarting(s, {0x12, 0x12, 0xAB}), Bytes(s, 0)}},
    };
    // clang-format on
    for (int32_t blockBytes : {4096, 7}) {
        for (const RleCase& c : rle8) {
            SCOPED_TRACE(std::string("RLE8 ") + c.name + ", block " + std::to_string(blockBytes));
            EXPECT_EQ(decodeRows(false, c.stream, c.stride, c.rows.size(), blockBytes), c.rows);
        }
        for (const RleCase& c : rle4) {
            SCOPED_TRACE(std::string("RLE4 ") + c.name + ", block " + std::to_string(blockBytes));
            EXPECT_EQ(decodeRows(true, c.stream, c.stride, c.rows.size(), blockBytes), c.rows);
        }
    }
}
