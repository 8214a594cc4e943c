// ZXKRN's file services as the module relies on them: positions, short
// reads, the cut by a 0-byte write, and what each open mode does to a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "support/kernelTest.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the kernel's file services against plain C file access, so that a fault in the services
// cannot hide itself. The fixture gives each test a scratch directory; path() hands out names in
// it and remembers them for removal, withBytes() prepares a file, and onDisk() reads back what was
// really stored. Written bytes may wait in a buffer, so tests of the stored contents close the
// handle before they call onDisk(). The later tests run long mixed sequences against a model in
// memory, then full disks, size limits and positions past 2 GiB.
class Files : public KernelTest {
protected:
    // mkdtemp replaces the XXXXXX inside the string itself, so it needs a writable copy. dir_ is
    // set once the directory exists.
    void SetUp() override
    {
        KernelTest::SetUp();
        std::string dir = scratchPath("files-XXXXXX");
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
    }
    // Files go first, because rmdir removes only an empty directory. Names that were never created
    // make remove fail, which is ignored. The base fixture comes last, the reverse of SetUp.
    void TearDown() override
    {
        for (const std::string& p : paths_)
            std::remove(p.c_str());
        rmdir(dir_.c_str());
        KernelTest::TearDown();
    }
    // Registers the name for removal but creates nothing. It returns a copy, so the result stays
    // valid when a later call makes the vector move its strings.
    std::string path(const char* name)
    {
        paths_.push_back(dir_ + "/" + name);
        return paths_.back();
    }
    // Writes through the C library and closes the file, so the contents are on disk before the
    // kernel's services open it.
    std::string withBytes(const char* name, const Bytes& bytes)
    {
        std::string p = path(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }
    // A file that cannot be opened and an empty file both give an empty vector, so a test that
    // must tell them apart needs its own check for existence.
    static Bytes onDisk(const std::string& p)
    {
        Bytes out;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (f == nullptr)
            return out;
        // An int, not a byte: EOF has to stay distinct from a stored 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back((uint8_t)c);
        std::fclose(f);
        return out;
    }
    void mixedTransfers(const char* name);
    std::string dir_;
    std::vector<std::string> paths_;
};

// Each byte is the digit of its own offset, so a result shows directly which positions were read
// or overwritten.
const Bytes kDigits = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Without the create mode a missing file answers -1, takes no handle and leaves nothing behind.
// With it the file is there after the close, even though nothing was written.
TEST_F(Files, MissingFileOpensOnlyToBeCreated)
{
    std::string p = path("missing");
    EXPECT_EQ(krnFileOpen(p.c_str(), KRN_OPEN_READ, KRN_PERM_READ), -1);
    EXPECT_EQ(krnFileOpen(p.c_str(), KRN_OPEN_READ_WRITE, KRN_PERM_READ), -1);
    EXPECT_EQ(zxkLive().handles, before_.handles);
    EXPECT_NE(access(p.c_str(), F_OK), 0) << "a failed open creates nothing";

    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE);
    ASSERT_NE(file, -1);
    EXPECT_EQ(zxkLive().handles, before_.handles + 1);
    EXPECT_EQ(krnFileClose(file), 0);
    EXPECT_EQ(zxkLive().handles, before_.handles);
    EXPECT_EQ(access(p.c_str(), F_OK), 0);
    EXPECT_EQ(krnFileOpen(nullptr, KRN_OPEN_READ, KRN_PERM_READ), -1);
}

// On POSIX systems a plain read-only open of a directory succeeds, so the read-only case holds
// only if the service itself turns directories away.
TEST_F(Files, DirectoryIsNoFileToOpen)
{
    struct Case {
        const char* name;
        int32_t mode, permission;
    };
    const Case cases[] = {
        {"read only", KRN_OPEN_READ, KRN_PERM_READ},
        {"edit in place", KRN_OPEN_READ_WRITE, KRN_PERM_READ},
        {"create", KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(krnFileOpen(dir_.c_str(), c.mode, c.permission), -1);
        EXPECT_EQ(zxkLive().handles, before_.handles);
    }
}

TEST_F(Files, CreatedFileIsReadableByAllWritableByItsOwner)
{
    std::string p = path("created");
    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE);
    ASSERT_NE(file, -1);
    krnFileClose(file);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
#ifdef _WIN32
    // Windows keeps one read-only attribute instead of owner, group and other bits.
    EXPECT_EQ(st.st_mode & (_S_IREAD | _S_IWRITE), (unsigned)(_S_IREAD | _S_IWRITE));
#else
    // The mask can be read only by setting it, so it is put to 0 for a moment and restored. With a
    // mask of 022 the file gets 0644, with 077 it gets 0600.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
#endif
}

