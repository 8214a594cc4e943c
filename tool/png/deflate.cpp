#include "deflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <zlib.h>

#include "interface/codes.h"

namespace {

constexpr size_t WINDOW_BYTES = 32 * 1024;
constexpr size_t DEFAULT_PIECE_BYTES = 256 * 1024;
constexpr uint32_t MAX_THREADS = 16;
// Unless told otherwise: beyond eight, pieces in flight cost more memory
// than the time they save.
constexpr uint32_t DEFAULT_MAX_THREADS = 8;
// Below this many pieces a stream is one plain one: threads would cost
// more than they save.
constexpr uint64_t PARALLEL_PIECES = 4;
constexpr size_t SINGLE_OUT_BYTES = 64 * 1024;

enum PieceState {
    PIECE_FREE,
    PIECE_FILLING,
    PIECE_QUEUED,
    PIECE_DONE
};

// One piece of input: up to 32 KiB of what came before it (the dictionary)
// and then its own bytes; and what the piece became.
struct Piece {
    std::vector<uint8_t> buffer;
    size_t dictBytes = 0;
    size_t dataBytes = 0;
    bool last = false;
    std::vector<uint8_t> output;
    size_t outBytes = 0;
    uint32_t adler = 1;
    int zrc = Z_OK;
    PieceState state = PIECE_FREE;
};

}  // namespace

struct ZlibWriter {
    DeflateOptions options{};
    ByteSink sink{};
    uint32_t threads = 1;
    size_t pieceBytes = DEFAULT_PIECE_BYTES;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    int32_t failure = FLT_SUCCESS;
    std::string failureWords;
    uint32_t adler = 1;

    // Whether the input goes in pieces: decided by its size alone, so that
    // the bytes written never depend on how many threads make them.
    bool inPieces = false;

    // One raw stream: the whole input when it is too small for pieces, or
    // each piece in turn when one thread makes them.
    z_stream single{};
    bool singleOpen = false;
    std::vector<uint8_t> singleOut;

    // Pieces: a ring of them, written in order; made by the workers, or
    // where there are none, by the thread that hands each one in.
    std::vector<Piece> ring;
    uint64_t filling = 0;      // index of the piece being filled
    uint64_t nextToWrite = 0;  // index of the oldest piece not yet written
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<Piece*> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
};

namespace {

int32_t fail(ZlibWriter* w, int32_t rc, const std::string& words, std::string* problem)
{
    if (w->failure == FLT_SUCCESS) {
        w->failure = rc;
        w->failureWords = words;
    }
    *problem = w->failureWords;
    return w->failure;
}

int32_t emit(ZlibWriter* w, const uint8_t* bytes, size_t count, std::string* problem)
{
    if (count == 0)
        return FLT_SUCCESS;
    if (!w->sink.write(w->sink.context, bytes, count))
        return fail(w, FLT_ERR_WRITE, "the compressed data could not be written", problem);
    w->bytesOut += count;
    return FLT_SUCCESS;
}

// The two bytes before any deflate data: 32 KiB window, and the level class
// that decoders may show.
int32_t writeHeader(ZlibWriter* w, std::string* problem)
{
    int level = w->options.level;
    uint8_t levelClass = level < 0 || level == 6 ? 2 : level <= 1 ? 0
                                                   : level <= 5   ? 1
                                                                  : 3;
    uint8_t cmf = 0x78;
    uint8_t flg = (uint8_t)(levelClass << 6);
    flg = (uint8_t)(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    uint8_t header[2] = {cmf, flg};
    return emit(w, header, 2, problem);
}

int32_t writeTrailer(ZlibWriter* w, std::string* problem)
{
    uint8_t trailer[4] = {(uint8_t)(w->adler >> 24), (uint8_t)(w->adler >> 16),
                          (uint8_t)(w->adler >> 8), (uint8_t)w->adler};
    return emit(w, trailer, 4, problem);
}

// Whether at least seven bytes in eight repeat the one before: flat art.
bool mostlyRepeats(const uint8_t* data, size_t count)
{
    size_t repeats = 0;
    for (size_t i = 1; i < count; ++i)
        repeats += data[i] == data[i - 1];
    return repeats >= count - count / 8;
}

// Raw deflate of one piece on a worker's own stream, at the level its
// content asks for.
void compressPiece(z_stream* strm, const DeflateOptions& options, Piece* piece)
{
    piece->zrc = deflateReset(strm);
    if (piece->zrc == Z_OK && options.flatLevel > 0) {
        bool flat = mostlyRepeats(piece->buffer.data() + piece->dictBytes, piece->dataBytes);
        piece->zrc = deflateParams(strm, flat ? options.flatLevel : options.level,
                                   options.strategy);
    }
    if (piece->zrc == Z_OK && piece->dictBytes > 0)
        piece->zrc = deflateSetDictionary(strm, piece->buffer.data(), (uInt)piece->dictBytes);
    if (piece->zrc != Z_OK)
        return;
    const uint8_t* data = piece->buffer.data() + piece->dictBytes;
    piece->adler = (uint32_t)adler32(1, data, (uInt)piece->dataBytes);
    strm->next_in = const_cast<Bytef*>(data);
    strm->avail_in = (uInt)piece->dataBytes;
    piece->outBytes = 0;
    int flush = piece->last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (piece->output.size() - piece->outBytes < 64) {
            try {
                piece->output.resize(piece->output.size() * 2 + 1024);
            } catch (const std::bad_alloc&) {
                piece->zrc = Z_MEM_ERROR;
                return;
            }
        }
        strm->next_out = piece->output.data() + piece->outBytes;
        strm->avail_out = (uInt)(piece->output.size() - piece->outBytes);
        int rc = deflate(strm, flush);
        piece->outBytes = piece->output.size() - strm->avail_out;
        if (rc == Z_STREAM_END || (rc == Z_OK && flush == Z_SYNC_FLUSH && strm->avail_out != 0 &&
                                   strm->avail_in == 0)) {
            piece->zrc = Z_OK;
            return;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            piece->zrc = rc;
            return;
        }
    }
}

void workerLoop(ZlibWriter* w)
{
    z_stream strm{};
    int initRc = deflateInit2(&strm, w->options.level, Z_DEFLATED, -15, 8, w->options.strategy);
    for (;;) {
        Piece* piece = nullptr;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->work.wait(lock, [w] { return w->stopping || !w->queue.empty(); });
            if (w->queue.empty())
                break;
            piece = w->queue.front();
            w->queue.pop_front();
        }
        if (initRc == Z_OK)
            compressPiece(&strm, w->options, piece);
        else
            piece->zrc = initRc;
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            piece->state = PIECE_DONE;
        }
        w->done.notify_all();
    }
    if (initRc == Z_OK)
        deflateEnd(&strm);
}

