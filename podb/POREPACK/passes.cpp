// Call points of the reorganisation passes; the passes themselves are not part of this build.
#include "passes.h"

#include "console.h"

namespace porepack {

namespace {
void not_built(const char* what) { con_printf("%s: this pass is not part of this build.\n", what); }
}  // namespace

void pass_renumber(RunState&) { not_built("RENUMBER"); }

void pass_user_file(RunState&, uint32_t) {
    static bool told = false;  // ALLUSERS calls once per entry: say it once
    if (!told) not_built("User file");
    told = true;
}

void pass_directory(RunState& run) {
    not_built(run.settings.pass_messages ? "MESSAGES" : "DIRECTORY");
}

}  // namespace porepack
