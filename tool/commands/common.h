// What the commands share: the failure line of a file, and the memory check
// made before any decoding.
#pragma once

#include <cstdint>
#include <string>

#include "base/args.h"
#include "sinks/imagefile.h"

bool isIconFormat(int32_t formatId);
// Whether the query's answer is about a page of an icon or cursor file: it
// writes the page count before it reads the page.
bool isPageAnswer(const FltFileInfo& info);

bool isFolder(const std::string& path);
// The system's reason when a file cannot be reached at all, else "".
std::string fileReason(const std::string& path);
// The failure line, with the system's reason when the file cannot be
// opened at all. A folder opens for reading, so only its first read fails.
int reportFileFailure(const std::string& path, int32_t code);
// The failure line of a source or sink: its own words, else as reportFileFailure.
int reportEndFailure(const std::string& path, int32_t code, const std::string& problem);
// Refuses, before any decoding, an image that the memory limit or the
// writer of OUT cannot take; 0, or the exit status after the failure line.
int checkImageFits(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                   ImageKind kind, int32_t rowsOut);
