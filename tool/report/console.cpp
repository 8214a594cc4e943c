/*
 * Sends text either straight to a stream or into a capture set for the calling thread.
 * consolePrintf formats through consoleFormat and hands the result to consoleWrite, where the
 * choice is made. A captured job is shown later by consolePrintCapture.
 */
#include "report/console.h"

#include <cstdarg>

namespace {

// One pointer for each thread, so jobs gather apart without a lock. The capture is borrowed: it
// must live until consoleCaptureEnd.
thread_local ConsoleCapture* tCapture = nullptr;

}  // namespace

void consoleWrite(FILE* stream, const std::string& text)
{
    if (tCapture != nullptr) {
        // Consecutive pieces for one stream are one piece: a line may be
        // printed in parts.
        if (!tCapture->pieces.empty() && tCapture->pieces.back().first == stream)
            tCapture->pieces.back().second += text;
        else
            tCapture->pieces.push_back({stream, text});
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::string consoleFormat(const char* format, va_list values)
{
    va_list again;
    // The measuring pass uses up `values`, so the second pass needs its own copy.
    va_copy(again, values);
    int length = std::vsnprintf(nullptr, 0, format, values);
    std::string text;
    if (length > 0) {
        // The length leaves out the closing zero: "abc" measures 3, is written into 4 bytes and
        // cut back to 3. A format error gives a negative length and so empty text.
        text.resize((size_t)length + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize((size_t)length);
    }
    va_end(again);
    return text;
}

void consolePrintf(FILE* stream, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = consoleFormat(format, values);
    va_end(values);
    consoleWrite(stream, text);
}

void consoleNoteFailure(int32_t code)
{
    if (tCapture != nullptr)
        tCapture->lastFailure = code;
}

void consoleCaptureBegin(ConsoleCapture* capture)
{
    tCapture = capture;
}

void consoleCaptureEnd()
{
    tCapture = nullptr;
}

bool consoleCapturing()
{
    return tCapture != nullptr;
}

void consolePrintCapture(const ConsoleCapture& capture)
{
    for (const auto& piece : capture.pieces) {
        // stdout first: a failure line never overtakes the lines before it.
        if (piece.first == stderr)
            std::fflush(stdout);
        std::fwrite(piece.second.data(), 1, piece.second.size(), piece.first);
    }
    std::fflush(stdout);
    std::fflush(stderr);
}
