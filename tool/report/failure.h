// The failure line of a file, with what the system says of it: a folder,
// a missing file, a file that cannot be opened.
#pragma once

#include <cstdint>
#include <string>

bool isFolder(const std::string& path);
// The system's reason when a file cannot be reached at all, else "".
std::string fileReason(const std::string& path);
// The failure line, with the system's reason when the file cannot be
// opened at all. A folder opens for reading, so only its first read fails.
int reportFileFailure(const std::string& path, int32_t code);
// Its words.
std::string fileFailureWords(const std::string& path, int32_t code);
// The failure line of a source or sink: its own words, else as reportFileFailure.
int reportEndFailure(const std::string& path, int32_t code, const std::string& problem);

struct Output;
// What the module's failure on OUT means, found before the temporary file
// goes: the system's words for a write or an open, the memory limit's for
// memory, an icon directory's for a refused edit.
std::string outputFailureWords(const Output& output, int32_t rc);
