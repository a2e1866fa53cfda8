// The reorganisation passes, in the order the run calls them: RENUMBER, one user file (USR or
// a user's own login) or every user file (ALLUSERS), then DIRECTORY or MESSAGES.
//
// What a pass finds when it is called:
// - run.source_dir: the source directory file, open (owner 0), read from run.source_dir_name
//   (ZUNTORIG after RENAMEFIRST, for the directory pass); run.target_dir: initialised, not open.
// - run.settings: source and target (each ending in a separator), same_dir, the pass flags,
//   directory_size, fault_override, diagnostics, batch, ekey.
// - run.target_key: the key of the target copy (have_target_key when the post office has a
//   name): derived from EKEY or read from the source's key page.
// - With a whole-post-office pass, ZUNTDATA is claimed for the run and the library opens files
//   with the sharing bits cleared (db_set_exclusive).
// A pass watches Esc and the stop signals with con_escape_pressed(), ends the run itself with
// porepack_exit() on a fatal error, keeps a further open file in run.extra_handle and registers
// the removal of its work files in run.cleanups, so that every way out closes them.
#pragma once

#include <cstdint>

#include "run.h"

namespace porepack {

// Before any pass: the files the passes read are whole (ends the run through the fault path
// when not).
void pass_verify(RunState& run, bool all_users, uint32_t user_entry);
// RENUMBER: renumber local users and their user files.
void pass_renumber(RunState& run);
// One user's file, `entry` being his directory entry in the source. With ALLUSERS it is called
// for every entry of the directory list in order, whatever its kind: the pass passes over
// entries without a user file (non-local, flag 0x8000).
void pass_user_file(RunState& run, uint32_t entry);
// RENAMEFIRST, just before the directory pass: ZUNTORIG made a copy of ZUNTDATA; false when
// it cannot be.
bool pass_rename_first(RunState& run);
// DIRECTORY or MESSAGES: rebuild the directory file, compacting the store with MESSAGES.
void pass_directory(RunState& run);

}  // namespace porepack
