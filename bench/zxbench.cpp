// Benchmark helper: makes inputs and runs the least work a row-streaming
// loader or saver must do, so that the module's runs have a limit measured
// on the same machine in the same run.
//
//   zxbench gen OUT.bmp WIDTH HEIGHT BPP [flat]
//                                            photographic-like content, 24, 8 or 4 bits;
//                                            flat: posterised, no noise or dithering,
//                                            so that rows hold long runs; OUT.ppm: 24 bits as PPM
//   zxbench runs IN.bmp OUT.bmp              IN (8 or 4 bits, uncompressed) coded with
//                                            encoded runs only, as ImageMagick codes RLE8
//   zxbench stb-bmp IN.ppm OUT.bmp           stb_image + stb_image_write, a peer of zxbmp save
//   zxbench limit-rows FILE                  read() 64 KiB blocks, memcpy each stored row
//   zxbench limit-rle FILE                   read() + memcpy of the file, one memset per row
//   zxbench limit-save IN OUT                read() + memcpy + write() 64 KiB blocks
//   zxbench rle-writes CODED                 the writes a run-length writer makes for CODED:
//                                            one a code, an absolute run's bytes, its pad byte
//   zxbench floor-rle IN OUT WRITES          limit-save, plus WRITES calls of an empty
//                                            function exported from a library of its own
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

int stbSaveBmp(const char* in, const char* out);
extern "C" int32_t zxEmptyWrite(int32_t file, const void* bytes, uint32_t count);

namespace {

constexpr size_t BLOCK = 64 * 1024;

void put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t gState = 2463534242u;
uint32_t noise()
{
    gState ^= gState << 13;
    gState ^= gState >> 17;
    gState ^= gState << 5;
    return gState;
}

bool gFlat = false;

// Gradients, a soft texture and sensor-like noise; flat content has neither
// texture nor noise.
void pixel(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t rgb[3])
{
    double fx = (double)x / w, fy = (double)y / h;
    double tex = gFlat ? 0.0 : 24.0 * std::sin(x * 0.07) * std::cos(y * 0.05);
    double base[3] = {200 * fx + 30 * fy, 160 * fy + 40 * (1 - fx), 120 + 80 * std::sin(fx * 3.1)};
    for (int c = 0; c < 3; ++c) {
        double v = base[c] + tex + (gFlat ? 0 : (int)(noise() % 17) - 8);
        rgb[c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255
                                               : v);
    }
}

const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A channel reduced to 256 / step levels, dithered by d of 16.
uint32_t dither(uint8_t value, uint32_t step, int d)
{
    uint32_t level = (value + (uint32_t)d * step / 16) / step;
    uint32_t top = 256 / step - 1;
    return level > top ? top : level;
}

bool writeAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put <= 0)
            return false;
        p += put;
        n -= (size_t)put;
    }
    return true;
}

int genPpm(const char* out, uint32_t w, uint32_t h)
{
    FILE* f = std::fopen(out, "wb");
    if (f == nullptr) {
        std::perror(out);
        return 1;
    }
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    std::vector<uint8_t> row((size_t)w * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            pixel(x, y, w, h, &row[3 * x]);
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) {
            std::perror(out);
            return 1;
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int gen(const char* out, uint32_t w, uint32_t h, uint32_t bpp)
{
    size_t len = std::strlen(out);
    if (len > 4 && std::strcmp(out + len - 4, ".ppm") == 0)
        return genPpm(out, w, h);
    if (bpp != 24 && bpp != 8 && bpp != 4) {
        std::fprintf(stderr, "zxbench: depth must be 24, 8 or 4\n");
        return 2;
    }
    uint32_t paletteEntries = bpp <= 8 ? 1u << bpp : 0;
    uint64_t rowBytes = ((uint64_t)w * bpp + 31) / 32 * 4;
    uint32_t offset = 54 + 4 * paletteEntries;
    uint8_t head[54 + 1024] = {};
    head[0] = 'B';
    head[1] = 'M';
    put32(head + 2, (uint32_t)(offset + rowBytes * h));
    put32(head + 10, offset);
    put32(head + 14, 40);
    put32(head + 18, w);
    put32(head + 22, h);
    put16(head + 26, 1);
    put16(head + 28, bpp);
    put32(head + 34, (uint32_t)(rowBytes * h));
    put32(head + 38, 2835);
    put32(head + 42, 2835);
    // 8 bits: a 3-3-2 colour cube; 4 bits: 16 greys.
    for (uint32_t i = 0; i < paletteEntries; ++i) {
        uint8_t* e = head + 54 + 4 * i;
        if (bpp == 8) {
            e[2] = (uint8_t)((i >> 5) * 255 / 7);
            e[1] = (uint8_t)(((i >> 2) & 7) * 255 / 7);
            e[0] = (uint8_t)((i & 3) * 255 / 3);
        } else {
            e[0] = e[1] = e[2] = (uint8_t)(i * 17);
        }
    }
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !writeAll(fd, head, offset)) {
        std::perror(out);
        return 1;
    }
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t rgb[3];
            pixel(x, y, w, h, rgb);
            if (bpp == 24) {
                row[3 * x] = rgb[2];
                row[3 * x + 1] = rgb[1];
                row[3 * x + 2] = rgb[0];
            } else if (bpp == 8) {
                // Ordered dithering, as photographs reduced to a palette are:
                // neighbours mostly differ, so runs are mostly one pixel.
                int d = gFlat ? 0 : kBayer[y & 3][x & 3];
                uint32_t r = dither(rgb[0], 32, d), g = dither(rgb[1], 32, d), b = dither(rgb[2], 64, d);
                row[x] = (uint8_t)(r << 5 | g << 2 | b);
            } else {
                uint32_t grey = (rgb[0] * 3u + rgb[1] * 5u + rgb[2] * 2u) / 10u;
                uint8_t v = (uint8_t)dither((uint8_t)grey, 16, gFlat ? 0 : kBayer[y & 3][x & 3]);
                row[x / 2] = (uint8_t)(row[x / 2] | (x % 2 == 0 ? v << 4 : v));
            }
        }
        if (!writeAll(fd, row.data(), row.size())) {
            std::perror(out);
            return 1;
        }
    }
    close(fd);
    return 0;
}

