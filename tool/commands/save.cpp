// save: IN, from any source, into any layout the module writes.
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "commands/common.h"
#include "format/savedepth.h"
#include "base/inputfile.h"
#include "module/module.h"
#include "report/formats.h"
#include "report/info.h"
#include "report/report.h"
#include "sinks/modulefile.h"
#include "sources/moduleband.h"
#include "sources/moduleimage.h"
#include "sources/picture.h"
#include "sources/pnm.h"

// The source of IN: the module's, or stb_image's when the module does not
// take it and the file is a picture that stb_image knows. Where `mayStream`,
// a bitmap that the module reads uncompressed and a PNM or PAM picture are
// read a band at a time while the save writes: memory then stays the same
// for any height. 0, or the exit status after the failure line.
static int openSource(const InputFile& input, bool mayStream, std::unique_ptr<Source>* out)
{
    const char* path = input.path.c_str();
    bool streams = mayStream && bandRowsSetting() != 0;
    int32_t page = 1;
    FltFileInfo info;
    int32_t rc = moduleQuery(path, &page, &info);
    if (rc == FLT_FAILURE && isPageAnswer(info))
        return reportFailure(input.name, rc, pageNotReadable(page));
    std::string problem;
    // stb_image would make up the rows of a PNM file cut short: the tool reads them.
    if (rc != FLT_SUCCESS && isPnm(path)) {
        std::unique_ptr<PnmSource> pnm(new PnmSource);
        rc = pnmOpen(path, !streams, pnm.get(), &problem);
        if (rc != FLT_SUCCESS)
            return reportEndFailure(input.name, rc, problem);
        *out = std::move(pnm);
        return 0;
    }
    if (rc != FLT_SUCCESS && stbReads(path)) {
        std::unique_ptr<PictureSource> picture(new PictureSource);
        rc = pictureOpen(path, picture.get(), &problem);
        if (rc != FLT_SUCCESS)
            return reportFailure(input.name, rc, problem);
        *out = std::move(picture);
        return 0;
    }
    if (rc != FLT_SUCCESS)
        return reportFileFailure(input.name, rc);
    if (streams) {
        std::unique_ptr<ModuleBandSource> bands(new ModuleBandSource);
        rc = moduleBandOpen(path, info, bands.get(), &problem);
        if (rc == FLT_SUCCESS) {
            *out = std::move(bands);
            return 0;
        }
        bands.reset();
        if (rc != FLT_FAILURE)
            return reportEndFailure(input.name, rc, problem);
    }
    // Run-length data, icon pages and saves into icons: the image held whole.
    int status = checkImageFits(input.name, info.width, info.height, info.bitsPerPixel, IMAGE_NONE, 0);
    if (status != 0)
        return status;
    std::unique_ptr<ModuleImageSource> image(new ModuleImageSource);
    rc = moduleImageOpen(path, input.name, info, ImageRequest{}, image.get(), &problem);
    if (rc != FLT_SUCCESS)
        return reportFailure(input.name, rc, problem);
    *out = std::move(image);
    return 0;
}

// Runs the source into the module's save and says what it wrote.
static int saveSource(const std::string& inName, Source& source, ModuleSaveSink& sink)
{
    const std::string& out = sink.path;
    int32_t askedFormat = sink.save.formatId;
    Progress progress;
    Status status = convert(source, sink, progress);
    if (status.side == SIDE_SOURCE)
        return reportEndFailure(inName, status.rc, status.problem);
    int32_t rc = status.rc;
    if (rc == FLT_ERR_FORMAT && isIconFormat(askedFormat))
        return reportFailure(out, rc, "not an icon or cursor file, so it has no pages to add to "
                                      "or replace");
    if (rc != FLT_SUCCESS && !status.problem.empty())
        return reportFailure(out, rc, status.problem);
    if (rc != FLT_SUCCESS)
        return reportFileFailure(out, rc);
    const ModuleSave& save = sink.save;
    BitmapDesc* bitmap = source.bitmap;
    std::printf("%s: %s, %s", out.c_str(), formatLabel(save.formatId).c_str(),
                sizeWords(bitmap->width, bitmap->height, save.bitsPerPixel).c_str());
    if (save.formatId != askedFormat)
        std::printf(" (run-length coding takes 4 or 8 bits per pixel: written uncompressed)");
    if (isIconFormat(save.formatId)) {
        int32_t page = 1;
        FltFileInfo info;
        if (moduleQuery(out.c_str(), &page, &info) == FLT_SUCCESS)
            std::printf("; the file now has %d page%s", (int)info.pageCount,
                        info.pageCount == 1 ? "" : "s");
    }
    std::printf("\n");
    return 0;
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
        return usageError("save", "unknown format '" + args.value("--format") +
                                      "': use bmp, bmp-rle, os2, os2v2, ico or cur");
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

    InputFile input;
    int status = openInput(inName, &input);
    if (status != 0)
        return status;
    // Icons and cursors are small, and their mask is made from the whole image.
    std::unique_ptr<Source> source;
    status = openSource(input, !isIconFormat(save.formatId), &source);
    if (status != 0)
        return status;
    int32_t sourceBpp = source->bitmap->bitsPerPixel;
    if (args.has("--bpp"))
        save.bitsPerPixel = askedBpp;
    else if (saveDepthAccepted(save.formatId, sourceBpp))
        save.bitsPerPixel = sourceBpp;
    else
        save.bitsPerPixel = source->hasAlpha && save.formatId == FMT_BMP ? 32 : 24;
    return saveSource(inName, *source, sink);
}
