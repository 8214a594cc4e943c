// stb_image, compiled once for the PNG tests: a second decoder beside libspng.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
