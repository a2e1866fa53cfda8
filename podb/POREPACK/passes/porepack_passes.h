// POREPACK's passes over a post office: directory reorganisation, message store compaction,
// user file rebuild and renumbering of local users.
//
// The main flow opens the source directory file, fills a PassRun and calls the passes in its
// order: pass_renumber, pass_user_file or pass_all_users, then pass_directory (which runs the
// message store compaction itself when `messages` is set).
//
// Guarantees:
// - a rebuilt file is written under its temporary name (ZUNTTEMP, MLANTEMP, USRTEMP), closed,
//   and then put in place with one rename over the old name: at no moment is a directory file,
//   message store or user file missing or half written, whenever the process is stopped;
// - the directory file and the message store of a MESSAGES run are replaced in a fixed order
//   (ZUNTTEMP -> ZUNTDATA, then MLANTEMP -> MLANDATA); pass_recover() finishes or undoes a run
//   that was stopped between or before the two renames, and the main flow calls it before it
//   opens the post office;
// - the renumbering changes the post office in place, one exchange of two numbers at a time;
//   each exchange is written to the journal RENUMBER.JNL (and committed) before it is made,
//   the journal is removed only once the changes are committed, and pass_recover completes an
//   exchange that a stopped process left half done;
// - RENAMEFIRST's ZUNTORIG is a copy of ZUNTDATA made just before the directory pass and
//   deleted before the new files are put in place: a ZUNTORIG left behind equals ZUNTDATA;
// - every walk of the source (lists, chains, indexes) is bounded and never visits a record
//   twice; records with impossible pointers or lengths are dropped;
// - the main flow calls pass_verify before any pass: a source file that is not whole ends the
//   run before anything is written; what the passes repair (dropped records, counts, bitmaps,
//   references to messages the post office never held) leaves a post office that checks
//   clean; a run that ends with an error removes, with pass_abandon, what it was building;
// - fatal conditions print their message and end the run through the library's fatal handler
//   (code 1); Esc or a stop signal, checked at every step of every pass, ends it with code 2
//   after the pass has removed its unfinished temporary files.
#pragma once

#include "podb/pagefile.h"
#include "porepack/stopped.h"

#include <string>
#include <vector>

namespace porepack {

using podb::BYTE;
using podb::DWORD;
using podb::LONG;
using podb::WORD;

// What the main flow hands to the passes.
struct PassRun {
    podb::DbContext* source = nullptr;  // open source directory file, owner id 0
    podb::DbContext* target = nullptr;  // context for the target directory file (nullptr: own)
    const char* source_dir = "";        // post office directory, ending in a separator
    const char* target_dir = "";        // directory receiving the new files (may be the same)
    const BYTE* key = nullptr;          // 64 key bytes for the target, nullptr: not enciphered
    int diagnostics = 0;                // 0 normal, 1 DIAGNOSTICS, 2 with its sub-option
    LONG presize = 0;                   // DIRECTORY n: n x 1000 entries, else 0
    bool messages = false;              // MESSAGES: compact the message store too
    bool directory = false;             // DIRECTORY or MESSAGES: the directory pass runs
    bool renumber = false;              // RENUMBER runs
    bool batch = false;                 // BATCH: no prompts, Esc not watched
    // True once Esc was pressed (not watched in a batch run) or a stop signal arrived (in
    // every run); nullptr: never.
    bool (*escape_pressed)() = nullptr;
};

// ---- Passes -------------------------------------------------------------------------------
// The check before any pass writes: the source directory file, the user files the user passes
// will rebuild (every entry's with `all_users`, else the one of `user_entry` when not 0) and,
// with `messages`, the message store must be whole. A file shorter than its used space, a page
// that fails its check, or a message the store cuts short is reported through the fault path
// (fault-log line, message, code 1); with FAULTOVERRIDE the run goes on and says what is lost.
// A local user whose file is missing ends the run (code 1) with the rebuild's message for it.
// The directory file's header must agree with what it points to (its list, user-number index,
// extension record, free-space table and message tables: a header the structures contradict
// ends the run through the fault path). With `directory`, every alias must lead to an entry
// the rebuild keeps; for the user passes (and `renumber`) the user-number index must name
// every entry of the list by its own number; with `renumber`, no number may be held twice.
void pass_verify(PassRun& run, bool all_users, DWORD user_entry);
// DIRECTORY or MESSAGES. Closes the source context; the new ZUNTDATA (and MLANDATA) replace
// the old ones in the target directory.
void pass_directory(PassRun& run);
// One user file, for the directory entry at `entry` of the source directory file.
void pass_user_file(PassRun& run, DWORD entry);
// ALLUSERS: every entry of the directory list, Esc checked before each.
void pass_all_users(PassRun& run);
// RENUMBER: local users moved down into free numbers, then below the remote users.
void pass_renumber(PassRun& run);

// Closes what the passes keep open between calls (the source message store); the main flow's
// exit routine calls it.
void pass_cleanup();
// For a run that ends before its passes are done: closes the work files still being built
// (ZUNTTEMP, MLANTEMP, USRTEMP) without writing what they hold, and removes them. A file
// already put in place, and a MLANTEMP whose directory file is in place, are left.
void pass_abandon();

// ---- Replacement safety ---------------------------------------------------------------------
// Finishes or undoes what a stopped run left in `dir`: a renumbering journal is replayed; a
// ZUNTTEMP left behind means the new files were never put in place, and ZUNTTEMP and MLANTEMP
// are removed; a MLANTEMP without a ZUNTTEMP means the new directory file is in place and the
// store rename is completed. Unfinished copies (USRTEMP, ZUNTORIG.TMP, COPYTEMP) and a
// ZUNTORIG equal to ZUNTDATA are removed.
// Returns 1 when something was repaired, 0 when there was nothing to do, -1 on failure.
int pass_recover(const char* dir);

// What a stopped run left in `dir`, by file name: StoppedRun and pass_stopped_run in
// porepack/stopped.h.

// RENAMEFIRST: makes the source directory's ZUNTORIG a copy of its ZUNTDATA (the old
// directory file stays reachable as ZUNTORIG, and ZUNTDATA never disappears); 1 on success,
// 0 on failure. A stop request removes the unfinished copy and ends the run with code 2.
int pass_rename_first(PassRun& run);

// ---- Test hooks -----------------------------------------------------------------------------
// Called at every step boundary of the passes with a short name of the point reached; the
// interruption tests kill the process there. nullptr (the default) calls nothing.
using PassPointHook = void (*)(const char* point);
void pass_set_point_hook(PassPointHook hook);

}  // namespace porepack