// What each of the module's three mode and permission pairs does to an
// existing file. Creating also empties it: a save writes from offset 0 and
// never cuts, so an older, longer file must not leave its tail behind.
TEST_F(Files, OpenModesKeepOrEmptyTheContents)
{
    struct Case {
        const char* name;
        int32_t mode, permission;
        bool writes;
        Bytes after;  // the file after writing "ab" at offset 0 and closing
    };
    // clang-format off
    const Case cases[] = {
        {"read only", KRN_OPEN_READ, KRN_PERM_READ, false, kDigits},
        {"edit in place", KRN_OPEN_READ_WRITE, KRN_PERM_READ, true,
         {'a', 'b', '2', '3', '4', '5', '6', '7', '8', '9'}},
        {"create", KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE, true, {'a', 'b'}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = withBytes(c.name, kDigits);
        int32_t file = krnFileOpen(p.c_str(), c.mode, c.permission);
        ASSERT_NE(file, -1);
        // The size right after the open, before any write: creating has already emptied the file,
        // while the other modes still find all 10 bytes.
        EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_END), c.mode & KRN_OPEN_CREATE ? 0 : 10);
        EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_SET), 0);
        int32_t put = krnFileWrite(file, "ab", 2);
        // A write to a read-only handle may answer 0 or -1; the test asks just that no byte is
        // reported as written.
        if (c.writes)
            EXPECT_EQ(put, 2);
        else
            EXPECT_LT(put, 1);
        uint8_t got[10] = {};
        EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_SET), 0);
        // Asks for 10 bytes whatever the size, so after creating, the answer is the 2 bytes just
        // written, which may not have left the buffer yet.
        EXPECT_EQ(krnFileRead(file, got, 10), (int32_t)c.after.size());
        EXPECT_EQ(Bytes(got, got + c.after.size()), c.after) << "reads see the writes";
        krnFileClose(file);
        EXPECT_EQ(onDisk(p), c.after);
    }
}

// Follows one position through reads, writes and seeks. Reading 3 bytes at 2 leads to 5, a step of
// -2 to 3, and writing 2 bytes back to 5, so reads and writes share the same position.
TEST_F(Files, SeeksReturnThePositionAndTransfersMoveIt)
{
    std::string p = withBytes("digits", kDigits);
    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_READ_WRITE, KRN_PERM_READ);
    ASSERT_NE(file, -1);
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_CUR), 0) << "a file opens at offset 0";
    EXPECT_EQ(krnFileSeek(file, 2, KRN_SEEK_SET), 2);
    uint8_t got[3];
    EXPECT_EQ(krnFileRead(file, got, 3), 3);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{'2', '3', '4'}));
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_CUR), 5);
    EXPECT_EQ(krnFileSeek(file, -2, KRN_SEEK_CUR), 3);
    EXPECT_EQ(krnFileWrite(file, "xy", 2), 2);
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_CUR), 5);
    EXPECT_EQ(krnFileSeek(file, -1, KRN_SEEK_END), 9);
    // Starts at the last byte: the first of the three replaces the 9 and the other two lengthen
    // the file to 12.
    EXPECT_EQ(krnFileWrite(file, "XYZ", 3), 3);
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_END), 12) << "writes past the end lengthen the file";
    // The seek alone does not lengthen the file. Nothing is written at 20, and the file on disk
    // still has 12 bytes.
    EXPECT_EQ(krnFileSeek(file, 20, KRN_SEEK_SET), 20) << "a seek may pass the end";
    krnFileClose(file);
    EXPECT_EQ(onDisk(p), (Bytes{'0', '1', '2', 'x', 'y', '5', '6', '7', '8', 'X', 'Y', 'Z'}));
}

