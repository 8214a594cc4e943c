// The run's own files on the way out by a signal. A save's temporary file,
// a relay for a stream OUT and a spooled copy of an input are entered in a
// fixed table; SIGINT, SIGTERM and SIGHUP remove every file in it and then
// end the command as the signal would have. SIGXFSZ and SIGPIPE are
// ignored, so that a size limit and a reader that went away are write
// failures the command reports in words.
#pragma once

#include <csignal>
#include <string>

// At the start of main, before any file is made.
void signalsInstall();

// Enters a path to remove if a signal ends the run; the slot, or -1 when
// the table is full or the path too long (the file is then removed only on
// the ordinary ways out).
int cleanupAdd(const std::string& path);
// Takes the path out of the table again (it was removed or is kept).
void cleanupDrop(int slot);

// Keeps the handled signals waiting while a file is made and entered, or
// renamed into place and taken out: a signal then comes before or after,
// never between.
struct SignalHold {
    bool held = false;
#ifndef _WIN32
    sigset_t saved;  // the mask before
#endif
};
void signalsHold(SignalHold* hold);
void signalsRelease(SignalHold* hold);
