// The command's own icon pieces: the directory, what a page is, hot spots,
// compaction, built pages, and the alpha of 32-bit bit-field bitmaps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/picture.h"
#include "icons/alpha.h"
#include "icons/directory.h"
#include "icons/edits.h"
#include "icons/pages.h"
#include "interface/codes.h"
#include "base/output.h"
#include "sinks/iconbuild.h"
#include "support/files.h"
#include "zxkrn.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Low byte first, as icon and bitmap headers store their numbers. The two bytes must already exist
// in b; bits above 16 are dropped.
void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

// High byte first, the order PNG uses: 256 becomes 00 00 01 00.
void put32be(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
}

// The hot spot goes into the entry's two words at offsets 4 and 6, which an icon uses for planes
// and bit count; icons built here leave them 0.
struct PageSpec {
    Bytes bytes;
    uint32_t claimedBytes = 0;  // 0: the page's own size
    uint16_t hotX = 0, hotY = 0;
};

// An icon or cursor file: header, entries, then each page after `gap` bytes of garbage.
Bytes makeIcon(uint16_t type, const std::vector<PageSpec>& pages, uint32_t gap = 0)
{
    // The whole directory is laid out first, so the first page without a gap starts at 6 + 16 per
    // page: 22 for one page, 38 for two. The reserved word at offset 0 stays 0.
    Bytes file(6 + 16 * pages.size());
    put16(file, 2, type);
    put16(file, 4, (uint32_t)pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        // The gap comes before each page, first one included, so a file has gap times page count
        // bytes of garbage in all.
        file.insert(file.end(), gap, 0xEE);
        size_t entry = 6 + 16 * i;
        // Each entry says 4 x 2, the size of the bitmap pages made below, even when the page is a
        // PNG of another size.
        file[entry] = 4;
        file[entry + 1] = 2;
        put16(file, entry + 4, pages[i].hotX);
        put16(file, entry + 6, pages[i].hotY);
        put32(file, entry + 8,
              pages[i].claimedBytes != 0 ? pages[i].claimedBytes : (uint32_t)pages[i].bytes.size());
        // Taken after the gap and before the page is appended, when the file's length is exactly
        // where the page will start.
        put32(file, entry + 12, (uint32_t)file.size());
        file.insert(file.end(), pages[i].bytes.begin(), pages[i].bytes.end());
    }
    return file;
}

Bytes pngHead(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType)
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // 33 bytes are the signature (8) and one whole IHDR chunk: length, name, 13 bytes of data and
    // checksum. The checksum stays 0 and no image data follows, so this serves to tell what a page
    // is, not to be decoded.
    b.resize(33);
    put32be(b, 16, width);
    put32be(b, 20, height);
    b[24] = depth;
    b[25] = colourType;
    return b;
}

// A page with a bitmap header of `headerBytes`, 4 x 2 at `bpp`, with its rows.
Bytes bitmapPageBytes(uint32_t headerBytes, uint32_t bpp, uint32_t compression = 0,
                      bool withMask = true)
{
    Bytes b(headerBytes);
    put32(b, 0, headerBytes);
    if (headerBytes == 12) {  // the core header's 16-bit fields
        put16(b, 4, 4);
        put16(b, 6, 4);
        put16(b, 8, 1);
        put16(b, 10, bpp);
    } else {
        put32(b, 4, 4);
        put32(b, 8, 4);  // colour and mask rows: 2 each
        put16(b, 12, 1);
        put16(b, 14, bpp);
        put32(b, 16, compression);
    }
    // Four bytes a colour: 1024 at 8 bits, 64 at 4 bits, none above 8.
    size_t palette = bpp <= 8 ? 4u << bpp : 0;
    // Two rows of four pixels, each padded to a multiple of 4 bytes: 4 at 8 bits, 12 at 24, 16 at
    // 32. Each mask row takes 4. A 40-byte header at 8 bits thus gives 40 + 1024 + 8 + 8 = 1080
    // bytes.
    size_t rows = 2 * ((4 * bpp + 31) / 32 * 4) + (withMask ? 2 * 4 : 0);
    // The fill value goes only into the bytes added here; the header written above keeps its
    // fields.
    b.resize(headerBytes + palette + rows, 0x11);
    return b;
}

std::string tempPath(const char* name)
{
    // An unset and an empty TMPDIR both fall back to /tmp.
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder ? folder : "/tmp") + "/" +
                          name + "-XXXXXX";
    // Creates the file and puts its real name into pattern. The descriptor is closed at once, as
    // callers want just a name that is their own; removing the file is left to them.
    int fd = makeTempFile(&pattern);
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    return pattern;
}

// The caller gives the length rather than the entry, because some tests make the entry claim too
// little. page counts from 1, and offset + count must lie inside the file.
Bytes pageBytesOf(const Bytes& file, uint32_t page, uint32_t count)
{
    size_t entry = 6 + 16 * (page - 1);
    uint32_t offset = (uint32_t)file[entry + 12] | file[entry + 13] << 8 | file[entry + 14] << 16 |
                      (uint32_t)file[entry + 15] << 24;
    return Bytes(file.begin() + offset, file.begin() + offset + count);
}

