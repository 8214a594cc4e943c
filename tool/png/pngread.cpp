/*
 * Decodes a PNG from a ByteSource into rows through libspng, charging the library's allocations to
 * the reader being served. pngReadBegin builds the context, describe() picks the row format from
 * the header, tRNS and palette, and startRows() either opens progressive decoding or decodes an
 * interlaced image whole; pngReadRow then hands out rows in order up to the height. A thread-local
 * pointer, set by Serving around the calls into libspng, tells the allocator whose counters to
 * use. failed() turns library errors and the reader's own flags into FLT codes. Without libspng
 * the same functions compile to refusals.
 */
#include "pngread.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "interface/codes.h"

#ifdef ZXBMP_HAVE_SPNG

#include <spng.h>

// One open PNG. inUse stays at or below limit because countedMalloc refuses before it allocates.
// rowsRead is the index of the next row, whether rows are decoded one by one or copied out of
// `whole`.
struct PngReader {
    spng_ctx* ctx = nullptr;
    ByteSource source{};
    bool readFailed = false;  // the source said -1, not the end
    PngInfo info{};
    int format = SPNG_FMT_RGB8;
    int flags = 0;
    uint32_t rowsRead = 0;
    uint8_t* whole = nullptr;  // an interlaced image, decoded at once
    size_t wholeBytes = 0;
    // The decoder's memory, counted by the allocator below.
    uint64_t limit = 0;
    uint64_t inUse = 0;
    uint64_t peak = 0;
    // Set when an allocation is turned down and not cleared again, so failed() reports the memory
    // bound even if libspng answers with another error.
    bool refused = false;
};

namespace {

// libspng's allocator takes no context: the reader being served is set for
// the length of each call into it, on this thread.
thread_local PngReader* tReader = nullptr;

// Points tReader at a reader and puts the former one back on scope exit, early returns included.
// Keeping the former value lets calls nest, as when a source's read callback uses a second reader
// on the same thread.
struct Serving {
    explicit Serving(PngReader* reader)
        : previous(tReader) { tReader = reader; }
    ~Serving() { tReader = previous; }
    PngReader* previous;
};

// Each block keeps its size in front; 16 bytes keep the alignment.
constexpr size_t BLOCK_HEAD = 16;

// Charges `size` to the served reader or answers null. With a limit of 1000 and 900 in use, 100
// more bytes fit and 101 are refused. With no reader set there is nothing to charge, so that
// request is refused too.
void* SPNG_CDECL countedMalloc(size_t size)
{
    PngReader* r = tReader;
    if (r == nullptr || size > SIZE_MAX - BLOCK_HEAD || r->inUse + size > r->limit) {
        if (r != nullptr)
            r->refused = true;
        return nullptr;
    }
    uint8_t* raw = (uint8_t*)std::malloc(size + BLOCK_HEAD);
    if (raw == nullptr) {
        r->refused = true;
        return nullptr;
    }
    // countedFree and countedRealloc are not told a block's length; this head is where they find
    // it.
    std::memcpy(raw, &size, sizeof size);
    r->inUse += size;
    if (r->inUse > r->peak)
        r->peak = r->inUse;
    return raw + BLOCK_HEAD;
}

// Takes back what countedMalloc charged. tReader must be the reader that allocated the block, or
// another reader's count would drop instead.
void SPNG_CDECL countedFree(void* block)
{
    if (block == nullptr)
        return;
    uint8_t* raw = (uint8_t*)block - BLOCK_HEAD;
    size_t size;
    std::memcpy(&size, raw, sizeof size);
    if (tReader != nullptr)
        tReader->inUse -= size;
    std::free(raw);
}

// Allocates, copies, then frees, so both blocks are charged for a moment: growing 300 bytes to 500
// counts 800 towards the limit and the peak. When the new block is refused the old one stays valid
// and charged, as realloc's contract asks.
void* SPNG_CDECL countedRealloc(void* block, size_t size)
{
    if (block == nullptr)
        return countedMalloc(size);
    size_t old;
    std::memcpy(&old, (uint8_t*)block - BLOCK_HEAD, sizeof old);
    void* grown = countedMalloc(size);
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, block, old < size ? old : size);
    countedFree(block);
    return grown;
}

void* SPNG_CDECL countedCalloc(size_t count, size_t size)
{
    // Checked by division before multiplying: a wrapped product would give a block smaller than
    // the caller believes it has.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* block = countedMalloc(count * size);
    if (block != nullptr)
        std::memset(block, 0, count * size);
    return block;
}

// libspng wants exactly `length` bytes while a source may give fewer, so short reads are joined:
// of 8 bytes, a read of 5 is followed by a request for 3. readFailed lets failed() tell a broken
// source from a file that just ends.
int readStream(spng_ctx*, void* user, void* dest, size_t length)
{
    PngReader* r = (PngReader*)user;
    uint8_t* to = (uint8_t*)dest;
    while (length > 0) {
        int64_t got = r->source.read(r->source.context, to, length);
        if (got < 0) {
            r->readFailed = true;
            return SPNG_IO_ERROR;
        }
        if (got == 0)
            return SPNG_IO_EOF;
        to += got;
        length -= (size_t)got;
    }
    return 0;
}

