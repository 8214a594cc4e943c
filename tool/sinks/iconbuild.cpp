/*
 * Builds an icon or cursor file from one or more pictures. IconBuildSink gathers the pictures, and
 * its finish starts the build: planIconPages checks the request and lists the pages, makePage
 * scales and encodes each one, and writeIconFile puts the directory and the pages out. Pages of 32
 * bits become PNG data; lower depths go through the module, which saves a one-page icon to a
 * scratch file that is read back. All pages are held in memory until the last is made, because the
 * directory stands first and needs their sizes.
 */
#include "sinks/iconbuild.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/output.h"
#include "base/signals.h"
#include "icon/iconfile.h"
#include "interface/bytes.h"
#include "module/module.h"
#include "report/report.h"
#include "zxkrn.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// Gives the longer side the full size and scales the other in proportion, rounded to the nearest
// pixel. For 100 x 37 in 32 the height is (37 * 32 + 50) / 100 = 12. The longer side is the
// divisor and must be above 0.
void fitInSquare(int32_t width, int32_t height, int32_t size, int32_t* fitWidth,
                 int32_t* fitHeight)
{
    if (width >= height) {
        *fitWidth = size;
        *fitHeight = (int32_t)(((int64_t)height * size + width / 2) / width);
    } else {
        *fitHeight = size;
        *fitWidth = (int32_t)(((int64_t)width * size + height / 2) / height);
    }
    // A very flat or narrow picture can round to nothing: 300 x 2 in 32 gives a height of 0, which
    // is raised to 1.
    if (*fitWidth < 1)
        *fitWidth = 1;
    if (*fitHeight < 1)
        *fitHeight = 1;
}

static IconEntry entryOf(int32_t width, int32_t height, uint32_t bitsPerPixel, size_t bytes)
{
    IconEntry e;
    e.width = (uint8_t)width;  // 256 is 0
    e.height = (uint8_t)height;
    // The field is one byte: 4 bits give 16 colours, while the 256 of 8 bits would not fit, so 0
    // is used from there up.
    e.colorCount = bitsPerPixel < 8 ? (uint8_t)(1u << bitsPerPixel) : 0;
    e.planesOrHotX = 1;
    e.bitCountOrHotY = (uint16_t)bitsPerPixel;
    // The image offset is not known yet; iconDirectoryBytes fills it in once all page sizes are.
    e.bytesInImage = (uint32_t)bytes;
    return e;
}

int32_t pngPage(const RgbaImage& image, BuiltPage* page, std::string* problem)
{
    int32_t rc = encodePng(image, &page->bytes, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    page->entry = entryOf(image.width, image.height, 32, page->bytes.size());
    return FLT_SUCCESS;
}

// The page's bytes out of the one-page icon the module wrote.
static int32_t takeSavedPage(const std::string& path, BuiltPage* page, std::string* problem)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *problem = "the page the module saved cannot be read back";
        return FLT_ERR_OPEN_READ;
    }
    IconDirectory directory;
    int32_t rc = FLT_SUCCESS;
    // The count is checked before entries[0] is touched.
    if (readIconDirectory(file, &directory) != 1 || directory.pageCount() != 1) {
        *problem = "the module's save is no one-page icon";
        rc = FLT_ERR_FORMAT;
    } else {
        const IconEntry& entry = directory.entries[0];
        // The size comes from the entry, and the read must bring exactly that many bytes for the
        // page to count.
        page->bytes.resize(entry.bytesInImage);
        if (fileReadAt(file, entry.imageOffset, page->bytes.data(), page->bytes.size()) !=
            page->bytes.size()) {
            *problem = "the page the module saved is shorter than its entry says";
            rc = FLT_ERR_READ;
        }
        page->entry = entry;
    }
    std::fclose(file);
    return rc;
}

