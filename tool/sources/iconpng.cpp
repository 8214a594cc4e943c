#include "sources/iconpng.h"

#include <vector>

#include "icons/build.h"
#include "icons/pages.h"

IconPngSource::~IconPngSource()
{
    if (held)
        zxkBitmapDrop(&image);
}

int32_t iconPngOpen(const char* fileName, int32_t page, int32_t bandFirst, int32_t bandCount,
                    IconPngSource* source, std::string* problem)
{
    std::vector<uint8_t> png;
    int32_t rc = readIconPageBytes(fileName, (uint32_t)page, &png, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    RgbaImage decoded;
    rc = decodePng(png.data(), png.size(), &decoded, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    rc = bitmapFromRgba(decoded, &source->image, problem);
    if (rc != FLT_SUCCESS)
        return rc;
    source->held = true;
    source->bitmap = &source->image;
    source->hasAlpha = true;
    source->topRow = bandCount > 0 ? bandFirst : 0;
    source->rowCount = bandCount > 0 ? bandCount : decoded.height;
    return FLT_SUCCESS;
}
