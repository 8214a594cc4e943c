// save: IN, from any source, into any layout the module writes.
#include <memory>

#include "input/inputfile.h"
#include "commands/commands.h"
#include "format/savedepth.h"
#include "module/module.h"
#include "report/failure.h"
#include "report/formats.h"
#include "report/outcome.h"
#include "report/report.h"
#include "sinks/modulefile.h"
#include "sources/open.h"

// The depth a save writes without --bpp: what the picture is, where the
// layout takes it. Alpha keeps 32 bits; a palette or grey picture keeps its
// own bits (2 to 4, as no layout takes 2); any other keeps its depth; else 24.
static int32_t defaultDepth(int32_t formatId, const Source& source)
{
    int32_t bitmapBits = source.bitmap->bitsPerPixel;
    if (source.hasAlpha && saveDepthAccepted(formatId, 32))
        return 32;
    int32_t ownBits = source.ownBits;
    if (ownBits == 0 && bitmapBits <= 8)
        ownBits = bitmapBits;
    if (ownBits != 0)
        for (int32_t bits = ownBits; bits <= 8; ++bits)
            if (saveDepthAccepted(formatId, bits))
                return bits;
    if (saveDepthAccepted(formatId, bitmapBits))
        return bitmapBits;
    return 24;
}

int runSave(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("save", "save needs IN and OUT");
    const std::string& inName = args.positional[0];
    const std::string& out = args.positional[1];
    if (!args.has("--format"))
        return usageError("save", "save needs --format");
    const FormatName* format = formatByName(args.value("--format"));
    if (format == nullptr)
        return usageError("save", "unknown format '" + args.value("--format") + "': use " + formatNames());
    ModuleSaveSink sink;
    sink.path = out;
    ModuleSave& save = sink.save;
    save.formatId = format->formatId;
    int32_t askedBpp = 0;
    if (args.has("--bpp") && !parseInt(args.value("--bpp"), &askedBpp))
        return usageError("save", "--bpp needs a number of bits per pixel");
    if (!intOption(args, "--page", 1, &save.page))
        return usageError("save", "--page needs a whole number");
    save.insert = args.has("--insert");
    save.replace = args.has("--replace");
    // Adding a page appends it after the last one: an insert at page -1,
    // which also makes a new one-page file where OUT is missing or empty.
    if (args.has("--add-page")) {
        if (!isIconFormat(save.formatId))
            return usageError("save", "--add-page adds a page to an icon or cursor file: use "
                                      "--format ico or cur");
        if (save.replace || args.has("--page"))
            return usageError("save", "--add-page appends after the last page: it takes no "
                                      "--page and no --replace");
        save.insert = true;
        save.page = -1;
    }

    sink.checkPage = true;
    if (args.has("--hotspot")) {
        if (!isIconFormat(save.formatId))
            return usageError("save", "--hotspot sets a cursor page's hot spot: use --format cur");
        if (!parseHotSpot(args.value("--hotspot"), &sink.hotX, &sink.hotY))
            return usageError("save", "--hotspot needs X,Y, two whole numbers such as 15,15");
        sink.setHotSpot = true;
    }

    InputFile input;
    int status = openInput(inName, &input);
    if (status != 0)
        return status;
    // Icons and cursors are small, and their mask is made from the whole image.
    bool icon = isIconFormat(save.formatId);
    std::unique_ptr<Source> source;
    std::string problem;
    int32_t rc = openSource(input, !icon, &source, &problem);
    if (rc != FLT_SUCCESS)
        return reportEndFailure(inName, rc, problem);
    save.bitsPerPixel = args.has("--bpp") ? askedBpp : defaultDepth(save.formatId, *source);
    if (sink.setHotSpot &&
        (sink.hotX >= source->bitmap->width || sink.hotY >= source->bitmap->height))
        return reportFailure(out, FLT_ERR_PARAM,
                             "the hot spot " + args.value("--hotspot") +
                                 " lies outside the image of " +
                                 std::to_string(source->bitmap->width) + " x " +
                                 std::to_string(source->bitmap->height));
    int32_t askedFormat = save.formatId;
    Progress progress;
    Status outcome = convert(*source, sink, progress);
    if (outcome.side == SIDE_SOURCE)
        return reportEndFailure(inName, outcome.rc, outcome.problem);
    rc = outcome.rc;
    if (rc == FLT_ERR_FORMAT && icon && outcome.problem.empty())
        return reportFailure(out, rc, "not an icon or cursor file, so it has no pages to add to "
                                      "or replace");
    if (rc != FLT_SUCCESS && !outcome.problem.empty())
        return reportFailure(out, rc, outcome.problem);
    if (rc != FLT_SUCCESS)
        return reportFileFailure(out, rc);
    printSaved(out, save.formatId, askedFormat, source->bitmap->width, source->bitmap->height,
               save.bitsPerPixel, sink.pageCount);
    return 0;
}
