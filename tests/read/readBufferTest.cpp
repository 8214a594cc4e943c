// Buffered input: refills, short reads and the offset into the pixel data.
#include "read/streamHarness.h"
#include "support/kernelTest.h"

// Checks how readBuffered serves requests from a block that it refills from the file, counting the
// kernel's read calls to see when refills happen. Three fields of the shared buffer state matter:
// position in the block, count of bytes the last refill gave, and taken, the total handed out so
// far.
class ReadBufferTest : public KernelTest {};

namespace {

Bytes counting(uint32_t bytes)
{
    Bytes out;
    for (uint32_t i = 0; i < bytes; ++i)
        out.push_back((uint8_t)(i + 1));
    return out;
}

// One byte of input, 0 once nothing more can be read.
uint8_t oneByte(OpenStream& s)
{
    uint8_t byte = 0;
    // The returned count is ignored; at the end of input nothing is stored and byte keeps its
    // initial 0.
    readBuffered(s.handle, &s.rb, &byte, 1);
    return byte;
}

}  // namespace

TEST_F(ReadBufferTest, RowLongerThanTheBlockArrivesThroughSeveralRefills)
{
    OpenStream s(counting(100), 16);
    Bytes row(40, 0);
    EXPECT_EQ(readBuffered(s.handle, &s.rb, row.data(), 40), 40u);
    EXPECT_EQ(row, counting(40));
    // Blocks of 16 serve 40 bytes as 16 + 16 + 8, so the third refill is only partly used.
    EXPECT_EQ(zxkCalls(ZXK_FILE_READ), 3u);
    EXPECT_EQ(s.rb.taken, 40u);
}

TEST_F(ReadBufferTest, FileEndingInsideARunGivesWhatThereWas)
{
    OpenStream s(counting(10), 16);
    Bytes row(40, 0xEE);
    EXPECT_EQ(readBuffered(s.handle, &s.rb, row.data(), 40), 10u);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 10), counting(10));
    // Bytes past the 10 delivered keep their marker: a short read does not clear the rest of the
    // destination.
    EXPECT_EQ(row[10], 0xEE);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(oneByte(s), 0);
    EXPECT_EQ(readBuffered(s.handle, &s.rb, row.data(), 4), 0u);
    EXPECT_EQ(s.rb.count, 0);
}

TEST_F(ReadBufferTest, FirstByteAlwaysRefills)
{
    OpenStream s(counting(3), 16);
    // The block starts out used up, which is what makes the first request refill it.
    EXPECT_GE(s.rb.position, s.rb.count);
    EXPECT_EQ(oneByte(s), 1);
    EXPECT_EQ(zxkCalls(ZXK_FILE_READ), 1u);
    EXPECT_EQ(s.rb.position, 1);
    EXPECT_EQ(oneByte(s), 2);
    EXPECT_EQ(oneByte(s), 3);
    EXPECT_EQ(zxkCalls(ZXK_FILE_READ), 1u);
    EXPECT_EQ(oneByte(s), 0);
    EXPECT_EQ(zxkCalls(ZXK_FILE_READ), 2u);
}

TEST_F(ReadBufferTest, RefillAsksForWhatLastOneGave)
{
    OpenStream s(counting(64), 16);
    zxkFault(ZXK_FILE_READ, 1, ZXK_FAULT_SHORT, 9);  // the first refill gives 7 of 16
    Bytes row(20, 0);
    EXPECT_EQ(readBuffered(s.handle, &s.rb, row.data(), 7), 7u);
    EXPECT_EQ(s.rb.count, 7);
    // Refills of 7 bring bytes 8 to 14, then 15 to 21, of which three are taken. With the first
    // read that makes three.
    EXPECT_EQ(readBuffered(s.handle, &s.rb, row.data(), 10), 10u);
    EXPECT_EQ(s.rb.count, 7);  // asked for 7 and got them
    Bytes first17 = counting(17);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 10), Bytes(first17.begin() + 7, first17.end()));
    EXPECT_EQ(zxkCalls(ZXK_FILE_READ), 3u);
}

TEST_F(ReadBufferTest, FailedReadCountsAsTheEnd)
{
    OpenStream s(counting(64), 16);
    zxkFault(ZXK_FILE_READ, 2, ZXK_FAULT_FAIL, 0);
    Bytes row(32, 0);
    EXPECT_EQ(readBuffered(s.handle, &s.rb, row.data(), 32), 16u);
    // The file still has 48 unread bytes, yet input stays ended after the failed refill.
    EXPECT_EQ(oneByte(s), 0);
    EXPECT_EQ(oneByte(s), 0);
}

TEST_F(ReadBufferTest, OffsetIntoThePixelDataSurvivesOddRefills)
{
    // Refills of 5 bytes: the offset cannot come from the block position.
    OpenStream s(counting(40), 5);
    Bytes row(3, 0);
    readBuffered(s.handle, &s.rb, row.data(), 3);
    oneByte(s);
    oneByte(s);
    oneByte(s);
    // Six bytes taken is even while the block position is 1, so the two differ in parity; the
    // run-length tests need the pad byte to follow taken.
    EXPECT_EQ(s.rb.taken, 6u);
    EXPECT_EQ(s.rb.position, 1);
    readBuffered(s.handle, &s.rb, row.data(), 3);
    EXPECT_EQ(s.rb.taken, 9u);
}
