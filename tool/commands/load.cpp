// load and raw: a file the module reads, as a PNG or PAM file (or dropped
// row by row with --discard).
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "commands/common.h"
#include "base/inputfile.h"
#include "module/module.h"
#include "report/info.h"
#include "report/report.h"
#include "sinks/discard.h"
#include "sinks/imagefile.h"
#include "sources/moduleimage.h"

// Runs the source into OUT (or into nothing) and says what it did; returns
// the exit status.
static int loadAndWrite(const InputFile& input, const std::string& out, ImageKind kind,
                        const FltFileInfo& info, const ImageRequest& request)
{
    if (!request.discard) {
        int status = checkImageFits(input.name, info.width, info.height, info.bitsPerPixel, kind,
                                    request.band ? request.bandCount : info.height);
        if (status != 0)
            return status;
    }
    ModuleImageSource source;
    std::string problem;
    int32_t rc = moduleImageOpen(input.path.c_str(), input.name, info, request, &source, &problem);
    if (rc != FLT_SUCCESS)
        return reportFailure(input.name, rc, problem);
    ImageFileSink image;
    image.path = out;
    image.kind = kind;
    DiscardSink discard;
    Sink& sink = request.discard ? (Sink&)discard : (Sink&)image;
    Progress progress;
    Status status = convert(source, sink, progress);
    if (status.side == SIDE_SOURCE)
        return reportFileFailure(input.name, status.rc);
    BitmapDesc* bitmap = source.bitmap;
    std::string pageText;
    if (isIconFormat(source.info.formatId))
        pageText = "page " + std::to_string(request.page) + " of " +
                   std::to_string(source.info.pageCount) + ", ";
    std::string size = pageText + sizeWords(bitmap->width, bitmap->height, bitmap->bitsPerPixel);
    if (request.discard) {
        std::printf("%s: %d rows delivered and dropped (%s)\n", input.name.c_str(),
                    (int)source.rowsDelivered, size.c_str());
        return 0;
    }
    if (status.side == SIDE_SINK)
        return reportFailure(out, status.rc, status.problem);
    std::printf("%s: %s -> %s", input.name.c_str(), size.c_str(), out.c_str());
    if (request.band && source.bandIgnored)
        std::printf(" (run-length data loads whole: the band was not used)");
    else if (request.band)
        std::printf(" (rows %d to %d)", (int)source.topRow,
                    (int)(source.topRow + source.rowCount - 1));
    std::printf("\n");
    return 0;
}

static bool imageOut(const std::string& command, const std::string& out, ImageKind* kind,
                     int* status)
{
    *kind = imageKindOf(out);
    if (*kind != IMAGE_NONE)
        return true;
    *status = usageError(command, "OUT must end in .png or .pam: " + out);
    return false;
}

int runLoad(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("load", "load needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    ImageRequest request;
    request.discard = args.has("--discard");
    ImageKind kind = IMAGE_NONE;
    int status = 0;
    if (!request.discard && !imageOut("load", out, &kind, &status))
        return status;
    if (!intOption(args, "--page", 1, &request.page))
        return usageError("load", "--page needs a whole number");
    if (!intOption(args, "--block", 64 * 1024, &request.blockBytes) || request.blockBytes < 1)
        return usageError("load", "--block needs a number of bytes above 0");
    if (args.has("--band")) {
        request.band = true;
        if (!parseInt(args.value("--band", 0), &request.bandFirst) ||
            !parseInt(args.value("--band", 1), &request.bandCount) || request.bandFirst < 0 ||
            request.bandCount < 1)
            return usageError("load", "--band needs FIRST (0 or more) and COUNT (1 or more)");
    }

    InputFile input;
    status = openInput(path, &input);
    if (status != 0)
        return status;
    FltFileInfo info;
    int32_t rc = moduleQuery(input.path.c_str(), &request.page, &info);
    if (rc == FLT_FAILURE && isPageAnswer(info))
        return reportFailure(path, rc, pageNotReadable(request.page));
    if (rc != FLT_SUCCESS)
        return reportFileFailure(path, rc);
    if (request.band && (int64_t)request.bandFirst + request.bandCount > info.height)
        return usageError("load", "--band " + std::to_string(request.bandFirst) + " " +
                                      std::to_string(request.bandCount) +
                                      " reaches past the image's " +
                                      std::to_string(info.height) + " rows");
    return loadAndWrite(input, out, kind, info, request);
}

struct CompressionName {
    const char* name;
    int32_t formatId;
};

const CompressionName kRawCompressions[] = {
    {"none", FMT_RAW},
    {"rle4", FMT_RAW_RLE4},
    {"rle8", FMT_RAW_RLE8},
    {"bitfields", FMT_RAW_BITFIELDS},
};

static bool parseMasks(const std::string& text, uint32_t masks[3])
{
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        bool last = i == 2;
        if (last != (comma == std::string::npos))
            return false;
        std::string part = text.substr(start, last ? std::string::npos : comma - start);
        if (!parseUnsigned(part, &masks[i]))
            return false;
        start = comma + 1;
    }
    return true;
}

// A palette file: 4-byte entries, blue, green, red and a reserved byte.
static int readPaletteFile(const std::string& path, FltRawDataInfo* raw)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return reportFileFailure(path, FLT_ERR_OPEN_READ);
    uint8_t bytes[1025];
    size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got == 0 || got % 4 != 0 || got > 1024)
        return reportFailure(path, FLT_ERR_FORMAT,
                             "a palette file holds 1 to 256 entries of 4 bytes (blue, green, "
                             "red, 0); this one has " +
                                 std::to_string(got) + (got > 1024 ? " or more" : "") + " bytes");
    std::memcpy(raw->palette, bytes, got);
    raw->rawFlags |= RAW_PALETTE_GIVEN;
    return 0;
}

int runRaw(const Args& args)
{
    if (args.positional.size() != 2)
        return usageError("raw", "raw needs FILE and OUT");
    const std::string& path = args.positional[0];
    const std::string& out = args.positional[1];
    ImageKind kind;
    int status = 0;
    if (!imageOut("raw", out, &kind, &status))
        return status;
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
        info.formatId = 0;
        for (const CompressionName& c : kRawCompressions)
            if (args.value("--compression") == c.name)
                info.formatId = c.formatId;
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
    if (args.has("--palette") && readPaletteFile(args.value("--palette"), &raw) != 0)
        return 1;
    InputFile input;
    status = openInput(path, &input);
    if (status != 0)
        return status;

    info.width = width;
    info.height = height;
    info.bitsPerPixel = bpp;
    info.viewPerspective = args.has("--top-down") ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
    ImageRequest request;
    request.raw = &raw;
    request.useDataOffset = args.has("--offset");
    return loadAndWrite(input, out, kind, info, request);
}
