// QVDIRSYN.DLL: directory updates that arrive as mail.
//
// The client makes an updater over its engine session, processes folders with it and
// closes it. Every item of a folder of type 3 whose name starts with "QVZUPDAT" (any case)
// and whose sender is an administrator or the directory agent of the local post office is
// read as update text; each record adds, changes or deletes a directory entry and keeps
// its extended addresses in step; an entry deleted or added by an update keeps no address
// file from before. Items from anyone else are skipped untouched, each with notify code 4
// and a report line naming its sender. Rejected records are written, one line each, to the
// report "Directory Update Errors", which the host reads with DIRSYNHOSTGETREPORT.
//
// Routines (bound by name):
//   DIRINITQVDIRSYNE(DIRSYNBLOCK*) -> updater, null for a null block or session
//   DIRPROCESSQVDIRSYNE(updater, WORD a, WORD b) -> 1: processes folder (a, b)
//   DIRCLOSEQVDIRSYNE(updater): notify code 8 while the window exists, then frees it
//   DIRSYNHOSTGETREPORT(updater) -> the report lines so far (host routine)
#pragma once

#include "win/windows.h"

// Both routines get (window, code, 0, user value). The yield routine gets code 0.
using DIRSYNPROC = DWORD (*)(HWND window, WORD code, WORD reserved, DWORD user);

struct DIRSYNBLOCK {
    HWND window;       // processing stops when it is no longer a window
    DWORD session;     // the engine session (stays the client's)
    DWORD user;        // passed back to both routines
    DIRSYNPROC yield;  // null: the built-in pump, which takes only waiting messages
    DIRSYNPROC notify; // null: none, and no yield either
};

// Notify codes.
#define DIRSYN_NOTIFY_RECORD 1   // before each record: nonzero stops the item
#define DIRSYN_NOTIFY_ITEM 2     // before each update item
#define DIRSYN_NOTIFY_REFUSED 4  // an update item was skipped: its sender may not update
#define DIRSYN_NOTIFY_CLOSE 8
#define DIRSYN_NOTIFY_YIELDED 16 // after the yield, before the record is read
#define DIRSYN_NOTIFY_ABORT 32   // the engine refused an addition with -3: the run ends

struct DIRSYNUPDATER;

using DIRINITQVDIRSYNEPROC = DIRSYNUPDATER* (*)(const DIRSYNBLOCK* block);
using DIRPROCESSQVDIRSYNEPROC = WORD (*)(DIRSYNUPDATER* updater, WORD a, WORD b);
using DIRCLOSEQVDIRSYNEPROC = void (*)(DIRSYNUPDATER* updater);
using DIRSYNHOSTGETREPORTPROC = LPCSTR (*)(DIRSYNUPDATER* updater);