TEST_F(Files, FailedSeekReturnsMinusOneAndStaysPut)
{
    std::string p = withBytes("digits", kDigits);
    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    ASSERT_NE(file, -1);
    // A position other than 0, so that a failed seek which went back to the start would be
    // noticed.
    ASSERT_EQ(krnFileSeek(file, 4, KRN_SEEK_SET), 4);
    struct Case {
        const char* name;
        int32_t offset, origin;
    };
    // The first three all aim at position -1: 0 - 1, 4 - 5 and 10 - 11. The fourth is 10 +
    // INT32_MAX, which no 32-bit answer can hold. The last uses an origin beyond the three known
    // ones.
    const Case cases[] = {
        {"before the start", -1, KRN_SEEK_SET},
        {"back past the start", -5, KRN_SEEK_CUR},
        {"back past the start from the end", -11, KRN_SEEK_END},
        {"past 2 GiB", INT32_MAX, KRN_SEEK_END},
        {"unknown origin", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(krnFileSeek(file, c.offset, c.origin), -1);
        EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_CUR), 4);
    }
    krnFileClose(file);
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_SET), -1) << "a closed handle";
    EXPECT_EQ(krnFileSeek(12345, 0, KRN_SEEK_SET), -1) << "a handle never given out";
}

// A read returns what is there and no error: 2 of 5 bytes from offset 8, then 0 at the end. A
// position past the end also reads 0.
TEST_F(Files, ReadsComeUpShortAtTheEnd)
{
    std::string p = withBytes("digits", kDigits);
    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    ASSERT_NE(file, -1);
    uint8_t got[8] = {};
    EXPECT_EQ(krnFileSeek(file, 8, KRN_SEEK_SET), 8);
    EXPECT_EQ(krnFileRead(file, got, 5), 2);
    EXPECT_EQ(Bytes(got, got + 2), (Bytes{'8', '9'}));
    EXPECT_EQ(krnFileRead(file, got, 5), 0);
    EXPECT_EQ(krnFileSeek(file, 40, KRN_SEEK_SET), 40);
    EXPECT_EQ(krnFileRead(file, got, 5), 0) << "past the end";
    krnFileClose(file);
}

// Writing 0 bytes at offset 4 makes the file 4 bytes long and leaves the position there. The
// second case cuts bytes that may still be in the handle's buffer, which must not come back at the
// close.
TEST_F(Files, ZeroByteWriteCutsTheFileWhereItStands)
{
    struct Case {
        const char* name;
        bool freshlyWritten;  // the bytes are the handle's own writes, not yet on disk
    };
    for (const Case& c : {Case{"file on disk", false}, Case{"bytes just written", true}}) {
        SCOPED_TRACE(c.name);
        std::string p = c.freshlyWritten ? path(c.name) : withBytes(c.name, kDigits);
        // The file on disk is opened without the create mode, since creating would empty it before
        // the cut could be tested.
        int32_t file = krnFileOpen(p.c_str(),
                                   c.freshlyWritten ? KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE
                                                    : KRN_OPEN_READ_WRITE,
                                   KRN_PERM_WRITE);
        ASSERT_NE(file, -1);
        if (c.freshlyWritten)
            ASSERT_EQ(krnFileWrite(file, kDigits.data(), 10), 10);
        EXPECT_EQ(krnFileSeek(file, 4, KRN_SEEK_SET), 4);
        EXPECT_EQ(krnFileWrite(file, "", 0), 0);
        EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_CUR), 4);
        EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_END), 4);
        uint8_t got[4];
        EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_SET), 0);
        EXPECT_EQ(krnFileRead(file, got, 4), 4);
        EXPECT_EQ(krnFileRead(file, got, 4), 0);
        // Written after a read that met the new end, so the byte has to land at offset 4, right
        // behind the kept part.
        EXPECT_EQ(krnFileWrite(file, "!", 1), 1);
        krnFileClose(file);
        EXPECT_EQ(onDisk(p), (Bytes{'0', '1', '2', '3', '!'}));
    }
}

// A long run of mixed reads, writes, seeks and cuts, small and large, on one
// handle, checked at every step against the same operations on bytes in memory.
TEST_F(Files, MixedTransfersMatchTheSameOperationsInMemory)
{
    // Uncounted, small writes take the kernel's short path.
    for (bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "calls counted" : "calls not counted");
        if (!counted)
            zxkStopCounting();
        mixedTransfers(counted ? "mixed-counted" : "mixed");
        zxkResetCalls();
    }
}