// Reads the header to learn the stored row length, then streams the rows.
int limitRows(const char* file)
{
    int fd = open(file, O_RDONLY);
    if (fd < 0) {
        std::perror(file);
        return 1;
    }
    std::vector<uint8_t> block(BLOCK);
    ssize_t got = read(fd, block.data(), BLOCK);
    if (got < 54) {
        std::fprintf(stderr, "zxbench: %s: no bitmap\n", file);
        return 1;
    }
    uint32_t offset = get32(&block[10]), w = get32(&block[18]), h = get32(&block[22]);
    uint32_t bpp = block[28] | block[29] << 8;
    size_t rowBytes = ((size_t)w * bpp + 31) / 32 * 4;
    std::vector<uint8_t> row(rowBytes);
    size_t have = (size_t)got, at = offset, inRow = 0;
    uint64_t sum = 0;
    for (uint32_t y = 0; y < h;) {
        if (at >= have) {
            got = read(fd, block.data(), BLOCK);
            if (got <= 0)
                break;
            have = (size_t)got;
            at = 0;
        }
        size_t n = std::min(rowBytes - inRow, have - at);
        std::memcpy(row.data() + inRow, &block[at], n);
        at += n;
        inRow += n;
        if (inRow == rowBytes) {
            sum += row[0];
            inRow = 0;
            ++y;
        }
    }
    close(fd);
    return sum == 0xFFFFFFFFFFFFull;  // keeps the copies from being optimised away
}

int limitRle(const char* file)
{
    int fd = open(file, O_RDONLY);
    if (fd < 0) {
        std::perror(file);
        return 1;
    }
    std::vector<uint8_t> block(BLOCK), copy(BLOCK);
    ssize_t got = read(fd, block.data(), BLOCK);
    if (got < 54)
        return 1;
    uint32_t w = get32(&block[18]), h = get32(&block[22]);
    uint32_t bpp = block[28] | block[29] << 8;
    size_t rowBytes = ((size_t)w * bpp + 31) / 32 * 4;
    std::vector<uint8_t> row(rowBytes);
    uint64_t sum = 0;
    do {
        std::memcpy(copy.data(), block.data(), (size_t)got);
        sum += copy[0];
    } while ((got = read(fd, block.data(), BLOCK)) > 0);
    for (uint32_t y = 0; y < h; ++y) {
        std::memset(row.data(), (int)(y & 0xFF), rowBytes);
        sum += row[rowBytes - 1];
    }
    close(fd);
    return sum == 0xFFFFFFFFFFFFull;
}

