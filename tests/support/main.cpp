// Runs the tests, then proves that nothing the module took is still live.
// CTest runs each test in its own process, so this check covers each test.
#include <cstdio>

#include <gtest/gtest.h>

#include "zxkrn.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    ZxkLive live = zxkLive();
    if (live.blocks != 0 || live.handles != 0 || live.bitmaps != 0) {
        std::fprintf(stderr, "leak: %d blocks (%u bytes), %d handles, %d bitmaps still live\n",
                     live.blocks, live.bytes, live.handles, live.bitmaps);
        return 1;
    }
    return rc;
}
