// Where a save, a page edit or a written image goes. A regular OUT, or one
// that is missing, is written as a temporary file beside it that takes its
// place only when everything went well: a failure or a kill leaves OUT as it
// was. An existing OUT stays locked against other zxbmp runs meanwhile, and
// a missing one that a save may add pages to is made under a lock of its
// folder, so that two runs cannot both make it. A file with more than one
// hard link is refused: a new file in its place would part it from its
// other names.
//
// An OUT that is no regular file (standard output as "-", a FIFO, a
// device) is opened write-only, as a shell redirect does, so that it waits
// for a reader and a reader that leaves ends the run. The tool's own bytes
// go to it directly; the module's go to a relay file in $TMPDIR first and
// are copied out whole after it succeeded, so that nothing is read back
// from OUT, the run-length layouts can patch their sizes, and a failed save
// writes nothing. A stream holds no pages to edit.
#pragma once

#include <cstdint>
#include <string>

enum OutputUse {
    OUTPUT_NEW,     // the bytes replace OUT whole
    OUTPUT_UPDATE,  // the module may edit OUT's bytes: start from a copy when OUT exists
    OUTPUT_EDIT,    // the module edits OUT's bytes: OUT must exist
};

struct Output {
    std::string target;          // OUT as the user named it
    std::string place;           // the file OUT names: the target, or where its symbolic link leads
    std::string writePath;       // where the bytes go: the temporary file, or OUT itself
    bool direct = false;         // OUT is no regular file and is written in place
    bool toStdout = false;       // OUT is "-"
    bool relay = false;          // writePath is the relay file, copied out to OUT at the commit
    int fd = -1;                 // the temporary file (or, for the tool's own writes, a direct OUT)
    int cleanupSlot = -1;        // writePath's entry in the signal handler's table
    int lockFd = -1;             // the original, locked (POSIX)
    int folderLockFd = -1;       // OUT's folder, locked while a missing OUT is made (POSIX)
    void* lockHandle = nullptr;  // the original, locked (Windows)
    uint32_t attributes = 0;     // the original's attributes, kept (Windows)
    bool replaces = false;       // an original is replaced (Windows)
    bool open = false;           // begun and neither committed nor abandoned
    ~Output();                   // abandons an output that was not committed
};

// Where outputBegin sends a note for the person (unfinished files of earlier
// runs beside OUT); the shared pieces print nothing, so main wires it to
// the status lines. Without one, no note is looked for.
typedef void (*OutputNote)(const std::string& words);
void outputSetNote(OutputNote note);

// FLT_SUCCESS, or a result code with *problem in words (nothing is left behind).
int32_t outputBegin(const std::string& target, OutputUse use, Output* out, std::string* problem);
// For the tool's own bytes: opens a direct OUT for writing, in place of the
// relay (a temporary file is open already).
int32_t outputOpenDirect(Output* out, std::string* problem);
// Flushes the temporary file to disk and renames it over OUT; on failure the
// output is abandoned and *problem says why.
int32_t outputCommit(Output* out, std::string* problem);
// Removes the temporary file and releases the lock; OUT stays as it was.
void outputAbandon(Output* out);

// Makes and opens a new file from a pattern ending in XXXXXX, which it
// fills in; the descriptor, or -1 with errno set.
int makeTempFile(std::string* pattern);
// The same, and enters the file in the signal handler's table (*slot) in
// one step that no signal comes between.
int makeRunFile(std::string* pattern, int* slot);

// A pattern for makeRunFile of a scratch file that the output's writer
// needs beside it: named as the output's own unfinished file, so that one a
// kill leaves says whose it is (in $TMPDIR for a stream OUT).
std::string outputScratchPattern(const Output& out);

// $TMPDIR (on Windows %TMP% or %TEMP%), else /tmp.
std::string temporaryFolder();

// Words for a write failure that the module reported on this output, found
// from the file and the system (call before abandoning it).
std::string outputWriteFailure(const Output& out);
// Words for a failure of the module to open the temporary file, found by
// trying as the module does (call before abandoning it).
std::string outputOpenFailure(const Output& out);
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
