// Where a save, a page edit or a written image goes. A regular OUT, or one
// that is missing, is written as a temporary file beside it that takes its
// place only when everything went well: a failure or a kill leaves OUT as it
// was. An existing OUT stays locked against other zxbmp runs meanwhile. An
// OUT that is no regular file (a device, a FIFO) is written in place.
#pragma once

#include <cstdint>
#include <string>

enum OutputUse {
    OUTPUT_NEW,     // the bytes replace OUT whole
    OUTPUT_UPDATE,  // the module may edit OUT's bytes: start from a copy when OUT exists
    OUTPUT_EDIT,    // the module edits OUT's bytes: OUT must exist
};

struct Output {
    std::string target;     // OUT as the user named it
    std::string place;      // the file OUT names: the target, or where its symbolic link leads
    std::string writePath;  // where the bytes go: the temporary file, or OUT itself
    bool direct = false;    // OUT is no regular file and is written in place
    int fd = -1;            // the temporary file (or, for the tool's own writes, a direct OUT)
    int lockFd = -1;        // the original, locked (POSIX)
    void* lockHandle = nullptr;  // the original, locked (Windows)
    bool open = false;      // begun and neither committed nor abandoned
    ~Output();              // abandons an output that was not committed
};

// FLT_SUCCESS, or a result code with *problem in words (nothing is left behind).
int32_t outputBegin(const std::string& target, OutputUse use, Output* out, std::string* problem);
// For the tool's own bytes: opens a direct OUT for writing (a temporary file is open already).
int32_t outputOpenDirect(Output* out, std::string* problem);
// Flushes the temporary file to disk and renames it over OUT; on failure the
// output is abandoned and *problem says why.
int32_t outputCommit(Output* out, std::string* problem);
// Removes the temporary file and releases the lock; OUT stays as it was.
void outputAbandon(Output* out);

// Makes and opens a new file from a pattern ending in XXXXXX, which it
// fills in; the descriptor, or -1 with errno set.
int makeTempFile(std::string* pattern);

// Words for a write failure that the module reported on this output, found
// from the file and the system (call before abandoning it).
std::string outputWriteFailure(const Output& out);
// Words for a write failure with the system's error number.
std::string writeErrorWords(int error);

// Checked writes of the tool's own bytes, buffered.
struct OutputWriter {
    int fd = -1;
    int error = 0;  // the first failure's errno; once set, nothing more is written
    uint64_t written = 0;
    uint32_t pending = 0;
    uint8_t buffer[64 * 1024];
};
void writerPut(OutputWriter* writer, const void* bytes, size_t count);
// Hands the pending bytes to the system; false when any write failed.
bool writerFlush(OutputWriter* writer);
