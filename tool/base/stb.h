// stb_image and stb_image_write take their memory from ZXKRN, under its
// limit; whether one of their allocations was refused shows here.
#pragma once

void stbMemoryReset();
bool stbMemoryFailed();
