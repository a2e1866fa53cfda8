// Call points of the reorganisation passes: the run's state handed to the passes library.
#include "passes.h"

#include "console.h"
#include "porepack_passes.h"

namespace porepack {

namespace {

bool escape_pressed() { return con_escape_pressed(); }

// The result borrows from run: the directory files, the path strings and the key are pointers. It
// is therefore built afresh for each call and must not outlive run or a change of its settings.
PassRun pass_run(RunState& run) {
    PassRun p;
    p.source = &run.source_dir;
    p.target = &run.target_dir;
    p.source_dir = run.settings.source.c_str();
    p.target_dir = run.settings.target.c_str();
    p.key = run.have_target_key ? run.target_key : nullptr;
    p.diagnostics = run.settings.diagnostics;
    p.presize = static_cast<LONG>(run.settings.directory_size);
    p.messages = run.settings.pass_messages;
    // MESSAGES implies the directory rebuild, so either flag sets this one.
    p.directory = run.settings.pass_directory || run.settings.pass_messages;
    p.renumber = run.settings.pass_renumber;
    p.batch = run.settings.batch;
    p.escape_pressed = escape_pressed;
    return p;
}

}  // namespace

void pass_verify(RunState& run, bool all_users, uint32_t user_entry) {
    PassRun p = pass_run(run);
    // The PassRun argument selects the library's function of the same name; passing run here would
    // recurse without end.
    pass_verify(p, all_users, user_entry);
}

void pass_renumber(RunState& run) {
    PassRun p = pass_run(run);
    pass_renumber(p);
}

void pass_user_file(RunState& run, uint32_t entry) {
    PassRun p = pass_run(run);
    pass_user_file(p, entry);
}

bool pass_rename_first(RunState& run) {
    PassRun p = pass_run(run);
    return pass_rename_first(p) != 0;
}

void pass_directory(RunState& run) {
    PassRun p = pass_run(run);
    pass_directory(p);
}

}  // namespace porepack
