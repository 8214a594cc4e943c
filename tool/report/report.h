// What the tool tells a person: result code names, plain-word meanings, the
// one error line of a failure, and the progress line of a long transfer.
#pragma once

#include <cstdint>
#include <string>

// "FLT_ERR_FORMAT" for -9; "" for FLT_SUCCESS; "UNKNOWN" for a code not in the table.
const char* codeName(int32_t code);
// The code's meaning in plain words.
const char* codeMeaning(int32_t code);

// "1 GiB", "640 KiB", "12.3 MiB", "100 bytes".
std::string bytesWords(uint64_t bytes);
// The image needs more than ZXKRN's memory limit, and how to raise it;
// `neededBytes` is shown when not 0.
std::string memoryLimitWords(uint64_t neededBytes);
// Out of memory: the limit's words when the limit refused an allocation,
// else the system's refusal.
std::string noMemoryWords();

// The words of a failure line: `meaning`, else the code's own (for
// FLT_ERR_NOMEM, noMemoryWords()).
std::string failureWords(int32_t code, const std::string& meaning = "");

// Prints "zxbmp: FILE: NAME (CODE): MEANING" on standard error; `meaning`
// replaces the code's own words where the tool knows more (for
// FLT_ERR_NOMEM, noMemoryWords() by default). Returns exit status 1.
int reportFailure(const std::string& file, int32_t code, const std::string& meaning = "");

// A progress line on standard error, shown only for transfers of more than
// 64 MiB of pixels and only when standard error is a terminal.
struct Progress {
    std::string label;  // "loading big.bmp"
    int64_t totalRows = 0;
    int64_t doneRows = 0;
    int lastPercent = -1;
    bool shown = false;
};
void progressStart(Progress* progress, const std::string& label, uint64_t pixelBytes,
                   int64_t totalRows);
void progressStep(Progress* progress, int64_t doneRows);
void progressEnd(Progress* progress);

// "37 x 23, 8 bits per pixel".
std::string sizeWords(int32_t width, int32_t height, int32_t bitsPerPixel);

// A source must hold a picture: a side of 0 would be written as a bitmap of
// nothing, or an icon page that readers take for 256 pixels wide. Whether
// the sides hold one, and the words of the refusal (FLT_ERR_FORMAT) where not.
inline bool holdsPicture(int64_t width, int64_t height)
{
    return width > 0 && height > 0;
}
std::string noPictureWords(int64_t width, int64_t height);
