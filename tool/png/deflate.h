// A zlib stream made on several threads: the bytes are cut into pieces, each
// compressed on its own as raw deflate primed with the 32 KiB before it and
// flushed to a byte boundary, so that the pieces joined in order are one
// stream, with the header and the combined Adler-32 written here. Small
// inputs are one plain stream. Whether an input goes in pieces, and their
// size, follow from its expected length alone, never from the threads: one
// thread makes the same pieces in turn, so the same input and options make
// the same bytes alone, in a batch or on a one-core machine. Memory stays
// bounded: at most two pieces a thread are in flight, whatever the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where written bytes go; false when they could not all be stored (the
// writer stops and reports FLT_ERR_WRITE).
struct ByteSink {
    void* context = nullptr;
    bool (*write)(void* context, const uint8_t* bytes, size_t count) = nullptr;
};

struct DeflateOptions {
    int level = 6;            // zlib's level, 0 to 9 (6: the peers' default)
    int strategy = 0;         // Z_DEFAULT_STRATEGY, Z_FILTERED (1), Z_RLE (3), ...
    uint32_t threads = 0;     // 0: ZXBMP_PNG_THREADS (at most 16), else the machine's cores (at most 8)
    uint32_t pieceBytes = 0;  // 0: 256 KiB; input bytes a piece
    // A piece that is mostly repeats (flat art: long runs, filtered to
    // zeros) is deflated at this level instead, where long matches make the
    // thorough search cheap and far smaller; 0: never.
    int flatLevel = 0;
};

// Whether a stream of `expectedBytes` (0 if unknown) goes in pieces, and the
// threads it would use under these options.
bool deflateInPieces(const DeflateOptions& options, uint64_t expectedBytes);
uint32_t deflateThreads(const DeflateOptions& options, uint64_t expectedBytes);

// The most a stream with these options holds, its threads' compressors included.
uint64_t deflateMemory(const DeflateOptions& options, uint64_t expectedBytes);

struct ZlibWriter;

// Starts a stream whose compressed bytes go to `sink` as they are ready, in
// order. `expectedBytes` (0 if unknown) decides the pieces and the threads.
// FLT_SUCCESS or FLT_ERR_NOMEM / FLT_ERR_PARAM, with *problem.
int32_t zlibBegin(const DeflateOptions& options, uint64_t expectedBytes, ByteSink sink,
                  ZlibWriter** out, std::string* problem);
// Takes `count` bytes of input; FLT_SUCCESS, or the first failure of the stream.
int32_t zlibPut(ZlibWriter* writer, const uint8_t* bytes, size_t count, std::string* problem);
// Compresses what is left and writes the trailer.
int32_t zlibFinish(ZlibWriter* writer, std::string* problem);
// Stops the threads and frees everything; after a finish or at any point after a failure.
void zlibDrop(ZlibWriter* writer);

// Input bytes taken so far, and compressed bytes given to the sink.
uint64_t zlibBytesIn(const ZlibWriter* writer);
uint64_t zlibBytesOut(const ZlibWriter* writer);
