// One save, from the row source's begin to its end, the same for a new file
// and for a page put into an icon or cursor file.
#pragma once

#include <cstdint>

#include "interface/records.h"
#include "write/iconpage.h"

inline bool isIconLayout(int32_t layout)
{
    return layout == LAYOUT_ICO || layout == LAYOUT_CUR;
}

// Where a save writes: a new file of the layout, or the page that
// iconOpenPage planned in the icon or cursor file it opened.
struct SaveTarget {
    int32_t layout;
    int32_t file;  // -1: a new file, opened once the row source and the mask are held
    IconPagePlan page;  // where file is an open icon or cursor file
};

// Begins the row source, makes the mask (icon and cursor layouts), opens a
// new file, writes what comes in front of the rows (a new file's headers, or
// for a page the gap of an insert, its entry and header), the rows and what
// follows them (the run-length finish, or the AND mask), and gives back
// file, mask and row source in that order on every way out: a target's open
// file too, whatever else failed. The close rule decides the result last.
int32_t saveSession(FltSaveParams* params, const SaveTarget& target);