// Keeps a byte vector and a position beside the file, does each operation on both and compares the
// answers. A failed assertion ends the run, since from then on file and model would no longer
// match.
void Files::mixedTransfers(const char* name)
{
    std::string p = path(name);
    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE);
    ASSERT_NE(file, -1);
    Bytes model;
    long at = 0;
    // A fixed seed, so each run makes the same sequence and a failing step can be reached again.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after very few steps, so they are dropped
        // before the remainder is taken.
        return (seed >> 8) % bound;
    };
    // Must hold the largest transfer, 60000 + 79999 = 139999 bytes.
    Bytes scratch(200000);
    for (int32_t step = 0; step < 3000; ++step) {
        SCOPED_TRACE(testing::Message()
                     << "step " << step << ", at " << at << ", size " << model.size());
        // Out of 100: 30 writes, 35 reads, 25 seeks, 3 cuts and 7 seeks to the end.
        uint32_t op = next(100);
        // Mostly small transfers, as the module makes them; now and then one
        // larger than the kernel's buffer.
        uint32_t count = next(10) == 0 ? 60000 + next(80000) : next(600);
        if (op < 30) {
            for (uint32_t i = 0; i < count; ++i)
                scratch[i] = (uint8_t)next(256);
            ASSERT_EQ(krnFileWrite(file, scratch.data(), count), (int32_t)count);
            // The random count can be 0, and then the write is a cut. The model must shorten as
            // well.
            if (count == 0) {
                model.resize((size_t)at);  // a write of nothing is the cut
                continue;
            }
            // After a seek past the end, at is beyond the model's size. resize fills the gap with
            // zeros, as the file does.
            if (model.size() < (size_t)at + count)
                model.resize((size_t)at + count);
            std::memcpy(model.data() + at, scratch.data(), count);
            at += count;
        } else if (op < 65) {
            // The bytes left, held between 0 and count. With a size of 100, a read at 150 gives
            // -50 and so 0; a read of 600 at 80 gives 20.
            long want = (long)model.size() - at;
            want = want < 0 ? 0 : want > (long)count ? (long)count
                                                     : want;
            ASSERT_EQ(krnFileRead(file, scratch.data(), count), (int32_t)want);
            if (want > 0)
                ASSERT_EQ(0, std::memcmp(scratch.data(), model.data() + at, (size_t)want));
            at += want;
        } else if (op < 90) {
            // Picks the target first, up to 99 bytes past the end, and then works out the offset
            // from a random origin. All three origins must lead to the same position.
            long to = (long)next((uint32_t)model.size() + 100);
            uint32_t origin = next(3);
            long base = origin == 0 ? 0 : origin == 1 ? at
                                                      : (long)model.size();
            ASSERT_EQ(krnFileSeek(file, (int32_t)(to - base), (int32_t)origin), (int32_t)to);
            at = to;
        } else if (op < 93) {
            ASSERT_EQ(krnFileWrite(file, scratch.data(), 0), 0);
            // The position may be past the end. Then the cut lengthens the file with zeros, and
            // resize does the same to the model.
            model.resize((size_t)at);
        } else {
            ASSERT_EQ(krnFileSeek(file, 0, KRN_SEEK_END), (int32_t)model.size());
            at = (long)model.size();
        }
        if (model.size() > 400000) {  // keep the file small: cut it back
            ASSERT_EQ(krnFileSeek(file, 1000, KRN_SEEK_SET), 1000);
            ASSERT_EQ(krnFileWrite(file, scratch.data(), 0), 0);
            model.resize(1000);
            at = 1000;
        }
    }
    EXPECT_EQ(krnFileClose(file), 0);
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands
    // of bytes.
    EXPECT_TRUE(onDisk(p) == model);
}

#ifndef _WIN32
// Small writes whose bytes end at the last byte before a page that cannot
// be read, and a little before it, of one to six bytes: each stores its own
// bytes, nothing after them, and none faults. Many, so that the kernel's
// buffer fills and is sent out again and again.
TEST_F(Files, SmallWritesEndingAtAnUnreadablePageStoreOnlyTheirBytes)
{
    // Maps two pages and makes the second unreadable. A write that reads even one byte past its
    // source at the end of the first page then faults instead of passing unnoticed.
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    uint8_t* bytes = (uint8_t*)mapped;
    ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);
    // 7 is odd, so any 256 neighbouring bytes all differ, and a byte taken from the wrong place
    // changes the result.
    for (size_t i = 0; i < page; ++i)
        bytes[i] = (uint8_t)(i * 7 + 1);
    zxkStopCounting();  // the short path, as the module's writes take it
    std::string p = path("page-end");
    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE);
    ASSERT_NE(file, -1);
    Bytes want;
    for (uint32_t round = 0; round < 60000; ++round) {
        uint32_t count = 1 + round % 6;
        // Every fourth round ends exactly at the page border, the others 0 to 10 bytes before it.
        // Round 0 has 1 byte at page - 1; round 5 has 6 bytes ending 5 before the border, so it
        // starts at page - 11.
        size_t from = page - count - (round % 4 == 0 ? 0 : round % 11);
        ASSERT_EQ(krnFileWrite(file, bytes + from, count), (int32_t)count) << "round " << round;
        want.insert(want.end(), bytes + from, bytes + from + count);
    }
    // The sizes 1 to 6 average 3.5, so 60000 rounds make 210000 bytes, more than the buffer can
    // hold at once.
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_CUR), (int32_t)want.size());
    EXPECT_EQ(krnFileClose(file), 0);
    EXPECT_TRUE(onDisk(p) == want);
    munmap(mapped, 2 * page);
}
#endif