Piece& slotOf(ZlibWriter* w, uint64_t index)
{
    return w->ring[(size_t)(index % w->ring.size())];
}

// Waits for the oldest piece in flight, writes it and frees its slot.
int32_t writeOldest(ZlibWriter* w, std::string* problem)
{
    Piece& piece = slotOf(w, w->nextToWrite);
    {
        std::unique_lock<std::mutex> lock(w->mutex);
        w->done.wait(lock, [&piece] { return piece.state == PIECE_DONE; });
    }
    ++w->nextToWrite;
    piece.state = PIECE_FREE;
    if (piece.zrc != Z_OK)
        return fail(w, piece.zrc == Z_MEM_ERROR ? FLT_ERR_NOMEM : FLT_ERR_PARAM,
                    std::string("deflate failed: ") + zError(piece.zrc), problem);
    w->adler = (uint32_t)adler32_combine(w->adler, piece.adler, (z_off_t)piece.dataBytes);
    return emit(w, piece.output.data(), piece.outBytes, problem);
}

// Pieces already done are written at once, so output keeps flowing.
int32_t writeFinished(ZlibWriter* w, std::string* problem)
{
    while (w->nextToWrite < w->filling) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            if (slotOf(w, w->nextToWrite).state != PIECE_DONE)
                return FLT_SUCCESS;
        }
        int32_t rc = writeOldest(w, problem);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    return FLT_SUCCESS;
}

void submit(ZlibWriter* w, Piece& piece)
{
    if (w->workers.empty()) {
        compressPiece(&w->single, w->options, &piece);
        piece.state = PIECE_DONE;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        piece.state = PIECE_QUEUED;
        w->queue.push_back(&piece);
    }
    w->work.notify_one();
}

