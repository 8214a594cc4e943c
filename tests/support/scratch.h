// Scratch files of one test process: a folder of its own under the build
// tree, so that parallel runs and presets never share a path. Made on first
// use; removed with its files at exit unless a test failed (the files show
// what it saw) or ZX_KEEP_TESTFILES is set.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <gtest/gtest.h>

struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        std::string base = std::string(ZX_BINARY_DIR) + "/testfiles";
        ::mkdir(base.c_str(), 0755);
        std::string pattern = base + "/run-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror(pattern.c_str());
            std::abort();
        }
        path = pattern;
    }
    ~ScratchDir()
    {
        if (std::getenv("ZX_KEEP_TESTFILES") != nullptr || testing::UnitTest::GetInstance()->Failed())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

inline const std::string& scratchDir()
{
    static ScratchDir dir;
    return dir.path;
}

// A path in the process's scratch folder; the name must be unique in the process.
inline std::string scratchPath(const std::string& name)
{
    return scratchDir() + "/" + name;
}
