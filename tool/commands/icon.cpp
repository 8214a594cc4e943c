// icon: a new icon or cursor file built whole from pictures, in one atomic
// write: each IN's source into one IconBuildSink, which then makes the pages
// and writes OUT.
#include <cstdio>
#include <memory>

#include "input/inputfile.h"
#include "commands/commands.h"
#include "icon/iconfile.h"
#include "sinks/iconbuild.h"
#include "report/failure.h"
#include "report/formats.h"
#include "report/report.h"
#include "sources/open.h"
#include "report/status.h"

// IN, whatever source reads it, as one more picture of the icon.
static int addPicture(const std::string& name, IconBuildSink* sink)
{
    // Declared before the source, so it is destroyed after it and stays in place for as long as
    // the source may read from it.
    InputFile input;
    int status = openInput(name, &input);
    if (status != 0)
        return status;
    std::unique_ptr<Source> source;
    std::string problem;
    int32_t rc = openSource(input, false, &source, &problem);
    if (rc != FLT_SUCCESS)
        return reportEndFailure(name, rc, problem);
    Progress progress;
    // The sink belongs to the caller and is not finished here, so several calls can add their
    // pictures to the same one.
    Status outcome = convert(*source, *sink, progress);
    if (outcome.rc != FLT_SUCCESS)
        return reportEndFailure(name, outcome.rc, outcome.problem);
    return 0;
}

static bool endsWithCur(const std::string& path)
{
    size_t n = path.size();
    // Only the all-lower and all-upper spellings count, so "a.Cur" is no match. The length test
    // comes first because n - 4 would wrap round on a shorter name; "a.cur" has 5 characters and
    // is compared from index 1.
    return n > 4 && (path.compare(n - 4, 4, ".cur") == 0 || path.compare(n - 4, 4, ".CUR") == 0);
}

int runIcon(const Args& args)
{
    if (args.positional.size() < 2)
        return usageError("icon", "icon needs OUT and at least one IN");
    const std::string& out = args.positional[0];
    IconBuildSink sink;
    sink.path = out;
    // A reference into the sink, so the options parsed below reach it directly. They are all set
    // before the first picture is added.
    IconBuildRequest& request = sink.request;
    bool cursor = endsWithCur(out);
    // An explicit --format overrides the ending of OUT, in both directions: "a.cur" with --format
    // ico makes an icon. This has to be settled before --hotspot is checked, which is refused
    // unless the result is a cursor.
    if (args.has("--format")) {
        const std::string& format = args.value("--format");
        if (format != "ico" && format != "cur")
            return usageError("icon", "--format needs ico or cur, not '" + format + "'");
        cursor = format == "cur";
    }
    request.imageType = cursor ? ICON_TYPE_CURSOR : ICON_TYPE_ICON;
    if (args.has("--sizes") && !parseIntList(args.value("--sizes"), &request.sizes))
        return usageError("icon", "--sizes needs sides in pixels, such as 16,32,48,256");
    if (args.has("--bpp") && !parseIntList(args.value("--bpp"), &request.depths))
        return usageError("icon", "--bpp needs depths, such as 32 or 8,32");
    if (args.has("--hotspot")) {
        uint16_t x, y;
        if (!cursor)
            return usageError("icon", "--hotspot is for cursors: OUT ending in .cur, or --format cur");
        if (!parseHotSpot(args.value("--hotspot"), &x, &y))
            return usageError("icon", "--hotspot needs X,Y, two whole numbers such as 15,15");
        request.hotSpotGiven = true;
        request.hotX = x;
        request.hotY = y;
    }
    for (size_t i = 1; i < args.positional.size(); ++i) {
        int status = addPicture(args.positional[i], &sink);
        // The first input that fails ends the command before finish is called, so the remaining
        // inputs are not read.
        if (status != 0)
            return status;
    }
    std::vector<PagePlan> plan;
    int32_t rc = sink.finish(&plan);
    if (rc != FLT_SUCCESS)
        return reportEndFailure(out, rc, sink.problem);
    // The plan is filled by finish, and pages are reported counting from 1, so plan[0] is page 1.
    for (size_t i = 0; i < plan.size(); ++i) {
        const PagePlan& p = plan[i];
        std::string line = out + ": page " + std::to_string(i + 1) + ", " +
                           std::to_string(p.width) + " x " + std::to_string(p.height) + ", " +
                           std::to_string(p.bitsPerPixel) + " bits per pixel, " +
                           (p.png ? "PNG-stored" : "bitmap");
        if (cursor)
            line += ", hot spot " + std::to_string(p.hotX) + "," + std::to_string(p.hotY);
        statusWrite(line + "\n");
    }
    statusPrintf("%s: %s of %d page%s\n", out.c_str(), cursor ? "cursor" : "icon",
                 (int)plan.size(), plan.size() == 1 ? "" : "s");
    return 0;
}