// Rounds down to whole units: 1536 KiB reads as 1 MiB, and 1000 bytes as 0 KiB.
std::string boundWords(uint64_t bytes)
{
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                               : std::to_string(bytes >> 10) + " KiB";
}

// Order matters: the reader's own flags come before the library's code, since they know the cause
// more closely. Size and limit errors share FLT_ERR_NOMEM with real exhaustion, and what no test
// claims counts as a damaged file.
int32_t failed(PngReader* r, int err, const char* doing, std::string* problem)
{
    if (r->refused || err == SPNG_EMEM) {
        *problem = "the PNG needs more memory than the decoder's bound of " +
                   boundWords(r->limit) + " while " + doing;
        return FLT_ERR_NOMEM;
    }
    if (r->readFailed) {
        *problem = std::string("the PNG could not be read while ") + doing;
        return FLT_ERR_READ;
    }
    if (err == SPNG_IO_EOF || err == SPNG_EOF) {
        *problem = std::string("the PNG ends before its image does (while ") + doing + ")";
        return FLT_ERR_READ;
    }
    if (err == SPNG_EWIDTH || err == SPNG_EHEIGHT || err == SPNG_EUSER_WIDTH ||
        err == SPNG_EUSER_HEIGHT || err == SPNG_EOVERFLOW || err == SPNG_ECHUNK_LIMITS ||
        err == SPNG_ECHUNK_SIZE || err == SPNG_ECHUNK_STDLEN || err == SPNG_EBUFSIZ) {
        *problem = std::string("the PNG is past the reader's limits while ") + doing + ": " +
                   spng_strerror(err);
        return FLT_ERR_NOMEM;
    }
    *problem = std::string("not a readable PNG (") + spng_strerror(err) + " while " + doing + ")";
    return FLT_ERR_FORMAT;
}

// Fills r->info and picks the format and flags startRows() decodes with, so it must run first.
// rowBytes has to match that format, because pngReadRow uses it both as the buffer length and as
// the stride.
int32_t describe(PngReader* r, const PngReadOptions& options, std::string* problem)
{
    spng_ihdr ihdr{};
    int err = spng_get_ihdr(r->ctx, &ihdr);
    if (err != 0)
        return failed(r, err, "reading its header", problem);
    PngInfo& info = r->info;
    info.width = ihdr.width;
    info.height = ihdr.height;
    info.fileColourType = ihdr.color_type;
    info.fileBitDepth = ihdr.bit_depth;
    info.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    spng_trns trns{};
    err = spng_get_trns(r->ctx, &trns);
    // SPNG_ECHUNKAVAIL only means the file has no tRNS chunk; other errors are real.
    if (err != 0 && err != SPNG_ECHUNKAVAIL)
        return failed(r, err, "reading the chunks before its image data", problem);
    bool hasTrns = err == 0;
    bool alpha = hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                 ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // A palette with tRNS is expanded to RGBA instead, since the indices are handed out with
    // opaque entries alone.
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && !hasTrns && options.keepPalette) {
        spng_plte plte{};
        err = spng_get_plte(r->ctx, &plte);
        if (err != 0)
            return failed(r, err, "reading its palette", problem);
        info.kind = PNG_READ_INDICES;
        info.bitDepth = ihdr.bit_depth;
        info.paletteCount = plte.n_entries;
        for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i)
            info.palette[i] = PngColour{plte.entries[i].red, plte.entries[i].green,
                                        plte.entries[i].blue, 255};
        r->format = SPNG_FMT_PNG;
        // Packed rows round up to a whole byte: 5 pixels at 4 bits are 20 bits, and (20 + 7) / 8
        // gives 3 bytes.
        info.rowBytes = ((uint64_t)info.width * info.bitDepth + 7) / 8;
    } else {
        info.kind = alpha ? PNG_READ_RGBA : PNG_READ_RGB;
        r->format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
        r->flags = alpha ? SPNG_DECODE_TRNS : 0;
        info.rowBytes = (uint64_t)info.width * (alpha ? 4 : 3);
    }
    return FLT_SUCCESS;
}

int32_t startRows(PngReader* r, std::string* problem)
{
    if (!r->info.interlaced) {
        // Progressive mode takes no image buffer here; it only readies the context for
        // spng_decode_row.
        int err = spng_decode_image(r->ctx, nullptr, 0, r->format,
                                    r->flags | SPNG_DECODE_PROGRESSIVE);
        return err == 0 ? FLT_SUCCESS : failed(r, err, "starting its image data", problem);
    }
    size_t bytes = 0;
    int err = spng_decoded_image_size(r->ctx, r->format, &bytes);
    if (err != 0)
        return failed(r, err, "sizing its interlaced image", problem);
    // The subtraction cannot wrap, as inUse never passes limit. Testing here gives a message that
    // names the image's size, which countedMalloc could not.
    if (bytes > r->limit - r->inUse) {
        *problem = "an interlaced PNG is decoded whole, and its " + boundWords(bytes) +
                   " pass the decoder's bound of " + boundWords(r->limit);
        return FLT_ERR_NOMEM;
    }
    r->whole = (uint8_t*)countedMalloc(bytes);
    if (r->whole == nullptr)
        return failed(r, SPNG_EMEM, "holding its interlaced image", problem);
    r->wholeBytes = bytes;
    err = spng_decode_image(r->ctx, r->whole, bytes, r->format, r->flags);
    return err == 0 ? FLT_SUCCESS : failed(r, err, "decoding its interlaced image", problem);
}

}  // namespace