struct DirectoryCase {
    const char* name;
    Bytes bytes;
    bool isIcon;
};

// Starts from one good icon and spoils a single thing in each copy, so that a refusal can be put
// down to that thing alone.
TEST(IconDirectory, TakesWhatTheModuleTakesAsAnIcon)
{
    Bytes icon = makeIcon(1, {{bitmapPageBytes(40, 8)}});
    Bytes reserved = icon;
    reserved[0] = 1;
    Bytes kind3 = icon;
    kind3[2] = 3;
    Bytes none = icon;
    none[4] = 0;
    // 14 bytes hold the header and only half of the one 16-byte entry it announces.
    Bytes cut(icon.begin(), icon.begin() + 14);
    const DirectoryCase cases[] = {
        {"one-page icon", icon, true},
        {"reserved word not 0", reserved, false},
        {"type 3", kind3, false},
        {"no pages", none, false},
        {"entries cut short", cut, false},
        {"a bitmap file", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0}, false},
    };
    for (const DirectoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        IconDirectory d;
        EXPECT_EQ(parseIconDirectory(c.bytes.data(), c.bytes.size(), c.bytes.size(), &d), c.isIcon);
    }
    IconDirectory d;
    ASSERT_TRUE(parseIconDirectory(icon.data(), icon.size(), icon.size(), &d));
    EXPECT_EQ(d.pageCount(), 1u);
    // 22 is 6 bytes of header and one entry of 16.
    EXPECT_EQ(d.entries[0].imageOffset, 22u);
    EXPECT_FALSE(d.isCursor());
}

TEST(IconDirectory, EntryBytesGoBackAsTheyCame)
{
    uint8_t raw[16];
    // The sixteen values all differ (3, 20, 37 and so on, the last wrapping to 2), so a field
    // dropped or put back in the wrong place shows.
    for (int i = 0; i < 16; ++i)
        raw[i] = (uint8_t)(17 * i + 3);
    uint8_t again[16] = {};
    iconEntryPut(iconEntryFrom(raw), again);
    EXPECT_EQ(std::memcmp(raw, again, 16), 0);
}

// head is what would be read at the page's start; pastEnd tells the classifier that the page
// begins beyond the file, where there are no bytes to judge by.
struct KindCase {
    const char* name;
    Bytes head;
    bool pastEnd;
    IconPageKind kind;
    const char* words;  // part of what the command says
};

