#include "sources/open.h"

#include "module/module.h"
#include "report/info.h"
#include "sources/headerfacts.h"
#include "sources/iconpng.h"
#include "sources/moduleband.h"
#include "sources/moduleimage.h"
#include "png/pngread.h"
#include "sources/picture.h"
#include "sources/png.h"
#include "sources/pnm.h"
#include "report/formats.h"

int32_t openSource(const InputFile& input, bool mayStream, std::unique_ptr<Source>* out,
                   std::string* problem)
{
    const char* path = input.path.c_str();
    bool streams = mayStream && bandRowsSetting() != 0;
    int32_t page = 1;
    FltFileInfo info;
    int32_t rc = moduleQuery(path, &page, &info);
    if (rc == FLT_FAILURE && isPageAnswer(info)) {
        // A page the module does not read may be one stored as PNG.
        IconPageSummary summary = summarizeIconPage(input.path, page);
        if (summary.facts.kind != ICON_PAGE_PNG) {
            *problem = pageNotReadable(page, summary);
            return rc;
        }
        std::unique_ptr<IconPngSource> png(new IconPngSource);
        rc = iconPngOpen(path, page, 0, 0, png.get(), problem);
        if (rc == FLT_SUCCESS)
            *out = std::move(png);
        return rc;
    }
    // A PNG comes in a row at a time through libspng, via a temporary PAM;
    // where that file cannot be written, stb_image holds the picture whole.
    if (rc != FLT_SUCCESS && pngReadAvailable() && isPng(path)) {
        std::unique_ptr<PngFileSource> png(new PngFileSource);
        int32_t spooled = pngFileOpen(path, !streams, png.get(), problem);
        if (spooled != FLT_FAILURE) {
            if (spooled == FLT_SUCCESS)
                *out = std::move(png);
            return spooled;
        }
        problem->clear();
    }
    // stb_image would make up the rows of a PNM file cut short: the tool reads them.
    if (rc != FLT_SUCCESS && isPnm(path)) {
        std::unique_ptr<PnmSource> pnm(new PnmSource);
        rc = pnmOpen(path, !streams, pnm.get(), problem);
        if (rc != FLT_SUCCESS)
            return rc;
        // One or two samples a pixel: grey, with alpha for two.
        pnm->grey = pnm->samples <= 2;
        pnm->ownBits = pnm->grey ? 8 : 0;
        *out = std::move(pnm);
        return rc;
    }
    if (rc != FLT_SUCCESS && stbReads(path)) {
        std::unique_ptr<PictureSource> picture(new PictureSource);
        rc = pictureOpen(path, picture.get(), problem);
        if (rc != FLT_SUCCESS)
            return rc;
        // stb_image gives every picture 24 or 32 bits; a PNG's header says
        // what it was.
        takePngDepth(input.path, picture.get());
        *out = std::move(picture);
        return rc;
    }
    if (rc != FLT_SUCCESS)
        return rc;
    if (!holdsPicture(info.width, info.height)) {
        *problem = noPictureWords(info.width, info.height);
        return FLT_ERR_FORMAT;
    }
    if (streams) {
        std::unique_ptr<ModuleBandSource> bands(new ModuleBandSource);
        rc = moduleBandOpen(path, info, bands.get(), problem);
        if (rc == FLT_SUCCESS) {
            *out = std::move(bands);
            return rc;
        }
        if (rc != FLT_FAILURE)
            return rc;
    }
    // Run-length data, icon pages and saves into icons: the image held whole.
    rc = heldImageFits(info.width, info.height, info.bitsPerPixel, 0, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    std::unique_ptr<ModuleImageSource> image(new ModuleImageSource);
    rc = moduleImageOpen(path, input.name, info, ImageRequest{}, image.get(), problem);
    if (rc == FLT_SUCCESS)
        *out = std::move(image);
    return rc;
}