// A full disk from the nth write on: every lost byte is answered, by the
// write that meets the disk with them or, for buffered bytes, by the next
// write after a read or seek sent them out, and by the close.
TEST_F(Files, LostWritesAreAnsweredWhereTheyShow)
{
    struct Op {
        char what;  // 'w' write, 'e' seek to the end, 'r' read back from 0, 's' seek to 0
        uint32_t count;
        int32_t want;
    };
    struct Case {
        const char* name;
        // Counted from 1, in write calls; 0 arms no fault.
        uint32_t fullAt;  // the write from which the disk is full
        int32_t room;     // bytes of it that still fit
        std::vector<Op> ops;
        int32_t closeWant;
        size_t stored;  // bytes on disk after the close
    };
    // clang-format off
    const Case cases[] = {
        {"no fault", 0, 0, {{'w', 10, 10}, {'w', 10, 10}}, 0, 20},
        {"buffered writes: the close answers the loss", 2, 0,
         {{'w', 10, 10}, {'w', 10, 10}, {'w', 10, 10}}, -1, 10},
        {"part of the write still fits", 2, 4, {{'w', 10, 10}, {'w', 10, 10}}, -1, 14},
        {"a write larger than the buffer answers what fit", 2, 100,
         {{'w', 10, 10}, {'w', 70000, 100}}, -1, 110},
        {"the write that sends them out answers -1", 1, 0,
         {{'w', 60000, 60000}, {'w', 10000, -1}, {'w', 10, 10}}, -1, 0},
        {"a seek sends them out: the next write answers", 1, 0,
         {{'w', 10, 10}, {'e', 0, 0}, {'w', 10, -1}, {'w', 10, 10}}, -1, 0},
        {"a read sends them out: the next write answers", 2, 0,
         {{'w', 10, 10}, {'w', 10, 10}, {'r', 20, 10}, {'w', 10, -1}}, -1, 10},
        {"a cut still works on a full disk", 2, 0,
         {{'w', 10, 10}, {'s', 0, 0}, {'w', 0, 0}}, 0, 0},
    };
    // clang-format on
    Bytes data(70000, 'd');
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zxkClearFaults();
        zxkResetCalls();
        std::string p = path(("loss-" + std::to_string(++caseNumber)).c_str());
        int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE);
        ASSERT_NE(file, -1);
        if (c.fullAt > 0)
            zxkFault(ZXK_FILE_WRITE, c.fullAt, ZXK_FAULT_FULL, c.room);
        for (size_t i = 0; i < c.ops.size(); ++i) {
            const Op& op = c.ops[i];
            SCOPED_TRACE(testing::Message() << "step " << i + 1);
            // A fresh buffer as large as the step asks for. In the read-back case that is 20
            // bytes, of which the first 10 reached the disk.
            Bytes back(op.count);
            switch (op.what) {
            case 'w':
                EXPECT_EQ(krnFileWrite(file, data.data(), op.count), op.want);
                break;
            case 'e':
                // The seek pushes the buffer out and loses the bytes, but reports its own success.
                // The loss waits for the next write.
                EXPECT_GE(krnFileSeek(file, 0, KRN_SEEK_END), 0) << "the seek itself works";
                break;
            case 's':
                EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_SET), 0);
                break;
            case 'r':
                EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_SET), 0);
                EXPECT_EQ(krnFileRead(file, back.data(), op.count), op.want)
                    << "a read sees what reached the disk";
                break;
            }
        }
        EXPECT_EQ(krnFileClose(file), c.closeWant);
        // Counted from the disk itself after the close, so the answers above are checked against
        // what was really kept.
        EXPECT_EQ(onDisk(p).size(), c.stored);
    }
}

