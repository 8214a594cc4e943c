// The command as a pipeline: a source hands out the rows of one image, a
// sink takes them in, and a command wires one to the other. A source or a
// sink knows one format and nothing of the command line; a command knows
// the command line and nothing of a format's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "report/report.h"
#include "zxkrn.h"

// The image a source hands out is a ZXKRN bitmap: width, height, depth,
// palette, view and resolution. Its rows are stored in it (a source that
// holds them) or come through its row provider as a sink asks for them (a
// source that streams bands), so every sink reads them the same way.
struct Source {
    BitmapDesc* bitmap = nullptr;
    // Image rows topRow .. topRow + rowCount - 1, counted from the top, are there.
    int32_t topRow = 0;
    int32_t rowCount = 0;
    bool hasAlpha = false;  // a 32-bit pixel's fourth byte is its alpha
    // The bitmap's row provider where the source streams, for a sink that
    // reads the rows itself (row null: the bitmap's storage holds them).
    ZxkRowProvider rows{};
    // What the picture is beside its bitmap's depth: the bits of a palette or
    // grey picture (1 to 8) that the bitmap holds deeper, as stb_image and
    // the PNM reader hold every picture; 0 where the bitmap's depth is the
    // picture's own.
    int32_t ownBits = 0;
    bool grey = false;
    // The first failure in handing rows out after read(), which ended the
    // sink's take; `problem` holds its words, or "" for the code's own.
    int32_t failure = 0;
    std::string problem;

    // Brings the rows in where the source holds them (a streamed source
    // reads as it is asked and has nothing to do): FLT_SUCCESS, or a code
    // with `problem`.
    virtual int32_t read(Progress& progress);
    virtual ~Source();
};

// A sink takes the rows of a source and writes them: FLT_SUCCESS, or a
// code with `problem` in words ("" for the code's own).
struct Sink {
    std::string problem;
    virtual int32_t take(Source& source, Progress& progress) = 0;
    virtual ~Sink();
};

// Which end failed: the failure line names IN for the source and OUT for the sink.
enum Side {
    SIDE_NONE,
    SIDE_SOURCE,
    SIDE_SINK
};
struct Status {
    int32_t rc = FLT_SUCCESS;
    Side side = SIDE_NONE;
    std::string problem;
};

// Reads the source and hands it to the sink. `progress` is the one progress
// line of the run, which each end labels as it moves rows.
Status convert(Source& source, Sink& to, Progress& progress);
