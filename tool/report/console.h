// Every line the command prints goes through here. A batch runs files on
// several threads at once; each job's lines are gathered on its own thread
// and printed whole, in the order of the files, so a batch prints what the
// same files print one after the other.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The lines of one job, with the stream each is meant for.
struct ConsoleCapture {
    std::vector<std::pair<FILE*, std::string>> pieces;
    int32_t lastFailure = 0;  // the result code of the job's last failure line, or 0
};

// Text to stdout or stderr, or into this thread's capture while one is set.
void consoleWrite(FILE* stream, const std::string& text);
void consolePrintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text of a printf format and its values.
std::string consoleFormat(const char* format, va_list values);
// A failure line's code, so that a batch knows why a job failed.
void consoleNoteFailure(int32_t code);

// Gathers this thread's text into `capture` (null: print again).
void consoleCaptureBegin(ConsoleCapture* capture);
void consoleCaptureEnd();
// Whether this thread's text is gathered: a job of a batch, which shows no
// progress line.
bool consoleCapturing();
// Prints what a job gathered, in its order, and flushes both streams.
void consolePrintCapture(const ConsoleCapture& capture);
