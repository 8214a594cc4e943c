// The lines that tell a person what a run did. They go to standard error,
// so that standard output carries only the data asked for (an image
// written to "-", the answers of info) and a pipeline gets nothing else;
// --quiet silences them, and the progress line with them.
#pragma once

#include <string>

void statusSetQuiet(bool quiet);
bool statusQuiet();

// printf to standard error, unless quiet.
void statusPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for text already made.
void statusWrite(const std::string& text);
// "zxbmp: note: WORDS", a status line about something beside the request.
void statusNote(const std::string& words);
