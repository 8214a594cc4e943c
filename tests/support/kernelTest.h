// Fixture for every test: faults and counters cleared before, and nothing the
// test or the module took still live after.
#pragma once

#include <gtest/gtest.h>

#include "zxkrn.h"

class KernelTest : public testing::Test {
protected:
    void SetUp() override
    {
        zxkClearFaults();
        zxkResetCalls();
        before_ = zxkLive();
    }
    void TearDown() override
    {
        zxkClearFaults();
        ZxkLive now = zxkLive();
        EXPECT_EQ(now.blocks, before_.blocks) << "memory blocks left live";
        EXPECT_EQ(now.handles, before_.handles) << "file handles left open";
        EXPECT_EQ(now.bitmaps, before_.bitmaps) << "bitmaps left live";
    }
    ZxkLive before_{};
};
