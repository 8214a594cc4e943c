// raw: headerless pixel data, as a PNG or PAM file.
#include "input/inputfile.h"
#include "commands/commands.h"
#include "commands/toimage.h"
#include "report/formats.h"
#include "report/failure.h"
#include "report/report.h"
#include "sources/rawdata.h"

// With no header to query, the size and depth must come from the options. They are gathered in a
// RawPicture, which moduleRawRecords turns into the two records that loadToImage takes, so from
// there on `raw` and `load` run the same code.
int runRaw(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("raw", "raw needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    ImageKind kind = IMAGE_NONE;
    int status = 0;
    if (!imageOutKind("raw", args, out, &kind, &status))
        return status;
    // Reached only without --to, as imageOutKind has already refused a --to that names no kind.
    if (kind == IMAGE_NONE)
        return imageOutMissing("raw", out, "");
    if (!args.has("--width") || !args.has("--height") || !args.has("--bpp"))
        return usageError("raw", "raw needs --width, --height and --bpp");
    int32_t width, height, bpp, offset;
    if (!intOption(args, "--width", 0, &width) || width < 1 ||
        !intOption(args, "--height", 0, &height) || height < 1)
        return usageError("raw", "--width and --height need numbers above 0");
    if (!intOption(args, "--bpp", 0, &bpp) ||
        !(bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
        return usageError("raw", "--bpp needs 1, 2, 4, 8, 16, 24 or 32");
    // Kept at 0 or more here, so the cast to uint32_t below cannot change the value.
    if (!intOption(args, "--offset", 0, &offset) || offset < 0)
        return usageError("raw", "--offset needs a number of bytes, 0 or more");

    // An option that is not given leaves its field as RawPicture sets it.
    RawPicture picture;
    if (args.has("--compression")) {
        picture.formatId = rawFormatByName(args.value("--compression"));
        if (picture.formatId == 0)
            return usageError("raw", "--compression needs none, rle4, rle8 or bitfields");
    }
    picture.dataOffset = (uint32_t)offset;
    if (args.has("--masks")) {
        if (!parseMasks(args.value("--masks"), picture.masks))
            return usageError("raw", "--masks needs three numbers R,G,B, such as 0xF800,0x07E0,0x001F");
        picture.masksGiven = true;
    }
    if (args.has("--palette")) {
        const std::string& palette = args.value("--palette");
        std::string problem;
        // Read before FILE is opened, and a failure is reported under the palette's name.
        int32_t rc = readPaletteFile(palette, &picture, &problem);
        if (rc != FLT_SUCCESS)
            return reportEndFailure(palette, rc, problem);
    }
    InputFile input;
    status = openInput(path, &input);
    if (status != 0)
        return status;

    picture.width = width;
    picture.height = height;
    picture.bitsPerPixel = bpp;
    picture.topDown = args.has("--top-down");
    FltFileInfo info;
    FltRawDataInfo raw;
    moduleRawRecords(picture, &info, &raw);
    ImageRequest request;
    // The request only points at `raw`, which must outlive the loadToImage call.
    request.raw = &raw;
    // Set by the option's presence, not its value: --offset 0 counts as given.
    request.useDataOffset = args.has("--offset");
    return loadToImage(input, out, kind, info, request);
}