#ifndef _WIN32
// The system's own refusals, no fault armed: a device that is always full,
// and a file size limit met by a child process.
TEST_F(Files, FullDeviceAndFileSizeLimitFailTheClose)
{
    // Opened without the create mode. Four bytes fit in the buffer, so the write succeeds and the
    // refusal shows at the close.
    int32_t full = krnFileOpen("/dev/full", KRN_OPEN_READ_WRITE, KRN_PERM_READ);
    ASSERT_NE(full, -1);
    EXPECT_EQ(krnFileWrite(full, "abcd", 4), 4) << "kept in the buffer";
    EXPECT_EQ(krnFileClose(full), -1);

    std::string p = path("limited");
    // The size limit holds for a whole process and a lowered hard limit cannot normally be raised
    // again, so a child takes it on. The path was registered before the fork, so the parent still
    // removes the file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when the limit is met. Ignored, it lets the
        // write fail with an error, which is what the test needs.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE);
        uint8_t chunk[100] = {};
        int32_t lastAnswer = 100;
        // 50 writes of 100 bytes make 5000, which is 904 over the limit. All are expected to
        // answer 100, because they stay in the buffer; the loop stops at the first other answer.
        for (int i = 0; i < 50 && lastAnswer == 100; ++i)
            lastAnswer = krnFileWrite(file, chunk, sizeof chunk);
        int32_t closed = krnFileClose(file);
        // Leaves at once, without the exit handlers and buffers the child inherited from the
        // parent's test run. The exit code carries the verdict to the parent.
        _exit(lastAnswer == 100 && closed == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "5000 bytes under a 4096-byte limit: the close answers -1";
    // The part below the limit was still stored.
    EXPECT_EQ(onDisk(p).size(), 4096u);
}
#endif

// Past 2 GiB a file is read and written sequentially; a seek whose position
// does not fit the 32-bit answer fails rather than wraps. The file is sparse.
TEST_F(Files, TransfersGoOnPastTwoGiB)
{
    std::string p = path("large");
    int32_t file = krnFileOpen(p.c_str(), KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERM_WRITE);
    ASSERT_NE(file, -1);
    // 2147483638, ten bytes short of 2 GiB, so the first 100-byte write starts below the border
    // and ends above it.
    const int32_t nearEnd = INT32_MAX - 9;
    ASSERT_EQ(krnFileSeek(file, nearEnd, KRN_SEEK_SET), nearEnd);
    Bytes small(100), large(70000);
    // The two blocks follow different patterns, so a block stored in the wrong place or order
    // fails the comparison.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = (uint8_t)(i * 7 + 1);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = (uint8_t)(i + 3);
    EXPECT_EQ(krnFileWrite(file, small.data(), 100), 100);
    EXPECT_EQ(krnFileWrite(file, large.data(), 70000), 70000) << "written past 2 GiB";
    EXPECT_EQ(krnFileWrite(file, small.data(), 100), 100);
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_CUR), -1) << "no 32-bit position to answer";
    // The end is at 2147553838, above INT32_MAX, so this seek has no answer to give either.
    EXPECT_EQ(krnFileSeek(file, 0, KRN_SEEK_END), -1);
    EXPECT_EQ(krnFileSeek(file, 1, KRN_SEEK_SET), 1) << "a failed seek leaves the handle usable";
    EXPECT_EQ(krnFileClose(file), 0);

    file = krnFileOpen(p.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    ASSERT_NE(file, -1);
    ASSERT_EQ(krnFileSeek(file, nearEnd, KRN_SEEK_SET), nearEnd);
    // 100 + 70000 + 100 bytes. The second read takes the large block and the last small one in a
    // single call.
    Bytes back(70200);
    EXPECT_EQ(krnFileRead(file, back.data(), 100), 100);
    EXPECT_EQ(krnFileRead(file, back.data() + 100, 70100), 70100) << "read past 2 GiB";
    EXPECT_EQ(krnFileRead(file, back.data(), 1), 0) << "the end of the file";
    krnFileClose(file);
    Bytes want = small;
    want.insert(want.end(), large.begin(), large.end());
    want.insert(want.end(), small.begin(), small.end());
    EXPECT_TRUE(back == want);
    // Compared in 64 bits, since the sum would overflow an int32_t. The size also shows that no
    // byte was dropped or stored twice at the border.
    EXPECT_EQ((uint64_t)std::filesystem::file_size(p), (uint64_t)nearEnd + 70200);
}

}  // namespace
