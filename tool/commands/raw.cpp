// raw: headerless pixel data, as a PNG or PAM file.
#include "input/inputfile.h"
#include "commands/commands.h"
#include "commands/toimage.h"
#include "report/formats.h"
#include "report/failure.h"
#include "report/report.h"
#include "sources/rawdata.h"

int runRaw(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("raw", "raw needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    ImageKind kind = imageKindOf(out);
    if (kind == IMAGE_NONE)
        return usageError("raw", "OUT must end in .png or .pam: " + out);
    if (!args.has("--width") || !args.has("--height") || !args.has("--bpp"))
        return usageError("raw", "raw needs --width, --height and --bpp");
    int32_t width, height, bpp, offset;
    if (!intOption(args, "--width", 0, &width) || width < 1 ||
        !intOption(args, "--height", 0, &height) || height < 1)
        return usageError("raw", "--width and --height need numbers above 0");
    if (!intOption(args, "--bpp", 0, &bpp) ||
        !(bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
        return usageError("raw", "--bpp needs 1, 2, 4, 8, 16, 24 or 32");
    if (!intOption(args, "--offset", 0, &offset) || offset < 0)
        return usageError("raw", "--offset needs a number of bytes, 0 or more");

    FltFileInfo info{};
    info.formatId = FMT_RAW;
    if (args.has("--compression")) {
        info.formatId = rawFormatByName(args.value("--compression"));
        if (info.formatId == 0)
            return usageError("raw", "--compression needs none, rle4, rle8 or bitfields");
    }
    FltRawDataInfo raw{};
    raw.dataOffset = offset;
    if (args.has("--masks")) {
        uint32_t masks[3];
        if (!parseMasks(args.value("--masks"), masks))
            return usageError("raw", "--masks needs three numbers R,G,B, such as 0xF800,0x07E0,0x001F");
        raw.redMask = masks[0];
        raw.greenMask = masks[1];
        raw.blueMask = masks[2];
        raw.rawFlags |= RAW_MASKS_GIVEN;
    }
    if (args.has("--palette")) {
        const std::string& palette = args.value("--palette");
        std::string problem;
        int32_t rc = readPaletteFile(palette, &raw, &problem);
        if (rc != FLT_SUCCESS)
            return reportEndFailure(palette, rc, problem);
    }
    InputFile input;
    int status = openInput(path, &input);
    if (status != 0)
        return status;

    info.width = width;
    info.height = height;
    info.bitsPerPixel = bpp;
    info.viewPerspective = args.has("--top-down") ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
    ImageRequest request;
    request.raw = &raw;
    request.useDataOffset = args.has("--offset");
    return loadToImage(input, out, kind, info, request);
}