static int32_t saveAsIcon(BitmapDesc* bitmap, int32_t bitsPerPixel, const std::string& path,
                          BuiltPage* page, std::string* problem)
{
    ModuleSave save;
    save.fileName = path.c_str();
    save.bitmap = bitmap;
    save.formatId = FMT_ICO;
    save.bitsPerPixel = bitsPerPixel;
    int32_t rc = moduleSave(&save);
    if (rc != FLT_SUCCESS) {
        *problem = std::string("the module's save of a ") + std::to_string(bitmap->width) +
                   " x " + std::to_string(bitmap->height) + " page at " +
                   std::to_string(bitsPerPixel) + " bits failed: " + codeName(rc) + " (" +
                   std::to_string(rc) + "): " + codeMeaning(rc);
        return rc;
    }
    rc = takeSavedPage(path, page, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    // The module writes 0 planes and bits as its format says; icon readers
    // take both from here.
    page->entry.planesOrHotX = 1;
    page->entry.bitCountOrHotY = (uint16_t)bitsPerPixel;
    return FLT_SUCCESS;
}

// Lends the module a file name for one save. The scratch file is removed whether the save worked
// or not.
static int32_t saveThroughScratch(BitmapDesc* bitmap, int32_t bitsPerPixel,
                                  const std::string& scratchPattern, BuiltPage* page,
                                  std::string* problem)
{
    std::string path = scratchPattern;
    int slot = -1;
    int fd = makeRunFile(&path, &slot);
    if (fd < 0) {
        *problem = "cannot make a scratch file for a page: " + std::string(std::strerror(errno));
        return FLT_ERR_OPEN;
    }
#ifdef _WIN32
    // Only the name is needed from here on: the module and takeSavedPage both open the file by its
    // path.
    _close(fd);
#else
    ::close(fd);
#endif
    int32_t rc = saveAsIcon(bitmap, bitsPerPixel, path, page, problem);
    std::remove(path.c_str());
    // The slot is given up only after the file is removed, so the file stays registered for
    // cleanup as long as it exists.
    cleanupDrop(slot);
    return rc;
}

int32_t bitmapPage(const RgbaImage& image, int32_t bitsPerPixel,
                   const std::string& scratchPattern, BuiltPage* page, std::string* problem)
{
    BitmapDesc bitmap{};
    int32_t rc = bitmapFromRgba(image, &bitmap);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = saveThroughScratch(&bitmap, bitsPerPixel, scratchPattern, page, problem);
    // The bitmap made here is released on success and failure alike; the page holds its own bytes
    // by now.
    zxkBitmapDrop(&bitmap);
    return rc;
}

// Lays out the header and one entry per page, and sets each entry's offset and size in the pages
// themselves as it goes.
std::vector<uint8_t> iconDirectoryBytes(uint16_t imageType, std::vector<BuiltPage>* pages)
{
    uint32_t count = (uint32_t)pages->size();
    // Entries are numbered from 1, so the end of the last entry is the size of the whole
    // directory.
    std::vector<uint8_t> bytes(iconEntryOffset(count) + ICON_DIR_ENTRY_BYTES);
    putU16le(bytes.data(), ICON_DIR_RESERVED, 0);
    putU16le(bytes.data(), ICON_DIR_TYPE, imageType);
    putU16le(bytes.data(), ICON_DIR_COUNT, count);
    // The first image follows the directory directly. With two pages the directory takes 6 + 2 *
    // 16 = 38 bytes, so a first page of 100 bytes puts the second at 138.
    uint64_t at = bytes.size();
    for (uint32_t page = 1; page <= count; ++page) {
        BuiltPage& p = (*pages)[page - 1];
        p.entry.imageOffset = (uint32_t)at;
        p.entry.bytesInImage = (uint32_t)p.bytes.size();
        iconEntryPut(p.entry, bytes.data() + iconEntryOffset(page));
        at += p.bytes.size();
    }
    return bytes;
}

int32_t writeIconFile(uint16_t imageType, std::vector<BuiltPage>* pages, OutputWriter* writer,
                      std::string* problem)
{
    std::vector<uint8_t> directory = iconDirectoryBytes(imageType, pages);
    writerPut(writer, directory.data(), directory.size());
    // The pages must go out in the order of the directory and without gaps, as the offsets were
    // summed that way.
    for (const BuiltPage& page : *pages)
        writerPut(writer, page.bytes.data(), page.bytes.size());
    if (!writerFlush(writer)) {
        *problem = writeErrorWords(writer->error);
        return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

static bool depthBuilt(int32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24 ||
           bitsPerPixel == 32;
}

static int32_t largestSide(const RgbaImage& image)
{
    return image.width > image.height ? image.width : image.height;
}

// The source of a page of `size`: one of exactly that size, else the largest.
static uint32_t sourceFor(const IconBuildRequest& request, int32_t size)
{
    // Index 0 is returned when nothing else fits, so the list must not be empty; planIconPages
    // refuses an empty one first.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < request.sources.size(); ++i) {
        if (largestSide(request.sources[i]) == size)
            return i;
        // The strict comparison lets the earlier of two equally large pictures win.
        if (largestSide(request.sources[i]) > largestSide(request.sources[largest]))
            largest = i;
    }
    return largest;
}

static int32_t scaled(int32_t value, int32_t to, int32_t from)
{
    // Multiplies in 64 bits before dividing, and rounds down: 50 on a side of 100 becomes 16 on a
    // side of 32.
    return (int32_t)((int64_t)value * to / from);
}

// Works in three passes: the shapes, each a source with a width and height; then their hot spots;
// then one page for each depth and shape. The plan is emptied first and filled only in the last
// pass, so a refused request leaves it empty.
int32_t planIconPages(const IconBuildRequest& request, std::vector<PagePlan>* plan,
                      std::string* problem)
{
    plan->clear();
    if (request.sources.empty()) {
        *problem = "no picture to make pages of";
        return FLT_ERR_PARAM;
    }
    for (int32_t depth : request.depths)
        if (!depthBuilt(depth)) {
            *problem = "pages are made at 1, 4, 8, 24 or 32 bits per pixel, not " +
                       std::to_string(depth);
            return FLT_ERR_BPP;
        }
    // The pictures each page is made from, at the page's size.
    std::vector<PagePlan> shapes;
    // With no sizes given, each picture becomes a page at its own size and nothing is scaled.
    if (request.sizes.empty()) {
        for (uint32_t i = 0; i < request.sources.size(); ++i) {
            const RgbaImage& s = request.sources[i];
            if (largestSide(s) > ICON_PAGE_MAX_SIDE) {
                *problem = "a picture of " + std::to_string(s.width) + " x " +
                           std::to_string(s.height) + " is larger than an icon page (at most " +
                           "256 x 256): give the sizes to make of it with --sizes";
                return FLT_ERR_SIZE;
            }
            // The 32 and true do not last: the depth loop below sets both for each page.
            shapes.push_back({i, s.width, s.height, 32, true, 0, 0});
        }
    } else {
        for (int32_t size : request.sizes) {
            if (size < 1 || size > ICON_PAGE_MAX_SIDE) {
                *problem = "icon pages are 1 to 256 pixels a side, not " + std::to_string(size);
                return FLT_ERR_SIZE;
            }
            PagePlan p;
            p.source = sourceFor(request, size);
            const RgbaImage& s = request.sources[p.source];
            fitInSquare(s.width, s.height, size, &p.width, &p.height);
            shapes.push_back(p);
        }
    }
    for (PagePlan& shape : shapes) {
        if (!request.hotSpotGiven)
            continue;
        const RgbaImage& s = request.sources[shape.source];
        int32_t x = scaled(request.hotX, shape.width, s.width);
        int32_t y = scaled(request.hotY, shape.height, s.height);
        // The test is against the source picture. A point inside it stays inside the page, because
        // scaling rounds down: 99 of 100 becomes 31 of 32.
        if (request.hotX < 0 || request.hotY < 0 || request.hotX >= s.width ||
            request.hotY >= s.height) {
            *problem = "the hot spot " + std::to_string(request.hotX) + "," +
                       std::to_string(request.hotY) + " lies outside the picture of " +
                       std::to_string(s.width) + " x " + std::to_string(s.height);
            return FLT_ERR_PARAM;
        }
        shape.hotX = (uint16_t)x;
        shape.hotY = (uint16_t)y;
    }
    bool largePlanned = false;
    // Goes depth by depth, with the shapes in their order inside each depth.
    for (size_t d = 0; d < request.depths.size(); ++d) {
        for (const PagePlan& shape : shapes) {
            PagePlan p = shape;
            bool large = (p.width > p.height ? p.width : p.height) > ICON_BITMAP_MAX_SIDE;
            // A large page has 32 bits whatever the depth, so it is planned in the first round
            // only. Depths 8 and 32 with one small and one large shape give small at 8, large at
            // 32, small at 32.
            if (large && largePlanned)
                continue;
            p.bitsPerPixel = large ? 32 : request.depths[d];
            p.png = p.bitsPerPixel == 32;
            plan->push_back(p);
        }
        // Set after the whole round and not at the first large page, so that several large shapes
        // all get their page.
        largePlanned = true;
    }
    return FLT_SUCCESS;
}

static int32_t makePage(const IconBuildRequest& request, const PagePlan& p,
                        const std::string& scratchPattern, BuiltPage* page, std::string* problem)
{
    const RgbaImage& source = request.sources[p.source];
    RgbaImage sized;
    // Points at the source itself when the size already matches, which saves a copy; sized lives
    // until the page is encoded.
    const RgbaImage* image = &source;
    if (source.width != p.width || source.height != p.height) {
        int32_t rc = resizeImage(source, p.width, p.height, &sized, problem);
        if (rc != FLT_SUCCESS)
            return rc;
        image = &sized;
    }
    int32_t rc = p.png ? pngPage(*image, page, problem)
                       : bitmapPage(*image, p.bitsPerPixel, scratchPattern, page, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    // A cursor entry keeps its hot spot in the two fields where an icon has planes and bit count,
    // so the values set by the encoding are replaced last.
    if (request.imageType == ICON_TYPE_CURSOR) {
        page->entry.planesOrHotX = p.hotX;
        page->entry.bitCountOrHotY = p.hotY;
    }
    return FLT_SUCCESS;
}

// The plan is settled before the output is begun, so a request that cannot be met fails without
// starting one.
int32_t buildIconFile(const std::string& out, const IconBuildRequest& request,
                      std::vector<PagePlan>* plan, std::string* problem)
{
    int32_t rc = planIconPages(request, plan, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    // The directory holds the count in 16 bits, and a larger one would be cut off there.
    if (plan->size() > 0xFFFF) {
        *problem = "more pages than an icon directory counts (65535)";
        return FLT_ERR_PARAM;
    }
    Output output;
    rc = outputBegin(out, OUTPUT_NEW, &output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    // Scratch names come from the output, so the output has to be begun before the pages are made,
    // though it is opened for writing only after them.
    std::string scratchPattern = outputScratchPattern(output);
    std::vector<BuiltPage> pages(plan->size());
    for (size_t i = 0; i < plan->size(); ++i) {
        rc = makePage(request, (*plan)[i], scratchPattern, &pages[i], problem);
        if (rc != FLT_SUCCESS)
            return rc;  // the output abandons itself
    }
    rc = outputOpenDirect(&output, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    OutputWriter writer;
    writer.fd = output.fd;
    rc = writeIconFile(request.imageType, &pages, &writer, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    return outputCommit(&output, problem);
}

// Each call adds one picture to the request; a failed conversion adds none and leaves its words in
// problem.
int32_t IconBuildSink::take(Source& source, Progress&)
{
    RgbaImage picture;
    int32_t rc = rgbaFromBitmap(source.bitmap, source.hasAlpha, &picture, &problem);
    if (rc == FLT_SUCCESS)
        request.sources.push_back(std::move(picture));
    return rc;
}

// To be called after the last take, since the pages are made from the pictures gathered up to
// then.
int32_t IconBuildSink::finish(std::vector<PagePlan>* plan)
{
    return buildIconFile(path, request, plan, &problem);
}
