// stb_image takes its memory from ZXKRN, under its limit; whether one of
// its allocations was refused shows here.
#pragma once

void stbMemoryReset();
bool stbMemoryFailed();
