// The command's own reading of an icon or cursor file, on any bytes: the
// directory, each page's kind, words and extent, and `zxbmp compact`'s plan
// and copy, which must keep every page byte for byte.
//
// Input: the file, nothing in front of it.
#include "fuzzCommon.h"

#include <fcntl.h>

#include "icons/directory.h"
#include "icons/edits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* name = fuzzFileName("compact");
    writeWholeFile(name, data, size);
    FILE* from = std::fopen(name, "rb");
    if (from == nullptr)
        fuzzFail("cannot open the input file");
    IconDirectory directory;
    int read = readIconDirectory(from, &directory);
    if (read != 1) {
        std::fclose(from);
        return 0;
    }
    if (directory.pageCount() == 0 || directory.fileBytes != size)
        fuzzFail("a directory of no pages, or of another file's size, was taken");

    std::vector<PageExtent> extents = iconPageExtents(from, directory);
    for (uint32_t page = 1; page <= directory.pageCount(); ++page) {
        IconPageFacts facts = readIconPageFacts(from, directory, page);
        if (iconPageWords(facts).empty())
            fuzzFail("a page described in no words");
        const IconEntry& entry = directory.entries[page - 1];
        const PageExtent& extent = extents[page - 1];
        bool pastEnd = entry.imageOffset >= size;
        if (pastEnd != (facts.kind == ICON_PAGE_PAST_END))
            fuzzFail("a page past the end classified otherwise, or the reverse");
        if (!pastEnd && !extent.cutShort && entry.imageOffset + extent.bytes > size)
            fuzzFail("a page's extent reaches past the file without saying so");
    }

    CompactPlan plan;
    std::string problem;
    int32_t rc = planCompaction(directory, extents, &plan, &problem);
    if (rc != FLT_SUCCESS) {
        if (rc != FLT_ERR_SEEK || problem.empty())
            fuzzFail("the plan refused with a code it never gives, or no words", rc);
        std::fclose(from);
        return 0;
    }
    // Beside the input: fuzzFileName names one file a process.
    std::string outPath = std::string(name) + ".out";
    const char* outName = outPath.c_str();
    OutputWriter* writer = new OutputWriter;
    writer->fd = ::open(outName, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (writer->fd < 0)
        fuzzFail("cannot make the output file");
    rc = writeCompacted(from, plan, writer, &problem);
    ::close(writer->fd);
    delete writer;
    std::fclose(from);
    if (rc != FLT_SUCCESS)
        fuzzFail("a planned compaction of a file that stays the same failed", rc);

    // The new file: the plan's size, the same entries but their offsets, and
    // every page's bytes where its entry now points, as far as they reached.
    std::vector<uint8_t> out = readWholeFile(outName);
    if (out.size() != plan.newBytes)
        fuzzFail("the compacted file is not the size its plan says");
    IconDirectory after;
    if (!parseIconDirectory(out.data(), out.size(), out.size(), &after) ||
        after.pageCount() != directory.pageCount() || after.imageType != directory.imageType)
        fuzzFail("the compacted file's directory is not the old one's");
    for (uint32_t i = 0; i < directory.pageCount(); ++i) {
        IconEntry was = directory.entries[i];
        IconEntry now = after.entries[i];
        if (now.width != was.width || now.height != was.height || now.colorCount != was.colorCount ||
            now.reserved != was.reserved || now.planesOrHotX != was.planesOrHotX ||
            now.bitCountOrHotY != was.bitCountOrHotY || now.bytesInImage != was.bytesInImage)
            fuzzFail("an entry changed more than its offset");
        uint64_t keep = extents[i].cutShort ? size - was.imageOffset : extents[i].bytes;
        if (now.imageOffset + keep > out.size() ||
            std::memcmp(out.data() + now.imageOffset, data + was.imageOffset, (size_t)keep) != 0)
            fuzzFail("a page's bytes were not kept");
    }
    return 0;
}