// Every run of equal pixels as an encoded run of up to 255, whatever its
// length: the codes of a writer without absolute runs. Rows end with an
// end-of-line code, the image with end-of-bitmap.
int runs(const char* in, const char* out)
{
    FILE* f = std::fopen(in, "rb");
    if (f == nullptr) {
        std::perror(in);
        return 1;
    }
    std::vector<uint8_t> file;
    uint8_t chunk[BLOCK];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        file.insert(file.end(), chunk, chunk + got);
    std::fclose(f);
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        std::fprintf(stderr, "zxbench: %s: no bitmap\n", in);
        return 1;
    }
    uint32_t offset = get32(&file[10]), w = get32(&file[18]), h = get32(&file[22]);
    uint32_t bpp = file[28] | file[29] << 8;
    if ((bpp != 8 && bpp != 4) || get32(&file[30]) != 0) {
        std::fprintf(stderr, "zxbench: %s: not an uncompressed 8- or 4-bit bitmap\n", in);
        return 1;
    }
    size_t rowBytes = ((size_t)w * bpp + 31) / 32 * 4;
    if (offset + rowBytes * h > file.size()) {
        std::fprintf(stderr, "zxbench: %s: cut short\n", in);
        return 1;
    }
    std::vector<uint8_t> codes(file.begin(), file.begin() + offset);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = &file[offset + rowBytes * y];
        auto at = [&](uint32_t x) -> uint32_t {
            return bpp == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
        };
        for (uint32_t x = 0; x < w;) {
            uint32_t v = at(x), n = 1;
            while (x + n < w && n < 255 && at(x + n) == v)
                ++n;
            codes.push_back((uint8_t)n);
            codes.push_back((uint8_t)(bpp == 8 ? v : v << 4 | v));
            x += n;
        }
        codes.push_back(0);
        codes.push_back(0);
    }
    codes.push_back(0);
    codes.push_back(1);
    put32(&codes[2], (uint32_t)codes.size());
    put32(&codes[30], bpp == 8 ? 1 : 2);
    put32(&codes[34], (uint32_t)(codes.size() - offset));
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !writeAll(fd, codes.data(), codes.size()) || close(fd) != 0) {
        std::perror(out);
        return 1;
    }
    return 0;
}

int limitSave(const char* in, const char* out)
{
    int fd = open(in, O_RDONLY);
    int od = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || od < 0) {
        std::perror("zxbench");
        return 1;
    }
    std::vector<uint8_t> block(BLOCK), copy(BLOCK);
    ssize_t got;
    while ((got = read(fd, block.data(), BLOCK)) > 0) {
        std::memcpy(copy.data(), block.data(), (size_t)got);
        if (!writeAll(od, copy.data(), (size_t)got))
            return 1;
    }
    close(fd);
    close(od);
    return 0;
}

// The writes a run-length writer makes for CODED, one for each code, one
// for an absolute run's bytes and one for its pad byte; 0 if unreadable.
uint64_t rleWrites(const char* coded)
{
    std::vector<uint8_t> file;
    int fd = open(coded, O_RDONLY);
    if (fd < 0)
        return 0;
    std::vector<uint8_t> block(BLOCK);
    ssize_t got;
    while ((got = read(fd, block.data(), BLOCK)) > 0)
        file.insert(file.end(), block.begin(), block.begin() + got);
    close(fd);
    if (file.size() < 54)
        return 0;
    uint32_t offset = get32(&file[10]);
    uint32_t compression = get32(&file[30]);
    uint64_t writes = 0;
    for (size_t at = offset; at + 1 < file.size();) {
        uint8_t first = file[at], second = file[at + 1];
        at += 2;
        ++writes;
        if (first != 0 || second < 3)
            continue;
        if (second == 2) {
            at += 2;
            continue;
        }
        size_t units = compression == 2 ? (second + 1u) / 2 : second;
        ++writes;
        if (units % 2 != 0)
            ++writes;
        at += units + units % 2;
    }
    return writes;
}

int floorRle(const char* in, const char* out, uint64_t writes)
{
    int rc = limitSave(in, out);
    static const uint8_t code[2] = {1, 0};
    for (uint64_t i = 0; i < writes; ++i)
        zxEmptyWrite(3, code, 2);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen" && argc == 7 && std::string(argv[6]) == "flat")
        gFlat = true;
    if (cmd == "gen" && (argc == 6 || gFlat))
        return gen(argv[2], (uint32_t)std::atoi(argv[3]), (uint32_t)std::atoi(argv[4]),
                   (uint32_t)std::atoi(argv[5]));
    if (cmd == "limit-rows" && argc == 3)
        return limitRows(argv[2]);
    if (cmd == "limit-rle" && argc == 3)
        return limitRle(argv[2]);
    if (cmd == "limit-save" && argc == 4)
        return limitSave(argv[2], argv[3]);
    if (cmd == "floor-rle" && argc == 5)
        return floorRle(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    if (cmd == "rle-writes" && argc == 3) {
        std::printf("%llu\n", (unsigned long long)rleWrites(argv[2]));
        return 0;
    }
    if (cmd == "runs" && argc == 4)
        return runs(argv[2], argv[3]);
    if (cmd == "stb-bmp" && argc == 4)
        return stbSaveBmp(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: zxbench gen OUT WIDTH HEIGHT BPP [flat] | runs IN OUT | stb-bmp IN OUT |"
                 " limit-rows FILE | limit-rle FILE | limit-save IN OUT | floor-rle IN OUT WRITES |"
                 " rle-writes CODED\n");
    return 2;
}