// Hands the full piece to the workers and starts the next one, primed with
// the last 32 KiB of the one before (a piece is never smaller than that).
int32_t nextPiece(ZlibWriter* w, std::string* problem)
{
    Piece& full = slotOf(w, w->filling);
    submit(w, full);
    ++w->filling;
    while (w->filling - w->nextToWrite >= w->ring.size()) {
        int32_t rc = writeOldest(w, problem);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    int32_t rc = writeFinished(w, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    Piece& next = slotOf(w, w->filling);
    size_t total = full.dictBytes + full.dataBytes;
    next.dictBytes = std::min(WINDOW_BYTES, total);
    std::memcpy(next.buffer.data(), full.buffer.data() + total - next.dictBytes, next.dictBytes);
    next.dataBytes = 0;
    next.last = false;
    next.state = PIECE_FILLING;
    return FLT_SUCCESS;
}

int32_t singleDeflate(ZlibWriter* w, int flush, std::string* problem)
{
    for (;;) {
        w->single.next_out = w->singleOut.data();
        w->single.avail_out = (uInt)w->singleOut.size();
        int rc = deflate(&w->single, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return fail(w, FLT_ERR_PARAM, std::string("deflate failed: ") + zError(rc), problem);
        size_t made = w->singleOut.size() - w->single.avail_out;
        int32_t wrc = emit(w, w->singleOut.data(), made, problem);
        if (wrc != FLT_SUCCESS)
            return wrc;
        if (rc == Z_STREAM_END || (flush == Z_NO_FLUSH && w->single.avail_in == 0 &&
                                   w->single.avail_out != 0))
            return FLT_SUCCESS;
    }
}

uint32_t configuredThreads(const DeflateOptions& options)
{
    uint32_t threads = options.threads;
    if (threads == 0) {
        const char* env = std::getenv("ZXBMP_PNG_THREADS");
        if (env != nullptr && *env != '\0') {
            char* end = nullptr;
            unsigned long value = std::strtoul(env, &end, 10);
            if (end != nullptr && *end == '\0' && value > 0)
                threads = (uint32_t)std::min<unsigned long>(value, MAX_THREADS);
        }
    }
    if (threads == 0)
        threads = std::max(1u, std::min(std::thread::hardware_concurrency(), DEFAULT_MAX_THREADS));
    return std::min(threads, MAX_THREADS);
}

// Pieces of 256 KiB, smaller for a stream that would make fewer than eight
// of them (an icon page of 255 x 255 is 260 KB of rows), so that it too is
// deflated on several cores; never below the 32 KiB window a piece is
// primed with, past which priming would cost more than the piece. Eight
// pieces of that page make a file 0.14 % larger than four, in 0.75 x the time.
size_t pieceBytesOf(const DeflateOptions& options, uint64_t expectedBytes)
{
    constexpr uint64_t SMALLEST_PIECE_BYTES = WINDOW_BYTES;
    if (options.pieceBytes != 0)
        return std::max<size_t>(options.pieceBytes, WINDOW_BYTES);
    if (expectedBytes == 0 || expectedBytes >= 8 * (uint64_t)DEFAULT_PIECE_BYTES)
        return DEFAULT_PIECE_BYTES;
    return (size_t)std::max<uint64_t>((expectedBytes + 7) / 8, SMALLEST_PIECE_BYTES);
}

int32_t beginParallel(ZlibWriter* w, std::string* problem)
{
    try {
        w->ring.resize(2 * (size_t)w->threads);
        for (Piece& piece : w->ring) {
            piece.buffer.resize(WINDOW_BYTES + w->pieceBytes);
            piece.output.resize(compressBound((uLong)w->pieceBytes) + 1024);
        }
    } catch (const std::bad_alloc&) {
        return fail(w, FLT_ERR_NOMEM, "not enough memory for the compressor's pieces", problem);
    }
    slotOf(w, 0).state = PIECE_FILLING;
    if (w->threads == 1)
        return FLT_SUCCESS;
    try {
        for (uint32_t i = 0; i < w->threads; ++i)
            w->workers.emplace_back(workerLoop, w);
    } catch (const std::exception&) {
        if (w->workers.empty())
            return fail(w, FLT_ERR_NOMEM, "no thread could be started for the compressor",
                        problem);
    }
    return FLT_SUCCESS;
}

}  // namespace

// Pieces a stream of expectedBytes (0: not known) is cut into.
static uint64_t piecesOf(const DeflateOptions& options, uint64_t expectedBytes)
{
    uint64_t pieceBytes = pieceBytesOf(options, expectedBytes);
    return expectedBytes == 0 ? UINT64_MAX : (expectedBytes + pieceBytes - 1) / pieceBytes;
}

bool deflateInPieces(const DeflateOptions& options, uint64_t expectedBytes)
{
    return piecesOf(options, expectedBytes) >= PARALLEL_PIECES;
}

uint32_t deflateThreads(const DeflateOptions& options, uint64_t expectedBytes)
{
    if (!deflateInPieces(options, expectedBytes))
        return 1;
    return (uint32_t)std::min<uint64_t>(configuredThreads(options), piecesOf(options, expectedBytes));
}

uint64_t deflateMemory(const DeflateOptions& options, uint64_t expectedBytes)
{
    // zlib's own state at window 15 and memLevel 8: about 256 KiB and change.
    constexpr uint64_t STREAM_BYTES = 300 * 1024;
    if (!deflateInPieces(options, expectedBytes))
        return STREAM_BYTES + SINGLE_OUT_BYTES;
    uint32_t threads = deflateThreads(options, expectedBytes);
    uint64_t piece = pieceBytesOf(options, expectedBytes);
    uint64_t pieces = 2ull * threads * (WINDOW_BYTES + piece + compressBound((uLong)piece) + 1024);
    return pieces + threads * STREAM_BYTES;
}

int32_t zlibBegin(const DeflateOptions& options, uint64_t expectedBytes, ByteSink sink,
                  ZlibWriter** out, std::string* problem)
{
    *out = nullptr;
    if (sink.write == nullptr || options.level < -1 || options.level > 9) {
        *problem = "the compressor was given no sink or a level outside 0 to 9";
        return FLT_ERR_PARAM;
    }
    ZlibWriter* w = new (std::nothrow) ZlibWriter;
    if (w == nullptr) {
        *problem = "not enough memory for the compressor";
        return FLT_ERR_NOMEM;
    }
    w->options = options;
    w->sink = sink;
    w->pieceBytes = pieceBytesOf(options, expectedBytes);
    w->inPieces = deflateInPieces(options, expectedBytes);
    w->threads = deflateThreads(options, expectedBytes);
    *out = w;
    if (w->threads == 1) {
        try {
            if (!w->inPieces)
                w->singleOut.resize(SINGLE_OUT_BYTES);
        } catch (const std::bad_alloc&) {
            return fail(w, FLT_ERR_NOMEM, "not enough memory for the compressor", problem);
        }
        int rc = deflateInit2(&w->single, options.level, Z_DEFLATED, -15, 8, options.strategy);
        if (rc != Z_OK)
            return fail(w, rc == Z_MEM_ERROR ? FLT_ERR_NOMEM : FLT_ERR_PARAM,
                        std::string("deflate could not start: ") + zError(rc), problem);
        w->singleOpen = true;
    }
    if (w->inPieces) {
        int32_t rc = beginParallel(w, problem);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    return writeHeader(w, problem);
}

int32_t zlibPut(ZlibWriter* w, const uint8_t* bytes, size_t count, std::string* problem)
{
    if (w->failure != FLT_SUCCESS) {
        *problem = w->failureWords;
        return w->failure;
    }
    w->bytesIn += count;
    if (!w->inPieces) {
        w->adler = (uint32_t)adler32(w->adler, bytes, (uInt)count);
        w->single.next_in = const_cast<Bytef*>(bytes);
        w->single.avail_in = (uInt)count;
        return singleDeflate(w, Z_NO_FLUSH, problem);
    }
    while (count > 0) {
        Piece& piece = slotOf(w, w->filling);
        size_t room = w->pieceBytes - piece.dataBytes;
        size_t take = std::min(room, count);
        std::memcpy(piece.buffer.data() + piece.dictBytes + piece.dataBytes, bytes, take);
        piece.dataBytes += take;
        bytes += take;
        count -= take;
        if (piece.dataBytes == w->pieceBytes) {
            int32_t rc = nextPiece(w, problem);
            if (rc != FLT_SUCCESS)
                return rc;
        }
    }
    return FLT_SUCCESS;
}

int32_t zlibFinish(ZlibWriter* w, std::string* problem)
{
    if (w->failure != FLT_SUCCESS) {
        *problem = w->failureWords;
        return w->failure;
    }
    if (!w->inPieces) {
        w->single.next_in = nullptr;
        w->single.avail_in = 0;
        int32_t rc = singleDeflate(w, Z_FINISH, problem);
        if (rc != FLT_SUCCESS)
            return rc;
        return writeTrailer(w, problem);
    }
    Piece& piece = slotOf(w, w->filling);
    piece.last = true;
    submit(w, piece);
    ++w->filling;
    while (w->nextToWrite < w->filling) {
        int32_t rc = writeOldest(w, problem);
        if (rc != FLT_SUCCESS)
            return rc;
    }
    return writeTrailer(w, problem);
}

void zlibDrop(ZlibWriter* w)
{
    if (w == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stopping = true;
        w->queue.clear();
    }
    w->work.notify_all();
    // A worker busy with a piece finishes it first; pieces still queued are dropped.
    for (std::thread& worker : w->workers)
        worker.join();
    if (w->singleOpen)
        deflateEnd(&w->single);
    delete w;
}

uint64_t zlibBytesIn(const ZlibWriter* w)
{
    return w->bytesIn;
}

uint64_t zlibBytesOut(const ZlibWriter* w)
{
    return w->bytesOut;
}
