// stb_image and stb_image_write as a peer of `zxbmp save in.ppm out.bmp`:
// the whole image loaded, then written as a 24-bit bitmap.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNM
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

int stbSaveBmp(const char* in, const char* out)
{
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(in, &w, &h, &channels, 3);
    if (pixels == nullptr)
        return 1;
    int ok = stbi_write_bmp(out, w, h, 3, pixels);
    stbi_image_free(pixels);
    return ok ? 0 : 1;
}