TEST(IconPage, EachKindIsNamedForWhatItIs)
{
    Bytes unknown = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    Bytes pngNoHeader = pngHead(1, 1, 8, 6);
    // Keeps the signature but renames the first chunk. A PNG signature alone is not enough: the
    // page must come out as unknown, with its first bytes quoted.
    std::memcpy(pngNoHeader.data() + 12, "IDAT", 4);
    const KindCase cases[] = {
        {"PNG", pngHead(256, 256, 8, 6), false, ICON_PAGE_PNG,
         "PNG-stored, 256 x 256, 8 bits a sample, RGBA (colour type 6)"},
        {"palette PNG", pngHead(16, 16, 4, 3), false, ICON_PAGE_PNG, "palette (colour type 3)"},
        {"PNG without its header chunk first", pngNoHeader, false, ICON_PAGE_UNKNOWN,
         "neither a bitmap nor a PNG (it starts 89 50 4e 47"},
        {"40-byte header", bitmapPageBytes(40, 8), false, ICON_PAGE_BITMAP,
         "bitmap, 4 x 2, 8 bits per pixel"},
        {"124-byte header", bitmapPageBytes(124, 32), false, ICON_PAGE_OTHER_HEADER,
         "a bitmap with a 124-byte header"},
        {"12-byte header", bitmapPageBytes(12, 24), false, ICON_PAGE_OTHER_HEADER,
         "12-byte header"},
        {"unknown bytes", unknown, false, ICON_PAGE_UNKNOWN, "(it starts 01 02 03 04 05 06 07 08)"},
        {"past the end", Bytes{}, true, ICON_PAGE_PAST_END, "past the end of the file"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // At most ICON_PAGE_HEAD_BYTES are handed over, and fewer when the head is shorter, so
        // that the count never goes beyond the buffer.
        size_t count = c.head.size() < ICON_PAGE_HEAD_BYTES ? c.head.size() : ICON_PAGE_HEAD_BYTES;
        IconPageFacts f = classifyIconPage(c.head.data(), count, c.pastEnd);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_NE(iconPageWords(f).find(c.words), std::string::npos) << iconPageWords(f);
        // An icon page of any other kind must not be described to the user as a PNG.
        if (c.kind != ICON_PAGE_PNG) {
            EXPECT_EQ(iconPageWords(f).find("PNG-stored"), std::string::npos);
        }
    }
}

TEST(IconPage, PageNumbersOutOfRangeSayHowManyThereAre)
{
    // The two calls also pin the wording for many pages and for one: "12 pages" but "1 page".
    EXPECT_EQ(noSuchPageWords(13, 12), "there is no page 13: the file has 12 pages, numbered from 1");
    EXPECT_EQ(pageCountWords(1), "the file has 1 page");
}

// gap is the garbage before each page, all of which compaction has to drop; lastCut is the
// cutShort expected of the last page's extent.
struct CompactCase {
    const char* name;
    std::vector<PageSpec> pages;
    uint32_t gap;
    bool lastCut;  // the file ends inside the last page
};

// Each case goes the whole way through real files: directory, extents, plan, written copy. The
// copy is then compared with the pages that went in, not with the plan alone. In the third case
// the entry claims 40 bytes while the page has 72 (40 of header, 24 of rows, 8 of mask), and all
// 72 must survive.
TEST(Compaction, KeepsEveryPageByteForByteAndDropsTheRest)
{
    Bytes noMask = bitmapPageBytes(40, 32, 0, false);  // 32-bit page whose mask the file lacks
    // clang-format off
    const CompactCase cases[] = {
        {"no gaps", {{bitmapPageBytes(40, 8)}, {pngHead(16, 16, 8, 6)}}, 0, false},
        {"gaps before every page", {{bitmapPageBytes(40, 8)}, {bitmapPageBytes(40, 4)}}, 100,
         false},
        {"an entry that claims too few bytes keeps the rows the module reads",
         {{bitmapPageBytes(40, 24), 40}, {pngHead(16, 16, 8, 6)}}, 10, false},
        {"a last page the file ends inside", {{pngHead(16, 16, 8, 6)}, {noMask}}, 30, true},
    };
    // clang-format on
    for (const CompactCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = makeIcon(1, c.pages, c.gap);
        std::string from = tempPath("compact-from");
        std::string to = tempPath("compact-to");
        writeFileBytes(from, file);
        FILE* in = std::fopen(from.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        IconDirectory d;
        ASSERT_EQ(readIconDirectory(in, &d), 1);
        std::vector<PageExtent> extents = iconPageExtents(in, d);
        // The page without its mask has 72 bytes where its header calls for 80, so the file ends
        // inside it.
        EXPECT_EQ(extents.back().cutShort, c.lastCut);
        CompactPlan plan;
        std::string problem;
        ASSERT_EQ(planCompaction(d, extents, &plan, &problem), FLT_SUCCESS) << problem;
        // The garbage is the only thing that may go: the new size is the old one less the gaps,
        // with header, entries and pages kept whole.
        uint64_t gaps = (uint64_t)c.gap * c.pages.size();
        EXPECT_EQ(plan.newBytes, file.size() - gaps);
        FILE* out = std::fopen(to.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        OutputWriter writer;
        // The writer works on the descriptor that out owns, so closing out closes it too, and that
        // comes before the file is read back.
        writer.fd = fileno(out);
        EXPECT_EQ(writeCompacted(in, plan, &writer, &problem), FLT_SUCCESS) << problem;
        std::fclose(out);
        std::fclose(in);
        Bytes got = readFileBytes(to);
        EXPECT_EQ(got.size(), plan.newBytes);
        for (uint32_t page = 1; page <= c.pages.size(); ++page) {
            const Bytes& want = c.pages[page - 1].bytes;
            EXPECT_EQ(pageBytesOf(got, page, (uint32_t)want.size()), want) << "page " << page;
            // The first 12 bytes of an entry must come through untouched, a too small byte count
            // included; only the offset in the last 4 may change.
            EXPECT_EQ(std::memcmp(got.data() + 6 + 16 * (page - 1),
                                  file.data() + 6 + 16 * (page - 1), 12),
                      0)
                << "entry " << page << " but for its offset";
        }
        std::remove(from.c_str());
        std::remove(to.c_str());
    }
}

TEST(Compaction, EntriesOfTheSameBytesShareOneCopy)
{
    Bytes page = bitmapPageBytes(40, 8);
    Bytes file = makeIcon(1, {{page}, {page}}, 8);
    // Entry 2 names page 1's bytes; page 2's own copy is garbage now.
    std::memcpy(file.data() + 6 + 16 + 12, file.data() + 6 + 12, 4);
    IconDirectory d;
    ASSERT_TRUE(parseIconDirectory(file.data(), file.size(), file.size(), &d));
    // Extents made by hand, since planning needs the directory and the page lengths but no open
    // file.
    std::vector<PageExtent> extents(2, PageExtent{page.size(), false});
    CompactPlan plan;
    std::string problem;
    ASSERT_EQ(planCompaction(d, extents, &plan, &problem), FLT_SUCCESS);
    EXPECT_EQ(plan.pieces.size(), 1u);
    EXPECT_EQ(plan.entries[0].imageOffset, plan.entries[1].imageOffset);
    // Header, two entries and one page: 6 + 32 + 1080 = 1118 bytes, where the file before had 2214
    // with its gaps and second copy.
    EXPECT_EQ(plan.newBytes, 6 + 32 + page.size());
}

TEST(Compaction, APageThatBeginsPastTheEndIsRefused)
{
    Bytes file = makeIcon(1, {{bitmapPageBytes(40, 8)}});
    // Moves the page's offset to 5 bytes beyond the end. The directory still parses; it is the
    // plan that has to refuse, and its message must name the page.
    put32(file, 6 + 12, (uint32_t)file.size() + 5);
    IconDirectory d;
    ASSERT_TRUE(parseIconDirectory(file.data(), file.size(), file.size(), &d));
    CompactPlan plan;
    std::string problem;
    EXPECT_EQ(planCompaction(d, {PageExtent{0, true}}, &plan, &problem), FLT_ERR_SEEK);
    EXPECT_NE(problem.find("page 1"), std::string::npos);
}

TEST(HotSpot, SetInACursorOnlyAndOnItsOwnPage)
{
    Bytes cursor = makeIcon(2, {{bitmapPageBytes(40, 8), 0, 1, 2}, {bitmapPageBytes(40, 4), 0, 3, 4}});
    Bytes icon = makeIcon(1, {{bitmapPageBytes(40, 8)}});
    std::string path = tempPath("hotspot");
    struct Case {
        const char* name;
        // A reference, so that the cases share the files built above; those live until the test
        // ends.
        const Bytes& file;
        uint32_t page;
        int32_t want;
    } cases[] = {
        {"cursor page 2", cursor, 2, FLT_SUCCESS},
        {"cursor page 3 of 2", cursor, 3, FLT_ERR_PAGE_RANGE},
        {"an icon", icon, 1, FLT_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.file);
        std::string problem;
        // 300 does not fit in one byte (it is 2C 01 in the file), so both bytes of the x word are
        // put to the test.
        EXPECT_EQ(setCursorHotSpot(path, c.page, 300, 7, &problem), c.want);
        Bytes after = readFileBytes(path);
        // A refused change must leave the file exactly as it was, for a page out of range as for
        // an icon.
        if (c.want != FLT_SUCCESS) {
            EXPECT_EQ(after, c.file);
            continue;
        }
        IconDirectory d;
        ASSERT_TRUE(parseIconDirectory(after.data(), after.size(), after.size(), &d));
        EXPECT_EQ(hotSpotX(d.entries[1]), 300);
        EXPECT_EQ(hotSpotY(d.entries[1]), 7);
        EXPECT_EQ(hotSpotX(d.entries[0]), 1);
        // Puts the four old hot-spot bytes of entry 2, at offsets 26 to 29, back into the copy. If
        // the whole then equals the original, nothing else was touched.
        after[6 + 16 + 4] = c.file[6 + 16 + 4];
        after[6 + 16 + 5] = c.file[6 + 16 + 5];
        after[6 + 16 + 6] = c.file[6 + 16 + 6];
        after[6 + 16 + 7] = c.file[6 + 16 + 7];
        EXPECT_EQ(after, c.file) << "nothing but the four bytes changed";
    }
    std::remove(path.c_str());
}

TEST(HotSpot, TheSavedPageIsTheOneWhoseImageStartsAtTheOldEnd)
{
    Bytes page = bitmapPageBytes(40, 8);
    Bytes file = makeIcon(2, {{page}, {page}, {page}});
    // Without gaps the file is 54 bytes of directory and three pages of 1080, so page 3 starts at
    // 2214. That is the length a file would have had before a save appended page 3.
    uint64_t before = file.size() - page.size();  // page 3 came last
    IconDirectory d;
    ASSERT_TRUE(parseIconDirectory(file.data(), file.size(), file.size(), &d));
    EXPECT_EQ(pageAddedBySave(d, before), 3u);
    // No image starts at the file's present end, and 0, which is no page number, says so.
    EXPECT_EQ(pageAddedBySave(d, file.size()), 0u);
}

TEST(IconBuild, DirectoryPlacesPagesOneAfterAnother)
{
    std::vector<BuiltPage> pages(3);
    // Three different lengths, so that an offset worked out from the wrong page cannot come out
    // right by chance.
    pages[0].bytes.assign(10, 1);
    pages[1].bytes.assign(20, 2);
    pages[2].bytes.assign(5, 3);
    pages[2].entry.width = 0;  // 256
    // The entries were given neither offset nor length, so both figures checked below come from
    // this call.
    Bytes dir = iconDirectoryBytes(2, &pages);
    ASSERT_EQ(dir.size(), 6u + 48);
    IconDirectory d;
    Bytes whole = dir;
    for (const BuiltPage& p : pages)
        whole.insert(whole.end(), p.bytes.begin(), p.bytes.end());
    ASSERT_TRUE(parseIconDirectory(whole.data(), whole.size(), whole.size(), &d));
    EXPECT_TRUE(d.isCursor());
    // The directory ends at 6 + 48 = 54; the next pages follow at 54 + 10 = 64 and 64 + 20 = 84.
    EXPECT_EQ(d.entries[0].imageOffset, 54u);
    EXPECT_EQ(d.entries[1].imageOffset, 64u);
    EXPECT_EQ(d.entries[2].imageOffset, 84u);
    EXPECT_EQ(d.entries[2].bytesInImage, 5u);
}

// The longer side takes the full size and the other follows in proportion, rounded down: 100 x 300
// in 16 gives 100 * 16 / 300 = 5. A side never falls below 1, which is what 1000 x 1 is there for.
TEST(IconBuild, PicturesFitTheirSquareAndKeepTheirProportions)
{
    struct Case {
        int32_t width, height, size, wantWidth, wantHeight;
    } cases[] = {
        {512, 512, 48, 48, 48},
        {400, 200, 32, 32, 16},
        {100, 300, 16, 5, 16},
        {1000, 1, 16, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        int32_t w, h;
        fitInSquare(c.width, c.height, c.size, &w, &h);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(h, c.wantHeight);
    }
}

TEST(IconBuild, PngPagesDecodeToThePictureAndAResizeKeepsAFlatColour)
{
    RgbaImage image;
    image.width = 40;
    image.height = 20;
    for (int i = 0; i < 40 * 20; ++i) {
        // Alpha runs through all values, 0 included, while the colours go on changing. The
        // comparison after decoding thus also demands that the colour under a fully transparent
        // pixel is kept.
        uint8_t px[4] = {(uint8_t)i, (uint8_t)(i >> 3), 200, (uint8_t)(i % 256)};
        image.pixels.insert(image.pixels.end(), px, px + 4);
    }
    BuiltPage page;
    std::string problem;
    ASSERT_EQ(pngPage(image, &page, &problem), FLT_SUCCESS) << problem;
    EXPECT_EQ(page.entry.width, 40);
    EXPECT_EQ(page.entry.bitCountOrHotY, 32);
    // 64 bytes are ample, since the signature and the IHDR chunk take the first 33.
    IconPageFacts f = classifyIconPage(page.bytes.data(), 64, false);
    EXPECT_EQ(f.kind, ICON_PAGE_PNG);
    RgbaImage back;
    ASSERT_EQ(decodePng(page.bytes.data(), page.bytes.size(), &back, &problem), FLT_SUCCESS);
    EXPECT_EQ(back.pixels, image.pixels);

    RgbaImage flat;
    flat.width = 64;
    flat.height = 64;
    for (int i = 0; i < 64 * 64; ++i) {
        uint8_t px[4] = {10, 150, 250, 255};
        flat.pixels.insert(flat.pixels.end(), px, px + 4);
    }
    RgbaImage small;
    ASSERT_EQ(resizeImage(flat, 16, 16, &small, &problem), FLT_SUCCESS);
    for (size_t i = 0; i < small.pixels.size(); i += 4) {
        // The colours may be off by one from rounding in the resize; the alpha of an opaque
        // picture has to stay exactly 255.
        EXPECT_NEAR(small.pixels[i], 10, 1);
        EXPECT_NEAR(small.pixels[i + 1], 150, 1);
        EXPECT_NEAR(small.pixels[i + 2], 250, 1);
        EXPECT_EQ(small.pixels[i + 3], 255);
    }
}

TEST(IconBuild, BitmapPagesComeFromTheModulesSave)
{
    RgbaImage image;
    image.width = 5;
    image.height = 3;
    for (int i = 0; i < 15; ++i) {
        // Alpha switches between 0 and 255 from pixel to pixel, so each row mixes transparent and
        // opaque ones.
        uint8_t px[4] = {(uint8_t)(i * 10), 0, 0, (uint8_t)(i % 2 ? 255 : 0)};
        image.pixels.insert(image.pixels.end(), px, px + 4);
    }
    const char* folder = std::getenv("TMPDIR");
    // A name pattern, not a finished name: bitmapPage gets it for the file its page passes through
    // on the way.
    std::string scratch = std::string(folder != nullptr && *folder ? folder : "/tmp") +
                          "/.page.zxbmp-XXXXXX";
    for (int32_t bpp : {1, 4, 8, 24}) {
        SCOPED_TRACE(bpp);
        BuiltPage page;
        std::string problem;
        ASSERT_EQ(bitmapPage(image, bpp, scratch, &page, &problem), FLT_SUCCESS) << problem;
        // 64 bytes are there even for the smallest page, 1 bit deep: 40 of header, 8 of palette
        // and two times 12 of rows make 72.
        IconPageFacts f = classifyIconPage(page.bytes.data(), 64, false);
        EXPECT_EQ(f.kind, ICON_PAGE_BITMAP);
        EXPECT_EQ(f.width, 5u);
        // The picture's own height, though the header of an icon's bitmap counts colour and mask
        // rows together, 6 here.
        EXPECT_EQ(f.height, 3u);
        EXPECT_EQ(f.bitDepth, (uint32_t)bpp);
        EXPECT_EQ(page.entry.width, 5);
        EXPECT_EQ(page.entry.planesOrHotX, 1);
        EXPECT_EQ(page.entry.bitCountOrHotY, bpp);
        EXPECT_EQ(page.entry.bytesInImage, page.bytes.size());
    }
    // Pages are made through the module's save, which takes blocks, handles and a bitmap from the
    // kernel; all must have been given back by now, after four depths.
    ZxkLive live = zxkLive();
    EXPECT_EQ(live.blocks, 0);
    EXPECT_EQ(live.handles, 0);
    EXPECT_EQ(live.bitmaps, 0);
}

// File header and a 32-bit bit-field image header of `headerBytes`.
Bytes bitFieldHead(uint32_t headerBytes, uint32_t compression, uint32_t alphaMask)
{
    // The 14 bytes in front are the file header, so each field below sits at 14 plus its place in
    // the image header.
    Bytes b(14 + headerBytes);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 14, headerBytes);
    put16(b, 14 + 14, 32);
    put32(b, 14 + 16, compression);
    // The alpha mask ends at byte 56 of the header. Shorter headers get no masks written at all,
    // whatever alphaMask says.
    if (headerBytes >= 56) {
        put32(b, 14 + 40, 0x00FF0000);
        put32(b, 14 + 44, 0x0000FF00);
        put32(b, 14 + 48, 0x000000FF);
        put32(b, 14 + 52, alphaMask);
    }
    return b;
}

// An alpha mask counts only with compression 3, a header long enough to hold it and no bit shared
// with a colour. 0xFF0000FF meets the blue mask 0x000000FF and is turned down whole, which gives 0
// just as a missing mask does.
TEST(BitmapAlpha, HeadersThatNameAnAlphaMask)
{
    struct Case {
        const char* name;
        Bytes head;
        uint32_t want;
    } cases[] = {
        {"108-byte header, bit fields", bitFieldHead(108, 3, 0xFF000000), 0xFF000000},
        {"124-byte header, bit fields", bitFieldHead(124, 3, 0xFF000000), 0xFF000000},
        {"56-byte header, 4 bits of alpha", bitFieldHead(56, 3, 0x0F000000), 0x0F000000},
        {"40-byte header", bitFieldHead(40, 3, 0), 0},
        {"52-byte header: no alpha field", bitFieldHead(52, 3, 0xFF000000), 0},
        {"no bit fields", bitFieldHead(108, 0, 0xFF000000), 0},
        {"alpha mask over the colour bits", bitFieldHead(108, 3, 0xFF0000FF), 0},
        {"no alpha mask", bitFieldHead(124, 3, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bitmapAlphaMask(c.head.data(), c.head.size()), c.want);
    }
}

// Narrow masks are stretched to 0 to 255: with 4 bits, 0xF8 keeps its low half, 8, and 8 * 255 /
// 15 = 136; 1 becomes 17. A 0 beside other values stays transparent, as in the first case; only
// when all four are 0 does the bitmap turn opaque.
TEST(BitmapAlpha, ShownFromTheMaskOrOpaqueWhenAllZero)
{
    struct Case {
        const char* name;
        uint32_t mask;
        std::vector<uint8_t> fourthBytes;
        std::vector<uint8_t> want;
    } cases[] = {
        {"8 bits", 0xFF000000, {0, 1, 128, 255}, {0, 1, 128, 255}},
        {"4 bits, scaled", 0x0F000000, {0x00, 0x0F, 0xF8, 0x01}, {0, 255, 136, 17}},
        {"alpha 0 everywhere: opaque", 0xFF000000, {0, 0, 0, 0}, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDesc bitmap{};
        ASSERT_EQ(zxkBitmapNew(&bitmap, 2, 2, 32), FLT_SUCCESS);
        for (int32_t row = 0; row < 2; ++row) {
            uint8_t* r = zxkBitmapRow(&bitmap, row);
            for (int x = 0; x < 2; ++x) {
                // A marker in the first colour byte, checked afterwards to show that only the
                // fourth byte of a pixel is written.
                r[4 * x] = 7;
                r[4 * x + 3] = c.fourthBytes[(size_t)(2 * row + x)];
            }
        }
        // 0 and 2 cover both rows of the bitmap.
        applyBitmapAlpha(&bitmap, c.mask, 0, 2);
        for (int32_t row = 0; row < 2; ++row) {
            uint8_t* r = zxkBitmapRow(&bitmap, row);
            for (int x = 0; x < 2; ++x) {
                EXPECT_EQ(r[4 * x + 3], c.want[(size_t)(2 * row + x)]);
                EXPECT_EQ(r[4 * x], 7) << "colour bytes stay";
            }
        }
        zxkBitmapDrop(&bitmap);
    }
}

}  // namespace

namespace {

RgbaImage picture(int32_t width, int32_t height)
{
    RgbaImage image;
    image.width = width;
    image.height = height;
    // Widened before multiplying, so that the byte count is not worked out in 32-bit signed
    // numbers.
    image.pixels.assign((size_t)width * (size_t)height * 4, 0);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = (uint8_t)(i / 4);
        image.pixels[i + 1] = 90;
        image.pixels[i + 2] = (uint8_t)(i / 16);
        // Mixes opaque pixels with alphas from 0 to 180, so that built pages have transparency of
        // several degrees.
        image.pixels[i + 3] = (uint8_t)(i % 3 == 0 ? 255 : i % 7 * 30);
    }
    return image;
}

// Empty sizes means that the picture keeps its own size. For a refused request, want is the error
// and pages stays empty.
struct PlanCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> sources;
    std::vector<int32_t> sizes;
    std::vector<int32_t> depths;
    int32_t want;
    // (source, width, height, bits, png) of each page
    std::vector<std::tuple<uint32_t, int32_t, int32_t, int32_t, bool>> pages;
};

// Depth is the outer loop and size the inner one, and the order of the pages is checked too. In
// the third case, size 256 at 8 bits turns into a 32-bit PNG page; at 24 bits it would be the same
// page again and is left out. In the fourth, 16 comes from the source that has that size, and 32
// from the 200 x 100 one, as 32 x 16.
TEST(IconBuild, PagesArePlannedDepthByDepthAndSizeBySize)
{
    // clang-format off
    const PlanCase cases[] = {
        {"one picture at its own size", {{48, 48}}, {}, {32}, FLT_SUCCESS, {{0, 48, 48, 32, true}}},
        {"four sizes of one picture", {{512, 512}}, {16, 32, 48, 256}, {32}, FLT_SUCCESS,
         {{0, 16, 16, 32, true}, {0, 32, 32, 32, true}, {0, 48, 48, 32, true},
          {0, 256, 256, 32, true}}},
        {"bitmap depths, and the 256 page once, as PNG", {{300, 300}}, {16, 256}, {8, 24},
         FLT_SUCCESS,
         {{0, 16, 16, 8, false}, {0, 256, 256, 32, true}, {0, 16, 16, 24, false}}},
        {"a size that a source has comes from it", {{16, 16}, {200, 100}}, {16, 32}, {32},
         FLT_SUCCESS, {{0, 16, 16, 32, true}, {1, 32, 16, 32, true}}},
        {"too large without sizes", {{300, 20}}, {}, {32}, FLT_ERR_SIZE, {}},
        {"a size of 257", {{64, 64}}, {257}, {32}, FLT_ERR_SIZE, {}},
        {"a depth of 16", {{64, 64}}, {}, {16}, FLT_ERR_BPP, {}},
    };
    // clang-format on
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        IconBuildRequest request;
        // Sources without pixels: the plan is made from widths and heights alone.
        for (auto [w, h] : c.sources)
            request.sources.push_back(RgbaImage{w, h, {}});
        request.sizes = c.sizes;
        request.depths = c.depths;
        std::vector<PagePlan> plan;
        std::string problem;
        ASSERT_EQ(planIconPages(request, &plan, &problem), c.want) << problem;
        ASSERT_EQ(plan.size(), c.pages.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            SCOPED_TRACE(i);
            // Compared as one tuple, so that a failure shows all five values of the page together.
            EXPECT_EQ(std::make_tuple(plan[i].source, plan[i].width, plan[i].height,
                                      plan[i].bitsPerPixel, plan[i].png),
                      c.pages[i]);
        }
    }
}

TEST(IconBuild, HotSpotsScaleWithThePage)
{
    IconBuildRequest request;
    request.imageType = 2;
    request.sources.push_back(RgbaImage{64, 64, {}});
    request.sizes = {32, 64};
    request.hotSpotGiven = true;
    request.hotX = 30;
    request.hotY = 63;
    std::vector<PagePlan> plan;
    std::string problem;
    ASSERT_EQ(planIconPages(request, &plan, &problem), FLT_SUCCESS);
    // Scaled by 32 / 64 and rounded down: 30 becomes 15 and 63 becomes 31, still inside the
    // smaller page.
    EXPECT_EQ(plan[0].hotX, 15);
    EXPECT_EQ(plan[0].hotY, 31);
    EXPECT_EQ(plan[1].hotX, 30);
    EXPECT_EQ(plan[1].hotY, 63);
    // A 64-wide picture has columns 0 to 63, so 64 is the first value outside it and must be
    // refused.
    request.hotX = 64;
    EXPECT_EQ(planIconPages(request, &plan, &problem), FLT_ERR_PARAM);
}

TEST(IconBuild, TheWrittenFileHoldsEveryPlannedPage)
{
    std::string made = tempPath("built");
    // The temporary file served to find a free name; the icon is built under that name with .ico
    // added.
    std::remove(made.c_str());
    std::string out = made + ".ico";
    IconBuildRequest request;
    request.sources.push_back(picture(300, 300));
    request.sizes = {16, 48, 256};
    request.depths = {8, 32};
    std::vector<PagePlan> plan;
    std::string problem;
    ASSERT_EQ(buildIconFile(out, request, &plan, &problem), FLT_SUCCESS) << problem;
    Bytes file = readFileBytes(out);
    IconDirectory d;
    ASSERT_TRUE(parseIconDirectory(file.data(), file.size(), file.size(), &d));
    ASSERT_EQ(d.pageCount(), plan.size());
    // Two depths of three sizes would be six pages, but the 256 page is made once: three at the
    // first depth, two at the second.
    ASSERT_EQ(d.pageCount(), 5u);
    for (uint32_t page = 1; page <= d.pageCount(); ++page) {
        SCOPED_TRACE(page);
        const IconEntry& e = d.entries[page - 1];
        const PagePlan& p = plan[page - 1];
        // An entry has one byte for the width, so 256 is stored as 0; the cast gives the same.
        EXPECT_EQ(e.width, (uint8_t)p.width);
        EXPECT_EQ(e.bitCountOrHotY, p.bitsPerPixel);
        // Must hold before the next step, which reads 64 bytes at that offset in the buffer.
        ASSERT_LE((uint64_t)e.imageOffset + e.bytesInImage, file.size());
        IconPageFacts f = classifyIconPage(file.data() + e.imageOffset, 64, false);
        EXPECT_EQ(f.kind, p.png ? ICON_PAGE_PNG : ICON_PAGE_BITMAP);
        EXPECT_EQ(f.width, (uint32_t)p.width);
    }
    std::remove(out.c_str());
}

// An existing page may be 1 to the count, or -1, which is let through whatever the count. A new
// page may also come right after the last, so 4 of 3 is accepted and 5 is not. 0 is refused in
// both uses.
TEST(IconPage, PageNumbersEachCommandTakes)
{
    struct Case {
        int32_t page;
        uint32_t count;
        PageUse use;
        int32_t want;
    } cases[] = {
        {1, 3, PAGE_EXISTING, FLT_SUCCESS},
        {3, 3, PAGE_EXISTING, FLT_SUCCESS},
        {4, 3, PAGE_EXISTING, FLT_ERR_PAGE_RANGE},
        {0, 3, PAGE_EXISTING, FLT_ERR_PAGE_RANGE},
        {-1, 3, PAGE_EXISTING, FLT_SUCCESS},
        {4, 3, PAGE_NEW, FLT_SUCCESS},
        {5, 3, PAGE_NEW, FLT_ERR_PAGE_RANGE},
        {0, 3, PAGE_NEW, FLT_ERR_PAGE_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " of " + std::to_string(c.count));
        std::string problem;
        EXPECT_EQ(checkPageNumber(c.page, c.count, c.use, &problem), c.want);
        // Each refused case has a count of 3, so the message can be checked with one text.
        if (c.want != FLT_SUCCESS) {
            EXPECT_NE(problem.find("the file has 3 pages"), std::string::npos) << problem;
        }
    }
}

// The name is built from the icon's file name without its folder and extension, then page number
// and size. A folder that already ends in a slash gets no second one, an empty folder adds none,
// and input "-", which has no file name, becomes "page".
TEST(IconPage, ExportedPagesAreNamedByNumberAndSize)
{
    EXPECT_EQ(pageFileName("out", "icons/app.ico", 2, 48, 48, ".png"), "out/app-2-48x48.png");
    EXPECT_EQ(pageFileName("out/", "app", 1, 256, 256, ".pam"), "out/app-1-256x256.pam");
    EXPECT_EQ(pageFileName("", "-", 3, 16, 16, ".png"), "page-3-16x16.png");
}

TEST(Compaction, AFileWithNothingToDropIsLeftAlone)
{
    // The same two pages with and without garbage, so the compacted loose file must equal the
    // tight one byte for byte.
    Bytes tight = makeIcon(1, {{bitmapPageBytes(40, 8)}, {pngHead(16, 16, 8, 6)}});
    Bytes loose = makeIcon(1, {{bitmapPageBytes(40, 8)}, {pngHead(16, 16, 8, 6)}}, 64);
    // Goes through pointers, so that the address tells below which file this is: only the loose
    // one may be reported as rewritten.
    for (const Bytes* file : {&tight, &loose}) {
        std::string path = tempPath("compact");
        writeFileBytes(path, *file);
        CompactResult result;
        std::string problem;
        ASSERT_EQ(compactIconFile(path, &result, &problem), FLT_SUCCESS) << problem;
        EXPECT_EQ(result.rewritten, file == &loose);
        EXPECT_EQ(result.bytesBefore, file->size());
        EXPECT_EQ(readFileBytes(path), tight);
        std::remove(path.c_str());
    }
}

}  // namespace
