// The reorganisation passes, in the order the run calls them. Each runs with the source
// directory file open in run_state().source_dir, the target key in run_state().target_key,
// Esc watched through con_abort_on_escape(), and ends the run itself (porepack_exit) on a
// fatal error.
#pragma once

#include <cstdint>

#include "run.h"

namespace porepack {

// RENUMBER: renumber local users and their user files.
void pass_renumber(RunState& run);
// One user's file, `entry` being his directory entry in the source.
void pass_user_file(RunState& run, uint32_t entry);
// DIRECTORY or MESSAGES: rebuild the directory file, compacting the store with MESSAGES.
void pass_directory(RunState& run);

}  // namespace porepack