bool pngReadAvailable()
{
    return true;
}

// Once the reader is allocated, *out holds it even if a later step fails, so the caller must pass
// it to pngReadDrop either way. *info is written only on success.
int32_t pngReadBegin(ByteSource source, const PngReadOptions& options, PngReader** out,
                     PngInfo* info, std::string* problem)
{
    *out = nullptr;
    PngReader* r = new (std::nothrow) PngReader;
    if (r == nullptr) {
        *problem = "not enough memory for the PNG reader";
        return FLT_ERR_NOMEM;
    }
    *out = r;
    Serving serving(r);
    r->source = source;
    r->limit = options.maxMemory;
    spng_alloc alloc{countedMalloc, countedRealloc, countedCalloc, countedFree};
    // Every chunk's CRC is checked, image data included, so the stream's own
    // Adler-32 adds only time (a twentieth of a decode).
    r->ctx = spng_ctx_new2(&alloc, SPNG_CTX_IGNORE_ADLER32);
    if (r->ctx == nullptr) {
        *problem = "not enough memory for the PNG decoder";
        return FLT_ERR_NOMEM;
    }
    // The limits are set before describe() asks for the header, so they already hold for the first
    // chunks parsed.
    int err = spng_set_image_limits(r->ctx, options.maxWidth, options.maxHeight);
    if (err == 0)
        err = spng_set_chunk_limits(r->ctx, options.maxChunkBytes,
                                    std::max(options.maxChunkBytes, options.maxChunkCache));
    if (err == 0)
        err = spng_set_png_stream(r->ctx, readStream, r);
    if (err != 0)
        return failed(r, err, "setting up", problem);
    int32_t rc = describe(r, options, problem);
    if (rc == FLT_SUCCESS)
        rc = startRows(r, problem);
    if (rc == FLT_SUCCESS)
        *info = r->info;
    return rc;
}

int32_t pngReadRow(PngReader* r, uint8_t* row, std::string* problem)
{
    if (r->rowsRead >= r->info.height) {
        *problem = "the PNG has no more rows";
        return FLT_ERR_PARAM;
    }
    Serving serving(r);
    // Counted before decoding, so a row that fails is used up and is not tried again.
    uint32_t y = r->rowsRead++;
    if (r->whole != nullptr) {
        std::memcpy(row, r->whole + (size_t)y * r->info.rowBytes, (size_t)r->info.rowBytes);
        return FLT_SUCCESS;
    }
    // An end of image before the last row falls through to failed(), so a short image is not taken
    // for a complete one.
    int err = spng_decode_row(r->ctx, row, (size_t)r->info.rowBytes);
    // The last row answers "end of image" once it is decoded.
    if (err == 0 || (err == SPNG_EOI && y + 1 == r->info.height))
        return FLT_SUCCESS;
    return failed(r, err, "decoding its rows", problem);
}

uint64_t pngReadMemory(const PngReader* r)
{
    return r->inUse;
}

uint64_t pngReadPeakMemory(const PngReader* r)
{
    return r->peak;
}

// The reader must be served here too, since countedFree lowers its count for the image and for
// each block libspng releases. Serving's destructor runs after the delete but touches only
// tReader, not the freed reader.
void pngReadDrop(PngReader* r)
{
    if (r == nullptr)
        return;
    Serving serving(r);
    if (r->whole != nullptr)
        countedFree(r->whole);
    if (r->ctx != nullptr)
        spng_ctx_free(r->ctx);
    delete r;
}

#else  // no libspng: the caller takes another decoder

// Empty, but it keeps the type complete so that callers compile unchanged.
struct PngReader {};

bool pngReadAvailable()
{
    return false;
}

// Leaves *out null, so there is no reader to hand on; pngReadAvailable() lets a caller find out
// beforehand.
int32_t pngReadBegin(ByteSource, const PngReadOptions&, PngReader** out, PngInfo*,
                     std::string* problem)
{
    *out = nullptr;
    *problem = "this build reads PNG without libspng";
    return FLT_ERR_PARAM;
}

int32_t pngReadRow(PngReader*, uint8_t*, std::string* problem)
{
    *problem = "this build reads PNG without libspng";
    return FLT_ERR_PARAM;
}

uint64_t pngReadMemory(const PngReader*)
{
    return 0;
}

uint64_t pngReadPeakMemory(const PngReader*)
{
    return 0;
}

void pngReadDrop(PngReader*)
{
}

#endif
