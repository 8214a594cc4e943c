// What is wrong with an icon or cursor file that the module refused to
// edit, in words: the module's codes say a page number is out of range or
// the file is no icon, where the real cause is a full page count or a
// damaged directory. Read from the file's own bytes; no module call.
#pragma once

#include <cstdint>
#include <string>

// Words for the module's `rc` on an edit of the file at `path` (a copy of
// OUT), or "" when the file shows nothing more than the code says.
std::string iconFileProblem(const std::string& path, int32_t rc);
